#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/pack.h"
#include "mux/schedule.h"
#include "mux/sysout.h"
#include "streams/m1v.h"
#include "streams/mp2.h"
#include "tests/mux/mux_run.h"
#include "tests/mux/synthetic_streams.h"

namespace {

using mux_test::Bytes;
using mux_test::count_of;
using mux_test::make_audio;
using mux_test::make_video;
using mux_test::parse_stream;
using mux_test::Picture;
using mux_test::plain_pictures;
using mux_test::slice;
using mux_test::stream_data;

class FennlodeSchedule : public mux_test::MuxFixture {};

Bytes with_end_code(Bytes b) {
  b.insert(b.end(), {0x00, 0x00, 0x01, 0xB7});
  return b;
}

TEST_F(FennlodeSchedule, VideoCdStreamFromItsFirstPacks) {
  const auto pictures = plain_pictures(30, 6000);
  const auto video = make_video({}, pictures);
  const Bytes audio = make_audio(2279 * 40);  // longer than the 1.2 s of video
  const auto r = mux(video.bytes, audio);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto s = parse_stream(r.output);
  mux_test::check_stream(s, r.output, {}, pictures, video);

  // Pack 3 begins the first picture: PTS and DTS 72000, then 2294 bytes.
  const Bytes pack3 = slice(r.output, 2 * 2324, 2324);
  const Bytes head3{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x03, 0x2C, 0x01, 0x80,
                    0x1B, 0x91, 0x00, 0x00, 0x01, 0xE0, 0x09, 0x02, 0x60, 0x2E,
                    0x31, 0x00, 0x05, 0x32, 0x81, 0x11, 0x00, 0x05, 0x32, 0x81};
  EXPECT_EQ(slice(pack3, 0, 30), head3);
  EXPECT_EQ(slice(pack3, 30, 2294), slice(video.bytes, 0, 2294));

  // Pack 6 is the first audio pack: the first 2279 bytes of the file.
  Bytes pack6{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x03, 0x48, 0x21, 0x80, 0x1B, 0x91, 0x00,
              0x00, 0x01, 0xC0, 0x08, 0xEE, 0x40, 0x20, 0x21, 0x00, 0x05, 0x32, 0x81};
  const Bytes first_audio = slice(audio, 0, 2279);
  pack6.insert(pack6.end(), first_audio.begin(), first_audio.end());
  pack6.resize(2324, 0);
  EXPECT_EQ(slice(r.output, 5 * 2324, 2324), pack6);

  // The second audio packet waits until the audio buffer has room: pack 33.
  for (size_t n = 7; n < 33; ++n) EXPECT_NE(s.packs[n - 1].stream_id, 0xC0) << n;
  EXPECT_EQ(s.packs[32].stream_id, 0xC0);
  EXPECT_EQ(s.packs[32].scr, 74400u);
  EXPECT_EQ(s.packs[32].pts, 79290u);

  // All pictures, then the sequence end code; the audio up to where the
  // video ended, and no end of audio reached.
  EXPECT_EQ(stream_data(s, 0xE0), video.bytes);
  const Bytes carried = stream_data(s, 0xC0);
  ASSERT_LT(carried.size(), audio.size());
  EXPECT_EQ(carried, slice(audio, 0, carried.size()));
  EXPECT_EQ(count_of(r.out, "Audio EOF"), 0u);
  EXPECT_NE(r.out.find("Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"
                       "Muxrate = 1411200 Bit/s\n"),
            std::string::npos);
  const std::string last_line = "Max buffer required: ";
  ASSERT_GE(r.out.size(), last_line.size());
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1, last_line.size()), last_line);
}

// Audio that ends before the video: the last audio packet holds the rest
// (nothing when the file is a whole number of packets), the end is
// reported once and no audio packet follows.
TEST_F(FennlodeSchedule, AudioEndingBeforeTheVideo) {
  struct Case {
    size_t audio_size;
    size_t last_packet_length;
    const char* line;
  } cases[] = {
      {2279 * 20, 7, "------ Audio EOF at 1 secs 45580 bytes -------\n"},
      {2279 * 3 + 100, 107, "------ Audio EOF at 0 secs 6937 bytes -------\n"},
  };
  const auto pictures = plain_pictures(60, 6000);
  const auto video = make_video({}, pictures);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_size);
    const Bytes audio = make_audio(c.audio_size);
    const auto r = mux(video.bytes, audio);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = parse_stream(r.output);
    mux_test::check_stream(s, r.output, {}, pictures, video);
    EXPECT_EQ(count_of(r.out, "Audio EOF"), 1u);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    size_t last_audio = 0;
    for (size_t i = 0; i < s.packs.size(); ++i) {
      if (s.packs[i].stream_id == 0xC0) last_audio = i;
    }
    EXPECT_EQ(s.packs[last_audio].packet_length, c.last_packet_length);
    EXPECT_EQ(stream_data(s, 0xC0), audio);
    EXPECT_EQ(stream_data(s, 0xE0), video.bytes);
    EXPECT_GT(s.packs.size() - last_audio, 10u);  // video packs follow
  }
}

