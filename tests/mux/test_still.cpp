/*
 * Writes a still picture through mux::write_still_stream and takes the resulting file apart again
 * with a small parser of its own. The suite setup encodes one picture with ffmpeg and keeps it in
 * a static; while that pointer is null, the fixture's tests skip. walk() records the first
 * structural fault it meets, and the test using it asserts an empty fault before it looks at the
 * packs. The refusal and size tests build their own bytes, so they run without ffmpeg.
 */
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/still.h"
#include "tests/mux/client_tools.h"
#include "tests/support/run_program.h"

namespace {

using test_support::read_file;

// Bytes per pack. walk() advances by exactly this step, so a pack of another size throws off what
// follows and surfaces as a fault.
constexpr std::size_t kPack = 2324;

struct Packet {
  int stream_id;
  std::vector<uint8_t> data;  // behind the packet header fields
  bool has_std = false;
  bool has_pts = false;
};

// A system stream walked pack by pack as ISO/IEC 11172-1 describes it:
// pack header, then packets (start code prefix, stream id, length), the
// packet header fields of a stream packet (stuffing, STD buffer, PTS or
// PTS and DTS, or 0F), zero bytes to the end of the pack.
struct Walk {
  std::vector<std::vector<Packet>> packs;
  std::vector<int> system_header_streams;
  bool end_code = false;
  std::string fault;
};

// Returns the offset of the first data byte within the packet body and sets the flags on the way.
// For a body starting FF FF 60 2E 21, two stuffing bytes move i to 2, the STD field to 4, and the
// time stamp gives 4 + 5 = 9.
std::size_t header_fields(const uint8_t* p, std::size_t length, Packet& packet) {
  std::size_t i = 0;
  while (i < length && p[i] == 0xFF) ++i;
  // Top bits 01 mark the two-byte STD buffer field. The fields have a fixed order, so this must be
  // tested before the time stamps.
  if (i + 1 < length && (p[i] >> 6) == 1) {
    packet.has_std = true;
    i += 2;
  }
  // High nibble 2 means a PTS alone in five bytes; 3 means PTS and DTS in ten.
  if (i < length && (p[i] >> 4) == 2) {
    packet.has_pts = true;
    return i + 5;
  }
  if (i < length && (p[i] >> 4) == 3) {
    packet.has_pts = true;
    return i + 10;
  }
  return i + 1;  // 0F
}

Walk walk(const std::vector<uint8_t>& s) {
  Walk w;
  std::size_t at = 0;
  while (at + 4 <= s.size()) {
    if (s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1 && s[at + 3] == 0xB9) {
      // The end code counts only when its four bytes are the last of the file.
      w.end_code = at + 4 == s.size();
      if (!w.end_code) w.fault = "bytes behind the end code";
      return w;
    }
    if (at + kPack > s.size() || s[at + 3] != 0xBA) {
      w.fault = "no whole pack at byte " + std::to_string(at);
      return w;
    }
    std::vector<Packet> packets;
    std::size_t p = at + 12;
    // Zero fill ends this loop, since its third byte is 0 where a start code has 1.
    while (p + 6 <= at + kPack && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) {
      const int id = s[p + 3];
      // The length is big-endian and counts the bytes after the length field itself, hence the
      // step of 6 + length below.
      const std::size_t length = std::size_t{s[p + 4]} << 8 | s[p + 5];
      const uint8_t* body = s.data() + p + 6;
      if (id == 0xBB) {
        // Six bytes of fixed fields precede the three-byte stream entries, each led by its stream
        // id. With length 9, e = 6 gives one entry and e = 9 ends the loop.
        for (std::size_t e = 6; e + 2 < length; e += 3) w.system_header_streams.push_back(body[e]);
      } else {
        Packet packet{id, {}};
        // A padding packet is kept whole, without parsing its header fields.
        const std::size_t skip = id == 0xBE ? 0 : header_fields(body, length, packet);
        packet.data.assign(body + skip, body + length);
        packets.push_back(packet);
      }
      p += 6 + length;
    }
    for (; p < at + kPack; ++p) {
      if (s[p] != 0) {
        w.fault = "pack " + std::to_string(w.packs.size()) + " not zero behind its packets";
        return w;
      }
    }
    w.packs.push_back(packets);
    at += kPack;
  }
  w.fault = "no end code";
  return w;
}

class StillStream : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::ScratchDir;
    // Leaving picture_ null here is what makes SetUp() skip each test of the fixture.
    if (!test_support::have_program("ffmpeg")) return;
    // Detail everywhere (a test pattern) makes a large intra picture that
    // needs several packs.
    const auto r = mux_test::shell(
        *dir_,
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 1 "
        "-c:v mpeg1video -q:v 4 -f mpeg1video still.m1v");
    if (r.status == 0)
      picture_ = new std::vector<uint8_t>(mux_test::to_bytes(read_file(*dir_ / "still.m1v")));
  }
  static void TearDownTestSuite() {
    delete picture_;
    delete dir_;
  }
  void SetUp() override {
    if (picture_ == nullptr) GTEST_SKIP() << "ffmpeg is needed to encode the picture";
  }
  static test_support::ScratchDir* dir_;
  static std::vector<uint8_t>* picture_;
};

