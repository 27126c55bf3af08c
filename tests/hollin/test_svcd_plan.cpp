// The plan of a Super Video CD: the average video rate that fills the
// disc, and the encoder's MPEG-2 command.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hollin/disc_plan.h"
#include "hollin/encode.h"
#include "hollin/failure.h"

namespace hollin {
namespace {

SourceInfo film(double seconds) {
  SourceInfo source;
  source.path = "film.mkv";
  source.duration = seconds;
  source.frame_rate = {25, 1};
  return source;
}

Options svcd_options(int minutes, int rate_kbit = 0) {
  Options options;
  options.svcd = true;
  options.disc_minutes = minutes;
  options.video_rate_kbit = rate_kbit;
  return options;
}

TEST(SvcdRate, TheAverageVideoRateFillsTheDiscUpToTheTop) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    int minutes;
  };
  const Case cases[] = {
      {"a short film gets the top rate", {600}, 80},
      {"an hour on an 80-minute disc", {3600}, 80},
      {"two films sharing a 74-minute disc", {1800, 1700}, 74},
      {"a film that only just fits at the floor", {4750}, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SourceInfo> sources;
    for (const double s : c.seconds) sources.push_back(film(s));
    const Options options = svcd_options(c.minutes);
    const SetPlan plan =
        plan_set(sources, std::vector<double>(sources.size(), 1.0), options, kSvcdPal);
    const int64_t rate = choose_video_rate(plan, options, kSvcdPal);
    const int64_t capacity = int64_t{c.minutes} * 60 * 75;
    EXPECT_GE(rate, kSvcdVideoFloor);
    EXPECT_LE(rate, kSvcdVideoTop);
    EXPECT_EQ(rate % 10000, 0);
    EXPECT_LE(svcd_disc_estimate(plan.discs.front(), rate, kSvcdPal), capacity);
    if (rate < kSvcdVideoTop) {
      // 10 kbit/s more would not fit, and the disc is full within 2 %.
      EXPECT_GT(svcd_disc_estimate(plan.discs.front(), rate + 10000, kSvcdPal), capacity);
      EXPECT_GE(svcd_disc_estimate(plan.discs.front(), rate, kSvcdPal), capacity * 98 / 100);
    }
  }
}

TEST(SvcdRate, AGivenRateIsKeptAndATooLongFilmIsRefusedNamingTheWayOut) {
  const std::vector<SourceInfo> one = {film(3600)};
  const Options asked = svcd_options(80, 1500);
  const SetPlan plan = plan_set(one, {1.0}, asked, kSvcdPal);
  EXPECT_EQ(choose_video_rate(plan, asked, kSvcdPal), 1500000);
  try {
    plan_set({film(6000)}, {1.0}, svcd_options(80), kSvcdPal);
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    const std::string text = failure.what();
    EXPECT_NE(text.find("at 1000 kbit/s, more than the 80 of --disc-minutes; use --disc-minutes "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" or a lower --video-rate"), std::string::npos) << text;
  }
}

SourceInfo source(int width, int height, Rational rate, Rational sar) {
  SourceInfo s;
  s.path = "in/clip.mkv";
  s.duration = 10;
  s.width = width;
  s.height = height;
  s.sample_aspect = sar;
  s.frame_rate = rate;
  s.field_order = "progressive";
  s.has_audio = true;
  s.audio_index = 1;
  return s;
}

std::string value_of(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
}

TEST(SvcdEncoderCommand, Mpeg2OfVariableRateInTheSvcdFrame) {
  struct Case {
    const DiscFormat* format;
    SourceInfo source;
    const char* scale_and_pad;  // in the filter chain
    const char* sample_aspect;
  };
  const Case cases[] = {
      // A 4:3 DVD frame fills 480x576; 16:9 is letterboxed into 480x432.
      {&kSvcdPal, source(720, 576, {25, 1}, {16, 15}), "scale=480:576:", "setsar=8/5"},
      {&kSvcdPal, source(1280, 720, {25, 1}, {1, 1}), "pad=480:576:0:72:black", "setsar=8/5"},
      {&kSvcdNtsc, source(640, 480, {30000, 1001}, {1, 1}), "scale=480:480:", "setsar=4/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale_and_pad);
    const Options options = svcd_options(80);
    const VideoArg arg{c.source.path, "", ""};
    EncodeJob job{c.source, arg, options, *c.format};
    job.m1v_path = "work/avseq01.m2v";
    job.mp2_path = "work/avseq01.mp2";
    job.video_rate = 2150000;
    const EncoderCommand command = encoder_command(job);
    const auto& args = command.args;
    EXPECT_EQ(value_of(args, "-c:v"), "mpeg2video");
    EXPECT_EQ(value_of(args, "-b:v"), "2150000");
    EXPECT_EQ(value_of(args, "-maxrate"), "2500000");
    EXPECT_EQ(value_of(args, "-bufsize"), "1835008");
    EXPECT_EQ(value_of(args, "-scan_offset"), "1");
    EXPECT_LE(std::stoi(value_of(args, "-g")), c.format->max_gop);
    EXPECT_EQ(value_of(args, "-me_range"), "");
    const std::string chain = value_of(args, "-vf");
    EXPECT_NE(chain.find(c.scale_and_pad), std::string::npos) << chain;
    EXPECT_NE(chain.find(c.sample_aspect), std::string::npos) << chain;
    const auto m2v = std::find(args.begin(), args.end(), "file:work/avseq01.m2v");
    ASSERT_NE(m2v, args.end());
    EXPECT_EQ(*(m2v - 1), "mpeg2video");
    EXPECT_EQ(value_of(args, "-b:a"), "224k");
    EXPECT_EQ(value_of(args, "-ar"), "44100");
    EXPECT_NE(std::find(command.notes.begin(), command.notes.end(),
                        "MPEG-2 video at 2150 kbit/s on average"),
              command.notes.end());
  }
}

}  // namespace
}  // namespace hollin
