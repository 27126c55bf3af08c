// The multiplexer as a library call: the marks of the sequence headers,
// checked against the output bytes.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/mux_job.h"
#include "tests/mux/client_tools.h"
#include "tests/mux/mux_run.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using mux_test::make_audio;
using mux_test::make_video;
using mux_test::parse_stream;
using mux_test::Picture;
using mux_test::to_bytes;

// The video bytes of a system stream, each with the pack (0-based) and the
// packet's PTS (-1: none) it came in.
struct VideoBytes {
  Bytes data;
  std::vector<size_t> pack;
  std::vector<int64_t> packet_pts;
  std::vector<size_t> packet_start;  // offset in `data` of the packet's first byte
};

VideoBytes video_bytes(const Bytes& stream) {
  VideoBytes v;
  const auto parsed = parse_stream(stream);
  for (const auto& p : parsed.packs) {
    if (p.stream_id != 0xE0) continue;
    const size_t start = v.data.size();
    for (const uint8_t b : p.data) {
      v.data.push_back(b);
      v.pack.push_back(p.number - 1);
      v.packet_pts.push_back(p.pts_prefix != 0 ? static_cast<int64_t>(p.pts) : -1);
      v.packet_start.push_back(start);
    }
  }
  return v;
}

bool start_code_at(const Bytes& b, size_t i, uint8_t name) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == name;
}

// What a mark must say, found in the output alone: every sequence header
// start code with the packs of its first and last byte, and the first
// picture behind it: the PTS of the packet in which it begins (that packet
// begins no other picture) and its coding type.
struct ExpectedMark {
  mux::SequenceHeaderMark mark;
  int coding_type;
};

std::vector<ExpectedMark> marks_in(const Bytes& stream) {
  const VideoBytes v = video_bytes(stream);
  std::vector<ExpectedMark> found;
  for (size_t i = 0; i + 3 < v.data.size(); ++i) {
    if (!start_code_at(v.data, i, 0xB3)) continue;
    size_t picture = i;
    while (picture + 5 < v.data.size() && !start_code_at(v.data, picture, 0x00)) ++picture;
    if (picture + 5 >= v.data.size()) continue;  // no picture follows
    for (size_t j = v.packet_start[picture]; j < picture; ++j) {
      EXPECT_FALSE(start_code_at(v.data, j, 0x00)) << "two pictures begin in one packet";
    }
    ExpectedMark e;
    e.mark.pack = static_cast<int32_t>(v.pack[i + 3]);
    e.mark.first_pack = static_cast<int32_t>(v.pack[i]);
    e.mark.pts = v.packet_pts[picture];
    e.mark.picture = -1;  // from the stream's own list of pictures
    e.coding_type = (v.data[picture + 5] >> 3) & 7;
    found.push_back(e);
  }
  return found;
}

void expect_marks(const mux_test::JobResult& r, const std::vector<int32_t>& display_numbers) {
  ASSERT_EQ(r.failure, "");
  const auto expected = marks_in(r.output);
  ASSERT_EQ(r.marks.size(), expected.size());
  ASSERT_EQ(r.marks.size(), display_numbers.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("sequence header " + std::to_string(k));
    EXPECT_EQ(r.marks[k].pack, expected[k].mark.pack);
    EXPECT_EQ(r.marks[k].first_pack, expected[k].mark.first_pack);
    EXPECT_EQ(r.marks[k].pts, expected[k].mark.pts);
    EXPECT_EQ(expected[k].coding_type, 1);  // an I-picture
    EXPECT_EQ(r.marks[k].picture, display_numbers[k]);
  }
}

class MuxJobMarks : public mux_test::MuxFixture {};

// Two groups of one I-picture each: the second sequence header travels at
// the end of the first unit, which the first video pack (2294 bytes of it)
// cuts at different places.  Its offset in the unit is payload + 28.
TEST_F(MuxJobMarks, HeaderAtEveryPlaceOfAPackBoundary) {
  const struct {
    int payload;
    bool straddles;
  } cases[] = {
      {2262, false},  // bytes 2290..2293: the last four of the first pack
      {2263, true},   // one byte in the next pack
      {2265, true},   // three bytes in the next pack
      {2266, false},  // all four in the next pack
      {200, false},   // the whole unit in the first pack
      {9000, false},  // in the last of the continuation packs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payload));
    std::vector<Picture> pictures{{0, 1, c.payload, true}, {0, 1, 3000, true}, {1, 2, 3000, false}};
    const auto video = make_video({}, pictures);
    test_support::write_file(dir / "in.m1v", video.bytes);
    test_support::write_file(dir / "in.mp2", make_audio(2279 * 20));
    const auto r = mux_test::run_job(dir.path(), "marked.mpg", false);
    expect_marks(r, {0, 1});
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_EQ(r.marks[0].pack, 2);  // the first video pack, behind the two system header packs
    EXPECT_EQ(r.marks[1].first_pack != r.marks[1].pack, c.straddles);
    // Reporting the marks leaves the stream as fennlode writes it.
    EXPECT_EQ(r.output, mux(video.bytes, make_audio(2279 * 20)).output);
  }
}

