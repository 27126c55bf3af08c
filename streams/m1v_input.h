// The video reader's private side: its input file, read in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "streams/m1v.h"
#include "streams/start_codes.h"

namespace streams {

// The video file.  It is read in blocks of kBlock bytes into a buffer that
// also holds the picture unit being cut, so the unit's bytes stay where
// they were read.  Before a block is read, the bytes still needed move to
// the front: the unit so far (from `unit` on) and the last four bytes read,
// so a start code that straddles two blocks is still found in memory:
//
//   data: | kept: unit so far, last 4 bytes | block read from the file .... |
//         0                                                              end
//
// data[pos - 4 .. pos - 1] are always the last four bytes read (the
// window); data[pos .. end - 1] are read from the file but not yet taken.
struct VideoReader::Input {
  static constexpr std::size_t kCarry = 4;
  static constexpr std::size_t kBlock = 65536;
  // `unit` when no unit is being cut.
  static constexpr std::size_t kNoUnit = SIZE_MAX;
  // The most the buffer ever holds: a unit of MPEGvbuff's size with the
  // window, a block behind it, and room to insert a sequence header.
  static constexpr std::size_t kSize =
      kVideoBufferSize + kCarry + kBlock + sizeof VideoReader::SeqHdr;

  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `name` read-only, closing any earlier file; false with errno set.
  bool open(const char* name);
  // Back to the first byte of the file; false with errno set.
  bool rewind();
  // Moves the kept bytes to the front and reads the next block behind
  // them; false at the end of the file (a read error counts as the end).
  bool refill();
  // Moves the kept bytes to the front; the offsets follow them.
  void compact();
  // Inserts n bytes in front of the window (at pos - 4), moving the window
  // and the bytes not yet taken behind them.
  void insert(const uint8_t* bytes, std::size_t n);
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
  std::size_t unit = kNoUnit;  // first byte of the unit being cut
  // On the heap, kSize bytes; only the pages the units reach are touched.
  std::unique_ptr<uint8_t[]> buffer;
  uint8_t* data;
};

}  // namespace streams
