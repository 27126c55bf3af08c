#pragma once

#include <cstdint>

namespace streams {

// The `count` bits of `buf` from bit `offset` on (bit 0 is the most
// significant bit of buf[0]), first bit most significant; count is at most
// 32, and count <= 0 gives 0.  Only the bytes that hold the field are read;
// no bounds check: the caller keeps the field inside its bytes.
int32_t getbits(const uint8_t* buf, int32_t offset, int32_t count);

}  // namespace streams
