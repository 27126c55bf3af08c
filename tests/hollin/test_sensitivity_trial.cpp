// The B-picture sensitivity chosen per video by a trial: the trial's
// commands, the rule that picks the winner, the winner given to every
// encoder of the video, and ffmpeg's own figure read from a real trial.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hollin/plan.h"
#include "hollin/probe.h"
#include "hollin/sensitivity_trial.h"
#include "tests/hollin/encoder_fixtures.h"
#include "tests/support/clips.h"

namespace hollin {
namespace {

using hollin_test::value_of;

// A 25 Hz source of that length.
SourceInfo pal_source(double seconds) {
  SourceInfo s = hollin_test::source(1280, 720, {25, 1});
  s.duration = seconds;
  return s;
}

EncodeJob whole_job(const SourceInfo& s, const VideoArg& arg, const Options& options,
                    const DiscFormat& format) {
  EncodeJob job{s, arg, options, format};
  job.m1v_path = "work/avseq01.m1v";
  job.mp2_path = "work/avseq01.mp2";
  job.progress_fd = kProgressFd;
  job.key_frames = {10};
  job.closed_gops = true;
  return job;
}

TEST(SensitivityTrial, TwoEncodesOfAWindowInTheMiddleThrownAway) {
  const struct {
    const char* what;
    Quality quality;
    bool compat;
    const DiscFormat* format;
    double seconds;
    const char* seek;    // -ss of the window; "" where it starts with the video
    const char* frames;  // its pictures; "" where nothing is tried
  } cases[] = {
      {"good: 4 s from the middle of 30 s", Quality::Good, false, &kPal, 30, "12.98", "100"},
      {"best: the same window", Quality::Best, false, &kPal, 30, "12.98", "100"},
      {"NTSC: 120 pictures from 389 of 899", Quality::Good, false, &kNtsc, 30, "12.96295", "120"},
      {"a video shorter than the window: all of it", Quality::Good, false, &kPal, 2.5, "", "62"},
      {"fast: not tried", Quality::Fast, false, &kPal, 30, "", ""},
      {"--compat: no B-pictures to choose", Quality::Good, true, &kPal, 30, "", ""},
      {"Super Video CD: not tried", Quality::Good, false, &kSvcdPal, 30, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceInfo s = pal_source(c.seconds);
    if (c.format->standard == Standard::Ntsc) s.frame_rate = {30000, 1001};
    const VideoArg arg{s.path, "", ""};
    Options options;
    options.quality = c.quality;
    options.compat = c.compat;
    const EncodeJob whole = whole_job(s, arg, options, *c.format);
    const std::vector<SensitivityTrial> trials =
        plan_sensitivity_trials(whole, encoder_command(whole).disc_seconds);
    if (std::string(c.frames).empty()) {
      EXPECT_TRUE(trials.empty());
      continue;
    }
    ASSERT_EQ(trials.size(), 2u);
    EXPECT_EQ(trials[0].b_sensitivity, kLowBSensitivity);
    EXPECT_EQ(trials[1].b_sensitivity, kHighBSensitivity);
    for (const SensitivityTrial& trial : trials) {
      const auto& args = trial.command.args;
      EXPECT_EQ(value_of(args, "-b_sensitivity"), std::to_string(trial.b_sensitivity));
      EXPECT_EQ(value_of(args, "-ss"), c.seek);
      EXPECT_EQ(value_of(args, "-frames:v"), c.frames);
      EXPECT_EQ(value_of(args, "-threads:v"), "1");
      // The level's own settings, as the video's encoders get them.
      EXPECT_EQ(value_of(args, "-mbd"), "rd");
      EXPECT_EQ(value_of(args, "-subcmp"), c.quality == Quality::Best ? "2" : "");
      // The encoder's PSNR reported on the progress pipe; the stream thrown
      // away.
      EXPECT_EQ(value_of(args, "-flags"), "+psnr");
      EXPECT_EQ(value_of(args, "-progress"), "pipe:3");
      EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
                (std::vector<std::string>{"-f", "mpeg1video", "file:/dev/null"}));
      EXPECT_EQ(std::count(args.begin(), args.end(), "file:work/avseq01.m1v"), 0);
      EXPECT_EQ(value_of(args, "-af"), "");
    }
  }
}

TEST(SensitivityTrial, TheHigherPsnrWinsATieOrNoFigureKeepsTheLow) {
  const struct {
    double low;
    double high;
    int chosen;
  } cases[] = {
      {49.11, 50.02, kHighBSensitivity},  // synthetic pictures
      {38.94, 38.31, kLowBSensitivity},   // photographs in motion
      {37.35, 37.35, kLowBSensitivity},   // a tie
      {-1, 40, kLowBSensitivity},         // the low trial reported nothing
      {40, -1, kLowBSensitivity},         // the high one reported nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_b_sensitivity(c.low, c.high), c.chosen) << c.low << " / " << c.high;
}

TEST(SensitivityTrial, ChoiceReachesEveryEncoderOfTheVideo) {
  const SourceInfo s = pal_source(30);
  const VideoArg arg{s.path, "", ""};
  const Options options;
  const EncodeJob whole = whole_job(s, arg, options, kPal);
  for (bool segmented : {false, true}) {
    SCOPED_TRACE(segmented ? "in segments" : "whole");
    VideoPlan video;
    video.command = encoder_command(whole);
    if (segmented) {
      EncodeJob sound = whole;
      sound.outputs = EncodeJob::Outputs::Sound;
      video.command = encoder_command(sound);
      for (int64_t first : {0, 375}) {
        EncodeJob job = whole;
        job.outputs = EncodeJob::Outputs::Video;
        job.first_picture = first;
        job.pictures = first == 0 ? 375 : -1;
        job.slice_threads = 1;
        video.segments.push_back({{first, job.pictures}, job, encoder_command(job)});
      }
    }
    set_b_sensitivity(video, kHighBSensitivity);
    EXPECT_EQ(value_of(video.command.args, "-b_sensitivity"), segmented ? "" : "40");
    for (const SegmentPlan& segment : video.segments) {
      EXPECT_EQ(value_of(segment.command.args, "-b_sensitivity"), "40");
      // A segment encoded again from another buffer level keeps it.
      EXPECT_EQ(value_of(encoder_command(segment.job).args, "-b_sensitivity"), "40");
    }
  }
}

TEST(SensitivityTrial, EncoderReportsTheLumaPsnrOfTheWindow) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  const struct {
    const char* what;
    test_support::ClipRecipe recipe;
    const DiscFormat* format;
  } cases[] = {
      {"25 Hz on PAL", test_support::clip_recipe(320, 240, "25", "mkv", 3), &kPal},
      // Pulled down: the pictures' times must stay in order on the way to
      // the encoder, as in the real encode.
      {"film on NTSC", test_support::clip_recipe(160, 120, "24000/1001", "mkv", 2), &kNtsc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SourceInfo source = probe(test_support::clip(c.recipe).string());
    const VideoArg arg{source.path, "", ""};
    const Options options;
    EncodeJob whole{source, arg, options, *c.format};
    whole.m1v_path = "unused.m1v";
    whole.mp2_path = "unused.mp2";
    const std::vector<SensitivityTrial> trials =
        plan_sensitivity_trials(whole, encoder_command(whole).disc_seconds);
    ASSERT_EQ(trials.size(), 2u);
    for (const SensitivityTrial& trial : trials) {
      const EncoderOutcome outcome = run_encoder(trial.command, source.path, {});
      // A test pattern at the disc's rate: well above noise, below lossless.
      EXPECT_GT(outcome.psnr, 25);
      EXPECT_LT(outcome.psnr, 99);
      EXPECT_GT(outcome.pictures, 0);
      EXPECT_LE(outcome.pictures, std::stoll(value_of(trial.command.args, "-frames:v")));
    }
    EXPECT_FALSE(std::filesystem::exists("unused.m1v"));
  }
}

}  // namespace
}  // namespace hollin
