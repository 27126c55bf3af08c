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
               const std::string& name, const std::vector<std::string>& options = {}) {
  cpu_set_t mine;
  EXPECT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
  Encoded run;
  const fs::path out = box.dir() / name;
  const fs::path kept = box.dir() / (name + "-kept");
  std::vector<std::string> args = options;
  for (const std::string& arg : {std::string("-q"), std::string("--keep"), kept.string(),
                                 std::string("-o"), out.string(), clip.string()})
    args.push_back(arg);
  run.result = box.run(args);
  EXPECT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  if (run.result.status != 0) return run;
  run.disc = std::make_unique<test_support::DiscFolder>(out);
  run.track = run.disc->write_track_stream(1, box.dir() / (name + ".mpg"));
  run.sound = test_support::read_file(kept / "avseq01.mp2");
  return run;
}

// The CPUs this process may use, and the first of them alone.
struct Cpus {
  cpu_set_t all;
  cpu_set_t one;
};

Cpus cpus() {
  Cpus c;
  EXPECT_EQ(sched_getaffinity(0, sizeof c.all, &c.all), 0);
  CPU_ZERO(&c.one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &c.all)) {
      CPU_SET(cpu, &c.one);
      break;
    }
  }
  return c;
}

// Each picture the one after the picture before, but the first, shown
// twice (the clip's pictures begin 21 ms after its sound, Matroska's AAC
// priming).
void expect_consecutive(const std::vector<int>& numbers) {
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) {
      ADD_FAILURE() << "picture " << numbers[i] << " after " << numbers[i - 1];
      break;
    }
  }
}

TEST(HollinSegments, JoinedSegmentsAreTheWholeEncodesPicturesAndSound) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto [all, one] = cpus();
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: one encoder, nothing to join";

  test_support::HollinSandbox box;
  const fs::path clip = numbered::make_clip(box.dir(), "clip", kClipSeconds, {0, 10, 20});
  const Encoded whole = run_on(box, clip, one, "whole");
  const Encoded joined = run_on(box, clip, all, "segments");
  ASSERT_TRUE(whole.disc && joined.disc);

  const std::vector<int> expected = numbered::picture_numbers(whole.track);
  const std::vector<int> numbers = numbered::picture_numbers(joined.track);
  EXPECT_EQ(numbers, expected);
  // And those are the clip's.
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_NEAR(static_cast<double>(numbers.size()), kClipSeconds * 25, 1);
  expect_consecutive(numbers);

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

// 20 s: on two cores or more, at least two segments of at least 6 s; the
// cheapest encoder settings, whose joins are the same.
constexpr double kSvcdClipSeconds = 20;

TEST(HollinSegments, SuperVideoCdSegmentsJoinIntoTheWholeEncodesPicturesAndSound) {
  if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info"))
    GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  const auto [all, one] = cpus();
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: one encoder, nothing to join";

  test_support::HollinSandbox box;
  const fs::path clip = numbered::make_clip(box.dir(), "clip", kSvcdClipSeconds, {0, 13});
  const std::vector<std::string> svcd{"--svcd", "--quality", "fast"};
  const Encoded whole = run_on(box, clip, one, "whole", svcd);
  const Encoded joined = run_on(box, clip, all, "segments", svcd);
  ASSERT_TRUE(whole.disc && joined.disc);

  const std::vector<int> numbers = numbered::picture_numbers(joined.track);
  EXPECT_EQ(numbers, numbered::picture_numbers(whole.track));
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_NEAR(static_cast<double>(numbers.size()), kSvcdClipSeconds * 25, 1);
  expect_consecutive(numbers);
  EXPECT_EQ(joined.sound, whole.sound) << "the sound is encoded once, as for the whole";

  const test_support::StreamBuffers buffers = test_support::check_buffers(joined.track);
  EXPECT_TRUE(buffers.mpeg2);
  EXPECT_EQ(buffers.video.late_units, 0) << "up to " << buffers.video.worst_late << " ticks late";
  EXPECT_EQ(buffers.audio.late_units, 0);
  EXPECT_LE(buffers.video.max_bytes, buffers.video.declared);
  EXPECT_LE(buffers.audio.max_bytes, buffers.audio.declared);
  EXPECT_EQ(test_support::decode_messages(joined.track), "");

  // The disc as a player's software reads it, chapters and scan points
  // included.
  const auto report = test_support::run_program(
      test_support::find_program("vcd-info"),
      {"--no-banner", "-c", "vcd_image.cue", "--show-format", "--show-info-all",
       "--show-entries-all", "--show-tracks", "--show-search", "--show-scandata"},
      {joined.disc->dir()});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("SVCD detected"), std::string::npos) << report.out;
  EXPECT_EQ(test_support::vcd_info_complaints(report), std::vector<std::string>{})
      << report.out << report.err;
}
