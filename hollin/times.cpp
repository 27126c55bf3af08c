/*
 * Turns seconds into clock text by rounding once to whole units, seconds or tenths, and then
 * splitting with integer arithmetic. clock_texts decides the precision for a whole list and hands
 * it to clock_text; disc_time_text uses the same route for a pair of times.
 */
#include "hollin/times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hollin {
namespace {

constexpr long kTenths = 10;

// The time in whole units of a second (1 or 10 a second), rounded.
long long units(double seconds, long per_second) {
  // Written as a negated test so that NaN also gives 0 instead of reaching llround.
  if (!(seconds > 0)) return 0;
  return std::llround(seconds * static_cast<double>(per_second));
}

}  // namespace

std::string clock_text(double seconds, ClockStyle style, bool tenths) {
  const long per_second = tenths ? kTenths : 1;
  // Rounding comes before the split so that a carry reaches the minutes: 59.6 gives 60 units and
  // reads "1:00", not "0:60". In tenths, 7.5 gives 75, split into 7 whole seconds and the digit 5.
  const long long all = units(seconds, per_second);
  const long long whole = all / per_second;
  const long long hours = style == ClockStyle::Hours ? whole / 3600 : 0;
  const long long minutes = (whole - hours * 3600) / 60;
  const long long secs = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  }
  std::string result = text;
  if (tenths) result += "." + std::to_string(all % per_second);
  return result;
}

std::vector<std::string> clock_texts(const std::vector<double>& times, ClockStyle style) {
  bool tenths = false;
  for (std::size_t i = 0; i < times.size() && !tenths; ++i) {
    for (std::size_t k = i + 1; k < times.size() && !tenths; ++k) {
      // Two times that are equal even in tenths do not count, since more digits would not tell
      // them apart. 7.0 and 7.4 do: both round to 7, but to 70 and 74 tenths.
      tenths = units(times[i], 1) == units(times[k], 1) &&
               units(times[i], kTenths) != units(times[k], kTenths);
    }
  }
  std::vector<std::string> texts;
  for (const double t : times) texts.push_back(clock_text(t, style, tenths));
  return texts;
}

std::string disc_time_text(double seconds, int capacity_minutes) {
  const double capacity = capacity_minutes * 60.0;
  // More than the capacity never reads as the capacity itself.
  const double shown = seconds > capacity ? std::max(seconds, capacity + 1.0 / kTenths) : seconds;
  const std::vector<std::string> times = clock_texts({shown, capacity}, ClockStyle::Minutes);
  return times[0] + " of " + times[1];
}

}  // namespace hollin
