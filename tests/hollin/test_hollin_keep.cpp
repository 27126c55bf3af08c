// --keep leaves each track's elementary streams and the system stream that
// went onto the disc, and they are what the two programs make of them:
// tarnwick on the kept .mpg files, with the same SOURCE_DATE_EPOCH, gives
// hollin's image byte for byte and the same TOC tracks; and the kept .mpg
// carries the kept .m1v and .mp2: it decodes to the pictures of fennlode's
// stream of them and to the sound of the .mp2.  (hollin schedules its packs to
// keep the player's video buffer, which fennlode's schedule does not, so
// the two streams differ in where their packs go, not in what they carry.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

std::string stream_name(int n, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "avseq%02d.%s", n, extension);
  return name;
}

// ffmpeg's checksum of each decoded picture ("v") or sound frame ("a"),
// without the time stamps.
std::vector<std::string> frame_hashes(const fs::path& file, const char* kind) {
  const test_support::RunResult sums =
      test_support::run_program(test_support::find_program("ffmpeg"),
                                {"-v", "error", "-nostdin", "-i", "file:" + file.string(), "-map",
                                 std::string("0:") + kind, "-f", "framemd5", "-"});
  EXPECT_EQ(sums.status, 0) << sums.err;
  std::vector<std::string> hashes;
  std::istringstream lines(sums.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
  }
  return hashes;
}

// The frames of `part` but its last (which a decoder may end early) are
// the first frames of `whole`.
bool begins_with(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  return !part.empty() && part.size() <= whole.size() &&
         std::equal(part.begin(), part.end() - 1, whole.begin());
}

TEST(HollinKeep, KeptStreamsAreWhatFennlodeAndTarnwickMake) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ClipRecipe first;
  first.container = "mp4";
  test_support::ClipRecipe second;
  second.width = 400;
  second.rate = "30000/1001";
  second.seconds = 2;
  second.container = "avi";

  test_support::HollinSandbox box;
  const fs::path keep = box.dir() / "keep";
  const test_support::RunResult run =
      box.run({"-q", "--keep", keep.string(), "-o", box.out().string(),
               test_support::clip(first).string(), test_support::clip(second).string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "") << "-q prints nothing but errors";
  std::vector<std::string> kept_names;
  for (int n = 1; n <= 2; ++n) {
    for (const char* ext : {"m1v", "mp2", "mpg"}) kept_names.push_back(stream_name(n, ext));
  }
  ASSERT_EQ(test_support::folder_listing(keep), kept_names);
  EXPECT_EQ(test_support::folder_listing(box.out()), test_support::disc_files());

  const fs::path again = box.dir() / "again";
  fs::create_directory(again);
  std::vector<std::string> streams;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const std::string video = read_file(keep / stream_name(n, "m1v"));
    // The sequence is closed, so that the multiplexer takes its last picture.
    ASSERT_GE(video.size(), 4u);
    EXPECT_EQ(video.substr(video.size() - 4), std::string("\x00\x00\x01\xb7", 4));
    const fs::path mpg = again / stream_name(n, "mpg");
    const test_support::RunResult mux = test_support::run_program(
        FENNLODE_PATH, {(keep / stream_name(n, "m1v")).string(),
                        (keep / stream_name(n, "mp2")).string(), mpg.string()});
    ASSERT_EQ(mux.status, 0) << mux.err;
    const fs::path kept = keep / stream_name(n, "mpg");
    EXPECT_EQ(frame_hashes(kept, "v"), frame_hashes(mpg, "v"))
        << "the kept stream's pictures are not those of the kept video stream";
    EXPECT_TRUE(
        begins_with(frame_hashes(keep / stream_name(n, "mp2"), "a"), frame_hashes(kept, "a")))
        << "the kept stream's sound is not that of the kept audio stream";
    streams.push_back((keep / stream_name(n, "mpg")).string());
  }

  test_support::RunOptions at_again;
  at_again.cwd = again;
  at_again.env = {test_support::kTestSourceDate};
  const test_support::RunResult build = test_support::run_program(TARNWICK_PATH, streams, at_again);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_TRUE(read_file(again / "vcd_image.bin") == read_file(box.out() / "vcd_image.bin"))
      << "tarnwick makes another image of the kept streams";
  // The TOC's comments name the input files; its tracks are the same.
  const std::vector<test_support::TocTrack> ours =
      test_support::parse_toc(read_file(again / "vcd.toc"));
  const std::vector<test_support::TocTrack> hollins =
      test_support::parse_toc(read_file(box.out() / "vcd.toc"));
  ASSERT_EQ(ours.size(), hollins.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].start_sector, hollins[i].start_sector) << "track " << i + 1;
    EXPECT_EQ(ours[i].length_sectors, hollins[i].length_sectors) << "track " << i + 1;
  }
  EXPECT_EQ(read_file(again / "vcd_image.cue"), read_file(box.out() / "vcd_image.cue"));
}

// With chapters the two images are not the same: hollin lists the
// chapters' entry points in ENTRIES.VCD, tarnwick only each track's own.
// Everything else, sector for sector, is.
TEST(HollinKeep, WithChaptersOnlyTheEntriesDiffer) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ClipRecipe chaptered;
  chaptered.seconds = 6;
  chaptered.chapters = {0, 2, 4};
  test_support::HollinSandbox box;
  const fs::path keep = box.dir() / "keep";
  const test_support::RunResult run =
      box.run({"-q", "--keep", keep.string(), "-o", box.out().string(),
               test_support::clip(chaptered).string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path again = box.dir() / "again";
  fs::create_directory(again);
  test_support::RunOptions at_again;
  at_again.cwd = again;
  at_again.env = {test_support::kTestSourceDate};
  const test_support::RunResult build =
      test_support::run_program(TARNWICK_PATH, {(keep / stream_name(1, "mpg")).string()}, at_again);
  ASSERT_EQ(build.status, 0) << build.err;

  const test_support::DiscFolder ours(box.out());
  const test_support::DiscFolder theirs(again);
  ASSERT_EQ(ours.sectors(), theirs.sectors());
  std::vector<int32_t> differing;
  for (int32_t sector = 0; sector < ours.sectors(); ++sector) {
    const auto at = static_cast<std::size_t>(sector) * test_support::kRawSectorSize;
    if (ours.image().compare(at, test_support::kRawSectorSize, theirs.image(), at,
                             test_support::kRawSectorSize) != 0) {
      differing.push_back(sector);
    }
  }
  EXPECT_EQ(differing, std::vector<int32_t>{test_support::kEntriesVcdSector});
  EXPECT_EQ(ours.entries().entries.size(), 3u);
  EXPECT_EQ(theirs.entries().entries.size(), 1u);
}

}  // namespace
