// The search for start code prefixes in a video elementary stream:
//
//   | 00 | 00 | 01 | name |
//      q-2  q-1  q
//
// Every version returns the smallest index q in [first, limit) with
// data[q - 2] = data[q - 1] = 0 and data[q] = 1, or `limit` when there is
// none; data[first - 2 .. limit - 1] must be readable.  They differ only in
// speed:
//  - prefix_scan_bytes: one candidate at a time, the rule as written.
//  - prefix_scan_blocks: 64 candidates at a time in plain C++ that the
//    compiler turns into vector instructions where it can; runs everywhere.
//  - prefix_scan_sse2: 16 candidates per step with 128-bit compares; only
//    where prefix_scan_sse2_available() says the processor has them.
//  - prefix_scan_avx2: 32 candidates per step with 256-bit compares; only
//    where prefix_scan_avx2_available() says so.
// prefix_scan picks the fastest one the processor can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace streams {

using PrefixScan = std::size_t (*)(const uint8_t* data, std::size_t first, std::size_t limit);

std::size_t prefix_scan(const uint8_t* data, std::size_t first, std::size_t limit);

std::size_t prefix_scan_bytes(const uint8_t* data, std::size_t first, std::size_t limit);
std::size_t prefix_scan_blocks(const uint8_t* data, std::size_t first, std::size_t limit);

bool prefix_scan_sse2_available();
// Call only when prefix_scan_sse2_available() is true.
std::size_t prefix_scan_sse2(const uint8_t* data, std::size_t first, std::size_t limit);

bool prefix_scan_avx2_available();
// Call only when prefix_scan_avx2_available() is true.
std::size_t prefix_scan_avx2(const uint8_t* data, std::size_t first, std::size_t limit);

}  // namespace streams
