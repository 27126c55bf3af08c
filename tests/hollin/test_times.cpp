// Times as the summary, the progress meter and the plan show them: rounded
// to the nearest second, in tenths where a list would show two different
// times alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hollin/times.h"

namespace {

using hollin::ClockStyle;

TEST(ClockText, NearestSecondMinutesThenHours) {
  const std::vector<std::pair<double, const char*>> cases{
      {0, "0:00"},      {-3, "0:00"},        {0.49, "0:00"},    {2.5, "0:03"},
      {19.987, "0:20"}, {59.4, "0:59"},      {59.5, "1:00"},    {754.5, "12:35"},
      {3599, "59:59"},  {3599.6, "1:00:00"}, {5025, "1:23:45"}, {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(hollin::clock_text(seconds), text) << seconds;
  EXPECT_EQ(hollin::clock_text(5425, ClockStyle::Minutes), "90:25");
  EXPECT_EQ(hollin::clock_text(7.25, ClockStyle::Hours, true), "0:07.3");
  EXPECT_EQ(hollin::clock_text(59.96, ClockStyle::Hours, true), "1:00.0");
}

TEST(ClockTexts, TenthsOnlyWhereTwoWouldReadAlike) {
  struct Case {
    std::vector<double> times;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {{7.5, 15, 22.5}, {"0:08", "0:15", "0:23"}},
      {{599 / 29.97, 40}, {"0:20", "0:40"}},
      {{0.5, 1, 1.5}, {"0:00.5", "0:01.0", "0:01.5"}},
      {{10, 10.02}, {"0:10", "0:10"}},  // alike in tenths too: whole seconds
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hollin::clock_texts(c.times), c.texts);
}

TEST(DiscTimeText, BesideTheCapacity) {
  EXPECT_EQ(hollin::disc_time_text(3733, 80), "62:13 of 80:00");
  EXPECT_EQ(hollin::disc_time_text(5425, 80), "90:25 of 80:00");
  EXPECT_EQ(hollin::disc_time_text(4800.3, 80), "80:00.3 of 80:00.0");
  EXPECT_EQ(hollin::disc_time_text(4799.8, 80), "79:59.8 of 80:00.0");
  EXPECT_EQ(hollin::disc_time_text(0, 74), "0:00 of 74:00");
  EXPECT_EQ(hollin::disc_time_text(4800.01, 80), "80:00.1 of 80:00.0");
}

}  // namespace
