// Cutting one encode into the parts of a disc set, checked with ffmpeg's
// decoder: the parts' pictures are the whole's, bit for bit and none lost
// or doubled, and their sound is the whole's sample for sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hollin/cut.h"
#include "hollin/failure.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::ScratchDir;

constexpr int kClipSeconds = 6;
// Key frames at 2 s and 4.4 s: pictures 50 and 110 at 25 Hz.
const std::vector<int64_t> kCuts = {50, 110};
constexpr int kSamplesPerFrame = 1152;

std::string ffmpeg() {
  static const std::string path = test_support::find_program("ffmpeg");
  return path;
}

// The encodes the cutter is given, made once for all tests: 352x288 25 Hz
// CBR MPEG-1 with key frames forced at the cuts, and Layer II sound (a
// rising tone, so that no stretch of it repeats).
class Encodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ffmpeg().empty()) return;
    dir_ = new ScratchDir;
    encode("ip", {});
    encode("closed", {"-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000"});
    encode("open", {"-bf", "2"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  }

  // The clip maker makes each stream once; the suite's copies get the
  // sequence end code that the flow appends.
  static void encode(const std::string& name, const std::vector<std::string>& video_flags) {
    const std::string seconds = std::to_string(kClipSeconds);
    std::vector<std::string> video = {"-f",       "lavfi",
                                      "-i",       "testsrc2=s=160x120:r=25:d=" + seconds,
                                      "-vf",      "scale=352:288",
                                      "-c:v",     "mpeg1video",
                                      "-b:v",     "1152000",
                                      "-minrate", "1152000",
                                      "-maxrate", "1152000",
                                      "-bufsize", "327680",
                                      "-g",       "15"};
    video.insert(video.end(), video_flags.begin(), video_flags.end());
    video.insert(video.end(), {"-force_key_frames", "2,4.4", "-f", "mpeg1video"});
    const std::vector<std::string> sound = {
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=0.4*sin(2*PI*(300+40*t)*t)|0.4*sin(2*PI*(500+20*t)*t):s=44100:d=" + seconds,
        "-c:a",
        "mp2",
        "-b:a",
        "224k",
        "-f",
        "mp2"};
    const auto& clips = test_support::shared_clips();
    std::string m1v = read_file(clips.made(video, "m1v"));
    m1v.append("\x00\x00\x01\xB7", 4);
    test_support::write_file(whole(name).m1v, m1v);
    fs::copy_file(clips.made(sound, "mp2"), whole(name).mp2);
  }

  static StreamPaths whole(const std::string& name) {
    return {(dir_->path() / (name + ".m1v")).string(), (dir_->path() / (name + ".mp2")).string()};
  }

  // A copy of encode `name` in `dir`, which the cut may use up.
  static StreamPaths copy_of(const std::string& name, const fs::path& dir) {
    const StreamPaths copy{(dir / "whole.m1v").string(), (dir / "whole.mp2").string()};
    fs::copy_file(whole(name).m1v, copy.m1v);
    fs::copy_file(whole(name).mp2, copy.mp2);
    return copy;
  }

  static std::vector<StreamPaths> part_paths(const fs::path& dir, size_t n) {
    std::vector<StreamPaths> parts;
    for (size_t k = 1; k <= n; ++k) {
      const std::string stem = (dir / ("part" + std::to_string(k))).string();
      parts.push_back({stem + ".m1v", stem + ".mp2"});
    }
    return parts;
  }

  static ScratchDir* dir_;
};

ScratchDir* Encodes::dir_ = nullptr;

