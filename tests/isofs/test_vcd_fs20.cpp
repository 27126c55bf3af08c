/*
 * Builds the file system of a two-track Video CD 2.0 disc into an in-memory sector map and reads
 * it back from there. The build helper encodes the menu, fills in the disc and runs the builder;
 * the tests then look at the result either as blocks to parse or as a write count per sector. One
 * test checks the names, positions and contents of the control files, the other which sectors are
 * written and how long the volume becomes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "isofs/vcd_fs.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

using test_support::find_entry;
using test_support::IsoEntry;
using test_support::ListKind;

// Every block the builder writes, by sector address, and how often.
class BlockMap : public isofs::Form1Writer {
 public:
  // Copies the block, so a second write to a sector replaces the contents while the count still
  // shows both.
  void output_form1(int32_t sector, const uint8_t* data) override {
    blocks[sector].assign(reinterpret_cast<const char*>(data), 2048);
    ++writes[sector];
  }
  // The returned reader points back at this map, so the BlockMap must outlive it and stay in
  // place. A sector that was not written reads as 2048 zero bytes.
  test_support::BlockSource source() const {
    return [this](int32_t sector) {
      const auto found = blocks.find(sector);
      return found == blocks.end() ? std::string(2048, '\0') : found->second;
    };
  }
  std::map<int32_t, std::string> blocks;
  std::map<int32_t, int> writes;
};

// The same instant on every run: 1999-12-31 23:59:58 UTC.
std::time_t fixed_clock() {
  return 946684798;
}

// The two-track menu disc: list 1 a selection of two showing segment 1,
// the play lists 2 and 3, the end list 4.
isofs::Pbc two_track_menu() {
  // Lists are numbered from 1 by their place in the returned vector, so every list number set here
  // has to change if that order does.
  isofs::SelectionList menu;
  menu.default_list = 2;
  menu.timeout_list = 2;
  menu.timeout_wait = 30;
  menu.item = isofs::segment_item(1);
  menu.selections = {2, 3};
  isofs::PlayList first;
  first.next = 3;
  first.return_to = 1;
  first.items = {isofs::track_item(1)};
  isofs::PlayList second;
  second.previous = 2;
  second.next = 1;
  second.return_to = 1;
  second.items = {isofs::track_item(2)};
  return isofs::Pbc{{menu, first, second, isofs::EndList{}}};
}

struct Built {
  BlockMap writer;
  isofs::Vcd20Disc disc;
};

// Appends to the disc's items, so each call needs a fresh Built.
void build(Built& b, const std::vector<int32_t>& item_sectors, int32_t first_track) {
  b.disc.pbc = isofs::encode_pbc(two_track_menu());
  b.disc.pal_tracks = {true, true};
  for (int32_t sectors : item_sectors) b.disc.items.push_back({sectors, 0x14});
  // The second track starts 150 sectors after the end of the first: 226 + 150 = 376.
  const int32_t start[] = {first_track, first_track + 376};
  const int32_t length[] = {226, 300};
  isofs::VcdFs fs(b.writer, fixed_clock);
  fs.vcd20 = &b.disc;
  fs.mk_vcd_iso_fs(2, start, length);
}

// Read through the volume's own directories: the tree of a 2.0 disc, the
// control files where a player looks for them, the segment file over the
// segment area.
TEST(Vcd20Track1, DirectoriesAndControlFiles) {
  Built b;
  build(b, {12}, 1050);
  const auto blocks = b.writer.source();

  std::vector<std::string> root;
  for (const IsoEntry& e : test_support::read_directory(blocks, 20)) root.push_back(e.name);
  EXPECT_EQ(root, (std::vector<std::string>{"CDI", "MPEGAV", "SEGMENT", "VCD"}));
  std::vector<std::string> vcd;
  for (const IsoEntry& e :
       test_support::read_directory(blocks, find_entry(blocks, "VCD")->extent)) {
    vcd.push_back(e.name);
  }
  EXPECT_EQ(vcd,
            (std::vector<std::string>{"ENTRIES.VCD;1", "INFO.VCD;1", "LOT.VCD;1", "PSD.VCD;1"}));

  const auto info = find_entry(blocks, "VCD/INFO.VCD;1");
  const auto entries = find_entry(blocks, "VCD/ENTRIES.VCD;1");
  const auto lot = find_entry(blocks, "VCD/LOT.VCD;1");
  const auto psd = find_entry(blocks, "VCD/PSD.VCD;1");
  const auto item = find_entry(blocks, "SEGMENT/ITEM0001.DAT;1");
  ASSERT_TRUE(info && entries && lot && psd && item);
  EXPECT_EQ(info->extent, 150);
  EXPECT_EQ(entries->extent, 151);
  EXPECT_EQ(lot->extent, 152);
  // 65536 bytes fill 32 blocks, so PSD.VCD follows directly at 152 + 32 = 184.
  EXPECT_EQ(lot->size, 65536u);
  EXPECT_EQ(psd->extent, 184);
  EXPECT_EQ(psd->size, 64u);
  EXPECT_EQ(item->extent, 225);
  EXPECT_EQ(item->size, 12u * 2048);
  EXPECT_EQ(item->xa_file, 1);
  EXPECT_EQ(item->xa_attributes, 0x1555);

  const test_support::Info20 i = test_support::parse_info20(blocks(150));
  EXPECT_EQ(i.id, "VIDEO_CD");
  EXPECT_EQ(i.version, 2);
  EXPECT_EQ(i.profile, 0);
  EXPECT_TRUE(i.pal[0] && i.pal[1] && !i.pal[2]);
  EXPECT_EQ(i.psd_size, 64u);
  EXPECT_EQ(i.first_segment, 225);
  EXPECT_EQ(i.multiplier, 8);
  EXPECT_EQ(i.highest_list, 4);
  EXPECT_EQ(i.segments, 1);
  EXPECT_EQ(i.content, std::vector<uint8_t>{0x14});
  EXPECT_TRUE(i.rest_zero);

  const test_support::EntriesVcd e = test_support::parse_entries(blocks(151));
  EXPECT_EQ(e.id, "ENTRYVCD");
  EXPECT_EQ(e.version, 2);
  EXPECT_EQ(e.profile, 0);
  ASSERT_EQ(e.entries.size(), 2u);
  EXPECT_EQ(e.entries[0].track, 2);
  EXPECT_EQ(e.entries[0].sector, 1050);

  // Offsets count units of 8 bytes, the multiplier checked above. Word 0 belongs to no list; list
  // 1 starts at 0 and takes 24 bytes, list 2 at 3 takes 16, which puts list 3 at 5. Another 16
  // bytes and 8 for the end list make the 64 of PSD.VCD. The end list's own word is 0xFFFF.
  const auto words = test_support::parse_lot(test_support::read_file_bytes(blocks, *lot));
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + 5),
            (std::vector<uint16_t>{0, 0, 3, 5, 0xFFFF}));
  const test_support::Psd lists =
      test_support::parse_psd(test_support::read_file_bytes(blocks, *psd), psd->size);
  EXPECT_EQ(lists.fault, "");
  ASSERT_EQ(lists.lists.size(), 4u);
  EXPECT_EQ(lists.lists[0].kind, ListKind::Selection);
  EXPECT_EQ(lists.lists[0].selections, (std::vector<int>{2, 3}));
  EXPECT_EQ(lists.lists[3].kind, ListKind::End);
}

// Sectors 0..899 once each, but none in the segment area, which holds the
// segment's Form 2 sectors; a segment area that reaches past 900 makes
// track 1 and the volume longer.
TEST(Vcd20Track1, LeavesTheSegmentAreaAlone) {
  struct Case {
    std::vector<int32_t> items;
    int32_t segment_end;
    uint32_t volume;
  };
  // Each segment takes whole units of 150 sectors. 12 sectors need one unit, so the area ends at
  // 225 + 150 = 375 and the volume stays at 900; 700 and 20 need five and one, so it ends at 225 +
  // 900 = 1125.
  for (const Case& c : {Case{{12}, 375, 900}, Case{{700, 20}, 1125, 1125}}) {
    Built b;
    build(b, c.items, static_cast<int32_t>(c.volume) + 150);
    for (int32_t s = 0; s < static_cast<int32_t>(c.volume); ++s) {
      const bool segment_area = s >= 225 && s < c.segment_end;
      ASSERT_EQ(b.writer.writes[s], segment_area ? 0 : 1) << "sector " << s;
    }
    // The lookups in the loop add a zero count for unwritten sectors, so the last key is at least
    // the volume's last sector. A higher key would be a block written past the end of the volume.
    EXPECT_EQ(b.writer.writes.rbegin()->first, static_cast<int32_t>(c.volume) - 1);
    EXPECT_EQ(test_support::volume_space_size(b.writer.source()), c.volume);
    const auto second = find_entry(b.writer.source(), "SEGMENT/ITEM0002.DAT;1");
    if (c.items.size() == 2) {
      ASSERT_TRUE(second);
      EXPECT_EQ(second->extent, 225 + 5 * 150);
    }
  }
}

}  // namespace
