// The schedule that keeps the declared video buffer, and the buffer model
// of the test support that checks it: on encoded clips, against the other
// multiplexers' streams of the same elementary streams, and on small
// synthetic streams.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/mux/client_tools.h"
#include "tests/mux/mux_run.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/buffer_check.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using mux_test::parse_stream;
using mux_test::ParsedPack;
using mux_test::to_bytes;
using test_support::BufferFigures;
using test_support::check_buffers;
using test_support::ScratchDir;
using test_support::StreamBuffers;

constexpr int64_t kVideoBuffer = 47104;
constexpr int64_t kAudioBuffer = 4096;

std::string figures_line(const std::string& name, const StreamBuffers& b) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%-22s video %6lld of %6lld bytes, %d late | audio %5lld of %5lld bytes, %d late",
                name.c_str(), static_cast<long long>(b.video.max_bytes),
                static_cast<long long>(b.video.declared), b.video.late_units,
                static_cast<long long>(b.audio.max_bytes), static_cast<long long>(b.audio.declared),
                b.audio.late_units);
  return line;
}

size_t padding_packs(const mux_test::ParsedStream& s) {
  size_t n = 0;
  for (const ParsedPack& p : s.packs) n += p.padding && !p.system_header ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------- clips

struct ClipStreams {
  const char* name;
  const char* size;
  const char* rate;
  const char* target;  // ffmpeg's Video CD target for the picture rate
  std::unique_ptr<ScratchDir> dir;
  std::string bounded_err;
};

// PAL and NTSC clips, each multiplexed four ways from the same elementary
// streams: the schedule without and with the bound, mplex for Video CD and
// ffmpeg's Video CD target.
class BufferBoundClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"ffmpeg", "ffprobe", "mplex"}) {
      if (!test_support::have_program(tool)) skip_ = std::string(tool) + " is not installed";
    }
    if (!skip_.empty()) return;
    for (ClipStreams& c : clips_) make_streams(c);
  }
  static void TearDownTestSuite() {
    for (ClipStreams& c : clips_) c.dir.reset();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(failure_, "");
  }

  static void make_streams(ClipStreams& c) {
    c.dir = std::make_unique<ScratchDir>();
    const std::string problem =
        mux_test::encode_clip(*c.dir, {c.name, c.size, c.rate, 1152, 224, true, 6.0});
    if (!problem.empty()) failure_ += problem;
    const mux_test::JobResult unbounded = mux_test::run_job(c.dir->path(), "unbounded.mpg", false);
    const mux_test::JobResult bounded = mux_test::run_job(c.dir->path(), "bounded.mpg", true);
    const mux_test::JobResult all_audio =
        mux_test::run_job(c.dir->path(), "all_audio.mpg", true, true);
    failure_ += unbounded.failure + bounded.failure + all_audio.failure;
    c.bounded_err = bounded.err;
    const auto mplex = mux_test::shell(*c.dir, "mplex -v 0 -f 1 -o mplex.mpg in.m1v in.mp2");
    if (mplex.status != 0) failure_ += "mplex: " + mplex.err;
    const auto ffmpeg =
        mux_test::shell(*c.dir, std::string("ffmpeg -v error -nostdin -y -i in.m1v -i in.mp2 "
                                            "-c copy -target ") +
                                    c.target + " ffmpeg.mpg");
    if (ffmpeg.status != 0) failure_ += "ffmpeg: " + ffmpeg.err;
  }

  static StreamBuffers figures(const ClipStreams& c, const std::string& stream) {
    return check_buffers(c.dir->path() / stream);
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline ClipStreams clips_[2] = {
      {"pal", "352x288", "25", "pal-vcd", nullptr, ""},
      {"ntsc", "352x240", "30000/1001", "ntsc-vcd", nullptr, ""}};
};

