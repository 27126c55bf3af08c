// hollin --menu from clips made with ffmpeg: the Video CD 2.0 disc read back
// through its own directories by the test-side reader, the menu still
// decoded by ffmpeg, the disc read by cd-info through its cue sheet, the
// tracks against those of the same disc without a menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/hollin/bright_pixels.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;
using test_support::ListKind;
using test_support::PsdList;
using test_support::Subheader;

struct MenuDisc {
  const char* name;
  std::vector<std::string> options;
  int videos;
};

// The discs the tests look at, each made once per test program.
const std::vector<MenuDisc>& menu_discs() {
  static const std::vector<MenuDisc> discs = {
      {"two", {"--menu"}, 2},
      {"plain", {}, 2},
      {"one", {"--menu", "--menu-timeout", "0", "--menu-title", "Holiday: 'day' 1, [x]=y"}, 1},
      {"ntsc_pages", {"--menu", "--ntsc", "--safe-area", "90"}, 9},
  };
  return discs;
}

test_support::ClipRecipe clip_recipe(int n) {
  test_support::ClipRecipe recipe;
  recipe.seconds = 2.5;
  recipe.container = n % 2 == 0 ? "mkv" : "mp4";
  recipe.title = n == 0 ? "First film" : "";
  recipe.tone_hz = 440 + 110 * (n % 2);
  return recipe;
}

class Discs {
 public:
  const DiscFolder* get(const std::string& name) {
    auto found = folders_.find(name);
    if (found != folders_.end()) return found->second.get();
    for (const MenuDisc& disc : menu_discs()) {
      if (disc.name != name) continue;
      std::vector<std::string> args = disc.options;
      args.insert(args.end(), {"-q", "-o", (dir_ / name).string()});
      // Two different clips; further videos repeat them.
      for (int n = 0; n < disc.videos; ++n)
        args.push_back(test_support::clip(clip_recipe(n % 2)).string());
      runs_[name] = test_support::run_program(HOLLIN_PATH, args);
      if (runs_[name].status != 0) return nullptr;
      folders_[name] = std::make_unique<DiscFolder>(dir_ / name);
      return folders_[name].get();
    }
    return nullptr;
  }
  const test_support::RunResult& run(const std::string& name) { return runs_[name]; }

 private:
  test_support::ScratchDir dir_;
  std::map<std::string, std::unique_ptr<DiscFolder>> folders_;
  std::map<std::string, test_support::RunResult> runs_;
};

Discs& discs() {
  static Discs the_discs;
  return the_discs;
}

