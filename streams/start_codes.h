// The start codes of a video elementary stream (ISO/IEC 11172-2 and
// 13818-2): 0x00 0x00 0x01 followed by one byte that names them.
#pragma once

#include <cstdint>

namespace streams {

// Start codes: 0x00 0x00 0x01 followed by one byte that names them.
inline constexpr uint32_t kStartCodePrefix = 0x00000100;
inline constexpr uint8_t kPictureCode = 0x00;
inline constexpr uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr uint8_t kExtensionCode = 0xB5;
inline constexpr uint8_t kSequenceEndCode = 0xB7;
inline constexpr uint8_t kGroupCode = 0xB8;

inline constexpr uint32_t start_code(uint8_t name) {
  return kStartCodePrefix | name;
}

// MPEG-2 only: slices are named 0x01..0xAF; user data 0xB2.
inline constexpr uint8_t kFirstSliceCode = 0x01;
inline constexpr uint8_t kLastSliceCode = 0xAF;
inline constexpr uint8_t kUserDataCode = 0xB2;

}  // namespace streams
