// hollin --svcd --menu from clips made with ffmpeg: the Super Video CD as
// vcd-info (with its PSD and LOT), cd-info and cdrdao read it; the playback
// control read back by the test-side reader (one selection list a page,
// pages linked by NEXT and PREVIOUS, every track returning to its page);
// each menu still read back from the image through ISO 9660 and decoded
// by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hollin/svcd_menu_checks.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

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
       "  menu: 1 page, one selection list; its still holds 1 picture of 480x576\n"},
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

  hollin_test::expect_svcd_menu(test_support::read_file(box.out() / "vcd_image.bin"),
                                {c.pages, c.videos, c.height, c.content}, box.dir());
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinSvcdMenu, ::testing::ValuesIn(menu_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
