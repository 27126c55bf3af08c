// Times as hollin shows them, in the summary, the progress meter and the
// plan of a disc set: "m:ss", from an hour on "h:mm:ss"; disc time in
// minutes only ("90:25"), as blanks are sold.  Rounded to the nearest
// second; a list in which two different times would read the same is
// shown in tenths ("0:07.5").
#pragma once

#include <string>
#include <vector>

namespace hollin {

enum class ClockStyle {
  Hours,    // "m:ss", "h:mm:ss"
  Minutes,  // "mm:ss" at any length: disc time
};

// One time; negative times read as 0.
std::string clock_text(double seconds, ClockStyle style = ClockStyle::Hours, bool tenths = false);

// Times shown together (the chapters of a track, a length beside a
// capacity): in tenths when whole seconds would show two of them alike.
std::vector<std::string> clock_texts(const std::vector<double>& times,
                                     ClockStyle style = ClockStyle::Hours);

// "62:13 of 80:00": disc time beside a blank's capacity in minutes; a
// time above the capacity reads above it ("80:00.1 of 80:00.0").
std::string disc_time_text(double seconds, int capacity_minutes);

}  // namespace hollin
