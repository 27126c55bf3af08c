// The video reader on arbitrary bytes: the sequence header, then picture
// units until the stream ends or is refused.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "streams/m1v.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) return 0;
  static fuzz::MemFile input("m1v");
  input.assign(data, size);

  streams::VideoReader video;
  try {
    video.open_m1v(input.path(), fuzz::sink());
    fuzz::require(video.SeqHdrLen >= 12 && video.SeqHdrLen <= 150, "sequence header length");
    // Each unit holds at least one picture start code of the file, so
    // there are fewer units than bytes.
    for (size_t units = 0;; ++units) {
      fuzz::require(units <= size, "the reader makes no progress");
      if (video.get_m1v_frame(fuzz::sink()) != 0) break;
      fuzz::require(video.MPEG_frame_len > 0 && video.MPEG_frame_len < streams::kVideoBufferSize,
                    "unit length");
      fuzz::require(video.MPEG_frame_type >= 0 && video.MPEG_frame_type <= 7, "picture type");
      // The first unit keeps everything in front of the first picture, so
      // it begins with the sequence header; every later one begins with its
      // picture start code (of which a unit cut short by an overlapping
      // start code holds only the first bytes).
      const uint8_t code[4] = {0x00, 0x00, 0x01, static_cast<uint8_t>(units == 0 ? 0xB3 : 0x00)};
      for (int32_t i = 0; i < 4 && i < video.MPEG_frame_len; ++i) {
        fuzz::require(video.MPEGvbuff[i] == code[i], "a unit begins with its start code");
      }
    }
  } catch (const std::runtime_error&) {
    // A refused stream: what the program prints and exits with.
  }
  return 0;
}
