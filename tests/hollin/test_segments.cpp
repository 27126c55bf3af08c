// One video in segments: where it is cut, and the measures of the join:
// the sizes of the pictures (checked against ffprobe's own parser) and the
// video buffer over them (checked against figures worked out by hand).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/segments.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"

namespace hollin {
namespace {

std::vector<int64_t> starts(const std::vector<Segment>& segments) {
  std::vector<int64_t> out;
  for (const Segment& s : segments) out.push_back(s.first_picture);
  return out;
}

TEST(VideoSegments, CutAtGopsChaptersAndTheDiscSetsCuts) {
  const struct {
    const char* what;
    int64_t pictures;
    int encoders;
    std::vector<int64_t> cuts;
    std::vector<int64_t> chapters;
    std::vector<int64_t> starts;
  } cases[] = {
      {"3 minutes on 4 encoders: whole GOPs of 15", 4500, 4, {}, {}, {0, 1125, 2250, 3375}},
      {"20 s on 12 encoders: none shorter than 6 s", 500, 12, {}, {}, {0, 165, 330}},
      {"8 s: one segment", 200, 12, {}, {}, {0}},
      {"a chapter near a boundary takes its place", 4500, 3, {}, {1530, 2000}, {0, 1530, 3000}},
      {"a chapter far from every boundary does not", 4500, 3, {}, {2250}, {0, 1500, 3000}},
      {"every cut begins a segment, the spans shared by length",
       4500,
       3,
       {1000, 2500},
       {},
       {0, 1000, 2500}},
      {"a cut near the start still begins one", 4500, 2, {100}, {}, {0, 100, 2295}},
      {"16 s on 4 encoders: two, on the GOP grid", 400, 4, {}, {}, {0, 195}},
      {"no chapter that leaves less than 6 s behind it", 330, 2, {}, {200}, {0, 165}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Segment> segments =
        plan_segments(c.pictures, c.encoders, c.cuts, c.chapters, kPal);
    EXPECT_EQ(starts(segments), c.starts);
    // Each picture in one segment: each ends where the next begins, the
    // last runs to the end.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
      EXPECT_EQ(segments[i].first_picture + segments[i].pictures, segments[i + 1].first_picture);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().pictures, -1);
  }
}

TEST(VideoSegments, VideoBufferFillsAtTheRateAndEmptiesByPictures) {
  // One PAL picture period brings 1152000 / 25 = 46080 bits, 5760 bytes;
  // an NTSC one 1152000 x 1001 / 30000 = 38438.4 bits.
  const struct {
    const char* what;
    const DiscFormat* format;
    int64_t start;
    std::vector<int32_t> sizes;
    int64_t end_level;
    int64_t lowest;
    int64_t first_missing;
  } cases[] = {
      {"pictures of one period each: the level stays",
       &kPal,
       245760,
       {5760, 5760, 5760},
       245760,
       199680,
       -1},
      {"a picture larger than the buffer holds is missing",
       &kPal,
       100000,
       {5760, 20000, 100},
       0 + 46080 + 46080 - 800,
       0,
       1},
      {"small pictures: the buffer is full at its size",
       &kPal,
       300000,
       {100, 100, 100},
       327680,
       299200,
       -1},
      {"NTSC periods add up exactly: five of them", &kNtsc, 0, {0, 0, 0, 0, 0}, 192192, 0, -1},
      // A Super Video CD's buffer of 1835008 bits fills at the peak rate,
      // 2500000 / 25 = 100000 bits a PAL period, 83416 2/3 an NTSC one.
      {"Super Video CD: filled at the peak rate, full at its size",
       &kSvcdPal,
       1800000,
       {0, 5000},
       1835008,
       1795008,
       -1},
      {"Super Video CD: a picture more than the buffer holds is missing",
       &kSvcdPal,
       1376256,
       {250000, 1000},
       100000 - 8000 + 100000,
       0,
       0},
      {"Super Video CD, NTSC periods add up exactly", &kSvcdNtsc, 0, {0, 0, 0}, 250250, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VbvRun run = run_vbv(c.start, c.sizes, *c.format);
    EXPECT_EQ(run.end_level, c.end_level);
    EXPECT_EQ(run.lowest, c.lowest);
    EXPECT_EQ(run.first_missing, c.first_missing);
  }
}

TEST(VideoSegments, PictureSizesAreThoseFfprobesParserFinds) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ScratchDir dir;
  const std::string m1v = (dir / "clip.m1v").string();
  // B-pictures, GOPs with sequence headers, and a sequence end code.
  const auto made = test_support::run_program(
      test_support::find_program("ffmpeg"),
      {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=3", "-c:v",
       "mpeg1video", "-bf", "2", "-g", "15", "-f", "mpeg1video", "file:" + m1v});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto probed = test_support::run_program(
      test_support::find_program("ffprobe"),
      {"-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", "file:" + m1v});
  ASSERT_EQ(probed.status, 0) << probed.err;
  std::vector<int32_t> expected;
  std::istringstream lines(probed.out);
  for (int32_t size; lines >> size;) expected.push_back(size);
  ASSERT_EQ(expected.size(), 75u);
  EXPECT_EQ(picture_sizes(m1v), expected);
}

// A video stream of pictures of `sizes` bytes as the join measures them:
// a sequence header in front of the first, each picture's start code, and
// filler that holds no start code.
std::string stream_of(const std::vector<int32_t>& sizes) {
  std::string bytes;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string unit = i == 0 ? std::string("\0\0\1\xB3", 4) + std::string(8, '\x22') : "";
    unit += std::string("\0\0\1\0", 4);
    unit.resize(static_cast<std::size_t>(sizes[i]), '\x55');
    bytes += unit;
  }
  return bytes;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(VideoSegments, JoinReencodesOnlyTheSegmentThatWouldRunTheBufferDry) {
  // PAL: 46080 bits a picture period.  From 245760 bits, eight pictures of
  // 69120 bits (8640 bytes) leave 245760 - 8 x 23040 = 61440; the next
  // segment's encoder assumed 245760 and its first picture of 160000 bits
  // is not there at its time: encoded again from 61440, with pictures of
  // one period each.  The third, whose encoder assumed less than it gets,
  // is kept as it is, short of its plan (the source's end) and with its
  // first picture of 64000 bits late: encoding it again would not help.
  test_support::ScratchDir dir;
  const std::vector<int32_t> first(8, 8640);
  const std::vector<int32_t> dry{20000, 5760, 5760};
  const std::vector<int32_t> again{5760, 5760, 5760};
  const std::vector<int32_t> last{8000, 2000};
  std::vector<JoinPart> parts{{(dir / "1.m1v").string(), 8, segment_start_bits(kPal)},
                              {(dir / "2.m1v").string(), 3, segment_start_bits(kPal)},
                              {(dir / "3.m1v").string(), 4, 40000}};
  write(parts[0].path, stream_of(first));
  write(parts[1].path, stream_of(dry));
  write(parts[2].path, stream_of(last));
  const std::string joined = (dir / "joined.m1v").string();
  std::vector<std::pair<std::size_t, int64_t>> calls;
  const VbvRun run =
      join_segments(parts, joined, kPal, "clip.mkv", [&](std::size_t s, int64_t level) {
        calls.emplace_back(s, level);
        write(parts[s].path, stream_of(again));
      });
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, int64_t>>{{1, 61440}}));
  EXPECT_EQ(test_support::read_file(joined), stream_of(first) + stream_of(again) + stream_of(last));
  EXPECT_EQ(run.first_missing, 8 + 3);
  EXPECT_EQ(run.lowest, 0);
  EXPECT_EQ(run.end_level, 0 + 46080 - 16000 + 46080);
  for (const JoinPart& part : parts) EXPECT_FALSE(std::filesystem::exists(part.path));
}

