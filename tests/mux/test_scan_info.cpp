// The coding of a scan information field, against the worked examples of
// the format, and the choice of targets on a small list of access points.
#include <vector>

#include "gtest/gtest.h"
#include "mux/scan_info.h"

namespace {

TEST(ScanInfoField, CodesSectorsAsTheFormatsExamples) {
  struct Case {
    int32_t sector;
    uint8_t bytes[3];
  };
  const Case cases[] = {{1, {0x00, 0x80, 0x81}},    {123, {0x00, 0x81, 0xC8}},
                        {4500, {0x01, 0x80, 0x80}}, {100000, {0x22, 0x93, 0xA5}},
                        {40, {0x00, 0x80, 0xC0}},   {130, {0x00, 0x81, 0xD5}},
                        {-1, {0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    uint8_t got[3] = {};
    mux::encode_scan_sector(c.sector, got);
    EXPECT_EQ(got[0], c.bytes[0]) << c.sector;
    EXPECT_EQ(got[1], c.bytes[1]) << c.sector;
    EXPECT_EQ(got[2], c.bytes[2]) << c.sector;
  }
}

// Access points every 4 s; the picture of interest at each end and in the
// middle, and one between two access points.
TEST(ScanInfoTargets, NeighboursAndTheFarthestWithinTenSeconds) {
  const int64_t s = 90000;
  const std::vector<mux::AccessPoint> aps = {
      {1, 0}, {40, 4 * s}, {85, 8 * s}, {130, 12 * s}, {170, 16 * s}};
  struct Case {
    int32_t sector;
    int64_t pts;
    mux::ScanTargets want;
  };
  const Case cases[] = {
      {1, 0, {-1, 40, -1, 85}},
      {85, 8 * s, {40, 130, 1, 170}},
      {100, 9 * s, {85, 130, 1, 170}},
      {170, 16 * s, {130, -1, 85, -1}},
  };
  for (const Case& c : cases) {
    const mux::ScanTargets t = mux::scan_targets(aps, c.sector, c.pts);
    EXPECT_EQ(t.previous, c.want.previous) << c.sector;
    EXPECT_EQ(t.next, c.want.next) << c.sector;
    EXPECT_EQ(t.backward, c.want.backward) << c.sector;
    EXPECT_EQ(t.forward, c.want.forward) << c.sector;
  }
}

}  // namespace