// The model sees what tells the streams apart: the other multiplexers keep
// the 46 KB video buffer that their packets declare, the schedule without
// the bound needs more.
TEST_F(BufferBoundClips, CheckerTellsThePeersFromTheUnboundedSchedule) {
  for (const ClipStreams& c : clips_) {
    for (const char* stream : {"mplex.mpg", "ffmpeg.mpg", "unbounded.mpg", "bounded.mpg"}) {
      const StreamBuffers b = figures(c, stream);
      std::printf("%s\n", figures_line(std::string(c.name) + " " + stream, b).c_str());
      SCOPED_TRACE(figures_line(std::string(c.name) + " " + stream, b));
      EXPECT_EQ(b.video.declared, kVideoBuffer);
      EXPECT_EQ(b.audio.declared, kAudioBuffer);
      EXPECT_EQ(b.video.late_units, 0);
      EXPECT_EQ(b.audio.late_units, 0);
      EXPECT_EQ(b.video.out_of_order + b.audio.out_of_order, 0);
      EXPECT_GT(b.video.units, 100);
      EXPECT_LE(b.audio.max_bytes, kAudioBuffer);
      if (std::string(stream) == "unbounded.mpg") {
        EXPECT_GT(b.video.max_bytes, kVideoBuffer);
      } else {
        EXPECT_LE(b.video.max_bytes, kVideoBuffer);
      }
    }
  }
}

TEST_F(BufferBoundClips, BoundedStreamNeedsNoWarning) {
  for (const ClipStreams& c : clips_) EXPECT_EQ(c.bounded_err, "") << c.name;
}

// A decoder shows the same pictures with the same times, and every video
// and audio packet is the one of the unbounded stream: only where packs of
// padding stand differs (and the audio runs on for as many packs as the
// stream grew).
TEST_F(BufferBoundClips, BoundedStreamCarriesTheSamePackets) {
  for (const ClipStreams& c : clips_) {
    SCOPED_TRACE(c.name);
    const std::string framemd5 = "ffmpeg -v error -nostdin -i %s.mpg -map 0:v -f framemd5 -";
    char command[128];
    std::snprintf(command, sizeof command, framemd5.c_str(), "unbounded");
    const auto unbounded_frames = mux_test::shell(*c.dir, command);
    std::snprintf(command, sizeof command, framemd5.c_str(), "bounded");
    const auto bounded_frames = mux_test::shell(*c.dir, command);
    ASSERT_EQ(bounded_frames.status, 0) << bounded_frames.err;
    EXPECT_GT(mux_test::count_of(bounded_frames.out, "\n0,"), 100u);
    EXPECT_EQ(bounded_frames.out, unbounded_frames.out);

    const auto unbounded =
        parse_stream(to_bytes(test_support::read_file(*c.dir / "unbounded.mpg")));
    const auto bounded = parse_stream(to_bytes(test_support::read_file(*c.dir / "bounded.mpg")));
    auto packets = [](const mux_test::ParsedStream& s, int id) {
      std::vector<const ParsedPack*> list;
      for (const ParsedPack& p : s.packs) {
        if (p.stream_id == id) list.push_back(&p);
      }
      return list;
    };
    auto same = [](const ParsedPack* a, const ParsedPack* b) {
      return a->pts_prefix == b->pts_prefix && a->pts == b->pts && a->dts_prefix == b->dts_prefix &&
             a->dts == b->dts && a->has_std == b->has_std && a->data == b->data;
    };
    const auto video_u = packets(unbounded, 0xE0);
    const auto video_b = packets(bounded, 0xE0);
    ASSERT_EQ(video_u.size(), video_b.size());
    for (size_t i = 0; i < video_u.size(); ++i) ASSERT_TRUE(same(video_u[i], video_b[i])) << i;
    const auto audio_u = packets(unbounded, 0xC0);
    const auto audio_b = packets(bounded, 0xC0);
    ASSERT_GE(audio_b.size(), audio_u.size());
    for (size_t i = 0; i < audio_u.size(); ++i) ASSERT_TRUE(same(audio_u[i], audio_b[i])) << i;
    EXPECT_TRUE(bounded.end_sector);

    const size_t padding_u = padding_packs(unbounded);
    const size_t padding_b = padding_packs(bounded);
    std::printf("%s: %zu packs without the bound, %zu with it; padding packs %zu and %zu\n", c.name,
                unbounded.packs.size(), bounded.packs.size(), padding_u, padding_b);
    EXPECT_GE(padding_b, padding_u);
  }
}

