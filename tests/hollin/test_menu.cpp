// The menu's plan: its playback control, read back with the test-side PSD
// reader; the pages' lines; the layout inside the safe area; the filter
// option escaping, checked by ffmpeg itself.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/filter_graph.h"
#include "hollin/menu.h"
#include "tests/hollin/bright_pixels.h"
#include "tests/support/clips.h"
#include "tests/support/hex.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace hollin {
namespace {

using test_support::ListKind;
using test_support::PsdList;

using test_support::hex;

test_support::Psd lists_of(int tracks, int per_page, int timeout) {
  const isofs::PbcFiles files = isofs::encode_pbc(menu_pbc(tracks, per_page, timeout));
  const std::string bytes(files.psd.begin(), files.psd.end());
  return test_support::parse_psd(bytes, static_cast<uint32_t>(bytes.size()));
}

// Two tracks with a 30-second timeout: the bytes of the format
// description's worked example.
TEST(MenuPbc, TwoTracksAreTheWorkedExample) {
  const isofs::PbcFiles files = isofs::encode_pbc(menu_pbc(2, 8, 30));
  EXPECT_EQ(files.psd, hex("18 00 02 01 0001 FFFF FFFF FFFF 0003 0003 1E 01 03E8 0003 0005"
                           "10 01 0002 FFFF 0005 0000 0000 00 00 0002"
                           "10 01 0003 0003 0000 0000 0000 00 00 0003"
                           "1F 00 00 00 00 00 00 00"));
}

// Ten tracks, seven a page: page 1 (list 1) and page 2 (list 12) linked by
// NEXT and PREVIOUS, each answering the numbers of its tracks and showing
// its own segment; the tracks chained, the last one back to the menu, each
// RETURN to its page; the end list last.
TEST(MenuPbc, TwoPagesOfTen) {
  const test_support::Psd psd = lists_of(10, 7, 0);
  ASSERT_EQ(psd.fault, "");
  ASSERT_EQ(psd.lists.size(), 13u);
  const PsdList* first = psd.by_id(1);
  const PsdList* second = psd.by_id(12);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->kind, ListKind::Selection);
  EXPECT_EQ(first->base, 1);
  EXPECT_EQ(first->selections, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(first->item, 1000);
  EXPECT_EQ(first->next, 12);
  EXPECT_EQ(first->previous, 0);
  EXPECT_EQ(first->return_to, 0);
  EXPECT_EQ(first->default_list, 2);
  EXPECT_EQ(first->timeout_list, 2);
  EXPECT_EQ(first->timeout_wait, 255);
  EXPECT_EQ(second->base, 8);
  EXPECT_EQ(second->selections, (std::vector<int>{9, 10, 11}));
  EXPECT_EQ(second->item, 1001);
  EXPECT_EQ(second->previous, 1);
  EXPECT_EQ(second->next, 0);
  EXPECT_EQ(second->return_to, 1);
  EXPECT_EQ(second->default_list, 9);
  EXPECT_EQ(second->timeout_list, 2);
  for (int track = 1; track <= 10; ++track) {
    SCOPED_TRACE("track " + std::to_string(track));
    const PsdList* play = psd.by_id(track + 1);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->kind, ListKind::Play);
    EXPECT_EQ(play->items, std::vector<int>{track + 1});
    EXPECT_EQ(play->previous, track > 1 ? track : 0);
    EXPECT_EQ(play->next, track < 10 ? track + 2 : 1);
    EXPECT_EQ(play->return_to, track <= 7 ? 1 : 12);
  }
  EXPECT_EQ(psd.lists.back().kind, ListKind::End);
}

// One track: the menu's one key and its play list, which comes back.
TEST(MenuPbc, OneTrack) {
  const test_support::Psd psd = lists_of(1, 8, 60);
  ASSERT_EQ(psd.lists.size(), 3u);
  EXPECT_EQ(psd.by_id(1)->selections, std::vector<int>{2});
  EXPECT_EQ(psd.by_id(1)->timeout_wait, 60);
  EXPECT_EQ(psd.by_id(2)->next, 1);
  EXPECT_EQ(psd.by_id(2)->previous, 0);
}

