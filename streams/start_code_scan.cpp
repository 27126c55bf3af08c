#include "streams/start_code_scan.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STREAMS_SCAN_X86 1
#include <immintrin.h>
#endif

namespace streams {

namespace {

constexpr uint8_t kPrefixLastByte = 0x01;

bool is_prefix_at(const uint8_t* data, std::size_t q) {
  return data[q] == kPrefixLastByte && data[q - 1] == 0x00 && data[q - 2] == 0x00;
}

// Coded pictures hold few start codes, and two zero bytes in a row are
// almost as rare.  The portable version therefore tests kScanBlock
// candidates at a time for the two zero bytes in front of them, in a loop
// without a branch per byte, and looks at single bytes only in the blocks
// that hold such a pair.
constexpr std::size_t kScanBlock = 64;

// True when data[q - 2] = data[q - 1] = 0 for some q in [first, first + kScanBlock).
// The smallest (data[q - 2] | data[q - 1]) of the block is 0 exactly then.
bool block_has_zero_pair(const uint8_t* data, std::size_t first) {
  const uint8_t* p = data + first - 2;
  uint8_t smallest = 0xFF;  // bytes, not wider types: 16 positions per vector step
  for (std::size_t k = 0; k < kScanBlock; ++k) {
    const auto pair = static_cast<uint8_t>(p[k] | p[k + 1]);
    smallest = pair < smallest ? pair : smallest;
  }
  return smallest == 0;
}

#ifdef STREAMS_SCAN_X86
// The vector versions test every candidate q of a step at once: the bytes
// at q - 2, q - 1 and q are three overlapping loads, and a candidate is a
// prefix when the first two are zero (their or is zero) and the third is 1.
// Zero pairs are rare in coded data, so a step of 64 candidates is first
// tested for them alone, and the 01 bytes are compared only in the steps
// that have one.

constexpr std::size_t kSse2Width = 16;
constexpr std::size_t kAvx2Width = 32;
constexpr std::size_t kStepCandidates = 64;

// A lane is all ones where data[q + k - 2] = data[q + k - 1] = 0.
__attribute__((always_inline)) inline __m128i zero_pair_lanes_sse2(const uint8_t* data,
                                                                   std::size_t q) {
  const __m128i before =
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 2)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 1)));
  return _mm_cmpeq_epi8(before, _mm_setzero_si128());
}

// Bit k set when candidate q + k is a prefix, for the 16 candidates from q.
__attribute__((always_inline)) inline uint64_t prefix_bits_sse2(const uint8_t* data,
                                                                std::size_t q) {
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q));
  const __m128i lanes = _mm_and_si128(zero_pair_lanes_sse2(data, q),
                                      _mm_cmpeq_epi8(last, _mm_set1_epi8(kPrefixLastByte)));
  return static_cast<uint16_t>(_mm_movemask_epi8(lanes));
}

__attribute__((target("avx2"), always_inline)) inline __m256i zero_pair_lanes_avx2(
    const uint8_t* data, std::size_t q) {
  const __m256i before =
      _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q - 2)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q - 1)));
  return _mm256_cmpeq_epi8(before, _mm256_setzero_si256());
}

