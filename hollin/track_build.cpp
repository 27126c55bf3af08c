/*
 * Runs the external encoder and the in-process multiplexer for one track, turning their failures
 * into Failure messages that name the video. The encoder must have finished before
 * append_sequence_end_code adds to its video file, and that must be done before multiplex reads
 * it. TrackBuild carries the paths into multiplex and the header marks and warnings out of it.
 */
#include "hollin/track_build.h"

#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "mux/pack.h"

namespace hollin {
namespace {

ScopedFile checked(std::FILE* file) {
  // errno is read here, so the stream must be opened directly in the call, with nothing between
  // that could change it.
  if (file == nullptr)
    throw Failure(std::string("hollin: cannot open a stream: ") + std::strerror(errno) + "\n");
  return ScopedFile(file, &std::fclose);
}

// ffmpeg can end with status 0 after it failed to write an output's last
// packets or to close it (a full disc, a file size limit): the streams are
// then cut short.
bool reported_a_failed_write(const std::string& words) {
  for (const char* sign : {"Error writing", "Error closing"}) {
    if (words.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The stream keeps the addresses of buffer_ and size_, which is why the object cannot be copied.
// Both must stay declared before file_, or their initializers would run after the stream was
// opened on them.
CapturedStream::CapturedStream() : file_(open_memstream(&buffer_, &size_)) {
  if (file_ == nullptr)
    throw Failure(std::string("hollin: cannot open a stream: ") + std::strerror(errno) + "\n");
}

CapturedStream::~CapturedStream() {
  // Closing comes first because it can still update buffer_; the memory then belongs to the caller
  // and is released with free.
  std::fclose(file_);
  std::free(buffer_);
}

std::string CapturedStream::text() {
  // buffer_ and size_ are only current after a flush. The stream stays open, so a later call
  // returns the earlier text too.
  std::fflush(file_);
  return std::string(buffer_ ? buffer_ : "", size_);
}

ScopedFile open_null_device() {
  return checked(std::fopen("/dev/null", "w"));
}

double wall_seconds() {
  using Seconds = std::chrono::duration<double>;
  // The clock's epoch is arbitrary, so only differences between two of these values mean anything.
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void run_encoder(const EncodePlan& plan, const std::string& video, int row, ProgressMeter& meter) {
  meter.start(row, wall_seconds());
  run_encoder(plan, video, [&](double seconds) { meter.update(row, seconds, wall_seconds()); });
  meter.finish(row, wall_seconds());
}

void run_encoder(const EncodePlan& plan, const std::string& video,
                 const std::function<void(double)>& on_seconds) {
  throw_if_stopped();
  Child child(ChildRequest{plan.args, "ffmpeg", false, kProgressFd});
  EncoderProgress progress;
  child.drain([&](std::string_view line) {
    // progress lives across lines, so one report can build on the lines before it. Calling an
    // empty on_seconds would throw, hence the test.
    if (read_progress_line(line, progress) && on_seconds) on_seconds(progress.seconds);
  });
  const ToolResult result = child.wait();
  if (result.status != 0)
    throw Failure("hollin: " + video + ": ffmpeg failed (exit status " +
                  std::to_string(result.status) + ")\n" + result.err_tail);
  if (reported_a_failed_write(result.err_tail))
    throw Failure("hollin: " + video + ": ffmpeg could not write its streams\n" + result.err_tail);
}

void append_sequence_end_code(const std::string& m1v_path) {
  // The reason is the first step's that failed: the bytes are buffered,
  // so a full disc or a file size limit shows only when the file is closed.
  std::FILE* file = std::fopen(m1v_path.c_str(), "ab");
  bool failed = file == nullptr;
  // Saved at once for a failed open; the value is used only when failed is set.
  int error = errno;
  if (file != nullptr) {
    const auto& bytes = mux::kSequenceEndCode;
    failed = std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes;
    error = errno;
    // The file is closed even after a failed write, but then the close's own error must not
    // replace the first reason.
    if (std::fclose(file) != 0 && !failed) {
      failed = true;
      error = errno;
    }
  }
  if (failed)
    throw Failure("hollin: cannot write " + m1v_path + ": " + std::strerror(error) + "\n");
}

void multiplex(TrackBuild& track, std::mutex& lock) {
  std::lock_guard guard(lock);
  // Checked once the lock is held, so a track that waited its turn does not start after a stop was
  // asked for.
  throw_if_stopped();
  const ScopedFile reports = open_null_device();
  CapturedStream warnings;
  mux::MuxJob job;
  job.video_path = track.m1v_path;
  job.audio_path = track.mp2_path;
  job.output_path = track.mpg_path;
  job.bounded_video_buffer = true;
  job.send_all_audio = true;
  // The job only borrows these streams; reports and warnings must outlive run_mux.
  job.out = reports.get();
  job.err = warnings.get();
  job.on_sequence_header = [&track](const mux::SequenceHeaderMark& mark) {
    // Marks are appended and not cleared first, so a second run on the same TrackBuild would add
    // to the old ones.
    track.marks.push_back(mark);
  };
  try {
    mux::run_mux(job);
  } catch (const std::runtime_error& error) {
    throw Failure("hollin: " + track.video + ": the multiplexer stopped: " + error.what());
  }
  track.mux_warnings = warnings.text();
}

}  // namespace hollin