TEST(MenuPbc, TimeoutBeyondEveryTimeCodeIsRefused) {
  try {
    menu_pbc(2, 8, 2001);
    FAIL() << "accepted";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "hollin: --menu-timeout 2001: 0 (wait forever) or 1 to 2000 seconds\n");
  }
}

// A tenth of the picture stays free on every side; the safe area shrinks
// all of it, so the same tracks fit a page; one page holds eight, pages
// of a longer menu seven and their page line.  A Super Video CD's menu is
// laid out on a canvas of twice a Video CD's width at the disc's height:
// the same pages at twice the size.
TEST(MenuLayout, InsideTheSafeArea) {
  struct Case {
    const DiscFormat* format;
    int safe_area;
    int tracks;
    int per_page;
    int left;
    int title_y;
    int line_size;
  };
  for (const Case& c : {Case{&kPal, 100, 8, 8, 35, 29, 18}, Case{&kPal, 100, 9, 7, 35, 29, 18},
                        Case{&kNtsc, 100, 8, 8, 35, 24, 15}, Case{&kPal, 80, 8, 8, 63, 52, 14},
                        Case{&kNtsc, 80, 20, 7, 63, 43, 12}, Case{&kSvcdPal, 100, 8, 8, 70, 58, 36},
                        Case{&kSvcdNtsc, 90, 9, 7, 99, 67, 27}}) {
    SCOPED_TRACE(std::string(c.format->name) + " " + std::to_string(c.safe_area) + "% " +
                 std::to_string(c.tracks));
    const MenuLayout layout = menu_layout(*c.format, c.safe_area, c.tracks);
    EXPECT_EQ(layout.per_page, c.per_page);
    EXPECT_EQ(layout.left, c.left);
    EXPECT_EQ(layout.title_y, c.title_y);
    EXPECT_EQ(layout.line_size, c.line_size);
    const int last_line = c.tracks > c.per_page
                              ? layout.footer_y
                              : layout.first_line_y + (c.per_page - 1) * layout.line_step;
    EXPECT_EQ(layout.width, c.format->super_video_cd ? 704 : c.format->width);
    EXPECT_EQ(layout.height, c.format->height);
    EXPECT_LE(last_line + layout.line_size, layout.height - layout.title_y);
    EXPECT_LE(layout.left + layout.line_chars * layout.line_size * 1233 / 2048,
              layout.width - layout.left);
  }
}

// Characters of a line as a player's screen shows them: UTF-8 sequences
// count once.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct PagesFixture {
  std::vector<SourceInfo> sources;
  DiscPlan disc;
  Options options;
};

SourceInfo video(const std::string& path, const std::string& title = "") {
  SourceInfo source;
  source.path = path;
  source.title = title;
  return source;
}

TrackPlan track(int video_index, double seconds, int part = 1, int parts = 1) {
  TrackPlan plan;
  plan.video = video_index;
  plan.disc_seconds = seconds;
  plan.part = part;
  plan.parts = parts;
  return plan;
}

std::vector<MenuPage> pages_of(const PagesFixture& f, int disc_number = 1, int disc_count = 1) {
  const MenuJob job{f.disc, f.sources, f.options, kPal, disc_number, disc_count, ""};
  return plan_menu_pages(
      job, menu_layout(kPal, f.options.safe_area, static_cast<int>(f.disc.tracks.size())));
}

