/*
 * Numbers are taken apart by shifting, so the output does not depend on the host's byte order; the
 * encoders for both orders call the two single-order ones on adjacent bytes.
 */
#include "isofs/iso_fields.h"

#include <cstring>

namespace isofs {
namespace {

uint8_t byte_of(uint32_t value, int index) {
  return static_cast<uint8_t>(value >> (8 * index));
}

}  // namespace

void set_721(uint8_t* dest, uint32_t value) {
  dest[0] = byte_of(value, 0);
  dest[1] = byte_of(value, 1);
}

void set_722(uint8_t* dest, uint32_t value) {
  dest[0] = byte_of(value, 1);
  dest[1] = byte_of(value, 0);
}

void set_723(uint8_t* dest, uint32_t value) {
  set_721(dest, value);
  set_722(dest + kSize721, value);
}

void set_731(uint8_t* dest, uint32_t value) {
  for (int i = 0; i < kSize731; ++i) dest[i] = byte_of(value, i);
}

void set_732(uint8_t* dest, uint32_t value) {
  for (int i = 0; i < kSize732; ++i) dest[i] = byte_of(value, kSize732 - 1 - i);
}

void set_733(uint8_t* dest, uint32_t value) {
  set_731(dest, value);
  set_732(dest + kSize731, value);
}

// strnlen looks at n characters at most, so a longer src is cut without a terminator being needed.
// With n = 4, "AB" becomes "AB" and two spaces.
void set_str(uint8_t* dest, const char* src, std::size_t n) {
  const std::size_t len = strnlen(src, n);
  std::memcpy(dest, src, len);
  std::memset(dest + len, ' ', n - len);
}

}  // namespace isofs
