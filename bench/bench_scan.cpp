// Rate of the video start code scan in each version the processor can run.
// The scan passes over every byte of the video stream, so its rate bounds
// the rate of the multiplexer's video reader.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "streams/start_code_scan.h"

namespace {

// One block of the video reader, which the scan reads right after it arrived.
constexpr std::size_t kBufferSize = 65536;
// Room in front of the first candidate for the two bytes the scan looks back at.
constexpr std::size_t kLookBack = 2;

// Bytes like coded pictures: about one byte in 50 is zero, two zeros in a
// row stand almost only in start codes, and a start code comes every
// `spacing` bytes (a few hundred to a few thousand at 1152 kbit/s).  With
// `near_misses`, every 16th byte begins 00 00 and a byte other than 01,
// which sends the scan to its slower path.
std::vector<uint8_t> coded_bytes(std::size_t spacing, bool near_misses) {
  std::vector<uint8_t> data(kBufferSize + kLookBack);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : data) {
    const int v = byte(rng);
    b = static_cast<uint8_t>(v < 5 ? 0 : v);
  }
  for (std::size_t q = 1; q < data.size(); ++q) {
    if (data[q] == 0 && data[q - 1] == 0) data[q] = 0x80;
  }
  if (near_misses) {
    for (std::size_t q = kLookBack; q + 3 < data.size(); q += 16) {
      data[q] = 0;
      data[q + 1] = 0;
      data[q + 2] = 0x80;
    }
  }
  for (std::size_t q = spacing; q + 4 < data.size(); q += spacing) {
    data[q] = 0;
    data[q + 1] = 0;
    data[q + 2] = 1;
    data[q + 3] = 0x05;  // a slice
  }
  return data;
}

void scan(benchmark::State& state, streams::PrefixScan version, bool available, bool near_misses) {
  if (!available) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<uint8_t> data =
      coded_bytes(static_cast<std::size_t>(state.range(0)), near_misses);
  const std::size_t limit = data.size();
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t q = version(data.data(), kLookBack, limit); q < limit;
         q = version(data.data(), q + 3, limit)) {
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kBufferSize));
}

}  // namespace

// Each version on bytes like coded pictures and on bytes full of near
// misses; the argument is the distance of the start codes in bytes.
BENCHMARK_CAPTURE(scan, bytes, streams::prefix_scan_bytes, true, false)->Arg(320)->Arg(2700);
BENCHMARK_CAPTURE(scan, blocks, streams::prefix_scan_blocks, true, false)->Arg(320)->Arg(2700);
BENCHMARK_CAPTURE(scan, sse2, streams::prefix_scan_sse2, streams::prefix_scan_sse2_available(),
                  false)
    ->Arg(320)
    ->Arg(2700);
BENCHMARK_CAPTURE(scan, avx2, streams::prefix_scan_avx2, streams::prefix_scan_avx2_available(),
                  false)
    ->Arg(320)
    ->Arg(2700);
BENCHMARK_CAPTURE(scan, bytes_near_misses, streams::prefix_scan_bytes, true, true)->Arg(320);
BENCHMARK_CAPTURE(scan, blocks_near_misses, streams::prefix_scan_blocks, true, true)->Arg(320);
BENCHMARK_CAPTURE(scan, sse2_near_misses, streams::prefix_scan_sse2,
                  streams::prefix_scan_sse2_available(), true)
    ->Arg(320);
BENCHMARK_CAPTURE(scan, avx2_near_misses, streams::prefix_scan_avx2,
                  streams::prefix_scan_avx2_available(), true)
    ->Arg(320);
