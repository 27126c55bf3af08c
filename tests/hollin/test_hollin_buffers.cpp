// The tracks hollin puts on a disc keep the player's buffers that their
// packets declare: read back out of the image, each stays within 47 104
// bytes of video buffer and 4096 of audio buffer in the buffer model of the
// test support, PAL and NTSC, 4:3 and 16:9, with sound and with the silence
// a video without sound gets.  Holding video packs back changes only where
// the packs go: the track decodes to the pictures of fennlode's stream of
// the same kept elementary streams, which does not hold them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/buffer_check.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::ClipRecipe;

constexpr int64_t kVideoBuffer = 47104;  // STD_buffer_size 46, scale 1024
constexpr int64_t kAudioBuffer = 4096;   // STD_buffer_size 32, scale 128

struct BufferCase {
  const char* name;
  ClipRecipe clip;
  std::vector<std::string> options;  // besides -q, --keep and -o
};

// Clips of the kinds the disc tests make (the clip folder holds them once).
std::vector<BufferCase> buffer_cases() {
  ClipRecipe film = test_support::clip_recipe(1280, 720, "24000/1001", "mkv", 4);
  film.channel_layout = "5.1";
  ClipRecipe pal_dvd = test_support::clip_recipe(720, 576, "25", "mp4", 3);
  pal_dvd.sample_aspect = "16/15";
  pal_dvd.channel_layout = "mono";
  pal_dvd.sample_rate = 22050;
  ClipRecipe silent = test_support::clip_recipe(640, 480, "25", "webm", 3);
  silent.audio = false;
  ClipRecipe ntsc_wide = test_support::clip_recipe(640, 360, "30000/1001", "mp4", 3);
  ClipRecipe ntsc_silent = test_support::clip_recipe(320, 240, "30000/1001", "mp4", 3);
  ntsc_silent.audio = false;
  return {
      {"PalWideFilm", film, {"--pal"}},
      {"PalFourThreeNonSquarePixels", pal_dvd, {}},
      {"PalFourThreeWithoutAudio", silent, {}},
      {"NtscWide", ntsc_wide, {}},
      {"NtscFourThreeWithoutAudio", ntsc_silent, {}},
  };
}

void PrintTo(const BufferCase& c, std::ostream* os) {
  *os << c.name;
}

// ffmpeg's checksum of each decoded picture, without its time stamp.
std::vector<std::string> picture_sums(const fs::path& stream) {
  const test_support::RunResult sums =
      test_support::run_program(test_support::find_program("ffmpeg"),
                                {"-v", "error", "-nostdin", "-i", "file:" + stream.string(), "-map",
                                 "0:v", "-f", "framemd5", "-"});
  EXPECT_EQ(sums.status, 0) << sums.err;
  std::vector<std::string> pictures;
  std::istringstream lines(sums.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    pictures.push_back(line.substr(line.rfind(' ') + 1));
  }
  return pictures;
}

std::string figures(const char* name, const test_support::StreamBuffers& b) {
  char line[200];
  std::snprintf(line, sizeof line, "%s: video %lld of %lld bytes, audio %lld of %lld bytes", name,
                static_cast<long long>(b.video.max_bytes), static_cast<long long>(b.video.declared),
                static_cast<long long>(b.audio.max_bytes),
                static_cast<long long>(b.audio.declared));
  return line;
}

class HollinBuffers : public testing::TestWithParam<BufferCase> {};

TEST_P(HollinBuffers, TrackKeepsThePlayersBuffersAndFennlodesPictures) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const BufferCase& c = GetParam();
  test_support::HollinSandbox box;
  const fs::path keep = box.dir() / "keep";
  std::vector<std::string> args = {"-q", "--keep", keep.string(), "-o", box.out().string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(test_support::clip(c.clip).string());
  const test_support::RunResult run = box.run(args);
  ASSERT_EQ(run.status, 0) << run.err;

  const test_support::DiscFolder disc(box.out());
  ASSERT_EQ(disc.mpeg_tracks(), 1);
  const fs::path track = disc.write_track_stream(1, box.dir() / "track.mpg");
  const test_support::StreamBuffers on_disc = test_support::check_buffers(track);
  std::printf("%s\n", figures("on the disc", on_disc).c_str());
  EXPECT_EQ(on_disc.video.declared, kVideoBuffer);
  EXPECT_LE(on_disc.video.max_bytes, kVideoBuffer) << "at 90 kHz time " << on_disc.video.max_at;
  EXPECT_EQ(on_disc.video.late_units, 0);
  EXPECT_GT(on_disc.audio.units, 0) << "no sound on the track, not even silence";
  EXPECT_EQ(on_disc.audio.declared, kAudioBuffer);
  EXPECT_LE(on_disc.audio.max_bytes, kAudioBuffer) << "at 90 kHz time " << on_disc.audio.max_at;
  EXPECT_EQ(on_disc.audio.late_units, 0);

  // fennlode's schedule sends video as soon as it can.
  const fs::path unbounded = box.dir() / "unbounded.mpg";
  const test_support::RunResult mux = test_support::run_program(
      FENNLODE_PATH,
      {(keep / "avseq01.m1v").string(), (keep / "avseq01.mp2").string(), unbounded.string()});
  ASSERT_EQ(mux.status, 0) << mux.err;
  std::printf("%s\n", figures("fennlode", test_support::check_buffers(unbounded)).c_str());
  const std::vector<std::string> pictures = picture_sums(track);
  EXPECT_FALSE(pictures.empty());
  EXPECT_EQ(pictures, picture_sums(unbounded))
      << "the track's pictures are not those of the unbounded stream";
}

INSTANTIATE_TEST_SUITE_P(Clips, HollinBuffers, testing::ValuesIn(buffer_cases()),
                         [](const testing::TestParamInfo<BufferCase>& p) { return p.param.name; });

}  // namespace
