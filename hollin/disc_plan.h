// The disc plan: which part of which video goes onto which disc as which
// track, with its entry points, computed from the probes before anything
// is encoded; and, after multiplexing, the records those entry points
// fall on.
//
// Disc time is counted by image::disc_sectors, as the image builder lays
// the disc out, from an estimate of each track's records: a stream at
// Video CD rates has 75 records a second
// of playing time, its two system header packs and its end sector; the
// plan adds a margin for the padding packs that keep the video buffer
// within its bound, so that its count is an upper bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/options.h"
#include "hollin/source.h"
#include "isofs/vcd_fs.h"
#include "mux/mux_job.h"

namespace hollin {

// A Video CD lists at most this many entry points (tracks and chapters).
inline constexpr int kMaxEntryPoints = isofs::vcdfile::kMaxEntries;

struct TrackPlan {
  int video = 0;                 // index into Options::videos and the probes
  double start = 0;              // source seconds where the track begins
  double length = -1;            // source seconds; < 0: to the end
  double disc_seconds = 0;       // how long it plays on the disc
  std::vector<double> chapters;  // track times (s) of entry points after its start, increasing
  int part = 1;                  // part `part` of `parts` of its video
  int parts = 1;
  // Where the track lies at the disc's picture rate: the video's pictures
  // first_picture .. first_picture + pictures - 1 (the last part's count is
  // the estimate from the probed duration).  Chapters fall on whole
  // pictures: chapters[i] x picture rate is an integer.
  int64_t first_picture = 0;
  int64_t pictures = 0;
};

struct DiscPlan {
  std::vector<TrackPlan> tracks;
  // Disc time the plan counts against --disc-minutes (an upper bound): the
  // image and the pregap the image builder counts after its last track.
  int32_t estimated_sectors = 0;
};

struct SetPlan {
  std::vector<DiscPlan> discs;  // disc i (0-based) is volume i + 1 of discs.size()
  // INFO.VCD's album identifier, the same on every disc of the set ("1"
  // for a single disc, as tarnwick writes).
  std::string album_id = "1";
};

// Pictures of the longest GOP the encoder makes for the disc.
int64_t gop_pictures(const Options& options, const DiscFormat& format);

// Records of the stream of a track that plays `pictures` pictures at the
// disc's rate: an upper bound of what the multiplexer writes.
int64_t estimated_records(int64_t pictures, const DiscFormat& format);

// speeds[i] = playback_speed of video i.  Throws Failure before any work
// when the videos do not fit (naming --disc-minutes and --split), when a
// disc would hold more than 32 tracks or more than 500 entry points.
SetPlan plan_set(const std::vector<SourceInfo>& sources, const std::vector<double>& speeds,
                 const Options& options, const DiscFormat& format);

// Disc time (an upper bound) of a Super Video CD disc of the plan whose
// video has the average rate `video_rate` (bit/s) and GOPs of at most
// `gop` pictures (0: the format's longest): the image library's layout of
// streams of the packs that rate needs at most.
int64_t svcd_disc_estimate(const DiscPlan& disc, int64_t video_rate, const DiscFormat& format,
                           int64_t gop = 0);

// The average video rate (bit/s) of a Super Video CD set: the one asked
// for with --video-rate, else the highest, up to kSvcdVideoTop and in steps
// of 10 kbit/s, at which every disc of `plan` fits its capacity.
int64_t choose_video_rate(const SetPlan& plan, const Options& options, const DiscFormat& format);

// How the flow encodes video `video` of the plan: the whole video in one
// run of the encoder (EncodeJob start 0, length -1), then, when it has
// several parts, cut_streams at `cuts` into the parts' streams.
struct VideoCuts {
  // Seconds from the video's start as played on the disc (the encoder's
  // key frames): every chapter of every part and every cut.
  std::vector<double> key_frames;
  // The first pictures of parts 2, 3, ... (empty: one track).
  std::vector<int64_t> cuts;
};
VideoCuts video_cuts(const SetPlan& plan, int video, const DiscFormat& format);

// One line for the user, "3 discs: disc 1 movie.mkv 0:00-41:50, ...".
std::string describe_plan(const SetPlan& plan, const std::vector<SourceInfo>& sources);

// The entry point of each chapter: its record index in the track's stream:
// the pack of the first sequence header whose picture is at or after the
// chapter time (within half a picture).  Strictly increasing and > 0:
// chapters whose sequence headers share a pack with the previous entry
// (or with the track's start) give one entry.
//
// A stream that was not encoded for its chapters has its sequence headers
// where they are: EntryRule::Nearest takes the one whose picture is
// nearest the chapter time (never the track's first), and `times`, when
// given, gets the track times of the entries made.
enum class EntryRule { AtOrAfter, Nearest };
std::vector<int32_t> entry_records(const TrackPlan& track,
                                   const std::vector<mux::SequenceHeaderMark>& marks,
                                   const DiscFormat& format, EntryRule rule = EntryRule::AtOrAfter,
                                   std::vector<double>* times = nullptr);

}  // namespace hollin
