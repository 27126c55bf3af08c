// The coding of a scan information field, against the worked examples of
// the format, the choice of targets on a small list of access points, and
// the blocks of whole streams built by hand where a case needs exact sizes,
// read back by the test support's own reader of the format.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/scan_info.h"
#include "tests/mux/program_stream_run.h"
#include "tests/support/run_program.h"
#include "tests/support/svcd_scan.h"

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

namespace {

namespace fs = std::filesystem;
using mux_test::Elementary;
using test_support::ScratchDir;

// A video elementary stream built by hand: the headers are real, the
// slices are filler bytes.  Groups alternate between one with a sequence
// header (its I-picture makes an access point) and one without (its
// I-picture is not aligned to a pack, so its scan block can land across a
// pack boundary).
class HandStream {
 public:
  void sequence_header() {
    add({0x00, 0x00, 0x01, 0xB3, 0x1E, 0x02, 0x40, 0x23});
    // bit_rate 6250 (2 500 000 bit/s), marker, vbv_buffer_size 112, no matrices
    const uint32_t v = (6250u << 14) | (1u << 13) | (112u << 3);
    add({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
         static_cast<uint8_t>(v)});
    // sequence extension: main profile at main level, interlaced, 4:2:0, marker
    add({0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00});
  }
  void group() { add({0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}); }
  // A picture of `size` bytes in all, with or without a scan block.
  void picture(int type, int temporal_reference, int size, bool block) {
    const size_t begin = bytes.size();
    const uint32_t h =
        (uint32_t(temporal_reference) << 22) | (uint32_t(type) << 19) | (0xFFFFu << 3);
    add({0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
         static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)});
    add({0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x00});  // frame picture, top first
    if (block) {
      add({0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80, 0x81, 0x00, 0x80, 0x81, 0xFF, 0xFF, 0xFF,
           0xFF, 0xFF, 0xFF});
    }
    add({0x00, 0x00, 0x01, 0x01});
    while (bytes.size() < begin + static_cast<size_t>(size)) bytes.push_back(0x55);
  }
  void end() { add({0x00, 0x00, 0x01, 0xB7}); }

  std::vector<uint8_t> bytes;

 private:
  void add(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
};

// Layer II frames at 224 kbit/s and 44.1 kHz for `seconds`, silent.
std::vector<uint8_t> hand_audio(double seconds) {
  std::vector<uint8_t> a;
  const int frames = static_cast<int>(seconds * 44100 / 1152) + 1;
  for (int k = 0; k < frames; ++k) {
    const size_t begin = a.size();
    a.insert(a.end(), {0xFF, 0xFD, 0xB0, 0x00});
    a.resize(begin + 731, 0x00);
  }
  return a;
}

// Two groups per second at 25 Hz: I then 11 P-pictures; every other group
// without a sequence header; `shift` bytes more in the P-picture before
// each unaligned I-picture.
std::vector<uint8_t> hand_video(int groups, int shift, bool blocks) {
  HandStream s;
  for (int g = 0; g < groups; ++g) {
    if (g % 2 == 0) s.sequence_header();
    s.group();
    s.picture(1, 0, 9000, blocks);
    for (int p = 1; p < 12; ++p) {
      const int size = 2000 + ((g % 2 == 0 && p == 11) ? shift : 0);
      s.picture(2, p, size, blocks);
    }
  }
  s.end();
  return s.bytes;
}

mux::ProgramStreamReport mux_hand(const ScratchDir& dir, const std::vector<uint8_t>& video,
                                  std::vector<uint8_t>* out, std::string* warnings) {
  test_support::write_file(dir / "hand.m2v",
                           std::vector<unsigned char>(video.begin(), video.end()));
  const std::vector<uint8_t> audio = hand_audio(2.5);
  test_support::write_file(dir / "hand.mp2",
                           std::vector<unsigned char>(audio.begin(), audio.end()));
  fs::remove(dir / "hand.mpg");
  Elementary e{dir / "hand.m2v", dir / "hand.mp2"};
  mux::ProgramStreamReport report = mux_test::mux_into(e, dir / "hand.mpg", warnings);
  *out = mux_test::bytes_of(dir / "hand.mpg");
  return report;
}

// A block that the packs split is filled like any other: found by moving
// the unaligned I-pictures byte by byte until one's block straddles.
TEST(SvcdScanInfo, BlockSplitOverTwoPacksIsFilled) {
  ScratchDir dir;
  // A block's 14 bytes straddle a boundary from 13 places; steps shorter
  // than that cannot jump over them all.
  for (int shift = 0; shift < 2400; shift += 11) {
    std::vector<uint8_t> s;
    mux_hand(dir, hand_video(4, shift, true), &s, nullptr);
    const test_support::SvcdScan scan = test_support::read_svcd_scan(s);
    bool straddles = false;
    for (const auto& block : scan.blocks)
      straddles = straddles || (block.split && block.coding_type == 1);
    if (!straddles) continue;
    EXPECT_EQ(scan.access_points.size(), 2u);
    for (const std::string& fault : test_support::svcd_scan_faults(scan)) ADD_FAILURE() << fault;
    for (const auto& block : scan.blocks) {
      for (const int32_t field : block.fields) EXPECT_NE(field, -2) << "malformed field";
    }
    return;
  }
  FAIL() << "no shift made an I-picture's scan block straddle two packs";
}

// I-pictures that the encoder gave no block get one in front of their
// first slice; the P-pictures stay as they are.
TEST(SvcdScanInfo, MissingBlocksAreInserted) {
  ScratchDir dir;
  std::vector<uint8_t> s;
  std::string warnings;
  const mux::ProgramStreamReport report = mux_hand(dir, hand_video(6, 0, false), &s, &warnings);
  EXPECT_EQ(report.scan_blocks_inserted, 6);
  EXPECT_NE(warnings.find("scan information inserted into 6 I-pictures"), std::string::npos)
      << warnings;
  const test_support::SvcdScan scan = test_support::read_svcd_scan(s);
  EXPECT_EQ(scan.i_pictures, 6);
  EXPECT_EQ(scan.i_pictures_without_block, 0);
  EXPECT_EQ(scan.blocks.size(), 6u);
  for (const std::string& fault : test_support::svcd_scan_faults(scan)) ADD_FAILURE() << fault;
}

}  // namespace
