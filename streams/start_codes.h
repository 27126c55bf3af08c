// The start codes of an MPEG-1 or MPEG-2 video stream: the bytes 0x00 0x00
// 0x01 followed by one byte that names what begins there.
#pragma once

#include <cstdint>

namespace streams {

inline constexpr uint32_t kStartCodePrefix = 0x00000100;
inline constexpr uint8_t kPictureCode = 0x00;
inline constexpr uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr uint8_t kExtensionCode = 0xB5;
inline constexpr uint8_t kSequenceEndCode = 0xB7;
inline constexpr uint8_t kGroupCode = 0xB8;

inline constexpr uint32_t start_code(uint8_t name) {
  return kStartCodePrefix | name;
}

// MPEG-2 pictures: slices are named 0x01..0xAF, user data 0xB2.
inline constexpr uint8_t kFirstSliceCode = 0x01;
inline constexpr uint8_t kLastSliceCode = 0xAF;
inline constexpr uint8_t kUserDataCode = 0xB2;

}  // namespace streams
