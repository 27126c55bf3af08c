// Whether a decoded menu still shows anything on its plain background: the
// text is far brighter than the dark blue behind it.
#pragma once

#include "tests/support/vcd_checks.h"

namespace hollin_test {

inline int bright_pixels(const test_support::GrayFrame& frame, int above = 128) {
  int bright = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) bright += frame.at(x, y) > above;
  }
  return bright;
}

}  // namespace hollin_test