class MenuDiscTest : public testing::Test {
 protected:
  const DiscFolder& disc(const std::string& name) {
    const DiscFolder* folder = discs().get(name);
    if (folder == nullptr)
      throw std::runtime_error(name + ": hollin failed: " + discs().run(name).err);
    return *folder;
  }
  void SetUp() override {
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

test_support::BlockSource blocks_of(const DiscFolder& disc) {
  return [&disc](int32_t sector) { return disc.form1_block(sector); };
}

test_support::Psd psd_of(const DiscFolder& disc) {
  const auto blocks = blocks_of(disc);
  const auto entry = test_support::find_entry(blocks, "VCD/PSD.VCD;1");
  if (!entry) return test_support::Psd{{}, "no VCD/PSD.VCD;1"};
  return test_support::parse_psd(test_support::read_file_bytes(blocks, *entry), entry->size);
}

test_support::Info20 info_of(const DiscFolder& disc) {
  return test_support::parse_info20(disc.form1_block(test_support::kInfoVcdSector));
}

// The still of segment `n` (from 1): its data sectors' payloads.
std::string segment_stream(const DiscFolder& disc, int n) {
  const int32_t first = info_of(disc).first_segment + 150 * (n - 1);
  std::string stream;
  for (int32_t s = first; s < first + 150; ++s) {
    if (test_support::subheader_at(disc.image(), s).channel != 2) break;
    stream += test_support::form2_payloads(disc.image(), s, 1);
  }
  return stream;
}

// Keys 1 and 2 of list 1 (showing segment 1) play tracks 2 and 3, whose
// RETURN leads back to it; NEXT and PREVIOUS chain them; the end list
// closes the PSD; LOT names every list but the end list; INFO.VCD and
// ENTRIES.VCD of version 2 describe the segment, the lists and the tracks.
TEST_F(MenuDiscTest, TwoVideosControlFiles) {
  const DiscFolder& d = disc("two");
  const test_support::Psd psd = psd_of(d);
  ASSERT_EQ(psd.fault, "");
  ASSERT_EQ(psd.lists.size(), 4u);
  const PsdList& menu = psd.lists[0];
  EXPECT_EQ(menu.kind, ListKind::Selection);
  EXPECT_EQ(menu.list_id, 1);
  EXPECT_EQ(menu.item, 1000);
  EXPECT_EQ(menu.base, 1);
  EXPECT_EQ(menu.selections, (std::vector<int>{2, 3}));
  EXPECT_EQ(menu.default_list, 2);
  EXPECT_EQ(menu.timeout_list, 2);
  EXPECT_EQ(menu.timeout_wait, 60);
  for (int id : {2, 3}) {
    const PsdList* play = psd.by_id(id);
    ASSERT_TRUE(play) << id;
    EXPECT_EQ(play->kind, ListKind::Play);
    EXPECT_EQ(play->items, std::vector<int>{id});
    EXPECT_EQ(play->return_to, 1);
    EXPECT_TRUE(play->padding_zero);
  }
  EXPECT_EQ(psd.by_id(2)->previous, 0);
  EXPECT_EQ(psd.by_id(2)->next, 3);
  EXPECT_EQ(psd.by_id(3)->previous, 2);
  EXPECT_EQ(psd.by_id(3)->next, 1);
  EXPECT_EQ(psd.lists[3].kind, ListKind::End);

  const auto blocks = blocks_of(d);
  const auto lot = test_support::find_entry(blocks, "VCD/LOT.VCD;1");
  ASSERT_TRUE(lot);
  const std::vector<uint16_t> words =
      test_support::parse_lot(test_support::read_file_bytes(blocks, *lot));
  ASSERT_EQ(words.size(), 32768u);
  EXPECT_EQ(words[0], 0);
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(words[id], psd.by_id(id)->offset) << id;
  for (std::size_t id = 4; id < words.size(); ++id) ASSERT_EQ(words[id], 0xFFFF) << id;

  const test_support::Info20 info = info_of(d);
  EXPECT_EQ(info.id, "VIDEO_CD");
  EXPECT_EQ(info.version, 2);
  EXPECT_EQ(info.profile, 0);
  EXPECT_TRUE(info.pal[0] && info.pal[1] && !info.pal[2]);
  EXPECT_EQ(info.psd_size, 64u);
  EXPECT_EQ(info.first_segment, 225);
  EXPECT_EQ(info.multiplier, 8);
  EXPECT_EQ(info.highest_list, 4);
  EXPECT_EQ(info.segments, 1);
  EXPECT_EQ(info.content, std::vector<uint8_t>{0x14});
  EXPECT_TRUE(info.rest_zero);
  const test_support::EntriesVcd entries = d.entries();
  EXPECT_EQ(entries.version, 2);
  EXPECT_EQ(entries.profile, 0);
  ASSERT_EQ(entries.entries.size(), 2u);
  EXPECT_EQ(entries.entries[0].track, 2);
  EXPECT_EQ(entries.entries[0].sector, 1050);
  EXPECT_EQ(entries.entries[1].track, 3);
  EXPECT_EQ(entries.entries[1].sector, d.toc()[2].start_sector);
  const auto item = test_support::find_entry(blocks, "SEGMENT/ITEM0001.DAT;1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->extent, 225);
  EXPECT_EQ(item->xa_file, 1);
}

// The still's sectors, then the rest of its segment; its stream one
// MPEG-1 picture of 352x288 that is not a blank.
TEST_F(MenuDiscTest, TwoVideosMenuStill) {
  const DiscFolder& d = disc("two");
  const std::string still = segment_stream(d, 1);
  const auto data = static_cast<int32_t>(still.size() / 2324);
  ASSERT_GT(data, 1);
  for (int32_t s = 225; s < 375; ++s) {
    const Subheader h = test_support::subheader_at(d.image(), s);
    EXPECT_TRUE(h.copies_agree) << s;
    const bool last = s == 225 + data - 1;
    if (s < 225 + data) {
      ASSERT_EQ((std::vector<int>{h.file, h.channel, h.submode, h.coding}),
                (std::vector<int>{1, 2, last ? 0xE2 : 0x62, 0x1F}))
          << "sector " << s;
    } else {
      ASSERT_EQ((std::vector<int>{h.file, h.channel, h.submode, h.coding}),
                (std::vector<int>{1, 0, 0x60, 0}))
          << "sector " << s;
    }
  }
  test_support::ScratchDir dir;
  test_support::write_file(dir / "still.mpg", still);
  const test_support::MediaFacts facts = test_support::probe_media(dir / "still.mpg");
  EXPECT_EQ(facts.video_codec, "mpeg1video");
  EXPECT_EQ(facts.audio_codec, "");
  EXPECT_EQ(facts.width, 352);
  EXPECT_EQ(facts.height, 288);
  EXPECT_EQ(test_support::decoded_frames(dir / "still.mpg"), 1);
  EXPECT_EQ(test_support::decode_messages(dir / "still.mpg"), "");
  const test_support::GrayFrame frame = test_support::gray_frame(dir / "still.mpg", 0);
  EXPECT_GT(hollin_test::bright_pixels(frame), 500) << "the menu shows no text";
}

TEST_F(MenuDiscTest, TwoVideosCdInfoAndTracks) {
  const DiscFolder& d = disc("two");
  if (test_support::have_program("cd-info")) {
    const auto report = test_support::cd_info(d.dir());
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(test_support::cd_info_sees_video_cd(report.out)) << report.out;
    EXPECT_NE(report.out.find("CD-ROM Track List (1 - 3)"), std::string::npos) << report.out;
  }
  if (test_support::have_program("cdrdao")) {
    EXPECT_EQ(test_support::cdrdao_toc_info(d.dir() / "vcd_image.cue").status, 0);
  }
  // The tracks are those of the same disc without a menu, at the same
  // places: one segment leaves track 1 at 900 sectors.
  const DiscFolder& plain = disc("plain");
  ASSERT_EQ(d.mpeg_tracks(), 2);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(d.first_data_sector(n), plain.first_data_sector(n)) << n;
    EXPECT_TRUE(d.track_stream(n) == plain.track_stream(n)) << "track " << n;
  }
  EXPECT_EQ(plain.info().version, 1);
}

// One video, waiting for a key forever, under a title of its own whose
// characters are filter syntax.
TEST_F(MenuDiscTest, OneVideoWaitsForever) {
  const DiscFolder& d = disc("one");
  const test_support::Psd psd = psd_of(d);
  ASSERT_EQ(psd.lists.size(), 3u);
  EXPECT_EQ(psd.lists[0].selections, std::vector<int>{2});
  EXPECT_EQ(psd.lists[0].timeout_wait, 255);
  EXPECT_EQ(psd.by_id(2)->next, 1);
  EXPECT_EQ(psd.by_id(2)->return_to, 1);
  EXPECT_EQ(info_of(d).highest_list, 3);
}

// NTSC, nine videos: two pages of stills at 352x240 (NTSC still content
// bytes, no PAL flags), page 2 reached by NEXT from page 1 and answering
// keys 8 and 9.
TEST_F(MenuDiscTest, NtscMenuOfTwoPages) {
  const DiscFolder& d = disc("ntsc_pages");
  const test_support::Info20 info = info_of(d);
  EXPECT_EQ(info.segments, 2);
  EXPECT_EQ(info.content, (std::vector<uint8_t>{0x04, 0x04}));
  for (int track = 0; track < 9; ++track) EXPECT_FALSE(info.pal[static_cast<std::size_t>(track)]);
  const test_support::Psd psd = psd_of(d);
  ASSERT_EQ(psd.fault, "");
  const PsdList* first = psd.by_id(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->selections.size(), 7u);
  const PsdList* second = psd.by_id(first->next);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, ListKind::Selection);
  EXPECT_EQ(second->item, 1001);
  EXPECT_EQ(second->base, 8);
  EXPECT_EQ(second->selections, (std::vector<int>{9, 10}));
  EXPECT_EQ(second->previous, 1);
  EXPECT_EQ(psd.by_id(10)->return_to, first->next);
  for (int n : {1, 2}) {
    test_support::ScratchDir dir;
    test_support::write_file(dir / "still.mpg", segment_stream(d, n));
    const test_support::MediaFacts facts = test_support::probe_media(dir / "still.mpg");
    EXPECT_EQ(facts.width, 352) << n;
    EXPECT_EQ(facts.height, 240) << n;
    EXPECT_EQ(test_support::decoded_frames(dir / "still.mpg"), 1) << n;
  }
}

}  // namespace
