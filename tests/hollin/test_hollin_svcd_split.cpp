// hollin --svcd --split: a film longer than one disc becomes a numbered set
// of Super Video CDs, each read as the outside readers read it (vcd-info
// for the volume numbers and the album, cd-info, cdrdao), its track read
// back from the image through ISO 9660 and decoded by ffmpeg, the parts'
// lengths adding up to the film's, on a clip whose pictures show their
// numbers, so that no picture is lost or shown twice at the cut.  With a
// menu too, every disc of the set has a menu of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/hollin/numbered_clips.h"
#include "tests/hollin/svcd_menu_checks.h"
#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/hollin_run.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

// 75 s at no less than 1000 kbit/s need two one-minute discs.
constexpr double kFilmSeconds = 75;
constexpr int kDiscs = 2;
constexpr int32_t kOneMinute = 4500;
constexpr double kPictureRate = 25;

// The value vcd-info's report gives `field` ("volume count: 2" gives "2").
std::string reported(const std::string& report, const std::string& field) {
  const auto at = report.find(" " + field + ": ");
  if (at == std::string::npos) return "";
  const auto from = at + field.size() + 3;
  return report.substr(from, report.find('\n', from) - from);
}

// The runs of rows of a menu still that hold text (a pixel far brighter
// than the background), top first, as first and last row.
std::vector<std::pair<int, int>> text_bands(const test_support::GrayFrame& still) {
  std::vector<std::pair<int, int>> bands;
  bool in_band = false;
  for (int y = 0; y < still.height; ++y) {
    bool text = false;
    for (int x = 0; x < still.width && !text; ++x) text = still.at(x, y) > 128;
    if (text && !in_band) bands.emplace_back(y, y);
    if (text) bands.back().second = y;
    in_band = text;
  }
  return bands;
}

