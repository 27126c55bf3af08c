// The clips that the front-end's tests feed it are what the tests ask for:
// ffprobe, reading each file as a user's player would, reports the size,
// rate, pixel shape, sound, chapters, subtitles and field order asked for;
// and the picture-area scan finds bars that ffmpeg itself drew.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/process.h"
#include "tests/support/vcd_checks.h"

namespace {

using test_support::ClipRecipe;

struct ClipCase {
  const char* name;
  ClipRecipe recipe;
  const char* video_codec;
  const char* frame_rate;
  const char* sample_aspect;
  const char* audio_codec;  // "" = no audio stream
  int channels;
  int sample_rate;
};

ClipRecipe recipe_of(int width, int height, const char* rate, const char* sar,
                     const char* container) {
  ClipRecipe recipe = test_support::clip_recipe(width, height, rate, container, 2);
  recipe.sample_aspect = sar;
  return recipe;
}

std::vector<ClipCase> clip_cases() {
  ClipRecipe surround = recipe_of(320, 180, "24000/1001", "1/1", "mkv");
  surround.channel_layout = "5.1";
  ClipRecipe pal_mono = recipe_of(360, 288, "25", "16/15", "mp4");
  pal_mono.channel_layout = "mono";
  pal_mono.sample_rate = 22050;
  ClipRecipe silent = recipe_of(240, 320, "30", "1/1", "mp4");
  silent.audio = false;
  return {
      {"Mkv51", surround, "h264", "24000/1001", "1:1", "aac", 6, 48000},
      {"Mp4MonoPal", pal_mono, "h264", "25/1", "16:15", "aac", 1, 22050},
      {"Mp4Silent", silent, "h264", "30/1", "1:1", "", 0, 0},
      {"Avi", recipe_of(320, 240, "25", "1/1", "avi"), "mpeg4", "25/1", "1:1", "mp3", 2, 48000},
      {"Webm", recipe_of(320, 240, "25", "1/1", "webm"), "vp8", "25/1", "1:1", "opus", 2, 48000},
  };
}

// Test names and failure reports show the case by its name.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

class Clips : public testing::TestWithParam<ClipCase> {};

TEST_P(Clips, AreWhatWasAskedFor) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const ClipCase& c = GetParam();
  const nlohmann::json info = test_support::ffprobe(test_support::clip(c.recipe));
  std::string audio_codec;
  int channels = 0;
  int sample_rate = 0;
  bool video_seen = false;
  for (const nlohmann::json& stream : info["streams"]) {
    if (stream["codec_type"] == "video") {
      video_seen = true;
      EXPECT_EQ(stream["codec_name"], c.video_codec);
      EXPECT_EQ(stream["width"], c.recipe.width);
      EXPECT_EQ(stream["height"], c.recipe.height);
      EXPECT_EQ(stream["r_frame_rate"], c.frame_rate);
      EXPECT_EQ(stream.value("sample_aspect_ratio", "1:1"), c.sample_aspect);
    } else if (stream["codec_type"] == "audio") {
      audio_codec = stream["codec_name"];
      channels = stream["channels"];
      sample_rate = std::stoi(stream["sample_rate"].get<std::string>());
    }
  }
  EXPECT_TRUE(video_seen);
  EXPECT_EQ(audio_codec, c.audio_codec);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(sample_rate, c.sample_rate);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), c.recipe.seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Clips, testing::ValuesIn(clip_cases()),
                         [](const testing::TestParamInfo<ClipCase>& p) { return p.param.name; });

TEST(Clips, CarryChaptersSubtitlesTitleAndFieldOrder) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ClipRecipe recipe;
  recipe.seconds = 3;
  recipe.chapters = {0, 1, 2};
  recipe.subtitles = "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n";
  recipe.title = "A film";
  recipe.interlaced = true;
  const nlohmann::json info = test_support::ffprobe(test_support::clip(recipe), {"-show_chapters"});
  ASSERT_EQ(info["chapters"].size(), 3u) << info.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::stod(info["chapters"][i]["start_time"].get<std::string>()), recipe.chapters[i],
                0.001);
  }
  EXPECT_EQ(info["format"]["tags"].value("title", ""), "A film");
  std::vector<std::string> types;
  for (const nlohmann::json& stream : info["streams"]) {
    types.push_back(stream["codec_type"]);
    if (stream["codec_type"] == "video") {
      EXPECT_EQ(stream["r_frame_rate"], "25/1");
      const std::string order = stream.value("field_order", "");
      EXPECT_TRUE(order == "tt" || order == "tb") << order;
    }
    if (stream["codec_type"] == "subtitle") {
      EXPECT_EQ(stream["codec_name"], "subrip");
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"video", "audio", "subtitle"}));
}

