// The audio header reader on arbitrary bytes, and the block reads of the
// audio stream that follow an accepted header.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "streams/mp2.h"

namespace {

// The Layer II bit rates in kbit/s that a stream may be accepted with.
bool is_layer2_rate(int32_t kbits) {
  constexpr int32_t kRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  for (const int32_t rate : kRates) {
    if (rate == kbits) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) return 0;
  static fuzz::MemFile input("mp2");
  input.assign(data, size);

  streams::AudioReader audio;
  try {
    audio.open_mp2(input.path(), fuzz::sink(), fuzz::sink());
  } catch (const std::runtime_error&) {
    return 0;
  }
  fuzz::require(is_layer2_rate(audio.AudioBitRate), "accepted bit rate");
  // The stream is left at its first byte: reading it back gives the input.
  static uint8_t copy[2279];
  size_t offset = 0;
  for (;;) {
    const size_t n = audio.read(copy, sizeof copy);
    fuzz::require(n <= sizeof copy && offset + n <= size, "read beyond the stream");
    for (size_t i = 0; i < n; ++i) fuzz::require(copy[i] == data[offset + i], "bytes read back");
    offset += n;
    if (n < sizeof copy) break;
  }
  fuzz::require(offset == size, "the whole stream is read");
  return 0;
}
