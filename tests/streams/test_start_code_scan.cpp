// Every version of the start code prefix scan against the rule itself,
// tested here one position at a time: the first q in [first, limit) with
// data[q - 2] = 00, data[q - 1] = 00 and data[q] = 01.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "streams/start_code_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::size_t first_prefix(const Bytes& data, std::size_t first, std::size_t limit) {
  for (std::size_t q = first; q < limit; ++q) {
    if (data[q - 2] == 0x00 && data[q - 1] == 0x00 && data[q] == 0x01) return q;
  }
  return limit;
}

struct Version {
  const char* name;
  streams::PrefixScan scan;
  bool available;
};

std::vector<Version> versions() {
  return {
      {"bytes", streams::prefix_scan_bytes, true},
      {"blocks", streams::prefix_scan_blocks, true},
      {"sse2", streams::prefix_scan_sse2, streams::prefix_scan_sse2_available()},
      {"avx2", streams::prefix_scan_avx2, streams::prefix_scan_avx2_available()},
      {"chosen", streams::prefix_scan, true},
  };
}

// Compares a version with the rule for every candidate range [first, limit)
// of `data` that a caller can pass (first >= 2).
void expect_rule_on_every_range(const Version& v, const Bytes& data) {
  for (std::size_t first = 2; first <= data.size(); ++first) {
    for (std::size_t limit = first; limit <= data.size(); ++limit) {
      ASSERT_EQ(v.scan(data.data(), first, limit), first_prefix(data, first, limit))
          << v.name << " first " << first << " limit " << limit;
    }
  }
}

// Bytes in which zero pairs, zero runs, lone 01 bytes and prefixes are all
// common, so that every way a scan can step past or stop at a candidate
// shows up.
Bytes dense_bytes(std::size_t n, uint32_t seed) {
  static const uint8_t kAlphabet[] = {0x00, 0x00, 0x00, 0x01, 0x02, 0xFF, 0x80};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  Bytes b(n);
  for (auto& x : b) x = kAlphabet[pick(rng)];
  return b;
}

TEST(StartCodeScan, EveryVersionFollowsTheRuleOnEveryRange) {
  for (const Version& v : versions()) {
    if (!v.available) continue;
    for (uint32_t seed = 1; seed <= 4; ++seed)
      expect_rule_on_every_range(v, dense_bytes(150, seed));
  }
}

// Data a vector scan passes in whole steps, with one prefix put at every
// position across several steps, and with the scan's range starting at
// every offset in front of it; also the prefix made of the two bytes in
// front of `first`, and 00 00 00 01.
TEST(StartCodeScan, FindsOnePrefixAtEveryPlaceBehindFastData) {
  struct Shape {
    const char* name;
    Bytes code;  // the prefix bytes, its 01 byte last
  };
  const Shape shapes[] = {{"00 00 01", {0x00, 0x00, 0x01}},
                          {"00 00 00 01", {0x00, 0x00, 0x00, 0x01}},
                          {"00 00 00 00 00 01", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}};
  constexpr std::size_t kSize = 400;
  for (const Version& v : versions()) {
    if (!v.available) continue;
    for (const Shape& shape : shapes) {
      for (std::size_t at = 2; at < kSize; ++at) {
        Bytes data(kSize, 0xA5);
        if (at + 1 < shape.code.size()) continue;
        for (std::size_t k = 0; k < shape.code.size(); ++k) {
          data[at + 1 - shape.code.size() + k] = shape.code[k];
        }
        for (std::size_t first : {std::size_t{2}, at / 2 + 2, at, at + 1}) {
          if (first > kSize) continue;
          for (std::size_t limit : {kSize, at + 1, at, first}) {
            if (limit < first) continue;
            ASSERT_EQ(v.scan(data.data(), first, limit), first_prefix(data, first, limit))
                << v.name << " " << shape.name << " at " << at << " first " << first << " limit "
                << limit;
          }
        }
      }
    }
  }
}

// A long stretch like coded pictures, where prefixes are rare and zero
// bytes are not, scanned from prefix to prefix as the video reader does.
TEST(StartCodeScan, WalksALongStreamFromPrefixToPrefix) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes data(1 << 16);
  for (auto& b : data) {
    const int x = byte(rng);
    b = static_cast<uint8_t>(x < 48 ? 0 : x < 52 ? 1 : x);
  }
  std::vector<std::size_t> expected;
  for (std::size_t q = first_prefix(data, 2, data.size()); q < data.size();
       q = first_prefix(data, q + 1, data.size())) {
    expected.push_back(q);
  }
  ASSERT_GT(expected.size(), 20u);
  for (const Version& v : versions()) {
    if (!v.available) continue;
    std::vector<std::size_t> got;
    for (std::size_t q = v.scan(data.data(), 2, data.size()); q < data.size();
         q = v.scan(data.data(), q + 1, data.size())) {
      got.push_back(q);
    }
    EXPECT_EQ(got, expected) << v.name;
  }
}

}  // namespace
