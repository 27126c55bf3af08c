#include "streams/m1v_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace streams {

VideoReader::Input::~Input() {
  if (fd >= 0) ::close(fd);
}

bool VideoReader::Input::open(const char* name) {
  if (fd >= 0) ::close(fd);
  fd = ::open(name, O_RDONLY);
  pos = kCarry;
  end = kCarry;
  return fd >= 0;
}

bool VideoReader::Input::rewind() {
  pos = kCarry;
  end = kCarry;
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

bool VideoReader::Input::refill() {
  std::memmove(data, data + pos - kCarry, kCarry);
  pos = kCarry;
  end = kCarry;
  ssize_t n;
  do {
    n = ::read(fd, data + kCarry, kBlock);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  end = kCarry + static_cast<std::size_t>(n);
  return true;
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
