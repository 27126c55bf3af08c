// The multiplexer as a library call: the run of fennlode with its inputs,
// its output and the choices that only the front-end makes as parameters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace mux {

// Where a sequence header went: a chapter's entry point is the data sector
// of `pack`.
struct SequenceHeaderMark {
  int32_t pack;        // 0-based index in the output of the pack that holds all
                       // four bytes 00 00 01 B3 (the second if they straddle two)
  int32_t first_pack;  // the pack that holds its first byte
  int64_t pts;         // 90 kHz PTS of the I-picture that follows it, as written
  int32_t picture;     // that picture's display number, 0-based, in the stream
};

struct MuxJob {
  std::string video_path;
  std::string audio_path;
  std::string output_path;            // must not exist, as for fennlode
  bool bounded_video_buffer = false;  // keep the declared 46 KB video buffer
  bool send_all_audio = false;        // after the last video pack, the rest of the audio
  // Every video packet filled: a picture that ends inside a packet is
  // followed there by the next one, which then goes without time stamps.
  bool full_video_packets = false;
  // Streams within the Video CD rates (video at most 1152000 bit/s, audio
  // 224 kbit/s) get 75 packs a second with padding, as those at the rates.
  bool disc_rates = false;
  std::FILE* out = stdout;                                            // the reports of fennlode
  std::FILE* err = stderr;                                            // warnings
  std::function<void(const SequenceHeaderMark&)> on_sequence_header;  // optional
};

// The whole of fennlode for `job`; failures throw std::runtime_error with
// fennlode's messages.
int run_mux(const MuxJob& job);

}  // namespace mux
