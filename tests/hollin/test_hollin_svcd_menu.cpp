// hollin --svcd --menu from clips made with ffmpeg: the Super Video CD as
// vcd-info (with its PSD and LOT), cd-info and cdrdao read it; the playback
// control read back by the test-side reader (one selection list a page,
// pages linked by NEXT and PREVIOUS, every track returning to its page);
// each menu still read back from the image through ISO 9660 and decoded
// by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/hollin/bright_pixels.h"
#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/hollin_run.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::ListKind;
using test_support::PsdList;

constexpr int kRaw = test_support::kRawSectorSize;

struct MenuCase {
  const char* name;
  std::vector<std::string> options;
  int videos;
  int height;        // of the stills; 480 wide
  int content;       // INFO.SVD's content byte of a still's segment
  int pages;         // selection lists, stills
  const char* menu;  // the summary's menu line
};

std::vector<MenuCase> menu_cases() {
  return {
      {"PalOnePage",
       {},
       2,
       576,
       0x14,
       1,
       "  menu: 1 page, one selection list each; each still holds 1 picture of 480x576\n"},
      // Nine videos: more than a page holds, so seven on page 1, two on page 2.
      {"NtscTwoPages",
       {"--ntsc", "--safe-area", "90"},
       9,
       480,
       0x04,
       2,
       "  menu: 2 pages, one selection list each; each still holds 1 picture of 480x480\n"},
  };
}

void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

// Two short clips in two containers; further videos repeat them.
fs::path clip(int n) {
  test_support::ClipRecipe recipe;
  recipe.seconds = 2.5;
  recipe.container = n % 2 == 0 ? "mkv" : "mp4";
  recipe.tone_hz = 440 + 110 * (n % 2);
  return test_support::clip(recipe);
}

class HollinSvcdMenu : public ::testing::TestWithParam<MenuCase> {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info"))
      GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  }
};

// The selection lists from list 1 on, following NEXT.
std::vector<const PsdList*> pages_of(const test_support::Psd& psd) {
  std::vector<const PsdList*> pages;
  std::set<int> seen;
  for (const PsdList* page = psd.by_id(1); page != nullptr && seen.insert(page->list_id).second;
       page = psd.by_id(page->next)) {
    pages.push_back(page);
  }
  return pages;
}

