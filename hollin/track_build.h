// One track made: the ffmpeg encoder run with its progress read, the
// sequence end code appended to the video, and the two elementary streams
// multiplexed in-process, with the places of the sequence headers kept for
// the entry points.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hollin/encode.h"
#include "hollin/progress.h"
#include "mux/mux_job.h"

namespace hollin {

struct TrackBuild {
  std::string video;     // the user's name of the video, for messages
  std::string m1v_path;  // the encoder's outputs
  std::string mp2_path;
  std::string mpg_path;  // the multiplexer's output
  int row = -1;          // its row in the progress meter
  // Results.
  std::vector<mux::SequenceHeaderMark> marks;
  std::string mux_warnings;  // what the multiplexer wrote to its error stream
};

// The descriptor at which the encoder writes its -progress lines.
inline constexpr int kProgressFd = 3;

// Runs the encoder of `plan` to its end, its progress shown in `row` of
// `meter`; a failure throws Failure naming `video` with the last lines of
// ffmpeg's words.
void run_encoder(const EncodePlan& plan, const std::string& video, int row, ProgressMeter& meter);

// The same with each output time (seconds) the encoder reports given to
// `on_seconds`, which may be empty.
void run_encoder(const EncodePlan& plan, const std::string& video,
                 const std::function<void(double)>& on_seconds);

// The raw mpeg1video output has no sequence end code; without it the
// multiplexer drops the last picture.
void append_sequence_end_code(const std::string& m1v_path);

// Multiplexes the track's streams, one at a time under `lock` (the
// multiplexer's buffers are the largest memory hollin itself holds).
void multiplex(TrackBuild& track, std::mutex& lock);

// A stream closed when it goes out of scope.
using ScopedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The null device, for the reports of the libraries that hollin does not
// show; throws Failure when it cannot be opened.
ScopedFile open_null_device();

// A stream into memory, for what a library writes that hollin shows only
// in part (warnings, the words around a failure).
class CapturedStream {
 public:
  CapturedStream();
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* get() const { return file_; }
  std::string text();  // everything written so far

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Wall seconds of a steady clock, for the progress meter.
double wall_seconds();

}  // namespace hollin
