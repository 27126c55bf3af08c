// Runs the Super Video CD mode of the multiplexer in the test process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mux/program_stream.h"
#include "tests/support/capture.h"
#include "tests/support/run_program.h"

namespace mux_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> bytes_of(const fs::path& path) {
  const std::string s = test_support::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A video and an audio elementary stream.
struct Elementary {
  fs::path video;
  fs::path audio;
};

// run_program_stream_mux on them; its warnings in *warnings when asked.
inline mux::ProgramStreamReport mux_into(const Elementary& e, const fs::path& out,
                                         std::string* warnings) {
  test_support::Capture err;
  mux::ProgramStreamJob job;
  job.video_path = e.video.string();
  job.audio_paths = {e.audio.string()};
  job.output_path = out.string();
  job.err = err.get();
  mux::ProgramStreamReport report = mux::run_program_stream_mux(job);
  if (warnings != nullptr) *warnings = err.text();
  return report;
}

}  // namespace mux_test
