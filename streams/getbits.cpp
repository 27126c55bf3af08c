#include "streams/getbits.h"

namespace streams {

// The bytes that hold the field are read whole, most significant first, and
// the field is shifted out of them: a picture header's fields are read for
// every picture of the stream.
int32_t getbits(const uint8_t* buf, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  const int32_t last_bit = offset + count - 1;
  uint64_t bytes = 0;
  for (int32_t i = offset >> 3; i <= last_bit >> 3; ++i) bytes = (bytes << 8) | buf[i];
  const uint64_t field = bytes >> (7 - (last_bit & 7));
  const uint64_t mask = (uint64_t{1} << count) - 1;
  return static_cast<int32_t>(static_cast<uint32_t>(field & mask));
}

}  // namespace streams