// ffmpeg's pad filter draws the bars, so the scan is checked against a
// picture of known place and size.
TEST(PictureArea, FindsBarsThatFfmpegDrew) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ScratchDir dir;
  struct Case {
    const char* pad;
    test_support::PictureArea want;
  } cases[] = {
      {"scale=352:216,pad=352:288:0:36", {0, 36, 352, 216}},
      {"scale=90:288,pad=352:288:131:0", {131, 0, 90, 288}},
      {"scale=352:288", {0, 0, 352, 288}},
  };
  for (const Case& c : cases) {
    const auto out = dir / "padded.mpg";
    const test_support::RunResult made =
        test_support::run_program(test_support::find_program("ffmpeg"),
                                  {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=640x480:rate=25:duration=1", "-vf", c.pad, "-c:v",
                                   "mpeg1video", "-b:v", "1152k", "-f", "mpeg", out.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const test_support::PictureArea got =
        test_support::picture_area(test_support::gray_frame(out, 0.5));
    EXPECT_NEAR(got.left, c.want.left, 2) << c.pad;
    EXPECT_NEAR(got.top, c.want.top, 2) << c.pad;
    EXPECT_NEAR(got.width, c.want.width, 4) << c.pad;
    EXPECT_NEAR(got.height, c.want.height, 4) << c.pad;
  }
}

// The disc-folder reader on a disc that fennlode and tarnwick made from the
// bundled sample: the track read back is the stream that went in, the
// control files say what a one-track Video CD 1.1 says.
TEST(DiscFolder, ReadsBackWhatTarnwickWrote) {
  test_support::ScratchDir disc;
  const std::string samples = std::string(VCD_SOURCE_DIR) + "/samples/";
  test_support::RunResult mux = test_support::run_program(
      FENNLODE_PATH,
      {samples + "sample.m1v", samples + "sample.mp2", (disc / "sample.mpg").string()});
  ASSERT_EQ(mux.status, 0) << mux.err;
  test_support::RunResult build =
      test_support::run_program(TARNWICK_PATH, {"sample.mpg"}, {disc.path()});
  ASSERT_EQ(build.status, 0) << build.err;

  const test_support::DiscFolder folder(disc.path());
  ASSERT_EQ(folder.mpeg_tracks(), 1);
  EXPECT_EQ(folder.first_data_sector(1), 1080);
  EXPECT_EQ(test_support::without_end_code(folder.track_stream(1)),
            test_support::without_end_code(test_support::read_file(disc / "sample.mpg")));
  EXPECT_EQ(folder.sectors(),
            1050 + static_cast<int32_t>(folder.track_stream(1).size() / 2324) + 75);

  const test_support::CueSheet& cue = folder.cue();
  EXPECT_EQ(cue.file, "vcd_image.bin");
  EXPECT_EQ(cue.file_type, "BINARY");
  ASSERT_EQ(cue.tracks.size(), 2u);
  EXPECT_EQ(cue.tracks[0].number, 1);
  EXPECT_EQ(cue.tracks[0].index1, 0);
  EXPECT_EQ(cue.tracks[1].number, 2);
  EXPECT_EQ(cue.tracks[1].mode, "MODE2/2352");
  EXPECT_EQ(cue.tracks[1].index1, 1050);

  const test_support::EntriesVcd entries = folder.entries();
  EXPECT_EQ(entries.id, "ENTRYVCD");
  EXPECT_EQ(entries.version, 1);
  ASSERT_EQ(entries.entries.size(), 1u);
  EXPECT_EQ(entries.entries[0].track, 2);
  EXPECT_EQ(entries.entries[0].sector, 1050);
  const test_support::InfoVcd info = folder.info();
  EXPECT_EQ(info.id, "VIDEO_CD");
  EXPECT_EQ(info.volumes, 1);
  EXPECT_EQ(info.volume, 1);

  const std::vector<std::string> names = test_support::folder_listing(disc.path());
  EXPECT_EQ(names,
            (std::vector<std::string>{"sample.mpg", "vcd.toc", "vcd_image.bin", "vcd_image.cue"}));
}

// The process view that the signal tests rely on to see a left-over
// encoder: a shell's child is seen as its child, and once the shell is
// killed the orphan is still seen running until it is stopped.
TEST(BackgroundRun, SeesChildrenAndTheirOrphans) {
  test_support::become_subreaper();
  test_support::BackgroundRun shell("/bin/sh", {"-c", "sleep 30; true"});
  std::vector<pid_t> children;
  ASSERT_TRUE(shell.wait_until(
      [&] {
        children = test_support::child_processes(shell.pid());
        return !children.empty();
      },
      std::chrono::seconds(10)));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(test_support::process_name(children[0]), "sleep");
  shell.send(SIGKILL);
  EXPECT_EQ(shell.wait().status, 128 + SIGKILL);
  EXPECT_TRUE(test_support::process_running(children[0]));
  kill(children[0], SIGKILL);
  // The orphan is now our child: reap it, and it is gone.
  int status = 0;
  EXPECT_EQ(waitpid(children[0], &status, 0), children[0]);
  EXPECT_FALSE(test_support::process_running(children[0]));
}

}  // namespace
