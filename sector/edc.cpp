#include "sector/edc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SECTOR_EDC_FOLD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sector {
namespace {

// The EDC polynomial without its x^32 term: bit i is the coefficient of x^i,
// and the same bit-reversed for the register, which holds the coefficient of
// x^31 in bit 0.
constexpr uint32_t kEdcPoly = 0x8001801Bu;
constexpr uint32_t kEdcPolyReflected = 0xD8018001u;

// ---------------------------------------------------------------------------
// Table version: sixteen bytes per step, which shortens the chain of
// dependent look-ups that bounds a byte-wise loop.  kEdcSlices[k][i] is the
// register after feeding byte i followed by k zero bytes into a zero
// register; slice 0 is the one-byte table.

constexpr std::size_t kEdcSliceCount = 16;
using EdcSlices = std::array<std::array<uint32_t, 256>, kEdcSliceCount>;

constexpr uint32_t edc_byte_step(uint32_t reg) {
  for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? kEdcPolyReflected : 0u);
  return reg;
}

constexpr EdcSlices make_edc_slices() {
  EdcSlices slices{};
  for (uint32_t i = 0; i < 256; ++i) slices[0][i] = edc_byte_step(i);
  for (std::size_t k = 1; k < kEdcSliceCount; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const uint32_t prev = slices[k - 1][i];
      slices[k][i] = (prev >> 8) ^ slices[0][prev & 0xFFu];
    }
  }
  return slices;
}

constexpr EdcSlices kEdcSlices = make_edc_slices();

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The share of the four bytes of `word` when `zeros` more bytes follow them
// in the step (the first byte is followed by zeros + 3).
inline uint32_t edc_word_share(uint32_t word, std::size_t zeros) {
  const auto& t = kEdcSlices;
  return t[zeros + 3][word & 0xFFu] ^ t[zeros + 2][(word >> 8) & 0xFFu] ^
         t[zeros + 1][(word >> 16) & 0xFFu] ^ t[zeros][word >> 24];
}

#ifdef SECTOR_EDC_FOLD
// ---------------------------------------------------------------------------
// Folding version.  A 16-byte block B, loaded little-endian into a 128-bit
// register, stands for the polynomial with the coefficient of x^(127-j) in
// bit j: its low half H (bytes 0..7) weighs x^64 more than its high half L.
// Moving B forward by D bits, onto the block that lies D bits later in the
// input, only has to keep its value modulo the polynomial:
//
//   B * x^D = H * x^(D+64) + L * x^D
//           = H * (x^(D+32) mod P) * x^32 + L * (x^(D-32) mod P) * x^32   (mod P)
//
// A carry-less product of H (64 bits, reversed) and a constant of 33 bits
// holding the coefficient of x^i in bit 32-i is exactly that term, already
// times x^32, in the same 128-bit layout; so each fold is two products and
// an exclusive or into the later block.  Four blocks in flight (64 bytes,
// D = 512) hide the latency of the multiplier; they are then folded into
// one (D = 128), and the last block is reduced to the 32-bit register by the
// table version: the EDC of that block from a zero register is the EDC of
// everything folded into it.  Zero bytes in front of the input leave a zero
// register zero, so an input that is not whole blocks is folded as if zero
// bytes stood in front of it up to the next multiple of 16.
//
// The wide version holds two blocks in each 256-bit register and four such
// registers in flight (128 bytes, D = 1024); it folds them into one register
// (D = 256), that register's two blocks into one (D = 128), and goes on like
// the other.

constexpr std::size_t kFoldBlock = 16;
constexpr std::size_t kFoldLanes = 4;
constexpr std::size_t kFoldStride = kFoldBlock * kFoldLanes;  // 64

// x^e mod P, with the coefficient of x^i in bit 32-i.
constexpr uint64_t fold_constant(int e) {
  uint64_t r = 1;  // coefficient of x^i in bit i
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= (uint64_t{1} << 32) | kEdcPoly;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (r & (uint64_t{1} << i)) reflected |= uint64_t{1} << (32 - i);
  }
  return reflected;
}

constexpr int kStrideBits = 8 * static_cast<int>(kFoldStride);  // 512
constexpr int kBlockBits = 8 * static_cast<int>(kFoldBlock);    // 128
constexpr uint64_t kStrideLow = fold_constant(kStrideBits + 32);
constexpr uint64_t kStrideHigh = fold_constant(kStrideBits - 32);
constexpr uint64_t kBlockLow = fold_constant(kBlockBits + 32);
constexpr uint64_t kBlockHigh = fold_constant(kBlockBits - 32);

