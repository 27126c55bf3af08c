// The audio frame header of ISO/IEC 11172-3, the first four bytes of a
// frame as one 32-bit value, first byte most significant:
//
//   31       20   19   18  17   16    15      12  11  10   9   8   7  6   5  4   3   2   1  0
//   | syncword | ID | layer | prot | bitrate_idx | freq | pad | prv | mode | mext | c | o | emph |
#pragma once

#include <cstdint>

namespace streams {

inline constexpr uint32_t kSyncAndId = 0xFFF80000;
inline constexpr int kAudioHeaderLen = 4;
inline constexpr int32_t kLayerIICode = 2;

struct FrameHeader {
  int32_t layer_code;  // layer = 4 - layer_code
  int32_t protection;
  int32_t bitrate;  // bitrate_index
  int32_t frequency;
  int32_t padding;
  int32_t mode;
  int32_t mode_extension;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
};

// Whether the four bytes begin with the syncword and ID 1.
bool is_frame_header(uint32_t header);

FrameHeader split(uint32_t header);

// kbit/s of the header's layer and bitrate_index; 0 for free format, the
// forbidden index and the reserved layer code 0.
int32_t bitrate_of(const FrameHeader& f);

// Samples a second of the sampling_frequency code; 0 for the reserved code.
int32_t sampling_rate_of(const FrameHeader& f);

// Bytes of a Layer II frame with this header (144 x bit rate / sampling
// rate, plus the padding byte); 0 when the rates are not known.
int32_t layer2_frame_bytes(const FrameHeader& f);

// Samples of one Layer II frame.
inline constexpr int32_t kLayer2FrameSamples = 1152;

}  // namespace streams