// The checksum of every decoded picture, in display order.
std::vector<std::string> picture_checksums(const std::string& m1v) {
  const test_support::RunResult run = run_program(
      ffmpeg(),
      {"-v", "error", "-i", "file:" + m1v, "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << m1v;
  std::vector<std::string> sums;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

std::vector<int16_t> decoded_sound(const std::string& mp2) {
  const test_support::RunResult run =
      run_program(ffmpeg(), {"-v", "error", "-i", "file:" + mp2, "-f", "s16le", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << mp2;
  std::vector<int16_t> samples(run.out.size() / 2);
  std::memcpy(samples.data(), run.out.data(), samples.size() * 2);
  return samples;
}

TEST_F(Encodes, PartsDecodeToTheWholesPicturesAndSound) {
  for (const char* name : {"ip", "closed"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> whole_pictures = picture_checksums(whole(name).m1v);
    const std::vector<int16_t> whole_sound = decoded_sound(whole(name).mp2);
    ASSERT_EQ(whole_pictures.size(), size_t{kClipSeconds * 25});

    ScratchDir dir;
    const StreamPaths source = copy_of(name, dir.path());
    const std::vector<StreamPaths> parts = part_paths(dir.path(), 3);
    cut_streams(source, kCuts, parts, kPal, "clip.mkv");
    EXPECT_FALSE(fs::exists(source.m1v));
    EXPECT_FALSE(fs::exists(source.mp2));

    std::vector<std::string> pictures;
    std::vector<int16_t> sound;
    std::vector<size_t> sound_cuts;  // stereo sample frames before each part
    std::vector<size_t> picture_cuts;
    for (const StreamPaths& part : parts) {
      const std::string m1v = read_file(part.m1v);
      EXPECT_EQ(m1v.substr(0, 4), std::string("\x00\x00\x01\xB3", 4)) << part.m1v;
      EXPECT_EQ(m1v.substr(m1v.size() - 4), std::string("\x00\x00\x01\xB7", 4)) << part.m1v;
      picture_cuts.push_back(pictures.size());
      sound_cuts.push_back(sound.size() / 2);
      for (const std::string& sum : picture_checksums(part.m1v)) pictures.push_back(sum);
      for (const int16_t sample : decoded_sound(part.mp2)) sound.push_back(sample);
    }
    EXPECT_EQ(pictures, whole_pictures);
    EXPECT_EQ(picture_cuts, (std::vector<size_t>{0, 50, 110}));

    // Each part's sound begins with the frame nearest its first picture:
    // at 2 s, frame 77 (2.011 s); at 4.4 s, frame 168 (4.389 s).
    EXPECT_EQ(sound_cuts, (std::vector<size_t>{0, 77 * kSamplesPerFrame, 168 * kSamplesPerFrame}));
    ASSERT_EQ(sound.size(), whole_sound.size());
    // The decoder of a part starts with an empty synthesis filter, so the
    // first frame after a cut differs from the whole's; every other sample
    // is the whole's, give or take the decoder's rounding (one step).
    size_t differing = 0;
    size_t away_from_cuts = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
      if (std::abs(sound[i] - whole_sound[i]) <= 1) continue;
      ++differing;
      const size_t frame_start = i / 2 / kSamplesPerFrame * kSamplesPerFrame;
      if (frame_start != sound_cuts[1] && frame_start != sound_cuts[2]) ++away_from_cuts;
    }
    EXPECT_EQ(away_from_cuts, 0u) << differing << " samples differ";
  }
}

// As the run uses it: the whole encoded into the first part's files, cut
// in place.
TEST_F(Encodes, EveryPartIsAStreamTheMultiplexerTakes) {
  ScratchDir dir;
  std::vector<StreamPaths> parts = part_paths(dir.path(), 3);
  parts[0] = copy_of("ip", dir.path());
  cut_streams(parts[0], kCuts, parts, kPal, "clip.mkv");
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string out = (dir.path() / ("part" + std::to_string(k + 1) + ".mpg")).string();
    const test_support::RunResult run =
        run_program(FENNLODE_PATH, {parts[k].m1v, parts[k].mp2, out});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("Unexpected EOF"), std::string::npos) << run.err;
  }
}

TEST_F(Encodes, NoCutWhereTheStreamsDoNotAllowOneAndNothingTouchedThen) {
  struct Case {
    const char* what;
    const char* encode;
    std::vector<int64_t> cuts;
    int64_t audio_bytes;  // the sound file shortened to this; < 0 as made
    std::string message;
  };
  const Case cases[] = {
      {"a key frame with B-pictures in front of it",
       "open",
       {50},
       -1,
       "hollin: clip.mkv: the encoded video has no GOP of its own at picture 50 (2.00 s), where "
       "the disc set cuts it\n"},
      {"a picture inside a GOP",
       "ip",
       {51},
       -1,
       "hollin: clip.mkv: the encoded video has no GOP at picture 51 (2.04 s), where the disc set "
       "cuts it\n"},
      {"the second cut inside a GOP",
       "ip",
       {50, 111},
       -1,
       "hollin: clip.mkv: the encoded video has no GOP at picture 111 (4.44 s), where the disc "
       "set cuts it\n"},
      {"past the end",
       "ip",
       {400},
       -1,
       "hollin: clip.mkv: the encoded video ends before picture 400 (16.00 s), where the disc set "
       "cuts it\n"},
      {"sound shorter than the picture",
       "ip",
       {110},
       731 * 100,
       "hollin: clip.mkv: the encoded sound ends before picture 110 (4.40 s), where the disc set "
       "cuts it\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const StreamPaths source = copy_of(c.encode, dir.path());
    if (c.audio_bytes >= 0) fs::resize_file(source.mp2, static_cast<uintmax_t>(c.audio_bytes));
    const std::string m1v = read_file(source.m1v);
    const std::string mp2 = read_file(source.mp2);
    try {
      cut_streams(source, c.cuts, part_paths(dir.path(), c.cuts.size() + 1), kPal, "clip.mkv");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), c.message) << c.what;
    }
    EXPECT_EQ(read_file(source.m1v), m1v) << c.what;
    EXPECT_EQ(read_file(source.mp2), mp2) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "part1.m1v")) << c.what;
  }
}

}  // namespace
}  // namespace hollin