// The audio of these clips runs a second longer than the video.  Sent to
// its end, every byte of the audio file is in the stream, within the audio
// buffer, and the decoder plays all of it; the video packets are those of
// the stream that ends with the video.
TEST_F(BufferBoundClips, AllAudioSentAfterTheVideo) {
  for (const ClipStreams& c : clips_) {
    SCOPED_TRACE(c.name);
    const Bytes mp2 = to_bytes(test_support::read_file(*c.dir / "in.mp2"));
    const auto all = parse_stream(to_bytes(test_support::read_file(*c.dir / "all_audio.mpg")));
    const auto bounded = parse_stream(to_bytes(test_support::read_file(*c.dir / "bounded.mpg")));
    EXPECT_TRUE(mux_test::stream_data(all, 0xC0) == mp2);
    EXPECT_LT(mux_test::stream_data(bounded, 0xC0).size(), mp2.size());
    EXPECT_TRUE(mux_test::stream_data(all, 0xE0) == mux_test::stream_data(bounded, 0xE0));
    EXPECT_TRUE(all.end_sector);

    const StreamBuffers b = figures(c, "all_audio.mpg");
    EXPECT_LE(b.audio.max_bytes, kAudioBuffer);
    EXPECT_EQ(b.audio.late_units, 0);
    EXPECT_LE(b.video.max_bytes, kVideoBuffer);

    const auto decoded =
        mux_test::shell(*c.dir, "ffmpeg -v error -nostdin -i all_audio.mpg -f null -");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");

    // Decoded sound, in samples per channel: 4 bytes each as 16-bit stereo.
    auto samples = [&c](const std::string& input, const std::string& map) {
      const auto r = mux_test::shell(
          *c.dir, "ffmpeg -v error -nostdin -i " + input + map + " -f s16le -ac 2 - | wc -c");
      EXPECT_EQ(r.err, "") << input;
      return std::stoll(r.out) / 4;
    };
    const long long from_mp2 = samples("in.mp2", "");
    const long long from_stream = samples("all_audio.mpg", " -map 0:a");
    const long long before = samples("bounded.mpg", " -map 0:a");
    std::printf("%s: sound of in.mp2 %.3f s, of the stream %.3f s (%.3f s ending with the video)\n",
                c.name, static_cast<double>(from_mp2) / 44100.0,
                static_cast<double>(from_stream) / 44100.0, static_cast<double>(before) / 44100.0);
    EXPECT_LE(std::llabs(from_stream - from_mp2), 1152);
  }
}

// ---------------------------------------------------------------- synthetic

class BufferBoundSynthetic : public mux_test::MuxFixture {
 protected:
  mux_test::JobResult bounded(const Bytes& video, bool full_video_packets = false) {
    test_support::write_file(dir / "in.m1v", video);
    test_support::write_file(dir / "in.mp2", mux_test::make_audio(2279 * 60));
    return mux_test::run_job(dir.path(), "bounded.mpg", true, false, full_video_packets);
  }
};