// What is left of a unit after two packs decides the third: more than 2290
// bytes are continued without their last byte (2300 leave 6 bytes of the
// pack empty), and that byte opens the next picture's packet right in front
// of its picture start code; 2290 bytes or fewer share the packet that
// begins the next picture.
TEST_F(FennlodeSchedule, RestOfAUnit) {
  for (const size_t left : {2300u, 2291u, 2290u}) {
    SCOPED_TRACE(left);
    auto pictures = plain_pictures(12, 6000);
    pictures[0].payload = static_cast<int>(2294 + 2305 + left - 28);  // 28 bytes of headers
    const auto video = make_video({}, pictures);
    ASSERT_EQ(video.unit_len[0], 2294u + 2305u + left);
    const auto r = mux(video.bytes, make_audio(50000));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = parse_stream(r.output);
    mux_test::check_stream(s, r.output, {}, pictures, video);
    EXPECT_EQ(s.packs[3].packet_length, 2306u);  // pack 4: full continuation
    const auto& p5 = s.packs[4];
    if (left > 2290) {
      EXPECT_EQ(p5.pts_prefix, 0);
      EXPECT_EQ(p5.packet_length, left);
      EXPECT_EQ(slice(r.output, 4 * 2324 + 18 + left, 2306 - left), Bytes(2306 - left, 0));
      EXPECT_EQ(s.packs[5].stream_id, 0xC0);  // pack 6
      const auto& p7 = s.packs[6];
      ASSERT_EQ(p7.pts_prefix, 3);
      EXPECT_EQ(p7.pts, 72000u + 3600u);
      EXPECT_EQ(slice(p7.data, 0, 5),
                (Bytes{video.bytes[video.unit_len[0] - 1], 0x00, 0x00, 0x01, 0x00}));
    } else {
      ASSERT_EQ(p5.pts_prefix, 3);
      EXPECT_EQ(p5.pts, 72000u + 3600u);
      EXPECT_EQ(p5.packet_length, 2306u);
      EXPECT_EQ(slice(p5.data, 0, left), slice(video.bytes, 2294 + 2305, left));
      EXPECT_EQ(slice(p5.data, left, 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
    }
  }
}

// Groups coded I P B B: the B pictures begin in packets whose only header
// field is a 5-byte PTS with prefix 0010.
TEST_F(FennlodeSchedule, BPicturesCarryOnlyAPts) {
  std::vector<Picture> pictures;
  for (int g = 0; g < 4; ++g) {
    const int refs[] = {0, 3, 1, 2, 6, 4, 5};
    const int types[] = {1, 2, 3, 3, 2, 3, 3};
    for (int i = 0; i < 7; ++i) pictures.push_back({refs[i], types[i], 3000 + 700 * i, i == 0});
  }
  const auto video = make_video({}, pictures);
  const auto r = mux(video.bytes, make_audio(100000));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = parse_stream(r.output);
  mux_test::check_stream(s, r.output, {}, pictures, video);
  size_t b_packets = 0;
  for (const auto& p : s.packs) {
    if (p.stream_id != 0xE0 || p.pts_prefix != 2) continue;
    ++b_packets;
    const size_t at = (p.number - 1) * 2324;
    uint8_t pts[5];
    mux::buffer_timecode(static_cast<uint32_t>(p.pts), 2, pts);
    EXPECT_EQ(slice(r.output, at + 18, 5), Bytes(pts, pts + 5));
  }
  EXPECT_EQ(b_packets, 16u);
  EXPECT_EQ(stream_data(s, 0xE0), video.bytes);
}

// Two fields per frame at 29.97 Hz: display times step by 1501 and 1502.
TEST_F(FennlodeSchedule, TwoFieldsPerFrame) {
  mux_test::VideoParams params;
  params.picture_rate = 4;
  params.height = 240;
  params.interlaced = true;
  const auto pictures = plain_pictures(8, 5000);
  const auto video = make_video(params, pictures);
  const auto r = mux(video.bytes, make_audio(60000));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("MPEG clock ticks/frame: 3003, fields/frame: 2\n"), std::string::npos);
  const auto s = parse_stream(r.output);
  mux_test::StreamExpectation e;
  e.frame_ticks = 3003;
  e.frame_fields = 2;
  mux_test::check_stream(s, r.output, e, pictures, video);
  std::vector<uint64_t> pts;
  for (const auto& p : s.packs) {
    if (p.stream_id == 0xE0 && p.pts_prefix != 0) pts.push_back(p.pts);
  }
  const std::vector<uint64_t> expected{72000, 73501, 75003, 76504, 78006, 79507, 81009, 82510};
  EXPECT_EQ(pts, expected);
}

// Small pictures run ahead of the clock.  With Video CD rates a padding pack
// follows every pack that begins a picture due more than 45000 ticks after
// its SCR; at other rates the clock skips one pack period instead.
TEST_F(FennlodeSchedule, EarlyVideoGetsPaddingOrAClockSkip) {
  const auto pictures = plain_pictures(300, 200);  // 12 s of pictures
  const auto video = make_video({}, pictures);
  for (const int bitrate_index : {11, 10}) {
    const bool vcd = bitrate_index == 11;
    SCOPED_TRACE(vcd ? "Video CD mode" : "without padding");
    const auto r = mux(video.bytes, make_audio(2279 * 200, bitrate_index));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = parse_stream(r.output);
    mux_test::StreamExpectation e;
    e.vcd_mode = vcd;
    e.audio_kbps = vcd ? 224 : 192;
    mux_test::check_stream(s, r.output, e, pictures, video);
    size_t early = 0;
    size_t padding = 0;
    for (size_t i = 2; i + 1 < s.packs.size(); ++i) {
      const auto& p = s.packs[i];
      const auto& next = s.packs[i + 1];
      if (next.stream_id < 0) {
        ++padding;
        EXPECT_NE(r.err.find("Inserted padding sector " + std::to_string(next.number) + "\n"),
                  std::string::npos);
      }
      const bool begins = p.stream_id == 0xE0 && p.pts_prefix != 0;
      const int64_t due = static_cast<int64_t>(p.dts_prefix != 0 ? p.dts : p.pts);
      const bool is_early = begins && due - static_cast<int64_t>(p.scr) > 45000;
      early += is_early;
      if (vcd) {
        EXPECT_EQ(next.stream_id < 0, is_early) << p.number;
      } else {
        EXPECT_EQ(next.scr - p.scr, is_early ? 2400u : 1200u) << p.number;
      }
    }
    EXPECT_GT(early, 100u);
    EXPECT_EQ(padding, vcd ? early : 0u);
    EXPECT_EQ(count_of(r.err, "Inserted padding sector"), padding);
    EXPECT_EQ(count_of(r.err, "BUFFER underrun"), 0u);
    // Display time reaches 11 s at picture 275: one progress line.
    EXPECT_EQ(count_of(r.out, "seconds done"), 1u);
    EXPECT_NE(r.out.find("  10 seconds done\n"), std::string::npos);
    EXPECT_NE(r.out.find(vcd ? "Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"
                             : "Creating 75 sectors/sec without padding\n"),
              std::string::npos);
    EXPECT_EQ(stream_data(s, 0xE0), video.bytes);
  }
}

// Pictures larger than the pack rate carries fall behind the clock: each
// one that begins after the previous picture was due draws the warning,
// and the stream goes on unchanged.
TEST_F(FennlodeSchedule, UnderrunIsAWarning) {
  const auto pictures = plain_pictures(24, 20000);
  const auto video = make_video({}, pictures);
  const auto r = mux(video.bytes, make_audio(200000));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = parse_stream(r.output);
  mux_test::check_stream(s, r.output, {}, pictures, video);
  size_t late = 0;
  uint64_t due = 72000;
  for (const auto& p : s.packs) {
    if (p.stream_id != 0xE0 || p.pts_prefix == 0) continue;
    late += p.scr >= due;
    due = p.dts_prefix != 0 ? p.dts : p.pts;
  }
  EXPECT_GT(late, 10u);
  EXPECT_EQ(count_of(r.err, "***** BUFFER underrun - output may not play correctly *****\n"), late);
  EXPECT_EQ(r.err.size(), late * 60);
  EXPECT_EQ(stream_data(s, 0xE0), video.bytes);
}

// Without a sequence end code the picture being read when the file ends is
// lost; the last video pack still closes the sequence.
TEST_F(FennlodeSchedule, VideoWithoutEndCode) {
  mux_test::VideoParams params;
  params.end_code = false;
  const auto pictures = plain_pictures(20, 6000);
  const auto video = make_video(params, pictures);
  const auto r = mux(video.bytes, make_audio(100000));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Unexpected EOF in MPEG video stream\n");
  const auto s = parse_stream(r.output);
  const std::vector<Picture> delivered(pictures.begin(), pictures.end() - 1);
  mux_test::check_stream(s, r.output, {}, delivered, video);
  EXPECT_EQ(stream_data(s, 0xE0), with_end_code(slice(video.bytes, 0, video.unit_start.back())));
  const auto& last = s.packs.back();
  ASSERT_EQ(last.stream_id, 0xE0);
  EXPECT_EQ(slice(last.data, last.data.size() - 4, 4), (Bytes{0x00, 0x00, 0x01, 0xB7}));
}

// The schedule object on its own, over a short stream, with some of its
// state set by hand.
class ScheduleObject : public ::testing::Test {
 protected:
  struct Setup {
    int64_t system_clock = -1;  // after the two system header packs; -1: as set up
    int32_t frame_ticks = 3600;
    int32_t max_lead = 0;
    std::vector<Picture> pictures = plain_pictures(1, 3000);
  };
  struct Outcome {
    std::string failure;
    std::string report;
    size_t packs_written = 0;
  };

  Outcome run(const Setup& setup) {
    test_support::write_file(dir / "in.m1v", make_video({}, setup.pictures).bytes);
    test_support::write_file(dir / "in.mp2", make_audio(20000));
    std::FILE* headers = std::tmpfile();
    std::FILE* report = std::tmpfile();
    std::FILE* output = std::tmpfile();
    Outcome o;
    {
      mux::Sysout sysout(dup(fileno(output)));
      mux::Packs packs(sysout);
      packs.MuxRate = 3528;
      streams::VideoReader video;
      streams::AudioReader audio;
      video.open_m1v((dir / "in.m1v").c_str(), headers);
      audio.open_mp2((dir / "in.mp2").c_str(), headers, headers);
      mux::ScheduleParams params;
      params.sector_ticks = 1200;
      params.vcd_mode = true;
      params.frame_ticks = setup.frame_ticks;
      params.AudioBitRate = 224;
      mux::write_system_header_packs(packs, params.sector_ticks);
      if (setup.system_clock >= 0) packs.system_clock = setup.system_clock;
      mux::Schedule schedule(packs, video, audio, params, report, report);
      schedule.max_lead = setup.max_lead;
      try {
        schedule.run();
      } catch (const std::runtime_error& e) {
        o.failure = e.what();
      }
    }
    o.report = mux_test::slurp(report);
    std::fseek(output, 0, SEEK_END);
    o.packs_written = static_cast<size_t>(std::ftell(output)) / 2324;
    std::fclose(output);
    std::fclose(report);
    std::fclose(headers);
    return o;
  }
  test_support::ScratchDir dir;
};

TEST_F(ScheduleObject, BufferReport) {
  // One picture: its lead is 72000 - 38400 = 33600 ticks, 63 KB.
  const struct {
    int32_t max_lead;
    const char* line;
  } cases[] = {
      {0, "Max buffer required: 63 KB\n"},         {45000, "Max buffer required: 83 KB\n"},
      {45599, "Max buffer required: 83 KB\n"},     {45600, "Max buffer required: 86 KB\n"},
      {1200000, "Max buffer required: 2269 KB\n"},
  };
  for (const auto& c : cases) {
    Setup setup;
    setup.max_lead = c.max_lead;
    const auto o = run(setup);
    EXPECT_EQ(o.failure, "");
    EXPECT_NE(o.report.find(c.line), std::string::npos) << o.report;
    EXPECT_EQ(o.packs_written, 5u);  // 2 system header packs, picture, last pack, end
  }
}

// Times that would leave the signed 32-bit range end the run before the
// pack that would carry them; the packs before it stay in the file.
TEST_F(ScheduleObject, TimesBeyondTheRangeStopTheRun) {
  const std::string too_long = "Input too long: time stamps would exceed the 32-bit range\n";
  // The SCR: after the 2 system header packs, packs 3 and 4 still fit.
  Setup late_clock;
  late_clock.system_clock = mux::kMaxTicks - 2 * 1200;
  auto o = run(late_clock);
  EXPECT_EQ(o.failure, too_long);
  EXPECT_EQ(o.packs_written, 4u);
  // A PTS: a B picture with temporal_reference 1023 at 4198405 ticks per
  // picture is due at 2^32 + 1019 + 72000; the product must not wrap.
  Setup long_pictures;
  long_pictures.frame_ticks = 4198405;
  long_pictures.pictures = {{0, 1, 3000, true}, {1023, 3, 100, false}};
  o = run(long_pictures);
  EXPECT_EQ(o.failure, too_long);
  EXPECT_EQ(o.packs_written, 3u);
  EXPECT_EQ(o.report.find("Max buffer"), std::string::npos);
}

}  // namespace
