#include "streams/getbits.h"

namespace streams {

int32_t getbits(const uint8_t* buf, int32_t offset, int32_t count) {
  uint32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = offset + i;
    const uint32_t mask = 0x80u >> (p & 7);
    result = (result << 1) | ((buf[p >> 3] & mask) != 0 ? 1u : 0u);
  }
  return static_cast<int32_t>(result);
}

}  // namespace streams