// A picture larger than the buffer is named, once, with its size, and the
// stream goes on with every picture; one that fits is not named.  The large
// one comes as early as the buffer allows, that is too late for its
// decoding time, but the buffer never holds more than it takes.
TEST_F(BufferBoundSynthetic, PictureLargerThanTheBuffer) {
  const struct {
    int payload;
    const char* warning;
  } cases[] = {
      {60000,
       "Warning: picture 1 (60008 bytes) does not fit into the video buffer of 47104 bytes, "
       "sent as early as the buffer allows\n"},
      {30000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto pictures = mux_test::plain_pictures(12, 3000);
    pictures[1].payload = c.payload;
    const auto video = mux_test::make_video({}, pictures);
    const mux_test::JobResult o = bounded(video.bytes);
    ASSERT_EQ(o.failure, "");
    const bool large = c.warning[0] != '\0';
    EXPECT_EQ(mux_test::count_of(o.err, "Warning"), large ? 1u : 0u) << o.err;
    if (large) {
      EXPECT_EQ(o.err.find(c.warning), 0u) << o.err;
    }
    const Bytes stream = o.output;
    const auto parsed = parse_stream(stream);
    const Bytes carried = mux_test::stream_data(parsed, 0xE0);
    EXPECT_EQ(carried, video.bytes);
    const StreamBuffers b = check_buffers(stream);
    EXPECT_LE(b.video.max_bytes, kVideoBuffer);
    EXPECT_EQ(b.video.late_units > 0, large);
  }
}

// Pictures so small that each takes one pack: the video runs ahead of its
// decoding times by a third of a picture period per picture, so that
// hundreds of pictures would be in the buffer at once, far fewer bytes than
// it takes.  The schedule waits (a longer stream than without the bound)
// rather than lose count of them.
TEST_F(BufferBoundSynthetic, ManySmallPicturesInTheBuffer) {
  const auto video = mux_test::make_video({}, mux_test::plain_pictures(1000, 40, 1000));
  const mux_test::JobResult o = bounded(video.bytes);
  ASSERT_EQ(o.failure, "");
  EXPECT_EQ(o.err.find("Warning"), std::string::npos) << o.err;
  const Bytes stream = o.output;
  const auto parsed = parse_stream(stream);
  EXPECT_EQ(mux_test::stream_data(parsed, 0xE0), video.bytes);
  const auto unbounded = mux(video.bytes, mux_test::make_audio(2279 * 60));
  EXPECT_GT(padding_packs(parsed), padding_packs(parse_stream(unbounded.output)));
  const StreamBuffers b = check_buffers(stream);
  EXPECT_EQ(b.video.units, 1000);
  EXPECT_LE(b.video.max_bytes, kVideoBuffer);
  EXPECT_EQ(b.video.late_units, 0);
}

// Large and small pictures mixed, I and P only, in groups of 12.  Filled
// packets leave room only in the packet that ends a group (its I-picture,
// behind the sequence header, begins a packet with its own time stamps) and
// in the last one; one packet a picture does not fill the packet in which a
// small picture ends.  Every packet with time stamps has the DTS one
// picture period before the PTS: decoded in order, one period apart, as a
// decoder takes the pictures without time stamps to be.
TEST_F(BufferBoundSynthetic, FilledVideoPackets) {
  auto pictures = mux_test::plain_pictures(240, 0);
  for (size_t i = 0; i < pictures.size(); ++i) pictures[i].payload = i % 3 == 0 ? 5000 : 120;
  const auto video = mux_test::make_video({}, pictures);
  const size_t groups = (pictures.size() + 11) / 12;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "filled packets" : "a packet ends with each picture");
    const mux_test::JobResult o = bounded(video.bytes, full);
    ASSERT_EQ(o.failure, "");
    const auto parsed = parse_stream(o.output);
    EXPECT_EQ(mux_test::stream_data(parsed, 0xE0), video.bytes);
    size_t short_packets = 0;
    for (const ParsedPack& p : parsed.packs) {
      if (p.stream_id != 0xE0) continue;
      short_packets += p.packet_length < 2306 ? 1 : 0;
      if (full && p.dts_prefix != 0) {
        EXPECT_EQ(p.pts - p.dts, 3600u) << "pack " << p.number;
      }
    }
    if (full) {
      EXPECT_LE(short_packets, groups + 1);
    } else {
      EXPECT_GE(short_packets, pictures.size() / 2);
    }
    const StreamBuffers b = check_buffers(o.output);
    EXPECT_EQ(b.video.units, 240);
    EXPECT_EQ(b.video.late_units, 0);
    EXPECT_EQ(b.video.out_of_order, 0);
    EXPECT_LE(b.video.max_bytes, kVideoBuffer);
    EXPECT_EQ(o.marks.size(), groups);
  }
}

}  // namespace