constexpr std::size_t kWideBlock = 2 * kFoldBlock;                  // 32
constexpr std::size_t kWideStride = kWideBlock * kFoldLanes;        // 128
constexpr int kWideStrideBits = 8 * static_cast<int>(kWideStride);  // 1024
constexpr int kWideBlockBits = 8 * static_cast<int>(kWideBlock);    // 256
constexpr uint64_t kWideStrideLow = fold_constant(kWideStrideBits + 32);
constexpr uint64_t kWideStrideHigh = fold_constant(kWideStrideBits - 32);
constexpr uint64_t kWideBlockLow = fold_constant(kWideBlockBits + 32);
constexpr uint64_t kWideBlockHigh = fold_constant(kWideBlockBits - 32);

// `block` moved forward by the distance the constants were made for.
__attribute__((target("pclmul"), always_inline)) inline __m128i fold(__m128i block,
                                                                     __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                       _mm_clmulepi64_si128(block, constants, 0x11));
}

__attribute__((always_inline)) inline __m128i load_block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Both 128-bit halves of `pair` moved forward, each with its own products.
__attribute__((target("avx2,vpclmulqdq"))) inline __m256i wide_fold(__m256i pair,
                                                                    __m256i constants) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(pair, constants, 0x00),
                          _mm256_clmulepi64_epi128(pair, constants, 0x11));
}

__attribute__((target("avx2"))) inline __m256i load_pair(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i wide_constants(uint64_t low, uint64_t high) {
  return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                           static_cast<long long>(high), static_cast<long long>(low));
}

// The input up to the end of its first whole block after n % 16 bytes,
// behind the zero bytes that make it two blocks, with the register added to
// its first four bytes, folded into one block.  Moves p and n past it.
__attribute__((target("pclmul"), always_inline)) inline __m128i first_block(uint32_t reg,
                                                                            const uint8_t*& p,
                                                                            std::size_t& n) {
  const std::size_t head = n % kFoldBlock;
  uint8_t bytes[2 * kFoldBlock] = {};
  uint8_t* input = bytes + kFoldBlock - head;
  std::memcpy(input, p, head + kFoldBlock);
  for (int i = 0; i < 4; ++i) input[i] ^= static_cast<uint8_t>(reg >> (8 * i));
  p += head + kFoldBlock;
  n -= head + kFoldBlock;
  const __m128i block =
      _mm_set_epi64x(static_cast<long long>(kBlockHigh), static_cast<long long>(kBlockLow));
  return _mm_xor_si128(fold(load_block(bytes), block), load_block(bytes + kFoldBlock));
}

// Folds `acc` over the 16-byte blocks left at p[0..n), then over the last
// n % 16 bytes with the table version.  Always inlined, so that inside the
// wide version it is compiled with the same instruction encoding: switching
// between the 256-bit and the older 128-bit encodings costs more than the
// whole fold.
__attribute__((target("pclmul"), always_inline)) inline uint32_t finish_fold(__m128i acc,
                                                                             const uint8_t* p,
                                                                             std::size_t n) {
  const __m128i block =
      _mm_set_epi64x(static_cast<long long>(kBlockHigh), static_cast<long long>(kBlockLow));
  for (; n >= kFoldBlock; p += kFoldBlock, n -= kFoldBlock) {
    acc = _mm_xor_si128(fold(acc, block), load_block(p));
  }
  uint8_t last[kFoldBlock];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), acc);
  return edc_update_table(edc_update_table(0, last, kFoldBlock), p, n);
}
#endif

}  // namespace

