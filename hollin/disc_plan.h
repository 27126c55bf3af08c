// The disc plan: which part of which video goes onto which disc as which
// track, with its entry points, computed from the probes before anything
// is encoded; and, after multiplexing, the records those entry points
// fall on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/options.h"
#include "hollin/source.h"
#include "mux/mux_job.h"

namespace hollin {

struct TrackPlan {
  int video = 0;                 // index into Options::videos and the probes
  double start = 0;              // source seconds where the track begins
  double length = -1;            // source seconds; < 0: to the end
  double disc_seconds;           // how long it plays on the disc
  std::vector<double> chapters;  // track times (s) of entry points after its start, increasing
  int part = 1;                  // part `part` of `parts` of its video
  int parts = 1;
};

struct DiscPlan {
  std::vector<TrackPlan> tracks;
  int32_t estimated_sectors = 0;  // the whole image
};

struct SetPlan {
  std::vector<DiscPlan> discs;
};

// speeds[i] = playback_speed of video i.  Throws Failure before any work
// when the videos do not fit (naming --disc-minutes and --split), when a
// disc would hold more than 32 tracks or more than 500 entry points.
SetPlan plan_set(const std::vector<SourceInfo>& sources, const std::vector<double>& speeds,
                 const Options& options, const DiscFormat& format);

// One line for the user, "3 discs: disc 1 movie.mkv 0:00-41:50, ...".
std::string describe_plan(const SetPlan& plan, const std::vector<SourceInfo>& sources);

// The record index of each chapter's entry point in the track's stream:
// the pack of the first sequence header whose picture is at or after the
// chapter time (within half a picture).  Strictly increasing.
std::vector<int32_t> entry_records(const TrackPlan& track,
                                   const std::vector<mux::SequenceHeaderMark>& marks,
                                   const DiscFormat& format);

}  // namespace hollin