// A group without a sequence header gets the stored one in front of it;
// that inserted header is marked too.
TEST_F(MuxJobMarks, InsertedHeaderIsMarked) {
  const std::vector<Picture> pictures{
      {0, 1, 4000, true}, {1, 2, 4000, false}, {0, 1, 4000, true}, {1, 2, 4000, false}};
  Bytes video = make_video({}, pictures).bytes;
  // Drop the second sequence header (12 bytes), keep its group header.
  size_t second = 1;
  while (!start_code_at(video, second, 0xB3)) ++second;
  video.erase(video.begin() + static_cast<long>(second),
              video.begin() + static_cast<long>(second) + 12);
  test_support::write_file(dir / "in.m1v", video);
  test_support::write_file(dir / "in.mp2", make_audio(2279 * 20));
  const auto r = mux_test::run_job(dir.path(), "marked.mpg", false);
  expect_marks(r, {0, 2});
}

// An encoder's stream with B-pictures: each group after the first opens
// with an I-picture shown after the two B-pictures coded behind it, so its
// display number is that of its place in the stream, not its coded one.
TEST(MuxJobEncoded, MarksOfAnEncodedClip) {
  if (!test_support::have_program("ffmpeg") || !test_support::have_program("ffprobe")) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed to encode and read the clip";
  }
  test_support::ScratchDir dir;
  ASSERT_EQ(mux_test::encode_clip(dir, {"pal", "352x288", "25", 1152, 224, true, 3.0}), "");
  // The display numbers of the I-pictures, as a decoder shows them.
  const auto types = mux_test::shell(
      dir, "ffprobe -v error -show_entries frame=pict_type -of default=nw=1:nk=1 in.m1v");
  ASSERT_EQ(types.status, 0) << types.err;
  std::vector<int32_t> intra;
  int32_t shown = 0;
  for (size_t at = 0; at < types.out.size(); at = types.out.find('\n', at) + 1, ++shown) {
    if (types.out.compare(at, 2, "I\n") == 0) intra.push_back(shown);
  }
  ASSERT_GT(intra.size(), 3u);
  // The schedule that keeps the video buffer moves the packs, and so does
  // the one that fills every video packet; the marks follow them.
  const struct {
    const char* name;
    bool bounded;
    bool full;
  } schedules[] = {{"unbounded", false, false}, {"bounded", true, false}, {"full", true, true}};
  for (const auto& s : schedules) {
    SCOPED_TRACE(s.name);
    const auto r = mux_test::run_job(dir.path(), "marked.mpg", s.bounded, false, s.full);
    expect_marks(r, intra);
    for (const auto& m : r.marks) EXPECT_EQ(m.pts, 72000 + 3600 * int64_t{m.picture});
  }
}

// With the rest of the audio sent after the video: every audio byte of the
// input is in the stream, in packets whose time stamps follow the audio's
// own timing, and the video packets are those of the stream that ends with
// the video.  Audio that ends before the video leaves nothing to send, and
// the stream is fennlode's.
class MuxJobAllAudio : public mux_test::MuxFixture {};

TEST_F(MuxJobAllAudio, EveryAudioByteIsSent) {
  const auto pictures = mux_test::plain_pictures(48, 3000);  // 1.9 s of video
  const auto video = make_video({}, pictures);
  const struct {
    const char* name;
    size_t audio_size;
    bool longer_than_video;
    size_t last_packet_bytes;
  } cases[] = {
      {"shorter", 2279 * 3 + 100, false, 100},
      {"longer", 2279 * 60 + 500, true, 500},
      {"longer by whole packets", 2279 * 60, true, 0},  // ends with an empty packet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes audio = make_audio(c.audio_size);
    const mux_test::MuxResult plain = mux(video.bytes, audio);
    const auto r = mux_test::run_job(dir.path(), "all_audio.mpg", false, true);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.err, plain.err);  // the tail's padding packs are not reported
    EXPECT_EQ(mux_test::count_of(r.out, "------ Audio EOF at"), 1u) << r.out;
    const auto s = parse_stream(r.output);
    mux_test::check_stream(s, r.output, {}, pictures, video);
    EXPECT_TRUE(mux_test::stream_data(s, 0xC0) == audio);
    const auto before = parse_stream(plain.output);
    EXPECT_TRUE(mux_test::stream_data(s, 0xE0) == mux_test::stream_data(before, 0xE0));
    if (!c.longer_than_video) {
      EXPECT_TRUE(r.output == plain.output);
      continue;
    }
    EXPECT_GT(r.output.size(), plain.output.size());
    const mux_test::ParsedPack* last_audio = nullptr;
    for (const auto& p : s.packs) {
      if (p.stream_id == 0xC0) last_audio = &p;
    }
    ASSERT_NE(last_audio, nullptr);
    EXPECT_EQ(last_audio->data.size(), c.last_packet_bytes);
    // Behind the audio's last packet only the end sector.
    EXPECT_EQ(last_audio->number, s.packs.size());
  }
}

}  // namespace
