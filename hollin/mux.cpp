#include "hollin/mux.h"

#include <cstring>
#include <stdexcept>

#include "hollin/captured_stream.h"
#include "hollin/child.h"
#include "hollin/failure.h"
#include "mux/sysout.h"

namespace hollin {

void multiplex(TrackStreams& track, std::mutex& lock) {
  std::lock_guard guard(lock);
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
}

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
}

}  // namespace hollin
