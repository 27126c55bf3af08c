// svcd_mux: the Super Video CD mode of the multiplexer as a program of its
// own, for the whole-process benchmark (bench/run-svcd-bench.sh):
//
//   svcd_mux video.m2v audio.mp2 [audio2.mp2] out.mpg
//
// Prints the track's sectors and access points; exit status 1 after a
// failure, with its message on standard error.
#include <cstdio>
#include <stdexcept>

#include "mux/program_stream.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: svcd_mux video.m2v audio.mp2 [audio2.mp2] out.mpg\n", stderr);
    return 1;
  }
  mux::ProgramStreamJob job;
  job.video_path = argv[1];
  for (int k = 2; k < argc - 1; ++k) job.audio_paths.push_back(argv[k]);
  job.output_path = argv[argc - 1];
  try {
    const mux::ProgramStreamReport report = mux::run_program_stream_mux(job);
    std::printf("%d sectors, %zu access points\n", report.sectors, report.access_points.size());
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "svcd_mux: %s\n", failure.what());
    return 1;
  }
  return 0;
}
