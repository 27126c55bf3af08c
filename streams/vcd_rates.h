// The constant rates of every stream of a Video CD track: MPEG-1 video at
// 1152 kbit/s within a 40 KiB video buffer, MPEG-1 Layer II stereo sound
// at 44.1 kHz and 224 kbit/s.  Multiplexed, they make exactly one pack per
// CD sector, 75 a second.
#pragma once

#include <cstdint>

#include "streams/m1v_fields.h"

namespace streams {

inline constexpr int32_t kVcdVideoBitRate = 1152000;  // bit/s
// vbv_buffer_size 20: 327680 bits.
inline constexpr int32_t kVcdVbvBufferBits = 20 * kVbvUnitBits;
inline constexpr int32_t kVcdAudioBitRate = 224000;  // bit/s
inline constexpr int32_t kVcdAudioSampleRate = 44100;
inline constexpr int32_t kVcdAudioMode = 0;  // the header's mode field: stereo

}  // namespace streams