TEST(HollinSvcdSplit, AFilmLongerThanADiscMakesANumberedSetOfSuperVideoCds) {
  if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info"))
    GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  const test_support::HollinSandbox box;
  const fs::path film = numbered::make_clip(box.dir(), "film", kFilmSeconds);
  const auto run = box.run(
      {"--svcd", "--split", "--disc-minutes", "1", "-o", box.out().string(), film.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("2 discs: disc 1 "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(" kbit/s on average (chosen to fill the 2 discs, as few as hold the "
                         "videos at 1000 kbit/s)\n"),
            std::string::npos)
      << run.out;
  std::vector<std::string> listing;
  for (int d = 1; d <= kDiscs; ++d) {
    listing.push_back("disc" + std::to_string(d) + "/");
    for (const std::string& file : test_support::disc_files())
      listing.push_back("disc" + std::to_string(d) + "/" + file);
  }
  ASSERT_EQ(test_support::folder_listing(box.out()), listing);

  std::string album;
  double seconds = 0;
  std::vector<std::vector<int>> parts;  // the picture numbers of each disc's track
  for (int d = 1; d <= kDiscs; ++d) {
    SCOPED_TRACE("disc " + std::to_string(d));
    const fs::path folder = box.out() / ("disc" + std::to_string(d));
    EXPECT_NE(run.out.find("Disc " + std::to_string(d) + " of 2 (PAL, Super Video CD), in "),
              std::string::npos)
        << run.out;
    const auto report = test_support::run_program(
        test_support::find_program("vcd-info"),
        {"--no-banner", "-c", "vcd_image.cue", "--show-format", "--show-info-all",
         "--show-entries-all", "--show-tracks", "--show-search", "--show-scandata"},
        {folder});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("SVCD detected"), std::string::npos) << report.out;
    EXPECT_EQ(test_support::vcd_info_complaints(report), std::vector<std::string>{})
        << report.out << report.err;
    EXPECT_EQ(reported(report.out, "volume count"), std::to_string(kDiscs)) << report.out;
    EXPECT_EQ(reported(report.out, "volume number"), std::to_string(d)) << report.out;
    if (d == 1) album = reported(report.out, "album id");
    EXPECT_EQ(album, "`FILM'");  // named after the film, the same on every disc
    EXPECT_EQ(reported(report.out, "album id"), album);
    const auto cd = test_support::cd_info(folder);
    EXPECT_NE(cd.out.find("Super Video CD (SVCD)"), std::string::npos) << cd.out << cd.err;
    for (const char* file : {"vcd.toc", "vcd_image.cue"}) {
      const auto toc = test_support::cdrdao_toc_info(folder / file);
      EXPECT_EQ(toc.status, 0) << file << ": " << toc.out << toc.err;
    }

    const std::string image = test_support::read_file(folder / "vcd_image.bin");
    EXPECT_LE(image.size() / test_support::kRawSectorSize, static_cast<std::size_t>(kOneMinute));
    const fs::path track = box.dir() / ("disc" + std::to_string(d) + ".mpg");
    test_support::write_file(track, test_support::svcd_track_stream(image, 1));
    EXPECT_EQ(test_support::decode_messages(track), "");
    parts.push_back(numbered::picture_numbers(track));
    const double part = static_cast<double>(parts.back().size()) / kPictureRate;
    std::printf("disc %d: %.2f s, pictures %d to %d\n", d, part,
                parts.back().empty() ? -1 : parts.back().front(),
                parts.back().empty() ? -1 : parts.back().back());
    EXPECT_GT(part, 5);
    seconds += part;
  }
  EXPECT_NEAR(seconds, kFilmSeconds, 0.5 * (kDiscs - 1));
  // The cut is at a GOP: the second part begins with the picture after the
  // first part's last, and every picture stands once within the parts but
  // for the film's first, which may stand twice (its pictures begin after
  // its sound).  Judged by the low digit: the coder may keep the one-step
  // change of the high digit's half for a picture.
  ASSERT_EQ(parts.size(), static_cast<std::size_t>(kDiscs));
  auto follows = [](int next, int previous) {
    return next % numbered::kDigitBase == (previous + 1) % numbered::kDigitBase;
  };
  for (std::size_t k = 0; k < parts.size(); ++k) {
    ASSERT_FALSE(parts[k].empty());
    if (k > 0) {
      EXPECT_TRUE(follows(parts[k].front(), parts[k - 1].back())) << "cut " << k;
    }
    int breaks = 0;
    for (std::size_t i = 1; i < parts[k].size(); ++i)
      breaks += !follows(parts[k][i], parts[k][i - 1]);
    EXPECT_LE(breaks, k == 0 ? 1 : 0) << "part " << k + 1;
  }
}

// --menu on a set: each disc is a Super Video CD with a menu of its own,
// one page offering the disc's own part of the film, that every reader
// accepts, its playback control too; the volume numbers as without a menu,
// and each disc's still its own picture (its title names the disc, its
// line the part).
TEST(HollinSvcdSplit, WithAMenuEveryDiscOfTheSetHasItsOwnMenu) {
  if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info"))
    GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  const test_support::HollinSandbox box;
  const fs::path film = numbered::make_clip(box.dir(), "film", kFilmSeconds);
  const auto run = box.run({"--svcd", "--split", "--menu", "--disc-minutes", "1", "-o",
                            box.out().string(), film.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<test_support::GrayFrame> stills;
  for (int d = 1; d <= kDiscs; ++d) {
    SCOPED_TRACE("disc " + std::to_string(d));
    const fs::path folder = box.out() / ("disc" + std::to_string(d));
    EXPECT_NE(
        run.out.find("Disc " + std::to_string(d) + " of 2 (PAL, Super Video CD with a menu), in "),
        std::string::npos)
        << run.out;
    std::string report;
    EXPECT_EQ(test_support::svcd_reader_faults(folder, &report), std::vector<std::string>{});
    EXPECT_NE(report.find("SVCD/PSD.SVD"), std::string::npos) << report;
    EXPECT_NE(report.find("SVCD/LOT.SVD"), std::string::npos) << report;
    EXPECT_EQ(reported(report, "volume count"), std::to_string(kDiscs)) << report;
    EXPECT_EQ(reported(report, "volume number"), std::to_string(d)) << report;
    const fs::path scratch = box.dir() / ("disc" + std::to_string(d));
    fs::create_directory(scratch);
    hollin_test::expect_svcd_menu(test_support::read_file(folder / "vcd_image.bin"),
                                  {1, 1, 576, 0x14}, scratch, &stills);
  }
  // The title, then the track's line: each names the disc's own part.
  ASSERT_EQ(stills.size(), static_cast<std::size_t>(kDiscs));
  const auto bands = text_bands(stills[0]);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(text_bands(stills[1]).size(), 2u);
  for (const auto& [top, bottom] : bands) {
    int differ = 0;
    for (int y = top; y <= bottom; ++y) {
      for (int x = 0; x < stills[0].width; ++x)
        differ += std::abs(stills[0].at(x, y) - stills[1].at(x, y)) > 64;
    }
    EXPECT_GT(differ, 20) << "the text of rows " << top << " to " << bottom
                          << " is the same on both discs";
  }
}

}  // namespace