// Number, title tag or file name without folder and extension, length;
// all lines as wide as a line holds, a name that is too long cut with an
// ellipsis, control bytes blank, broken UTF-8 as '?'.
TEST(MenuPages, OneLinePerTrack) {
  PagesFixture f;
  f.sources = {video("films/holiday.mkv", "Our Holiday"), video("films/b.two.mp4"),
               video("x/Ein sehr langer Dateiname mit Umlauten äöü.mkv"), video("c\x01\xff.avi")};
  f.disc.tracks = {track(0, 62.4), track(1, 3725), track(2, 5), track(3, 59.6)};
  const std::vector<MenuPage> pages = pages_of(f);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].title, "Our Holiday");
  EXPECT_EQ(pages[0].footer, "");
  const MenuLayout layout = menu_layout(kPal, 100, 4);
  ASSERT_EQ(layout.line_chars, 25);
  EXPECT_EQ(pages[0].lines, (std::vector<std::string>{
                                " 1 Our Holiday       1:02",
                                " 2 b.two          1:02:05",
                                " 3 Ein sehr lang\xE2\x80\xA6    0:05",
                                " 4 c ?               1:00",
                            }));
  for (const std::string& line : pages[0].lines) {
    EXPECT_EQ(characters(line), static_cast<std::size_t>(layout.line_chars)) << line;
  }
}

// --menu-title over the title tag; a set's discs say which they are; the
// parts of a split video say which part they are.
TEST(MenuPages, TitleLineAndParts) {
  PagesFixture f;
  f.sources = {video("a/film.mkv")};
  f.disc.tracks = {track(0, 600, 2, 3)};
  EXPECT_EQ(pages_of(f)[0].title, "film");
  EXPECT_EQ(pages_of(f, 2, 3)[0].title, "film - disc 2 of 3");
  EXPECT_EQ(pages_of(f)[0].lines[0], " 1 film (2/3)       10:00");
  f.options.menu_title = "A title far too long for the line";
  EXPECT_EQ(pages_of(f, 2, 3)[0].title, "A ti\xE2\x80\xA6 - disc 2 of 3");
}

// Seventeen tracks: pages of seven, each with its page line; the keys of
// page 2 are the numbers it shows.
TEST(MenuPages, MorePagesThanOne) {
  PagesFixture f;
  f.sources = {video("v.mkv")};
  for (int i = 0; i < 17; ++i) f.disc.tracks.push_back(track(0, 10));
  const std::vector<MenuPage> pages = pages_of(f);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].lines.size(), 7u);
  EXPECT_EQ(pages[2].lines.size(), 3u);
  EXPECT_EQ(pages[1].first_track, 8);
  EXPECT_EQ(pages[1].lines[0].substr(0, 4), " 8 v");
  EXPECT_EQ(pages[0].footer, "page 1 of 3 - NEXT: more");
  EXPECT_EQ(pages[2].footer, "page 3 of 3");
}

// The escaped paths reach drawtext as they are: ffmpeg draws text read from
// a file in a folder whose name holds every character the filter graph and
// the option list treat as syntax.
TEST(FilterGraphValue, FfmpegReadsTheFileItNames) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ScratchDir dir;
  const std::filesystem::path odd = dir / "a'b:c,d;e[f]g=h\\i %{pts} j";
  std::filesystem::create_directory(odd);
  test_support::write_file(odd / "t:1.txt", std::string("Track one"));
  MenuPage page;
  page.title = "x";
  PagePaths paths;
  paths.title_text = (odd / "t:1.txt").string();
  paths.picture = (odd / "p.m1v").string();
  const std::vector<std::string> args =
      menu_picture_args(page, menu_layout(kPal, 100, 1), kPal, paths);
  ASSERT_EQ(args.front(), "ffmpeg");
  const test_support::RunResult run = test_support::run_program(
      test_support::find_program("ffmpeg"), std::vector<std::string>(args.begin() + 1, args.end()));
  ASSERT_EQ(run.status, 0) << run.err;
  const test_support::GrayFrame frame = test_support::gray_frame(odd / "p.m1v", 0);
  EXPECT_GT(hollin_test::bright_pixels(frame), 50) << "no text drawn";
}

TEST(FilterGraphValue, EscapesEveryByteButPlainOnes) {
  EXPECT_EQ(filter_graph_value("/a/b-c_d.e1"), "/a/b-c_d.e1");
  EXPECT_EQ(filter_graph_value("a:b"), "a\\\\\\:b");
  EXPECT_EQ(filter_graph_value("'"), "\\\\\\'");
}

}  // namespace
}  // namespace hollin