// Bit k set when candidate q + k is a prefix, for the 32 candidates from q.
__attribute__((target("avx2"), always_inline)) inline uint64_t prefix_bits_avx2(const uint8_t* data,
                                                                                std::size_t q) {
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q));
  const __m256i lanes = _mm256_and_si256(
      zero_pair_lanes_avx2(data, q), _mm256_cmpeq_epi8(last, _mm256_set1_epi8(kPrefixLastByte)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

std::size_t first_bit(uint64_t bits) {
  return static_cast<std::size_t>(__builtin_ctzll(bits));
}
#endif

}  // namespace

std::size_t prefix_scan_bytes(const uint8_t* data, std::size_t first, std::size_t limit) {
  for (std::size_t q = first; q < limit; ++q) {
    if (is_prefix_at(data, q)) return q;
  }
  return limit;
}

std::size_t prefix_scan_blocks(const uint8_t* data, std::size_t first, std::size_t limit) {
  std::size_t q = first;
  while (q < limit) {
    if (q + kScanBlock <= limit && !block_has_zero_pair(data, q)) {
      q += kScanBlock;
      continue;
    }
    const std::size_t stop = std::min(q + kScanBlock, limit);
    while (q < stop) {
      if (data[q] == 0x00) {
        ++q;
        continue;
      }
      if (is_prefix_at(data, q)) return q;
      // data[q] is no zero, so neither q + 1 nor q + 2 can have two zeros before them.
      q += 3;
    }
  }
  return limit;
}

#ifdef STREAMS_SCAN_X86

bool prefix_scan_sse2_available() {
  return true;  // part of every x86-64 processor
}

std::size_t prefix_scan_sse2(const uint8_t* data, std::size_t first, std::size_t limit) {
  std::size_t q = first;
  for (; q + kStepCandidates <= limit; q += kStepCandidates) {
    const __m128i pairs = _mm_or_si128(
        _mm_or_si128(zero_pair_lanes_sse2(data, q), zero_pair_lanes_sse2(data, q + kSse2Width)),
        _mm_or_si128(zero_pair_lanes_sse2(data, q + 2 * kSse2Width),
                     zero_pair_lanes_sse2(data, q + 3 * kSse2Width)));
    if (_mm_movemask_epi8(pairs) == 0) continue;
    const uint64_t bits = prefix_bits_sse2(data, q) | prefix_bits_sse2(data, q + kSse2Width) << 16 |
                          prefix_bits_sse2(data, q + 2 * kSse2Width) << 32 |
                          prefix_bits_sse2(data, q + 3 * kSse2Width) << 48;
    if (bits != 0) return q + first_bit(bits);
  }
  for (; q + kSse2Width <= limit; q += kSse2Width) {
    const uint64_t bits = prefix_bits_sse2(data, q);
    if (bits != 0) return q + first_bit(bits);
  }
  return prefix_scan_bytes(data, q, limit);
}

bool prefix_scan_avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

__attribute__((target("avx2"))) std::size_t prefix_scan_avx2(const uint8_t* data, std::size_t first,
                                                             std::size_t limit) {
  std::size_t q = first;
  for (; q + kStepCandidates <= limit; q += kStepCandidates) {
    const __m256i pairs =
        _mm256_or_si256(zero_pair_lanes_avx2(data, q), zero_pair_lanes_avx2(data, q + kAvx2Width));
    if (_mm256_testz_si256(pairs, pairs) != 0) continue;
    const uint64_t bits = prefix_bits_avx2(data, q) | prefix_bits_avx2(data, q + kAvx2Width) << 32;
    if (bits != 0) return q + first_bit(bits);
  }
  // The last candidates, fewer than one step, one at a time: at most 63
  // per call, and a call ends at a start code or the end of a block.
  return prefix_scan_bytes(data, q, limit);
}

#else

bool prefix_scan_sse2_available() {
  return false;
}

std::size_t prefix_scan_sse2(const uint8_t* data, std::size_t first, std::size_t limit) {
  return prefix_scan_blocks(data, first, limit);
}

bool prefix_scan_avx2_available() {
  return false;
}

std::size_t prefix_scan_avx2(const uint8_t* data, std::size_t first, std::size_t limit) {
  return prefix_scan_blocks(data, first, limit);
}

#endif

std::size_t prefix_scan(const uint8_t* data, std::size_t first, std::size_t limit) {
  static const PrefixScan fastest = prefix_scan_avx2_available()   ? prefix_scan_avx2
                                    : prefix_scan_sse2_available() ? prefix_scan_sse2
                                                                   : prefix_scan_blocks;
  return fastest(data, first, limit);
}

}  // namespace streams
