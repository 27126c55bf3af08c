/*
 * Reads bit fields out of three fixed bytes through a table of offsets, counts and expected
 * values; zero and negative counts must give 0.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "streams/getbits.h"

namespace {

// Bits written out by hand: 1011 0010  0111 1110  1000 0001.
constexpr uint8_t kBytes[3] = {0xB2, 0x7E, 0x81};

struct Case {
  int32_t offset;
  int32_t count;
  int32_t want;
};

TEST(Getbits, FieldsCountFromTheMostSignificantBitOfTheFirstByte) {
  // Offset 6, count 4 takes 10 from 0xB2 and 01 from 0x7E, giving 1001.
  const Case cases[] = {
      {0, 1, 1},           {1, 1, 0},         {0, 4, 0xB},  {4, 4, 0x2},      {6, 4, 0b1001},
      {7, 9, 0b001111110}, {0, 8, 0xB2},      {8, 8, 0x7E}, {0, 18, 0x2C9FA}, {16, 8, 0x81},
      {23, 1, 1},          {0, 24, 0xB27E81}, {0, 0, 0},    {5, -3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streams::getbits(kBytes, c.offset, c.count), c.want)
        << "offset " << c.offset << " count " << c.count;
  }
}

}  // namespace
