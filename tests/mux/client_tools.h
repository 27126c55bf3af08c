// Encoded test clips and the stock decoders that check our streams.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/mux/synthetic_streams.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"

namespace mux_test {

// Runs a shell command line in `dir`.
inline test_support::RunResult shell(const test_support::ScratchDir& dir,
                                     const std::string& command) {
  test_support::RunOptions options;
  options.cwd = dir.path();
  return test_support::run_program("/bin/sh", {"-c", command}, options);
}

struct Clip {
  const char* name;
  const char* size;  // WxH
  const char* rate;  // pictures per second
  int video_kbps;    // constant bit rate
  int audio_kbps;
  bool end_code;  // append a sequence_end_code to the encoder's stream
  double seconds;
};

// A moving test picture and a tone, encoded at constant bit rate (once,
// by the clip maker) and copied to `dir` as in.m1v and in.mp2.
inline std::string encode_clip(const test_support::ScratchDir& dir, const Clip& c) {
  const std::string v = std::to_string(c.video_kbps) + "k";
  const std::string a = std::to_string(c.audio_kbps) + "k";
  const std::string d = std::to_string(c.seconds);
  try {
    const auto& clips = test_support::shared_clips();
    const std::filesystem::path video = test_support::cbr_video_stream(
        "testsrc2=size=" + std::string(c.size) + ":rate=" + c.rate + ":duration=" + d, v);
    const std::filesystem::path audio = clips.made(
        {"-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(c.seconds + 1), "-ac",
         "2", "-c:a", "mp2", "-b:a", a, "-ar", "44100", "-f", "mp2"},
        "mp2");
    std::filesystem::copy_file(video, dir / "in.m1v");
    std::filesystem::copy_file(audio, dir / "in.mp2");
    if (c.end_code) {
      test_support::write_file(dir / "in.m1v", test_support::read_file(dir / "in.m1v") +
                                                   std::string("\x00\x00\x01\xb7", 4));
    }
  } catch (const std::exception& e) {
    return std::string("encoding failed: ") + e.what();
  }
  return "";
}

// The bit_rate field of a sequence header (bits 64..81).
inline int bit_rate_field(const Bytes& m1v) {
  return (m1v[8] << 10) | (m1v[9] << 2) | (m1v[10] >> 6);
}

// Pictures that a reader cutting at picture start codes delivers: all of
// them when the sequence end code closes the stream, else all but the one
// that the end of the file cuts short.
inline size_t pictures_delivered(const Bytes& m1v) {
  size_t pictures = 0;
  for (size_t i = 0; i + 3 < m1v.size(); ++i) {
    if (m1v[i] == 0 && m1v[i + 1] == 0 && m1v[i + 2] == 1 && m1v[i + 3] == 0) ++pictures;
  }
  const bool closed = m1v.size() >= 4 && m1v[m1v.size() - 4] == 0 && m1v[m1v.size() - 3] == 0 &&
                      m1v[m1v.size() - 2] == 1 && m1v[m1v.size() - 1] == 0xB7;
  return closed ? pictures : pictures - 1;
}

}  // namespace mux_test