uint32_t edc_update_table(uint32_t reg, const uint8_t* p, std::size_t n) {
  for (; n >= kEdcSliceCount; n -= kEdcSliceCount, p += kEdcSliceCount) {
    reg = edc_word_share(reg ^ load_le32(p), 12) ^ edc_word_share(load_le32(p + 4), 8) ^
          edc_word_share(load_le32(p + 8), 4) ^ edc_word_share(load_le32(p + 12), 0);
  }
  for (; n > 0; --n, ++p) reg = kEdcSlices[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
  return reg;
}

#ifdef SECTOR_EDC_FOLD

bool edc_fold_available() {
  static const bool available = __builtin_cpu_supports("pclmul");
  return available;
}

__attribute__((target("pclmul"))) uint32_t edc_update_fold(uint32_t reg, const uint8_t* p,
                                                           std::size_t n) {
  // At least the head, the first block and a stride behind it.
  if (n < kFoldStride + 2 * kFoldBlock) return edc_update_table(reg, p, n);
  const __m128i stride =
      _mm_set_epi64x(static_cast<long long>(kStrideHigh), static_cast<long long>(kStrideLow));
  const __m128i block =
      _mm_set_epi64x(static_cast<long long>(kBlockHigh), static_cast<long long>(kBlockLow));
  __m128i lane0 = first_block(reg, p, n);
  __m128i lane1 = load_block(p);
  __m128i lane2 = load_block(p + kFoldBlock);
  __m128i lane3 = load_block(p + 2 * kFoldBlock);
  constexpr std::size_t kRest = kFoldStride - kFoldBlock;  // the stride behind lane0
  for (p += kRest, n -= kRest; n >= kFoldStride; p += kFoldStride, n -= kFoldStride) {
    lane0 = _mm_xor_si128(fold(lane0, stride), load_block(p));
    lane1 = _mm_xor_si128(fold(lane1, stride), load_block(p + kFoldBlock));
    lane2 = _mm_xor_si128(fold(lane2, stride), load_block(p + 2 * kFoldBlock));
    lane3 = _mm_xor_si128(fold(lane3, stride), load_block(p + 3 * kFoldBlock));
  }
  __m128i acc = _mm_xor_si128(fold(lane0, block), lane1);
  acc = _mm_xor_si128(fold(acc, block), lane2);
  acc = _mm_xor_si128(fold(acc, block), lane3);
  return finish_fold(acc, p, n);
}

bool edc_wide_fold_available() {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
           __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & bit_VPCLMULQDQ) != 0;
  }();
  return available;
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) uint32_t edc_update_wide_fold(uint32_t reg,
                                                                                const uint8_t* p,
                                                                                std::size_t n) {
  // At least the head, the first block and a stride behind it.
  if (n < kWideStride + 2 * kFoldBlock) return edc_update_fold(reg, p, n);
  const __m256i stride = wide_constants(kWideStrideLow, kWideStrideHigh);
  const __m256i pair = wide_constants(kWideBlockLow, kWideBlockHigh);
  const __m128i first = first_block(reg, p, n);
  __m256i lane0 = _mm256_set_m128i(load_block(p), first);
  __m256i lane1 = load_pair(p + kFoldBlock);
  __m256i lane2 = load_pair(p + kFoldBlock + kWideBlock);
  __m256i lane3 = load_pair(p + kFoldBlock + 2 * kWideBlock);
  constexpr std::size_t kRest = kWideStride - kFoldBlock;  // the stride behind `first`
  for (p += kRest, n -= kRest; n >= kWideStride; p += kWideStride, n -= kWideStride) {
    lane0 = _mm256_xor_si256(wide_fold(lane0, stride), load_pair(p));
    lane1 = _mm256_xor_si256(wide_fold(lane1, stride), load_pair(p + kWideBlock));
    lane2 = _mm256_xor_si256(wide_fold(lane2, stride), load_pair(p + 2 * kWideBlock));
    lane3 = _mm256_xor_si256(wide_fold(lane3, stride), load_pair(p + 3 * kWideBlock));
  }
  __m256i acc = _mm256_xor_si256(wide_fold(lane0, pair), lane1);
  acc = _mm256_xor_si256(wide_fold(acc, pair), lane2);
  acc = _mm256_xor_si256(wide_fold(acc, pair), lane3);
  // The first block of the last pair lies 128 bits before the second.
  const __m128i block =
      _mm_set_epi64x(static_cast<long long>(kBlockHigh), static_cast<long long>(kBlockLow));
  const __m128i last =
      _mm_xor_si128(fold(_mm256_castsi256_si128(acc), block), _mm256_extracti128_si256(acc, 1));
  return finish_fold(last, p, n);
}

#else

bool edc_fold_available() {
  return false;
}

uint32_t edc_update_fold(uint32_t reg, const uint8_t* p, std::size_t n) {
  return edc_update_table(reg, p, n);
}

bool edc_wide_fold_available() {
  return false;
}

uint32_t edc_update_wide_fold(uint32_t reg, const uint8_t* p, std::size_t n) {
  return edc_update_table(reg, p, n);
}

#endif

uint32_t edc_update(uint32_t reg, const uint8_t* p, std::size_t n) {
  static const EdcFunction fastest = edc_wide_fold_available() ? edc_update_wide_fold
                                     : edc_fold_available()    ? edc_update_fold
                                                               : edc_update_table;
  return fastest(reg, p, n);
}

}  // namespace sector
