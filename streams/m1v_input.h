// The video reader's private side: its input file, read in large blocks,
// and the start codes it acts on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams/m1v.h"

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

// The video file.  It is read in blocks of kBlock bytes; the last four
// bytes read before a refill are carried to the front of the buffer, so a
// start code that straddles two blocks is still found in memory:
//
//   data: | carried (4) | block read from the file ...... |
//         0             kCarry                        end
//
// data[pos - 4 .. pos - 1] are always the last four bytes read (the
// window); data[pos .. end - 1] are read from the file but not yet taken.
struct VideoReader::Input {
  static constexpr std::size_t kCarry = 4;
  static constexpr std::size_t kBlock = 65536;

  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `name` read-only, closing any earlier file; false with errno set.
  bool open(const char* name);
  // Back to the first byte of the file; false with errno set.
  bool rewind();
  // Moves the window to the front and reads the next block behind it;
  // false at the end of the file (a read error counts as the end).
  bool refill();
  // The next byte, or -1 at the end of the file.
  int next_byte();
  // Reads n bytes into dst; false when the file ends first.
  bool read(uint8_t* dst, int32_t n);
  // Reads on until the bytes read since the call end in a start code that
  // `wanted` accepts; returns its last byte, or -1 at the end of the file.
  int scan_to(bool (*wanted)(uint8_t));
  // The last four bytes taken, the oldest most significant.
  uint32_t window() const;

  int fd = -1;
  std::size_t pos = kCarry;
  std::size_t end = kCarry;
  uint8_t data[kCarry + kBlock] = {};
};

}  // namespace streams
