// Both ways of computing the EDC against the bit-by-bit CRC of its
// definition: every length up to a few folding strides (so each block count
// and each tail length meets each code path), the lengths a sector uses,
// start registers other than zero and starts off any alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sector/edc.h"

namespace {

constexpr uint32_t kEdcPolyReflected = 0xD8018001u;  // x^32+x^31+x^16+x^15+x^4+x^3+x+1

uint32_t edc_bitwise(uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? kEdcPolyReflected : 0u);
  }
  return reg;
}

using EdcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

void expect_matches_definition(EdcFunction edc) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(5000);
  for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));

  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 2048u, 2056u, 2064u, 2332u, 2333u, 4095u, 4900u}) {
    lengths.push_back(n);
  }
  const uint32_t registers[] = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
  for (size_t start : {0u, 1u, 5u, 16u, 31u}) {
    for (size_t n : lengths) {
      if (start + n > bytes.size()) continue;
      for (uint32_t reg : registers) {
        const uint8_t* p = bytes.data() + start;
        ASSERT_EQ(edc(reg, p, n), edc_bitwise(reg, p, n))
            << "start " << start << " length " << n << " register " << reg;
      }
    }
  }
}

TEST(EdcUpdate, TableVersionMatchesTheDefinition) {
  expect_matches_definition(sector::edc_update_table);
}

TEST(EdcUpdate, FoldingVersionMatchesTheDefinition) {
  if (!sector::edc_fold_available()) GTEST_SKIP() << "no carry-less multiply on this processor";
  expect_matches_definition(sector::edc_update_fold);
}

TEST(EdcUpdate, WideFoldingVersionMatchesTheDefinition) {
  if (!sector::edc_wide_fold_available()) {
    GTEST_SKIP() << "no 256-bit carry-less multiply on this processor";
  }
  expect_matches_definition(sector::edc_update_wide_fold);
}

TEST(EdcUpdate, ChosenVersionMatchesTheDefinition) {
  expect_matches_definition(sector::edc_update);
}

TEST(EdcUpdate, AllOnesAndAllZeroBlocks) {
  // Uniform inputs, where a wrong constant in the folding cannot hide
  // behind random data cancelling out.
  for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}}) {
    const std::vector<uint8_t> bytes(2332, value);
    EXPECT_EQ(sector::edc_update(0, bytes.data(), bytes.size()),
              edc_bitwise(0, bytes.data(), bytes.size()))
        << "value " << int{value};
  }
}

}  // namespace
