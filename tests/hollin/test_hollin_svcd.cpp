// hollin --svcd from the command line to the disc: the Super Video CD as
// vcd-info, cd-info and cdrdao read it, its track read back from the image
// (found through ISO 9660) as ffmpeg decodes it, its entries judged by the
// sector's own bytes, its scan information by a reader of its own, and its
// buffers by the test support's model, whose figures hollin's own model
// must give and the summary state.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hollin/mux.h"
#include "mux/track_buffers.h"
#include "tests/hollin/buffer_figures.h"
#include "tests/support/buffer_check.h"
#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/hollin_run.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/svcd_scan.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

// The VBV buffer of a Super Video CD's video, 112 units of 16384 bits, as
// the encoder is told to keep it; the player's audio buffer is the 4 KiB
// that the stream's P-STD fields declare.
constexpr int64_t kVbvBytes = 1835008 / 8;

// The stream with every pack's SCR base `ticks` later: each pack then
// arrives later by as much, and the pictures come late.  The pack header
// (ISO/IEC 13818-1) has '01', SCR base bits 32..30, a marker, 29..15, a
// marker, 14..0, a marker and the extension in bytes 4..9.
std::string packs_later(std::string s, int64_t ticks) {
  for (std::size_t at = 0; at + 2324 <= s.size(); at += 2324) {
    auto* p = reinterpret_cast<uint8_t*>(&s[at + 4]);
    const uint64_t base = (uint64_t{(p[0] >> 3) & 7u} << 30) | (uint64_t{p[0] & 3u} << 28) |
                          (uint64_t{p[1]} << 20) | (uint64_t{p[2]} >> 3 << 15) |
                          (uint64_t{p[2] & 3u} << 13) | (uint64_t{p[3]} << 5) | (p[4] >> 3);
    const uint64_t t = base + static_cast<uint64_t>(ticks);
    p[0] = static_cast<uint8_t>((p[0] & 0xC4) | ((t >> 27) & 0x38) | ((t >> 28) & 0x03));
    p[1] = static_cast<uint8_t>(t >> 20);
    p[2] = static_cast<uint8_t>((p[2] & 0x04) | ((t >> 12) & 0xF8) | ((t >> 13) & 0x03));
    p[3] = static_cast<uint8_t>(t >> 5);
    p[4] = static_cast<uint8_t>((p[4] & 0x07) | ((t << 3) & 0xF8));
  }
  return s;
}

// hollin's own model gives the figures of the test support's, and the
// player's buffers that a Super Video CD has.
void expect_same_figures(const mux::TrackBuffers& own, const test_support::StreamBuffers& b) {
  hollin_test::expect_same_figures(own, b);
  EXPECT_EQ(own.audio.worst_late, b.audio.worst_late);
  EXPECT_EQ(own.video.capacity, kVbvBytes);
  EXPECT_EQ(own.audio.capacity, b.audio.declared);
}

// The track within the player's buffers and on time, as the summary says
// with the test support's figures; the same track with its packs half a
// second late is refused with that model's figures of late pictures.
void expect_buffers_measured(const fs::path& track, const std::string& summary,
                             const fs::path& scratch) {
  const test_support::StreamBuffers b = test_support::check_buffers(track);
  EXPECT_TRUE(b.mpeg2);
  EXPECT_EQ(b.video.late_units, 0) << "up to " << b.video.worst_late << " ticks late";
  EXPECT_EQ(b.audio.late_units, 0);
  EXPECT_LE(b.video.max_bytes, kVbvBytes) << "at 90 kHz time " << b.video.max_at;
  EXPECT_EQ(b.audio.declared, 4096);
  EXPECT_LE(b.audio.max_bytes, b.audio.declared) << "at 90 kHz time " << b.audio.max_at;
  expect_same_figures(mux::measure_track_buffers(track.string()), b);
  char sentence[300];
  std::snprintf(sentence, sizeof sentence,
                "\nMeasured in the player's buffer model: all %d pictures and %d sound frames on "
                "time, at most %lld of %lld bytes in the video buffer and %lld of 4096 in the "
                "audio buffer.\n",
                b.video.units, b.audio.units, static_cast<long long>(b.video.max_bytes),
                static_cast<long long>(kVbvBytes), static_cast<long long>(b.audio.max_bytes));
  EXPECT_NE(summary.find(sentence), std::string::npos) << summary;

  hollin::TrackStreams late;
  late.mpg_path = (scratch / "late.mpg").string();
  test_support::write_file(late.mpg_path, packs_later(test_support::read_file(track), 90000 / 2));
  const test_support::StreamBuffers before = test_support::check_buffers(late.mpg_path);
  std::printf(
      "on the disc: video %lld of %lld bytes, audio %lld of %lld; packs later: %d of %d "
      "pictures late\n",
      static_cast<long long>(b.video.max_bytes), static_cast<long long>(kVbvBytes),
      static_cast<long long>(b.audio.max_bytes), static_cast<long long>(b.audio.declared),
      before.video.late_units, before.video.units);
  EXPECT_GT(before.video.late_units, 0) << "the model misses the late pictures";
  late.buffers = mux::measure_track_buffers(late.mpg_path);
  expect_same_figures(late.buffers, before);
  hollin_test::expect_refused_as_late(late, before, "track 1 (clip.mkv)");
}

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
  const std::string stream = test_support::svcd_track_stream(image, 1);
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
  const auto entries = test_support::parse_entries(
      test_support::disc_file(test_support::image_blocks(image), "SVCD/ENTRIES.SVD;1"));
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

  expect_buffers_measured(back, run.out, box.dir());
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinSvcd, ::testing::ValuesIn(svcd_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
