// The multiplexing stage: a track's two elementary streams made into its
// system stream in-process, with the places of the sequence headers kept
// for the entry points.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mux/mux_job.h"
#include "mux/program_stream.h"
#include "mux/track_buffers.h"

namespace hollin {

// The files of one track and what multiplexing them reported.
struct TrackStreams {
  std::string video;     // the user's name of the video, for messages
  std::string m1v_path;  // the encoder's (or the cut's) outputs
  std::string mp2_path;
  std::string mpg_path;  // the multiplexer's output
  // Where the streams are written, for messages: "the work folder in
  // TMPDIR", or "the folder of --keep".
  std::string place;
  // Results.
  std::vector<mux::SequenceHeaderMark> marks;
  std::string mux_warnings;   // what the multiplexer wrote to its error stream
  mux::TrackBuffers buffers;  // the player's buffers on the stream, as measured
};

// Multiplexes the track's streams, one at a time under `lock` (the
// multiplexer's buffers are the largest memory hollin itself holds).
void multiplex(TrackStreams& track, std::mutex& lock);

// Throws Failure naming the track (`name`, e.g. "track 2 (film.mkv)") when
// a picture or sound frame of its stream reaches the player's buffer late
// or a buffer would have to hold more than the stream declares.
void check_buffers(const TrackStreams& track, const std::string& name);

// The one line on standard error that sums up the multiplexer's warnings
// on the track; empty when it gave none.
std::string mux_warnings_line(const TrackStreams& track);
// The same for a Super Video CD track: its MPEG-2 video (m1v_path) and its
// sound made into an MPEG-2 program stream, with the scan information of
// its I-pictures filled in.
void multiplex_program_stream(TrackStreams& track, std::mutex& lock);

}  // namespace hollin
