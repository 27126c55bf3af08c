/*
 * Turns a track's video and sound files into one system stream inside the process, then reads the
 * result back to measure how full the player's buffers get and how late data reaches them. Both
 * multiplexing functions hold the caller's mutex for their whole run and leave warnings and
 * measurements in the TrackStreams they are given. The check and the warning line only read those
 * results, so they have meaning once multiplexing has returned.
 */
#include "hollin/mux.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hollin/captured_stream.h"
#include "hollin/child.h"
#include "hollin/failure.h"
#include "mux/pack.h"
#include "mux/sysout.h"

namespace hollin {

namespace {

// The stream just written, read back through the player's buffer model.
void measure_buffers(TrackStreams& track) {
  try {
    track.buffers = mux::measure_track_buffers(track.mpg_path);
  } catch (const std::runtime_error& error) {
    throw Failure("hollin: " + track.video + ": " + error.what());
  }
}

}  // namespace

void multiplex(TrackStreams& track, std::mutex& lock) {
  std::lock_guard guard(lock);
  // Tested once the lock is held: a track may wait long behind another one, and must not start if
  // a stop came meanwhile.
  throw_if_stopped();
  const ScopedFile reports = open_null_device();
  CapturedStream warnings;
  mux::MuxJob job;
  job.video_path = track.m1v_path;
  job.audio_path = track.mp2_path;
  job.output_path = track.mpg_path;
  job.bounded_video_buffer = true;
  job.send_all_audio = true;
  job.full_video_packets = true;
  job.disc_rates = true;
  job.out = reports.get();
  job.err = warnings.get();
  // The callback appends through a reference to `track`, so marks already in the vector stay in
  // front of the new ones.
  job.on_sequence_header = [&track](const mux::SequenceHeaderMark& mark) {
    track.marks.push_back(mark);
  };
  try {
    mux::run_mux(job);
  } catch (const mux::WriteFailed& error) {
    throw Failure("hollin: " + track.video + ": the multiplexer cannot write " + track.mpg_path +
                  ": " + std::strerror(error.error()) + " (" + track.place + ")\n");
  } catch (const std::runtime_error& error) {
    throw Failure("hollin: " + track.video + ": the multiplexer stopped: " + error.what());
  }
  track.mux_warnings = warnings.text();
  // Has to follow the multiplexer, whose output file it reads; the lock is still held here.
  measure_buffers(track);
}

namespace {

// Ticks count at 90 kHz, so 45000 gives "0.50 s".
std::string seconds_text(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ticks) / 90000.0);
  return text;
}

void check_on_time(const mux::BufferUse& use, const char* units, const std::string& name) {
  if (use.late_units == 0) return;
  throw Failure("hollin: " + name + ": " + std::to_string(use.late_units) + " of " +
                std::to_string(use.units) + " " + units +
                " reach the player's buffer after their decoding time, by up to " +
                seconds_text(use.worst_late) + "\n");
}

// A peak equal to the capacity passes.
void check_size(const mux::BufferUse& use, const char* buffer, const std::string& name) {
  if (use.peak_bytes <= use.capacity) return;
  throw Failure("hollin: " + name + ": the player's " + buffer + " buffer would have to hold " +
                std::to_string(use.peak_bytes) + " bytes, more than its " +
                std::to_string(use.capacity) + "\n");
}

}  // namespace

// The first failed check throws, so late data is reported ahead of an overfull buffer, and
// pictures ahead of sound.
void check_buffers(const TrackStreams& track, const std::string& name) {
  check_on_time(track.buffers.video, "pictures", name);
  check_on_time(track.buffers.audio, "sound frames", name);
  check_size(track.buffers.video, "video", name);
  check_size(track.buffers.audio, "audio", name);
}

std::string mux_warnings_line(const TrackStreams& track) {
  const std::string& text = track.mux_warnings;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (text.empty()) return "";
  // A last line without its newline still counts: "a\nb" holds one newline but makes two lines.
  if (text.back() != '\n') ++lines;
  const std::string first = text.substr(0, text.find('\n'));
  return "hollin: warning: " + track.video + ": the multiplexer warned " +
         (lines == 1 ? std::string("once") : std::to_string(lines) + " times") +
         ", first: " + first + "\n";
}

// Follows the same steps as multiplex, but collects no sequence header marks.
void multiplex_program_stream(TrackStreams& track, std::mutex& lock) {
  std::lock_guard guard(lock);
  throw_if_stopped();
  CapturedStream warnings;
  mux::ProgramStreamJob job;
  job.video_path = track.m1v_path;
  job.audio_paths = {track.mp2_path};
  job.output_path = track.mpg_path;
  job.err = warnings.get();
  try {
    mux::run_program_stream_mux(job);
  } catch (const std::runtime_error& error) {
    throw Failure("hollin: " + track.video + ": the multiplexer stopped: " + error.what() + "\n");
  }
  track.mux_warnings = warnings.text();
  measure_buffers(track);
}

}  // namespace hollin