TEST(VideoSegments, SuperVideoCdJoinFollowsItsOwnBuffer) {
  // 1835008 bits filled at 100000 a PAL period, segments starting from
  // three quarters, 1376256 bits: three pictures of 200000 bits leave
  // 1076256, less than the second segment's 1200000-bit first picture
  // needs, so it is encoded again from there.  (At a Video CD's rate and
  // buffer the first segment alone would run dry.)
  test_support::ScratchDir dir;
  const int64_t start = segment_start_bits(kSvcdPal);
  EXPECT_EQ(start, 1376256);
  std::vector<JoinPart> parts{{(dir / "1.m2v").string(), 3, start},
                              {(dir / "2.m2v").string(), -1, start}};
  write(parts[0].path, stream_of({25000, 25000, 25000}));
  write(parts[1].path, stream_of({150000, 1000}));
  std::vector<std::pair<std::size_t, int64_t>> calls;
  const VbvRun run = join_segments(parts, (dir / "joined.m2v").string(), kSvcdPal, "clip.mkv",
                                   [&](std::size_t s, int64_t level) {
                                     calls.emplace_back(s, level);
                                     write(parts[s].path, stream_of({100000, 1000}));
                                   });
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, int64_t>>{{1, 1076256}}));
  EXPECT_EQ(run.first_missing, -1);
  EXPECT_EQ(run.lowest, 1076256 - 800000);
  EXPECT_EQ(run.end_level, 1076256 - 800000 + 100000 - 8000 + 100000);
}

TEST(VideoSegments, JoinRefusesPicturesAfterASegmentThatCameShort) {
  test_support::ScratchDir dir;
  std::vector<JoinPart> parts{{(dir / "1.m1v").string(), 5, segment_start_bits(kPal)},
                              {(dir / "2.m1v").string(), -1, segment_start_bits(kPal)}};
  write(parts[0].path, stream_of({5760, 5760, 5760}));
  write(parts[1].path, stream_of({5760}));
  try {
    join_segments(parts, (dir / "joined.m1v").string(), kPal, "clip.mkv",
                  [](std::size_t, int64_t) { ADD_FAILURE() << "nothing to encode again"; });
    ADD_FAILURE() << "joined";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(),
                 "hollin: clip.mkv: the encoders' segments do not join: pictures after the end of "
                 "segment 1\n");
  }
}

}  // namespace
}  // namespace hollin
