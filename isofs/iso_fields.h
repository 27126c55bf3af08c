// Encoders for the numeric and text fields of an ISO 9660 volume.  Each one
// is named after the section of the standard that defines its encoding and
// writes exactly its own bytes, with no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isofs {

// Every block of the volume (descriptors, path tables, directories, control
// files) is one logical block of 2048 bytes, one Form 1 sector.
inline constexpr int kBlockSize = 2048;

// Bytes written by each encoder.
inline constexpr int kSize721 = 2;  // 16-bit, least significant byte first
inline constexpr int kSize722 = 2;  // 16-bit, most significant byte first
inline constexpr int kSize723 = 4;  // 16-bit, both byte orders: lo hi hi lo
inline constexpr int kSize731 = 4;  // 32-bit, least significant byte first
inline constexpr int kSize732 = 4;  // 32-bit, most significant byte first
inline constexpr int kSize733 = 8;  // 32-bit, both byte orders

// The 16-bit encoders use the low 16 bits of `value`.
void set_721(uint8_t* dest, uint32_t value);
void set_722(uint8_t* dest, uint32_t value);
void set_723(uint8_t* dest, uint32_t value);
void set_731(uint8_t* dest, uint32_t value);
void set_732(uint8_t* dest, uint32_t value);
void set_733(uint8_t* dest, uint32_t value);

// Writes exactly `n` bytes: the characters of `src` (cut to n), then spaces.
void set_str(uint8_t* dest, const char* src, std::size_t n);

}  // namespace isofs
