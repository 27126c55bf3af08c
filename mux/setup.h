// The multiplexer's entry: command line, output file, the checks of the two
// elementary streams, the choice of pack rate and mux rate, and the two
// packs that carry the system headers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mux {

class Packs;

// The usage text, also the start of the --help text.
std::string usage(const char* program);

// The mux rate is given in units of 50 bytes per second.
inline constexpr int32_t kMuxRateUnit = 50;
inline constexpr int32_t kMuxRateUnitBits = kMuxRateUnit * 8;

// Pack rate of the stream and what follows from it.
struct Rates {
  int32_t sectors_per_sec = 0;  // packs per second of playing time
  int32_t sector_ticks = 0;     // SCR step from one pack to the next
  int32_t MuxRate = 0;          // units of 50 bytes per second
  bool vcd_mode = false;        // Video CD bit rates: 75 packs a second, padded
};

// VideoBitRate in units of 400 bit/s, AudioBitRate in kbit/s.  With
// `up_to_vcd`, a video bit rate below the Video CD rate counts as that rate.
Rates choose_rates(int32_t VideoBitRate, int32_t AudioBitRate, bool up_to_vcd = false);

// Ticks of the 90 kHz clock per picture period for a picture_rate code;
// codes other than 25 Hz and 29.97 Hz throw "Picture rate not supported!\n".
int32_t frame_ticks_for(int32_t FrameRate);

// Throws the two refusal lines when anything stands at `path`.
void refuse_existing_output(const char* path);

// Creates the output file; never opens an existing one, even one that
// appeared after refuse_existing_output looked.  Returns the descriptor.
int create_output(const char* path);

// Packs 1 and 2: the audio and the video system header, each padded to a
// full pack, the first with SCR 36000.
void write_system_header_packs(Packs& packs, int32_t sector_ticks);

// The whole program short of main: the command line, then run_mux.
// Returns 0 when the stream is complete; every failure throws
// std::runtime_error with the text for standard error.  Reports go to
// `out`, warnings to `err`.
int run_fennlode(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace mux
