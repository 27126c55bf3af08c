#include "hollin/disc_format.h"

#include <cmath>

namespace hollin {

Standard choose_standard(Standard asked, const SourceInfo& first) {
  if (asked != Standard::Auto) return asked;
  const double rate = first.frame_rate.value();
  const bool pal_rate = std::fabs(rate - 25.0) < 0.01 || std::fabs(rate - 50.0) < 0.01;
  return pal_rate ? Standard::Pal : Standard::Ntsc;
}

const DiscFormat& disc_format(Standard standard) {
  return standard == Standard::Pal ? kPal : kNtsc;
}

}  // namespace hollin
