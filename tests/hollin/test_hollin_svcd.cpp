// hollin --svcd from the command line to the disc: the Super Video CD as
// vcd-info, cd-info and cdrdao read it, its track read back from the image
// (found through ISO 9660) as ffmpeg decodes it, its entries judged by the
// sector's own bytes, and its scan information by a reader of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/hollin_run.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/svcd_scan.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRaw = test_support::kRawSectorSize;

struct SvcdCase {
  const char* name;
  test_support::ClipRecipe clip;
  std::vector<std::string> options;
  int height;                // of the disc's pictures; 480 wide
  std::size_t entries;       // the track's own and one per chapter
  const char* summary_line;  // what the summary says of the video rate
};

test_support::ClipRecipe wide_mkv_with_chapters() {
  auto recipe = test_support::clip_recipe(320, 180, "25", "mkv", 4);
  recipe.chapters = {0, 2};
  return recipe;
}

std::vector<SvcdCase> svcd_cases() {
  return {
      {"WideMkvWithChaptersOnPal",
       wide_mkv_with_chapters(),
       {},
       576,
       2,
       "kbit/s on average (chosen to fill the disc)"},
      {"Mp4OnNtscAtAChosenRate",
       test_support::clip_recipe(320, 240, "30000/1001", "mp4", 3),
       {"--ntsc", "--video-rate", "1500"},
       480,
       1,
       "Video rate 1500 kbit/s on average (--video-rate)"},
  };
}

void PrintTo(const SvcdCase& c, std::ostream* os) {
  *os << c.name;
}

class HollinSvcd : public ::testing::TestWithParam<SvcdCase> {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info"))
      GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  }
};

TEST_P(HollinSvcd, MakesADiscThatReadersAcceptAndThatPlays) {
  const SvcdCase& c = GetParam();
  const fs::path source = test_support::clip(c.clip);
  const test_support::HollinSandbox box;
  std::vector<std::string> args = {"--svcd", "-o", box.out().string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(source.string());
  const auto run = box.run(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(c.summary_line), std::string::npos) << run.out;

  EXPECT_EQ(test_support::svcd_reader_faults(box.out()), std::vector<std::string>{});

  // The track as a player reads it: from the sectors the volume names.
  const std::string image = test_support::read_file(box.out() / "vcd_image.bin");
  const test_support::BlockSource blocks = [&image](int32_t sector) {
    return image.substr(static_cast<std::size_t>(sector) * kRaw + 24, 2048);
  };
  const auto file = test_support::find_entry(blocks, "MPEG2/AVSEQ01.MPG;1");
  ASSERT_TRUE(file.has_value());
  const auto packs = static_cast<int32_t>(file->size / 2048);
  const std::string stream = test_support::form2_payloads(image, file->extent, packs);
  const fs::path back = box.dir() / "track.mpg";
  test_support::write_file(back, stream);
  EXPECT_EQ(test_support::decode_messages(back), "");
  const auto facts = test_support::probe_media(back);
  EXPECT_EQ(facts.video_codec, "mpeg2video");
  EXPECT_EQ(facts.width, 480);
  EXPECT_EQ(facts.height, c.height);
  EXPECT_NEAR(facts.duration, c.clip.seconds, 0.5);
  EXPECT_EQ(test_support::ffprobe(back)["streams"][0]["display_aspect_ratio"], "4:3");

  // Every entry starts a picture a player can show at once.
  const auto entries = test_support::parse_entries(test_support::read_file_bytes(
      blocks, *test_support::find_entry(blocks, "SVCD/ENTRIES.SVD;1")));
  EXPECT_EQ(entries.id, "ENTRYVCD");
  EXPECT_EQ(entries.entries.size(), c.entries);
  for (const auto& entry : entries.entries) {
    EXPECT_EQ(entry.track, 2);
    EXPECT_TRUE(test_support::is_access_point(test_support::form2_payloads(image, entry.sector, 1)))
        << entry.sector;
  }

  const auto scan =
      test_support::read_svcd_scan(std::vector<uint8_t>(stream.begin(), stream.end()));
  EXPECT_FALSE(scan.blocks.empty());
  EXPECT_EQ(scan.i_pictures_without_block, 0);
  EXPECT_EQ(test_support::svcd_scan_faults(scan), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinSvcd, ::testing::ValuesIn(svcd_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