TEST_P(HollinSvcdMenu, ReadersAcceptTheDiscAndEveryPageIsAStillAndAList) {
  const MenuCase& c = GetParam();
  const test_support::HollinSandbox box;
  std::vector<std::string> args = {"--svcd", "--menu", "-o", box.out().string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  for (int n = 0; n < c.videos; ++n) args.push_back(clip(n % 2).string());
  const auto run = box.run(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Super Video CD with a menu"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(c.menu), std::string::npos) << run.out;

  std::string report;
  EXPECT_EQ(test_support::svcd_reader_faults(box.out(), &report), std::vector<std::string>{});
  EXPECT_NE(report.find("SVCD/PSD.SVD"), std::string::npos) << report;
  EXPECT_NE(report.find("SVCD/LOT.SVD"), std::string::npos) << report;

  const std::string image = test_support::read_file(box.out() / "vcd_image.bin");
  const test_support::BlockSource blocks = [&image](int32_t sector) {
    return image.substr(static_cast<std::size_t>(sector) * kRaw + 24, 2048);
  };
  auto file = [&blocks](const std::string& path) {
    const auto entry = test_support::find_entry(blocks, path);
    if (!entry) throw std::runtime_error(path + " is not on the disc");
    return test_support::read_file_bytes(blocks, *entry);
  };
  const auto info = test_support::parse_info_svd(file("SVCD/INFO.SVD;1"));
  EXPECT_EQ(info.segments, c.pages);
  EXPECT_EQ(info.content, std::vector<int>(static_cast<std::size_t>(c.pages), c.content));
  EXPECT_EQ(info.multiplier, 8);
  const std::string psd_bytes = file("SVCD/PSD.SVD;1");
  EXPECT_EQ(info.psd_size, psd_bytes.size());
  const test_support::Psd psd = test_support::parse_psd(psd_bytes, info.psd_size);
  ASSERT_EQ(psd.fault, "");

  // One selection list a page, each showing its own still and offering its
  // tracks' keys; NEXT and PREVIOUS link the pages; each track's RETURN
  // leads to the page that offers it.
  int selection_lists = 0;
  for (const PsdList& list : psd.lists) selection_lists += list.kind == ListKind::Selection;
  EXPECT_EQ(selection_lists, c.pages);
  const std::vector<const PsdList*> pages = pages_of(psd);
  ASSERT_EQ(pages.size(), static_cast<std::size_t>(c.pages));
  int first_track = 1;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const PsdList& page = *pages[p];
    EXPECT_EQ(page.kind, ListKind::Selection);
    EXPECT_EQ(page.flags & 1, 1);  // a Super Video CD's selection areas
    EXPECT_EQ(page.item, 1000 + static_cast<int>(p));
    EXPECT_EQ(page.base, first_track);
    EXPECT_EQ(page.previous, p == 0 ? 0 : pages[p - 1]->list_id);
    for (std::size_t k = 0; k < page.selections.size(); ++k) {
      const PsdList* play = psd.by_id(page.selections[k]);
      ASSERT_TRUE(play);
      EXPECT_EQ(play->kind, ListKind::Play);
      EXPECT_EQ(play->items, std::vector<int>{first_track + 1 + static_cast<int>(k)});
      EXPECT_EQ(play->return_to, page.list_id);
    }
    first_track += static_cast<int>(page.selections.size());
  }
  EXPECT_EQ(first_track, c.videos + 1);
  const auto lot = test_support::parse_lot(file("SVCD/LOT.SVD;1"));
  for (const PsdList& list : psd.lists) {
    if (list.kind != ListKind::End) {
      EXPECT_EQ(lot.at(static_cast<std::size_t>(list.list_id)), list.offset) << list.list_id;
    }
  }

  // Each still as a player reads it: one MPEG-2 picture of the disc's size,
  // shown 4:3, its text inside the tenth of the picture kept free.
  int32_t next_item = 1;
  for (int p = 0; p < c.pages; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "SEGMENT/ITEM%04d.MPG;1", next_item);
    SCOPED_TRACE(name);
    const auto item = test_support::find_entry(blocks, name);
    ASSERT_TRUE(item);
    next_item += static_cast<int32_t>((item->size / 2048 + 149) / 150);
    const fs::path still = box.dir() / ("still" + std::to_string(p + 1) + ".mpg");
    test_support::write_file(
        still,
        test_support::form2_payloads(image, item->extent, static_cast<int32_t>(item->size / 2048)));
    EXPECT_EQ(test_support::decoded_frames(still), 1);
    EXPECT_EQ(test_support::decode_messages(still), "");
    const auto facts = test_support::probe_media(still);
    EXPECT_EQ(facts.video_codec, "mpeg2video");
    EXPECT_EQ(facts.audio_codec, "");
    EXPECT_EQ(facts.width, 480);
    EXPECT_EQ(facts.height, c.height);
    const auto probed = test_support::ffprobe(still)["streams"][0];
    EXPECT_EQ(probed["display_aspect_ratio"], "4:3");
    EXPECT_EQ(probed["id"], "0x1e1");  // the still picture stream
    const test_support::GrayFrame frame = test_support::gray_frame(still, 0);
    EXPECT_GT(hollin_test::bright_pixels(frame), 500) << "the menu shows no text";
    int outside = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const bool border = x < frame.width / 10 || x >= frame.width - frame.width / 10 ||
                            y < frame.height / 10 || y >= frame.height - frame.height / 10;
        outside += border && frame.at(x, y) > 128;
      }
    }
    EXPECT_EQ(outside, 0) << "text in the overscan border";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinSvcdMenu, ::testing::ValuesIn(menu_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
