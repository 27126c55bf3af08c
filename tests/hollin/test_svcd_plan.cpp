// The plan of a Super Video CD: the average video rate that fills the
// disc.
#include <gtest/gtest.h>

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

// A menu's stills lie in track 1, a 150-sector segment each, up to five
// pages for the 32 tracks of a full disc: a film that fills the disc to a
// few sectors without a menu gets a lower rate with one, which leaves the
// room of those segments.
TEST(SvcdRate, AMenuKeepsTheRoomOfItsStills) {
  Options with_menu = svcd_options(80);
  with_menu.menu = true;
  const Options plain = svcd_options(80);
  const std::vector<SourceInfo> one = {film(3777)};
  const SetPlan plan = plan_set(one, {1.0}, with_menu, kSvcdPal);
  const int64_t rate = choose_video_rate(plan, with_menu, kSvcdPal);
  EXPECT_LT(rate, choose_video_rate(plan_set(one, {1.0}, plain, kSvcdPal), plain, kSvcdPal));
  EXPECT_LE(svcd_disc_estimate(plan.discs.front(), rate, kSvcdPal) + 5 * 150,
            int64_t{80} * 60 * 75);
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
              "hollin: the videos need disc time 94:57 of 80:00 at 1000 kbit/s (--disc-minutes "
              "80); use a blank of 99 minutes (--disc-minutes 99), or a lower --video-rate\n");
  }
}

}  // namespace
}  // namespace hollin