test_support::ScratchDir* StillStream::dir_ = nullptr;
std::vector<uint8_t>* StillStream::picture_ = nullptr;

// Whole packs with the still stream alone; the picture, closed by the
// sequence end code, comes out of the 0xE1 packets as it went in, and its
// first packet carries the buffer size and the time stamp.
TEST_F(StillStream, CarriesThePictureInStillPackets) {
  ASSERT_GT(picture_->size(), 2 * kPack) << "the picture should need several packs";
  const std::string out = (*dir_ / "a.mpg").string();
  const int32_t packs = mux::write_still_stream(*picture_, out);
  const Walk w = walk(mux_test::to_bytes(read_file(out)));
  ASSERT_EQ(w.fault, "");
  EXPECT_TRUE(w.end_code);
  EXPECT_EQ(static_cast<int32_t>(w.packs.size()), packs);
  EXPECT_EQ(w.system_header_streams, std::vector<int>{0xE1});
  std::vector<uint8_t> carried;
  std::set<int> ids;
  // Pack 0 is left out of the comparison; its system header is checked through
  // system_header_streams above.
  for (std::size_t n = 1; n < w.packs.size(); ++n) {
    for (const Packet& packet : w.packs[n]) {
      ids.insert(packet.stream_id);
      carried.insert(carried.end(), packet.data.begin(), packet.data.end());
    }
  }
  EXPECT_EQ(ids, std::set<int>{0xE1});
  std::vector<uint8_t> expected = *picture_;
  expected.insert(expected.end(), {0x00, 0x00, 0x01, 0xB7});
  EXPECT_EQ(carried, expected);
  ASSERT_FALSE(w.packs[1].empty());
  EXPECT_TRUE(w.packs[1][0].has_std);
  EXPECT_TRUE(w.packs[1][0].has_pts);
}

// ffmpeg finds one still video stream and decodes one 352x288 picture.
TEST_F(StillStream, DecodesToOnePicture) {
  mux::write_still_stream(*picture_, (*dir_ / "b.mpg").string());
  const auto probe = mux_test::shell(*dir_,
                                     "ffprobe -v error -count_frames -show_entries "
                                     "stream=codec_name,width,height,nb_read_frames -of csv=p=0 "
                                     "b.mpg");
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out, "mpeg1video,352,288,1\n");
}

struct BadStillCase {
  const char* fault;
  std::vector<uint8_t> picture;
  const char* message;
};

class BadStill : public testing::TestWithParam<BadStillCase> {};

TEST_P(BadStill, IsRefused) {
  SCOPED_TRACE(GetParam().fault);
  test_support::ScratchDir dir;
  try {
    mux::write_still_stream(GetParam().picture, (dir / "x.mpg").string());
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// Builds a sequence header start code followed by 0x55 filler, which cannot form another start
// code. The size must be at least 4.
std::vector<uint8_t> sequence_of(std::size_t size) {
  std::vector<uint8_t> bytes(size, 0x55);
  bytes[0] = bytes[1] = 0;
  bytes[2] = 1;
  bytes[3] = 0xB3;
  return bytes;
}

// The limit includes the four-byte end code the writer appends: 47101 + 4 = 47105, one more than
// 47104.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadStill,
    testing::Values(
        BadStillCase{"a picture start code first",
                     {0, 0, 1, 0, 0x55},
                     "Still picture does not begin with a sequence header\n"},
        BadStillCase{"empty", {}, "Still picture does not begin with a sequence header\n"},
        BadStillCase{"one byte over the buffer with the end code", sequence_of(47101),
                     "Still picture of 47105 bytes does not fit the 47104-byte video buffer\n"}));

// The other side of the limit: 47100 + 4 fills the 47104 bytes exactly.
TEST(StillStreamSize, AFullBufferStillFits) {
  test_support::ScratchDir dir;
  EXPECT_NO_THROW(mux::write_still_stream(sequence_of(47100), (dir / "x.mpg").string()));
}

}  // namespace
