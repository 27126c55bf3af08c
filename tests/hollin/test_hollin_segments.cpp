// One video encoded in segments by several encoders at once, against the
// same video encoded whole by one: on a clip whose pictures show their
// numbers, the disc's track holds the same pictures in the same order (none
// lost or doubled at a join), the sound is the same bytes (encoded once for
// the whole video), the chapters give the same entry points, and the
// joined stream meets the player's buffers in the standard's model.
#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/hollin/numbered_clips.h"
#include "tests/support/buffer_check.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

// 30 s: on two cores or more, at least two segments of at least 6 s.
constexpr double kClipSeconds = 30;

struct Encoded {
  test_support::RunResult result;
  std::unique_ptr<test_support::DiscFolder> disc;
  fs::path track;     // the disc's track, read back out of the image
  std::string sound;  // the kept Layer II stream
};

// hollin with the CPUs of `cpus`, which its encoders count.
Encoded run_on(const test_support::HollinSandbox& box, const fs::path& clip, const cpu_set_t& cpus,
               const std::string& name) {
  cpu_set_t mine;
  EXPECT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
  Encoded run;
  const fs::path out = box.dir() / name;
  const fs::path kept = box.dir() / (name + "-kept");
  run.result = box.run({"-q", "--keep", kept.string(), "-o", out.string(), clip.string()});
  EXPECT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  if (run.result.status != 0) return run;
  run.disc = std::make_unique<test_support::DiscFolder>(out);
  run.track = run.disc->write_track_stream(1, box.dir() / (name + ".mpg"));
  run.sound = test_support::read_file(kept / "avseq01.mp2");
  return run;
}

TEST(HollinSegments, JoinedSegmentsAreTheWholeEncodesPicturesAndSound) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: one encoder, nothing to join";
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }

  test_support::HollinSandbox box;
  const fs::path clip = numbered::make_clip(box.dir(), "clip", kClipSeconds, {0, 10, 20});
  const Encoded whole = run_on(box, clip, one, "whole");
  const Encoded joined = run_on(box, clip, all, "segments");
  ASSERT_TRUE(whole.disc && joined.disc);

  const std::vector<int> expected = numbered::picture_numbers(whole.track);
  const std::vector<int> numbers = numbered::picture_numbers(joined.track);
  EXPECT_EQ(numbers, expected);
  // And those are the clip's: each the one after the picture before, but
  // the first, shown twice (the clip's pictures begin 21 ms after its
  // sound, Matroska's AAC priming).
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_NEAR(static_cast<double>(numbers.size()), kClipSeconds * 25, 1);
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) {
      ADD_FAILURE() << "picture " << numbers[i] << " after " << numbers[i - 1];
      break;
    }
  }

  EXPECT_EQ(joined.sound, whole.sound) << "the sound is encoded once, as for the whole";
  const auto entries = joined.disc->entries().entries;
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.size(), whole.disc->entries().entries.size());

  const test_support::StreamBuffers buffers = test_support::check_buffers(joined.track);
  EXPECT_EQ(buffers.video.late_units, 0);
  EXPECT_EQ(buffers.audio.late_units, 0);
  EXPECT_LE(buffers.video.max_bytes, buffers.video.declared);
  EXPECT_LE(buffers.audio.max_bytes, buffers.audio.declared);
  EXPECT_EQ(test_support::decode_messages(joined.track), "");
}

}  // namespace
