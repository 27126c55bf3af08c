// The planning stage: everything the run will do, decided from the probes
// as plain data and checked before any child process starts (the discs
// and their tracks, each video's subtitles, encoder command and cuts, the
// programs and fonts the run needs).  The runner only carries it out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "hollin/copy.h"
#include "hollin/disc_format.h"
#include "hollin/disc_plan.h"
#include "hollin/encode.h"
#include "hollin/mux.h"
#include "hollin/needs.h"
#include "hollin/options.h"
#include "hollin/segments.h"
#include "hollin/sensitivity_trial.h"
#include "hollin/source.h"
#include "hollin/subtitles.h"

namespace hollin {

// One track of one disc, with the files its streams are written to.
struct PlannedTrack {
  int disc = 0;          // 0-based
  int number = 0;        // 1-based on its disc
  TrackStreams streams;  // the paths; the results are the runner's
};

// One segment of a video encoded in segments: its encoder's job (kept to
// encode it again from another buffer level) and command.
struct SegmentPlan {
  Segment segment;
  EncodeJob job;
  EncoderCommand command;
};

// One video: encoded once into its first track's files, which the cut
// then shortens to that part when the video has several.  A video in
// segments is encoded by one encoder per segment into files of their own,
// joined into the first track's .m1v; `command` then writes its sound.
struct VideoPlan {
  Subtitles subtitles;
  VideoCuts cuts;                     // key frames and cuts
  EncoderCommand command;             // the encoder's command (of a copy: its length and note)
  std::vector<SegmentPlan> segments;  // empty: encoded whole
  std::vector<std::size_t> tracks;    // indexes into RunPlan::tracks, in order
  // The trials that choose its B-picture sensitivity, run before any
  // encoder (none: the low one).
  std::vector<SensitivityTrial> trials;
};

struct RunPlan {
  std::vector<SourceInfo> sources;  // one per video, in order
  Standard standard = Standard::Pal;
  std::vector<double> speeds;  // playback_speed of each video
  SetPlan set;
  std::vector<VideoPlan> videos;      // one per video, in order
  std::vector<PlannedTrack> tracks;   // every disc's tracks, disc by disc
  std::vector<ToolNeed> tools;        // the programs the run starts after the probes
  std::vector<FontNeed> fonts;        // the font files it draws with
  std::vector<CopyPlan> copies;       // per video: copied as it is, or encoded, and why
  std::vector<std::string> warnings;  // found before any work, for the summary
  unsigned encoders = 1;              // encoders at once (before the process's limits)
  bool super_video_cd = false;
  int64_t video_rate = 0;  // Super Video CD: the average video rate, bit/s
  const DiscFormat& format() const { return disc_format(standard, super_video_cd); }
  const TrackPlan& track_plan(const PlannedTrack& track) const {
    return set.discs[static_cast<std::size_t>(track.disc)]
        .tracks[static_cast<std::size_t>(track.number - 1)];
  }
};

// The processor cores this process may run on.
unsigned usable_cores();

// Where track `number` (1-based) of disc `disc` (0-based) of `set` writes
// its three streams: sets the .m1v, .mp2 and .mpg paths of `streams`.
using TrackPlaces =
    std::function<void(const SetPlan& set, int disc, int number, TrackStreams& streams)>;

// Everything decided and checked before any work, from the probes; throws
// Failure for what cannot be made (too long, too many entry points, bad
// subtitles, a program or font that is not installed).
// `work_file` names a file in the run's work folder (a segment's stream).
RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources, const TrackPlaces& places,
                 const std::function<std::string(const std::string&)>& work_file);

}  // namespace hollin
