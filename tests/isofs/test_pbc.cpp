#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "isofs/pbc.h"
#include "isofs/vcd20.h"
#include "tests/support/hex.h"

namespace {

using isofs::EndList;
using isofs::Pbc;
using isofs::PlayList;
using isofs::SelectionList;

using test_support::hex;

uint16_t word_at(const std::vector<uint8_t>& bytes, std::size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
}

// The menu disc of the format description's worked example: list 1 a menu
// showing segment 1 whose keys 1 and 2 (and the play key, and a timeout of
// 30 s) lead to the play lists 2 and 3 of the two MPEG tracks, list 4 the
// end list.
Pbc worked_example() {
  SelectionList menu;
  menu.default_list = 2;
  menu.timeout_list = 2;
  menu.timeout_wait = 30;
  menu.item = isofs::segment_item(1);
  menu.selections = {2, 3};
  PlayList first;
  first.next = 3;
  first.return_to = 1;
  first.items = {isofs::track_item(1)};
  PlayList second;
  second.previous = 2;
  second.next = 1;
  second.return_to = 1;
  second.items = {isofs::track_item(2)};
  return Pbc{{menu, first, second, EndList{}}};
}

TEST(PbcWorkedExample, PsdMatchesByteForByte) {
  const isofs::PbcFiles files = isofs::encode_pbc(worked_example());
  EXPECT_EQ(files.psd, hex("18 00 02 01 0001 FFFF FFFF FFFF 0003 0003 1E 01 03E8 0003 0005"
                           "10 01 0002 FFFF 0005 0000 0000 00 00 0002"
                           "10 01 0003 0003 0000 0000 0000 00 00 0003"
                           "1F 00 00 00 00 00 00 00"));
  EXPECT_EQ(files.highest_list_id, 4);
}

TEST(PbcWorkedExample, LotNamesEveryListButTheEndList) {
  const isofs::PbcFiles files = isofs::encode_pbc(worked_example());
  ASSERT_EQ(files.lot.size(), 65536u);
  EXPECT_EQ(std::vector<uint8_t>(files.lot.begin(), files.lot.begin() + 10),
            hex("0000 0000 0003 0005 FFFF"));
  for (std::size_t word = 5; word < 32768; ++word) {
    ASSERT_EQ(word_at(files.lot, word), 0xFFFF) << "word " << word;
  }
}

TEST(PbcWorkedExample, InfoVersion2Fields) {
  isofs::Vcd20Disc disc;
  disc.pbc = isofs::encode_pbc(worked_example());
  disc.pal_tracks = {true, true};
  disc.items = {{12, isofs::content_byte({false, true, false}, true)}};
  // The 1.1 block of album "1", volume 1 of 1, and bytes that must go.
  std::vector<uint8_t> info =
      hex("564944454F5F4344 01 01 3120202020202020 2020202020202020 0001 0001");
  info.resize(2048, 0xEE);
  isofs::add_info_v2(info.data(), disc);

  std::vector<uint8_t> expected =
      hex("564944454F5F4344 02 00"             // VIDEO_CD, version 2, profile 0
          "3120202020202020 2020202020202020"  // album "1"
          "0001 0001"                          // volume 1 of 1
          "03000000000000000000000000 00"      // both tracks PAL; status
          "00000040 000500 08 0004 0001 14");  // PSD 64, 00:05:00, x8, list 4, 1 segment, PAL still
  expected.resize(2048, 0);
  EXPECT_EQ(info, expected);
}

// Lists one after the other on 8-byte boundaries with zeros in between; a
// link to the list behind a padded one names its offset.
TEST(PbcLayout, ListsStartOnEightByteBoundaries) {
  PlayList two_items;
  two_items.next = 2;
  two_items.items = {isofs::track_item(1), isofs::track_item(2)};  // 18 bytes -> 24
  SelectionList three;
  three.previous = 1;
  three.selections = {1, 1, 1};  // 26 bytes -> 32
  const isofs::PbcFiles files = isofs::encode_pbc(Pbc{{two_items, three, EndList{}}});
  EXPECT_EQ(files.psd, hex("10 02 0001 FFFF 0003 FFFF 0000 00 00 0002 0003 0000 0000 0000"
                           "18 00 03 01 0002 0000 FFFF FFFF FFFF FFFF 00 01 0000 0000 0000 0000"
                           "000000000000"
                           "1F 00 00 00 00 00 00 00"));
  EXPECT_EQ(std::vector<uint8_t>(files.lot.begin(), files.lot.begin() + 8),
            hex("0000 0000 0003 FFFF"));
}

struct BadPbcCase {
  const char* fault;
  Pbc pbc;
  const char* message;
};

class BadPbc : public testing::TestWithParam<BadPbcCase> {};

TEST_P(BadPbc, IsRefusedNamingTheList) {
  SCOPED_TRACE(GetParam().fault);
  try {
    isofs::encode_pbc(GetParam().pbc);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

PlayList playing(uint16_t next) {
  PlayList list;
  list.next = next;
  list.items = {isofs::track_item(1)};
  return list;
}

SelectionList selecting(std::vector<isofs::ListId> selections, uint8_t base = 1) {
  SelectionList list;
  list.selections = std::move(selections);
  list.base = base;
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadPbc,
    testing::Values(
        BadPbcCase{"NEXT of list 2 names list 3 of 2", Pbc{{playing(2), playing(3)}},
                   "playback control list 2: links to a list that does not exist\n"},
        BadPbcCase{"a play list that plays nothing", Pbc{{PlayList{}}},
                   "playback control list 1: needs 1 to 255 items\n"},
        BadPbcCase{"a selection list without selections", Pbc{{selecting({})}},
                   "playback control list 1: needs 1 to 99 selections on keys up to 99\n"},
        BadPbcCase{"keys 98 to 100", Pbc{{selecting({1, 1, 1}, 98)}},
                   "playback control list 1: needs 1 to 99 selections on keys up to 99\n"},
        BadPbcCase{"a selection to no list", Pbc{{selecting({0})}},
                   "playback control list 1: has a selection that leads nowhere\n"},
        BadPbcCase{"no lists at all", Pbc{}, "playback control needs 1 to 32767 lists\n"}));

struct WaitCase {
  int seconds;
  int code;
};

class WaitTimeCode : public testing::TestWithParam<WaitCase> {};

// 1..60 s as they are, then tens of seconds from 60 on, rounded up so that
// the wait is never shorter than asked; 0 waits forever.
TEST_P(WaitTimeCode, IsTheShortestCodeThatWaitsLongEnough) {
  EXPECT_EQ(isofs::wait_time_code(GetParam().seconds), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Seconds, WaitTimeCode,
                         testing::Values(WaitCase{0, 255}, WaitCase{1, 1}, WaitCase{30, 30},
                                         WaitCase{60, 60}, WaitCase{61, 61}, WaitCase{70, 61},
                                         WaitCase{71, 62}, WaitCase{300, 84}, WaitCase{2000, 254}));

TEST(WaitTimeCode, RefusesWhatNoCodeHolds) {
  EXPECT_THROW(isofs::wait_time_code(2001), std::runtime_error);
  EXPECT_THROW(isofs::wait_time_code(-1), std::runtime_error);
}

struct Track1Case {
  std::vector<int32_t> item_sectors;  // data sectors per item
  std::size_t psd_bytes;
  int32_t first_segment;
  int32_t segments;
  int32_t track1;
};

class Track1Layout : public testing::TestWithParam<Track1Case> {};

// Segment 1 at the first whole second of disc time after PSD.VCD and
// CDI_VCD.APP; 150 sectors a segment; track 1 at least 900 sectors.
TEST_P(Track1Layout, PlacesTheSegmentArea) {
  isofs::Vcd20Disc disc;
  disc.pbc.psd.assign(GetParam().psd_bytes, 0);
  for (int32_t sectors : GetParam().item_sectors) disc.items.push_back({sectors, 0});
  EXPECT_EQ(disc.first_segment_sector(), GetParam().first_segment);
  EXPECT_EQ(disc.segment_count(), GetParam().segments);
  EXPECT_EQ(disc.track1_sectors(), GetParam().track1);
  EXPECT_NO_THROW(disc.check());
}

INSTANTIATE_TEST_SUITE_P(Segments, Track1Layout,
                         testing::Values(Track1Case{{12}, 64, 225, 1, 900},
                                         Track1Case{{150}, 64, 225, 1, 900},
                                         Track1Case{{151}, 64, 225, 2, 900},
                                         Track1Case{{150, 1, 600}, 2048, 225, 6, 1125},
                                         Track1Case{{1}, 26 * 2048, 225, 1, 900}));

TEST(Track1Layout, PsdReachingTheApplicationFileIsRefused) {
  isofs::Vcd20Disc disc;
  disc.pbc.psd.assign(26 * 2048 + 8, 0);
  EXPECT_THROW(disc.check(), std::runtime_error);
}

// Later segments of one item carry the continuation bit; the PAL flags
// run from the least significant bit of byte 30 on.
TEST(InfoVersion2, ContentBytesAndPalFlags) {
  isofs::Vcd20Disc disc;
  disc.pbc = isofs::encode_pbc(Pbc{{playing(0)}});
  disc.pal_tracks = {true, false, false, false, false, false, false, false, true, true};
  disc.items = {{151, isofs::content_byte({true, false, true}, false)},
                {3, isofs::content_byte({false, true, false}, false)}};
  std::vector<uint8_t> info(2048, 0);
  isofs::add_info_v2(info.data(), disc);
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 30, info.begin() + 32), hex("0103"));
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 54, info.begin() + 60), hex("0003 0D2D 04 00"));
}

}  // namespace
