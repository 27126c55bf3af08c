// The tracks hollin puts on a disc keep the player's buffers that their
// packets declare: read back out of the image, each stays within 47 104
// bytes of video buffer and 4096 of audio buffer in the buffer model of the
// test support, with every picture and audio frame complete by its decoding
// time, and 75 packs a second of content: PAL and NTSC, 4:3 and 16:9, with
// sound and with the silence a video without sound gets, and with pictures
// repeated or dropped to reach the disc's picture rate.  Holding video packs
// back changes only where the packs go: the track decodes to the pictures of
// fennlode's stream of the same kept elementary streams, which does not hold
// them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/mux.h"
#include "mux/mux_job.h"
#include "mux/track_buffers.h"
#include "tests/hollin/buffer_figures.h"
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
  // The schedule that held video packs back but ended a packet with each
  // picture lets pictures of these streams come late.
  bool late_with_short_packets = false;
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
  // Every fifth picture repeated, or dropped: the encoder spends next to
  // nothing on a repeated one, and each picture that ends inside a packet
  // used to leave the rest of it empty.
  const ClipRecipe camera25 = test_support::clip_recipe(320, 240, "25", "mp4", 10);
  const ClipRecipe film24 = test_support::clip_recipe(320, 240, "24000/1001", "mkv", 10);
  const ClipRecipe camera30 = test_support::clip_recipe(320, 240, "30000/1001", "mp4", 10);
  return {
      {"PalWideFilm", film, {"--pal"}},
      {"PalFourThreeNonSquarePixels", pal_dvd, {}},
      {"PalFourThreeWithoutAudio", silent, {}},
      {"NtscWide", ntsc_wide, {}},
      {"NtscFourThreeWithoutAudio", ntsc_silent, {}},
      {"NtscFrom25Hz", camera25, {"--ntsc"}},
      // The stream that shows the fault of short packets: its repeated
      // pictures coded as the best level codes them.
      {"NtscFrom25HzBest", camera25, {"--ntsc", "--quality", "best"}, true},
      {"NtscFrom23976Hz", film24, {"--ntsc"}},
      {"PalFrom2997Hz", camera30, {"--pal"}},
      {"NtscFrom25HzCompat", camera25, {"--ntsc", "--compat"}},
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

// Packs of the stream beyond 75 for each second from its first SCR to the
// end of its content (the later of the two streams' last unit).
double packs_beyond_75_a_second(const test_support::StreamBuffers& b) {
  const int64_t end = std::max(b.video.end_time, b.audio.end_time);
  return b.packs - 75.0 * static_cast<double>(end - b.first_scr) / 90000.0;
}

// One pack a minute of content, at least one.
double allowed_extra_packs(const test_support::StreamBuffers& b) {
  const int64_t end = std::max(b.video.end_time, b.audio.end_time);
  return std::ceil(static_cast<double>(end - b.first_scr) / (60.0 * 90000.0));
}

std::string figures(const char* name, const test_support::StreamBuffers& b) {
  char line[300];
  std::snprintf(line, sizeof line,
                "%s: video %lld of %lld bytes, %d of %d pictures late (by up to %lld ticks), "
                "audio %lld of %lld bytes, %d packs (%+.1f beyond 75 a second)",
                name, static_cast<long long>(b.video.max_bytes),
                static_cast<long long>(b.video.declared), b.video.late_units, b.video.units,
                static_cast<long long>(b.video.worst_late),
                static_cast<long long>(b.audio.max_bytes), static_cast<long long>(b.audio.declared),
                b.packs, packs_beyond_75_a_second(b));
  return line;
}

// The track's picture and audio units on time and within the declared
// buffers, and no more packs than 75 a second of its content.
void expect_on_time_within_buffers(const test_support::StreamBuffers& b) {
  EXPECT_EQ(b.video.declared, kVideoBuffer);
  EXPECT_LE(b.video.max_bytes, kVideoBuffer) << "at 90 kHz time " << b.video.max_at;
  EXPECT_EQ(b.video.late_units, 0) << "up to " << b.video.worst_late << " ticks late";
  EXPECT_EQ(b.video.out_of_order, 0);
  EXPECT_GT(b.audio.units, 0) << "no sound on the track, not even silence";
  EXPECT_EQ(b.audio.declared, kAudioBuffer);
  EXPECT_LE(b.audio.max_bytes, kAudioBuffer) << "at 90 kHz time " << b.audio.max_at;
  EXPECT_EQ(b.audio.late_units, 0);
  EXPECT_LE(packs_beyond_75_a_second(b), allowed_extra_packs(b));
}

// The schedule that holds video packs back but ends each packet with the
// picture that ends in it, run on the kept elementary streams.
test_support::StreamBuffers with_short_packets(const fs::path& keep, const fs::path& output) {
  mux::MuxJob job;
  job.video_path = (keep / "avseq01.m1v").string();
  job.audio_path = (keep / "avseq01.mp2").string();
  job.output_path = output.string();
  job.bounded_video_buffer = true;
  job.send_all_audio = true;
  std::FILE* null = std::fopen("/dev/null", "w");
  job.out = null;
  job.err = null;
  mux::run_mux(job);
  std::fclose(null);
  return test_support::check_buffers(output);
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
  expect_on_time_within_buffers(on_disc);
  // hollin's own model, which its summary reports, gives the same figures.
  hollin_test::expect_same_figures(mux::measure_track_buffers(track.string()), on_disc);
  if (c.late_with_short_packets) {
    // Both models find the late pictures, and hollin refuses such a track
    // with the figures of its own.
    hollin::TrackStreams late;
    late.mpg_path = (box.dir() / "short.mpg").string();
    const test_support::StreamBuffers before = with_short_packets(keep, late.mpg_path);
    std::printf("%s\n", figures("short packets", before).c_str());
    EXPECT_GT(before.video.late_units, 0) << "the model misses the late pictures";
    late.buffers = mux::measure_track_buffers(late.mpg_path);
    hollin_test::expect_same_figures(late.buffers, before);
    hollin_test::expect_refused_as_late(late, before, "track 1 (clip.mp4)");
  }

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

// Three minutes of a 25 Hz camera on an NTSC disc: the lateness of the
// earlier schedule grew with the length of the track.  The summary's
// sentence on the buffers gives the figures of the track on the disc;
// standard output holds nothing else of the multiplexer's, and standard
// error has no line of it either.
TEST(HollinBuffersLong, ThreeMinutesFrom25HzOnNtsc) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  const fs::path clip = test_support::clip(test_support::clip_recipe(160, 120, "25", "mp4", 180));
  const test_support::RunResult run = box.run({"--ntsc", "-o", box.out().string(), clip.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const test_support::DiscFolder disc(box.out());
  const fs::path track = disc.write_track_stream(1, box.dir() / "track.mpg");
  const test_support::StreamBuffers on_disc = test_support::check_buffers(track);
  std::printf("%s\n", figures("on the disc", on_disc).c_str());
  expect_on_time_within_buffers(on_disc);

  char sentence[300];
  std::snprintf(sentence, sizeof sentence,
                "\nMeasured in the player's buffer model: all %d pictures and %d sound frames on "
                "time, at most %lld of 47104 bytes in the video buffer and %lld of 4096 in the "
                "audio buffer.\n",
                on_disc.video.units, on_disc.audio.units,
                static_cast<long long>(on_disc.video.max_bytes),
                static_cast<long long>(on_disc.audio.max_bytes));
  EXPECT_NE(run.out.find(sentence), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("BUFFER"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("multiplexer"), std::string::npos) << run.err;
}

TEST(MuxWarningsLine, OneLineATrack) {
  const struct {
    const char* warnings;
    const char* line;
  } cases[] = {
      {"", ""},
      {"Warning: picture 7 (60008 bytes) does not fit\n",
       "hollin: warning: a.mkv: the multiplexer warned once, first: Warning: picture 7 (60008 "
       "bytes) does not fit\n"},
      {"***** BUFFER underrun *****\n***** BUFFER underrun *****\nInserted padding sector 9\n",
       "hollin: warning: a.mkv: the multiplexer warned 3 times, first: ***** BUFFER underrun "
       "*****\n"},
  };
  for (const auto& c : cases) {
    hollin::TrackStreams track;
    track.video = "a.mkv";
    track.mux_warnings = c.warnings;
    EXPECT_EQ(hollin::mux_warnings_line(track), c.line);
  }
}

// A buffer fuller than the player's, on either kind of disc, is refused
// with the bytes it would hold and the player's size; a full one passes.
TEST(CheckBuffers, FullerThanThePlayersBufferIsRefused) {
  const struct {
    int64_t video_peak, video_capacity, audio_peak, audio_capacity;
    const char* message;  // "" passes
  } cases[] = {
      {47104, 47104, 4096, 4096, ""},
      {47105, 47104, 4000, 4096,
       "hollin: track 2 (a.mkv): the player's video buffer would have to hold 47105 bytes, more "
       "than its 47104\n"},
      {229376, 229376, 4097, 4096,
       "hollin: track 2 (a.mkv): the player's audio buffer would have to hold 4097 bytes, more "
       "than its 4096\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    hollin::TrackStreams track;
    track.buffers.video = {10, 0, 0, c.video_peak, c.video_capacity};
    track.buffers.audio = {10, 0, 0, c.audio_peak, c.audio_capacity};
    try {
      hollin::check_buffers(track, "track 2 (a.mkv)");
      EXPECT_STREQ(c.message, "");
    } catch (const hollin::Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
}
