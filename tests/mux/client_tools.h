// Encoded test clips and the stock decoders that check our streams.
#pragma once

#include <string>
#include <vector>

#include "tests/mux/synthetic_streams.h"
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

// A moving test picture and a tone, encoded at constant bit rate.
inline std::string encode_clip(const test_support::ScratchDir& dir, const Clip& c) {
  const std::string v = std::to_string(c.video_kbps) + "k";
  const std::string a = std::to_string(c.audio_kbps) + "k";
  const std::string d = std::to_string(c.seconds);
  const std::string command =
      "ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc2=size=" + std::string(c.size) +
      ":rate=" + c.rate + ":duration=" + d + "' -an -c:v mpeg1video -b:v " + v + " -minrate " + v +
      " -maxrate " + v + " -bufsize 327680 -bf 2 -g 15 -f mpeg1video in.m1v && " +
      "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" +
      std::to_string(c.seconds + 1) + "' -ac 2 -c:a mp2 -b:a " + a + " -ar 44100 -f mp2 in.mp2" +
      (c.end_code ? " && printf '\\000\\000\\001\\267' >>in.m1v" : "");
  const auto r = shell(dir, command);
  return r.status == 0 ? "" : "encoding failed: " + r.err;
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
