// The plan of a Super Video CD: the average video rate that fills the
// disc.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hollin/disc_plan.h"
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

// A menu's stills lie in track 1, a 150-sector segment a page, from
// sector 225 on, with SCANDATA.DAT (a sector at least) behind them, where
// track 1 of a disc without a menu holds 300 sectors: one page makes the
// disc at least 76 sectors longer.  A film that fills the disc to less
// than that without a menu gets a lower rate with one, which leaves the
// room.
TEST(SvcdRate, AMenuKeepsTheRoomOfItsStills) {
  Options with_menu = svcd_options(80);
  with_menu.menu = true;
  const Options plain = svcd_options(80);
  const int64_t capacity = int64_t{80} * 60 * 75;
  constexpr int64_t kOnePage = 225 + 150 + 1 - 300;
  for (int seconds = 3000; seconds < 4500; ++seconds) {
    const std::vector<SourceInfo> one = {film(seconds)};
    const SetPlan plain_plan = plan_set(one, {1.0}, plain, kSvcdPal);
    const int64_t plain_rate = choose_video_rate(plain_plan, plain, kSvcdPal);
    if (svcd_disc_estimate(plain_plan.discs.front(), plain_rate, kSvcdPal) + kOnePage <= capacity)
      continue;
    SCOPED_TRACE(std::to_string(seconds) + " s");
    const SetPlan plan = plan_set(one, {1.0}, with_menu, kSvcdPal);
    const int64_t rate = choose_video_rate(plan, with_menu, kSvcdPal);
    EXPECT_LT(rate, plain_rate);
    EXPECT_LE(svcd_disc_estimate(plan.discs.front(), rate, kSvcdPal) + kOnePage, capacity);
    return;
  }
  FAIL() << "no film length fills the disc to less than a page";
}

// The plan's count against what ffmpeg's encoder and the multiplexer
// made of real sources (PAL, GOPs of 15): the packs of a track's stream,
// and the sectors of whole images of a 75-minute film (testsrc2, H.264
// 768x576) on 80- and 74-minute blanks.  The count must never fall short, and on
// a film that fills the disc it must not leave more than 2 % of it empty.
TEST(SvcdRate, ThePlanBoundsWhatTheEncoderAndMultiplexerMade) {
  struct Stream {
    const char* what;
    double seconds;
    int64_t video_rate;
    int64_t packs;  // written by the multiplexer
  };
  const Stream streams[] = {
      {"a fast pan, 6.5 % over its rate in 20 s", 20, 1200000, 1653},
      {"a slow photo pan, 3.6 % over its rate in 20 s", 20, 1200000, 1619},
      {"testsrc2, 45 s", 45, 1240000, 3661},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.what);
    const auto gops = static_cast<int64_t>(std::ceil(s.seconds * 25 / 15));
    EXPECT_GE(svcd_stream_packs(s.seconds, gops, s.video_rate), s.packs);
  }
  struct Image {
    int minutes;         // the blank
    int64_t video_rate;  // encoded at
    int64_t sectors;     // of the image file
    bool chosen;         // the rate the plan chooses for the blank
  };
  const Image images[] = {
      {80, 1150000, 340825, false},
      {80, 1220000, 358031, true},
      {74, 1110000, 331049, true},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(std::to_string(image.minutes) + " minutes at " + std::to_string(image.video_rate));
    const Options options = svcd_options(image.minutes);
    const SetPlan plan = plan_set({film(4500)}, {1.0}, options, kSvcdPal);
    const int64_t capacity = int64_t{image.minutes} * 60 * 75;
    if (image.chosen) {
      EXPECT_EQ(choose_video_rate(plan, options, kSvcdPal), image.video_rate);
    }
    const int64_t estimate = svcd_disc_estimate(plan.discs.front(), image.video_rate, kSvcdPal);
    EXPECT_GE(estimate, image.sectors);
    EXPECT_LE(estimate - image.sectors, capacity / 100);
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
    EXPECT_EQ(text,
              "hollin: the videos need disc time 90:24 of 80:00 at 1000 kbit/s (--disc-minutes "
              "80); use a blank of 99 minutes (--disc-minutes 99), or a lower --video-rate or "
              "--split\n");
  }
}

// With --split and no --video-rate: as few discs as hold the videos at
// the lowest rate hollin chooses, at the highest rate that needs no more
// of them; every disc is then nearly full, the last one too.
TEST(SvcdRate, ASetHasTheFewestDiscsAtTheHighestRateTheyHold) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    std::size_t discs;
    bool top;  // the top rate (the discs are not full)
  };
  const Case cases[] = {
      {"80 minutes fit one disc at a lower rate: no set", {4800}, 1, false},
      {"100 minutes: two discs of 50", {6000}, 2, false},
      {"three hours in two films: three discs", {5400, 5400}, 3, false},
      {"33 one-minute videos: two discs for the 32 tracks, at the top", std::vector<double>(33, 60),
       2, true},
  };
  constexpr int kMinutes = 80;
  const int64_t capacity = int64_t{kMinutes} * 60 * 75;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SourceInfo> sources;
    for (const double s : c.seconds) sources.push_back(film(s));
    const std::vector<double> speeds(sources.size(), 1.0);
    Options options = svcd_options(kMinutes);
    options.split = true;
    const SetPlan plan = plan_set(sources, speeds, options, kSvcdPal);
    ASSERT_EQ(plan.discs.size(), c.discs);
    const int64_t rate = choose_video_rate(plan, options, kSvcdPal);
    EXPECT_EQ(rate == kSvcdVideoTop, c.top) << rate;
    EXPECT_GE(rate, kSvcdVideoFloor);
    for (std::size_t d = 0; d < plan.discs.size(); ++d) {
      const int64_t sectors = svcd_disc_estimate(plan.discs[d], rate, kSvcdPal);
      EXPECT_LE(sectors, capacity) << "disc " << d + 1;
      if (!c.top) {
        EXPECT_GE(sectors, capacity * 97 / 100) << "disc " << d + 1;
      }
    }
    if (!c.top) {
      // 10 kbit/s more needs another disc.
      Options faster = options;
      faster.video_rate_kbit = static_cast<int>(rate / 1000) + 10;
      EXPECT_GT(plan_set(sources, speeds, faster, kSvcdPal).discs.size(), c.discs);
    }
  }
}

}  // namespace
}  // namespace hollin
