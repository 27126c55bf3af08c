// hollin's own model of the player's buffers against the test support's:
// the same figures on one stream, and hollin's refusal of a track with late
// pictures in the words and figures of the test support's model.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hollin/failure.h"
#include "hollin/mux.h"
#include "mux/track_buffers.h"
#include "tests/support/buffer_check.h"

namespace hollin_test {

inline void expect_same_figures(const mux::TrackBuffers& own,
                                const test_support::StreamBuffers& b) {
  EXPECT_EQ(own.video.units, b.video.units);
  EXPECT_EQ(own.video.late_units, b.video.late_units);
  EXPECT_EQ(own.video.worst_late, b.video.worst_late);
  EXPECT_EQ(own.video.peak_bytes, b.video.max_bytes);
  EXPECT_EQ(own.audio.units, b.audio.units);
  EXPECT_EQ(own.audio.late_units, b.audio.late_units);
  EXPECT_EQ(own.audio.peak_bytes, b.audio.max_bytes);
}

// `late` holds a stream with late pictures (as `b` measured them) and
// hollin's figures of it; `name` is the track's name in the message.
inline void expect_refused_as_late(const hollin::TrackStreams& late,
                                   const test_support::StreamBuffers& b, const std::string& name) {
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "hollin: %s: %d of %d pictures reach the player's buffer after their decoding "
                "time, by up to %.2f s\n",
                name.c_str(), b.video.late_units, b.video.units,
                static_cast<double>(b.video.worst_late) / 90000.0);
  try {
    hollin::check_buffers(late, name);
    ADD_FAILURE() << "a track with late pictures passes";
  } catch (const hollin::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), expected);
  }
}

}  // namespace hollin_test
