/*
 * Turns a MuxJob into one finished output file. The output is created before either input is
 * opened; then the bit rates of both streams decide the pack rate, the system header packs go out
 * and the schedule runs to its end. Sysout lives in run_mux, outside the try block, so the handler
 * can still ask it about write errors after multiplex has unwound.
 */
#include "mux/mux_job.h"

#include <stdexcept>

#include "mux/pack.h"
#include "mux/schedule.h"
#include "mux/setup.h"
#include "mux/sysout.h"
#include "streams/m1v.h"
#include "streams/mp2.h"

namespace mux {

namespace {

// Checked before choose_rates, which takes the bit rate as a number: neither 0 nor the variable
// rate marker can serve as one.
void refuse_variable_bit_rate(int32_t VideoBitRate) {
  if (VideoBitRate == 0 || VideoBitRate == streams::kVariableBitRate) {
    throw std::runtime_error("Variable Bitrate not supported!\n");
  }
}

void report_rates(const Rates& rates, std::FILE* out) {
  if (rates.vcd_mode) {
    std::fputs("Input has VCD Bitrates - Creating 75 sectors/sec with padding\n", out);
  } else {
    std::fprintf(out, "Creating %d sectors/sec without padding\n", rates.sectors_per_sec);
  }
  std::fprintf(out, "Muxrate = %d Bit/s\n", rates.MuxRate * kMuxRateUnitBits);
}

}  // namespace

namespace {

// The run after the output is open.
void multiplex(const MuxJob& job, Sysout& sysout) {
  Packs packs(sysout);

  streams::VideoReader video;
  video.open_m1v(job.video_path.c_str(), job.out);
  refuse_variable_bit_rate(video.VideoBitRate);
  ScheduleParams params;
  params.frame_ticks = frame_ticks_for(video.FrameRate);
  params.frame_fields = video.twofields != 0 ? 2 : 1;
  std::fprintf(job.out, "MPEG clock ticks/frame: %d, fields/frame: %d\n", params.frame_ticks,
               params.frame_fields);

  streams::AudioReader audio;
  audio.open_mp2(job.audio_path.c_str(), job.out, job.err);
  const Rates rates = choose_rates(video.VideoBitRate, audio.AudioBitRate, job.disc_rates);
  report_rates(rates, job.out);
  // Must be set before the first pack, since pack headers and system headers both store it.
  packs.MuxRate = rates.MuxRate;
  params.sector_ticks = rates.sector_ticks;
  params.vcd_mode = rates.vcd_mode;
  params.AudioBitRate = audio.AudioBitRate;
  params.bounded_video_buffer = job.bounded_video_buffer;
  params.send_all_audio = job.send_all_audio;
  params.full_video_packets = job.full_video_packets;
  params.on_sequence_header = job.on_sequence_header;

  write_system_header_packs(packs, rates.sector_ticks);
  Schedule schedule(packs, video, audio, params, job.out, job.err);
  schedule.run();
}

}  // namespace

int run_mux(const MuxJob& job) {
  const char* output_path = job.output_path.c_str();
  // Both steps stand before the try block, so their failures reach the caller as thrown, with no
  // Sysout to ask.
  refuse_existing_output(output_path);
  Sysout sysout(create_output(output_path));
  try {
    multiplex(job, sysout);
  } catch (const std::runtime_error&) {
    // The packs go out on another thread: a write that failed before the
    // failure at hand came to light is the one to report.
    if (sysout.write_failed()) throw WriteFailed(sysout.write_error());
    // With no write error the failure itself goes on unchanged.
    throw;
  }
  return 0;
}

}  // namespace mux
