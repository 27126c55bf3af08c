/*
 * Supplies the file's bytes to next_byte, read and scan_to one at a time, and to the picture
 * cutter as a buffer it searches directly. Both advance the same pos, and refill runs once pos has
 * reached end. Any compact, through refill or insert, shifts the bytes, so earlier pointers into
 * data go stale.
 */
#include "streams/m1v_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace streams {

// The window starts as four zero bytes, so the first bytes read are never
// taken for the end of a start code that was not read.
VideoReader::Input::Input() : buffer(new uint8_t[kSize]), data(buffer.get()) {
  std::memset(data, 0, kCarry);
}

VideoReader::Input::~Input() {
  if (fd >= 0) ::close(fd);
}

bool VideoReader::Input::open(const char* name) {
  if (fd >= 0) ::close(fd);
  fd = ::open(name, O_RDONLY);
  pos = kCarry;
  end = kCarry;
  unit = kNoUnit;
  return fd >= 0;
}

bool VideoReader::Input::rewind() {
  pos = kCarry;
  end = kCarry;
  unit = kNoUnit;
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

void VideoReader::Input::compact() {
  // With no unit, kNoUnit is the larger value, so only the window is kept: pos = end = 65540 gives
  // from = 65536, and both become 4.
  const std::size_t from = std::min(unit, pos - kCarry);
  std::memmove(data, data + from, end - from);
  if (unit != kNoUnit) unit -= from;
  pos -= from;
  end -= from;
}

bool VideoReader::Input::refill() {
  compact();
  ssize_t n;
  do {
    n = ::read(fd, data + end, kBlock);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  end += static_cast<std::size_t>(n);
  return true;
}

void VideoReader::Input::insert(const uint8_t* bytes, std::size_t n) {
  if (end + n > kSize) compact();
  // Computed after compact, which changes pos. The new bytes end the unit, and advancing pos by n
  // keeps the same start code in the window.
  uint8_t* at = data + pos - kCarry;
  std::memmove(at + n, at, end - (pos - kCarry));
  std::memcpy(at, bytes, n);
  pos += n;
  end += n;
}

int VideoReader::Input::next_byte() {
  if (pos == end && !refill()) return -1;
  return data[pos++];
}

bool VideoReader::Input::read(uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int b = next_byte();
    if (b < 0) return false;
    dst[i] = static_cast<uint8_t>(b);
  }
  return true;
}

int VideoReader::Input::scan_to(bool (*wanted)(uint8_t)) {
  // All ones, so no prefix matches until four bytes have been read in this call.
  uint32_t last4 = 0xFFFFFFFF;
  for (;;) {
    const int b = next_byte();
    if (b < 0) return -1;
    last4 = (last4 << 8) | static_cast<uint32_t>(b);
    if ((last4 & 0xFFFFFF00) == kStartCodePrefix && wanted(static_cast<uint8_t>(b))) return b;
  }
}

uint32_t VideoReader::Input::window() const {
  return (uint32_t{data[pos - 4]} << 24) | (uint32_t{data[pos - 3]} << 16) |
         (uint32_t{data[pos - 2]} << 8) | uint32_t{data[pos - 1]};
}

}  // namespace streams
