// Videos that already are Video CD streams go onto the disc as they are:
// fennlode's track of the demo streams, ffmpeg's own Video CD file, an
// mplex -f 1 file, an AVSEQ01.DAT as a disc reader shows it (made from an
// image of our own) and an .m1v with its .mp2 beside it.  ffmpeg, taking
// the streams out of the disc's track and out of the input alike, finds the
// same video and sound bytes, and the track keeps the player's buffers.
// Streams that need a change (another sampling rate, a PAL stream on an
// NTSC disc, --reencode, another codec) are encoded, and the summary says
// why.  A copied stream's chapters lie on its own sequence headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/buffer_check.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RunResult;
using test_support::write_file;

constexpr int64_t kVideoBuffer = 47104;
constexpr int64_t kAudioBuffer = 4096;
const std::string kSequenceEndCode("\x00\x00\x01\xB7", 4);
const std::string kSequenceHeaderCode("\x00\x00\x01\xB3", 4);

const fs::path kSamples = fs::path(VCD_SOURCE_DIR) / "samples";

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::find_program(program), args);
}

// The demo's elementary streams as fennlode multiplexes them.
fs::path fennlode_track(const fs::path& dir) {
  const fs::path out = dir / "fennlode.mpg";
  const RunResult r = test_support::run_program(
      FENNLODE_PATH,
      {(kSamples / "sample.m1v").string(), (kSamples / "sample.mp2").string(), out.string()});
  if (r.status != 0) throw std::runtime_error("fennlode: " + r.err);
  return out;
}

// A short clip through ffmpeg's own Video CD encoder and multiplexer.
fs::path ffmpeg_target(const fs::path& dir, const std::vector<std::string>& more) {
  const fs::path out = dir / "ffmpeg-vcd.mpg";
  std::vector<std::string> args = {
      "-v",
      "error",
      "-nostdin",
      "-i",
      test_support::clip(test_support::clip_recipe(352, 288, "25", "mp4", 3)).string(),
      "-target",
      "pal-vcd"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(out.string());
  const RunResult r = run("ffmpeg", args);
  if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
  return out;
}

fs::path ffmpeg_pal_vcd(const fs::path& dir) {
  return ffmpeg_target(dir, {});
}

// ffmpeg's Video CD file with one stream moved by half a second against
// the other, the streams copied.
fs::path shifted(const fs::path& dir, bool sound_first) {
  const fs::path source = ffmpeg_pal_vcd(dir);
  const fs::path out = dir / "shifted.mpg";
  const RunResult r =
      run("ffmpeg", {"-v", "error", "-nostdin", "-i", source.string(), "-itsoffset", "0.5", "-i",
                     source.string(), "-map", sound_first ? "1:v" : "0:v", "-map",
                     sound_first ? "0:a" : "1:a", "-c", "copy", "-f", "vcd", out.string()});
  if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
  return out;
}

fs::path sound_first(const fs::path& dir) {
  return shifted(dir, true);
}

fs::path picture_first(const fs::path& dir) {
  return shifted(dir, false);
}

fs::path mplex_vcd(const fs::path& dir) {
  const fs::path out = dir / "mplex.mpg";
  const RunResult r =
      run("mplex", {"-v", "0", "-f", "1", "-o", out.string(), (kSamples / "sample.m1v").string(),
                    (kSamples / "sample.mp2").string()});
  if (r.status != 0) throw std::runtime_error("mplex: " + r.err);
  return out;
}

// AVSEQ01.DAT as a computer shows it on a disc that tarnwick made of
// fennlode's track: its file's raw sectors behind a RIFF/CDXA header.
fs::path avseq_from_our_image(const fs::path& dir) {
  const fs::path track = fennlode_track(dir);
  const fs::path image_dir = dir / "image";
  fs::create_directory(image_dir);
  test_support::RunOptions in_folder;
  in_folder.cwd = image_dir;
  const RunResult r = test_support::run_program(TARNWICK_PATH, {track.string()}, in_folder);
  if (r.status != 0) throw std::runtime_error("tarnwick: " + r.err);
  const std::string image = read_file(image_dir / "vcd_image.bin");
  const test_support::BlockSource blocks = test_support::image_blocks(image);
  const auto entry = test_support::find_entry(blocks, "MPEGAV/AVSEQ01.DAT;1");
  if (!entry) throw std::runtime_error("no MPEGAV/AVSEQ01.DAT;1 on the disc");
  const std::size_t sectors = entry->size / 2048;
  const std::string raw =
      image.substr(static_cast<std::size_t>(entry->extent) * 2352, sectors * 2352);
  auto le32 = [](std::size_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  const std::string attributes("\0\0\0\0\x15\x55XA\x01\0\0\0\0\0\0\0", 16);
  const fs::path out = dir / "AVSEQ01.DAT";
  write_file(out, "RIFF" + le32(36 + raw.size()) + "CDXA" + "fmt " + le32(16) + attributes +
                      "data" + le32(raw.size()) + raw);
  return out;
}

fs::path elementary_pair(const fs::path& dir) {
  fs::copy_file(kSamples / "sample.m1v", dir / "demo.m1v");
  fs::copy_file(kSamples / "sample.mp2", dir / "demo.mp2");
  return dir / "demo.m1v";
}

struct Streams {
  std::string video;
  std::string audio;
};

// ffmpeg's copy of the first video and sound stream of a system stream.
Streams ffmpeg_streams(const fs::path& stream, const fs::path& dir) {
  const fs::path v = dir / (stream.stem().string() + "-copy.m1v");
  const fs::path a = dir / (stream.stem().string() + "-copy.mp2");
  const RunResult r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", "file:" + stream.string(),
                                     "-map", "0:v:0", "-c", "copy", "-f", "mpeg1video", v.string(),
                                     "-map", "0:a:0", "-c", "copy", "-f", "mp2", a.string()});
  if (r.status != 0) throw std::runtime_error("ffmpeg -c copy: " + r.err);
  return {read_file(v), read_file(a)};
}

struct CopyCase {
  const char* name;
  fs::path (*make)(const fs::path& dir);
  bool pair = false;  // the input is the elementary streams themselves
  // The system stream whose streams ffmpeg reads as the reference, in the
  // sandbox; "" = the input itself.  ffmpeg's reading of RIFF/CDXA loses
  // part of the streams, so the AVSEQ01.DAT is compared with the stream it
  // was made of.
  const char* reference = "";
  // Milliseconds of sound in front of the first picture, left out.
  int dropped_ms = 0;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

const CopyCase kCopyCases[] = {
    {"FennlodeTrackOfTheDemo", fennlode_track},
    {"FfmpegTargetPalVcd", ffmpeg_pal_vcd},
    {"MplexVideoCd", mplex_vcd},
    {"AvseqFileFromOurImage", avseq_from_our_image, false, "fennlode.mpg"},
    {"M1vWithItsMp2", elementary_pair, true},
    {"SoundBeginsBeforeThePicture", sound_first, false, "", 500},
};

bool have_tools() {
  return test_support::have_ffmpeg() && test_support::have_program("mplex");
}

class HollinCopies : public testing::TestWithParam<CopyCase> {};

TEST_P(HollinCopies, TheDiscCarriesTheSameStreamBytes) {
  if (!have_tools()) GTEST_SKIP() << "ffmpeg or mplex is not installed";
  const CopyCase& c = GetParam();
  test_support::HollinSandbox box;
  const fs::path input = c.make(box.dir());
  const RunResult result = box.run({"-o", box.out().string(), input.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("copied: "), std::string::npos) << result.out;

  const test_support::DiscFolder disc(box.out());
  ASSERT_EQ(disc.mpeg_tracks(), 1);
  const fs::path track = disc.write_track_stream(1, box.dir() / "track.mpg");
  Streams expected;
  if (c.pair) {
    expected = {read_file(input), read_file(fs::path(input).replace_extension(".mp2"))};
  } else {
    const std::string reference = c.reference;
    expected = ffmpeg_streams(reference.empty() ? input : box.dir() / reference, box.dir());
  }
  // The disc's video ends with its sequence end code, whether the input's
  // did or not.
  const auto& v = expected.video;
  if (v.size() < 4 || v.compare(v.size() - 4, 4, kSequenceEndCode) != 0)
    expected.video += kSequenceEndCode;
  const Streams on_disc = ffmpeg_streams(track, box.dir());
  EXPECT_EQ(on_disc.video.size(), expected.video.size());
  EXPECT_TRUE(on_disc.video == expected.video) << "the video bytes differ";
  // Whole frames of sound in front of the first picture are left out: the
  // rest is the input's, to its end.  224 kbit/s is 28 bytes a millisecond.
  ASSERT_LE(on_disc.audio.size(), expected.audio.size());
  const std::size_t dropped = expected.audio.size() - on_disc.audio.size();
  EXPECT_NEAR(static_cast<double>(dropped) / 28, c.dropped_ms, 40);
  EXPECT_TRUE(on_disc.audio == expected.audio.substr(dropped)) << "the sound bytes differ";

  const test_support::StreamBuffers buffers = test_support::check_buffers(track);
  EXPECT_LE(buffers.video.max_bytes, kVideoBuffer) << "at 90 kHz time " << buffers.video.max_at;
  EXPECT_EQ(buffers.video.late_units, 0);
  EXPECT_LE(buffers.audio.max_bytes, kAudioBuffer) << "at 90 kHz time " << buffers.audio.max_at;
  EXPECT_EQ(buffers.audio.late_units, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HollinCopies, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& p) { return p.param.name; });

struct EncodeCase {
  const char* name;
  fs::path (*make)(const fs::path& dir);
  std::vector<std::string> options;
  const char* why;  // the summary's line under the track, a regular expression
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

fs::path pal_vcd_at_48_khz(const fs::path& dir) {
  return ffmpeg_target(dir, {"-ar", "48000"});
}

fs::path track_with_subtitles(const fs::path& dir) {
  const fs::path track = fennlode_track(dir);
  write_file(fs::path(track).replace_extension(".srt"),
             "1\n00:00:01,000 --> 00:00:03,000\nHello\n");
  return track;
}

fs::path m1v_alone(const fs::path& dir) {
  fs::copy_file(kSamples / "sample.m1v", dir / "alone.m1v");
  return dir / "alone.m1v";
}

fs::path phone_video(const fs::path& /*dir*/) {
  return test_support::clip(test_support::clip_recipe(320, 240, "25", "mp4", 3));
}

const EncodeCase kEncodeCases[] = {
    {"SoundAt48kHz", pal_vcd_at_48_khz, {}, "encoded: sound at 48 kHz, the disc's is 44.1 kHz"},
    {"PalStreamOnAnNtscDisc",
     ffmpeg_pal_vcd,
     {"--ntsc"},
     "encoded: a PAL stream \\(352x288, 25 Hz\\) on an NTSC disc"},
    {"Reencode", fennlode_track, {"--reencode"}, "encoded: --reencode"},
    {"SafeArea", fennlode_track, {"--safe-area", "90"}, "encoded: --safe-area 90"},
    {"Subtitles", track_with_subtitles, {"--subtitles", "auto"}, "encoded: subtitles to burn in"},
    {"H264", phone_video, {}, "encoded: its video is h264, not MPEG-1"},
    {"M1vWithoutMp2", m1v_alone, {}, "encoded: no \\.mp2 of the same name beside it"},
    {"SoundBeginsAfterThePicture",
     picture_first,
     {},
     "encoded: its sound begins [45][0-9][0-9] ms after its picture"},
};

class HollinEncodes : public testing::TestWithParam<EncodeCase> {};

TEST_P(HollinEncodes, WhatNeedsAChangeAndSaysWhy) {
  if (!have_tools()) GTEST_SKIP() << "ffmpeg or mplex is not installed";
  const EncodeCase& c = GetParam();
  test_support::HollinSandbox box;
  const fs::path input = c.make(box.dir());
  // Options after the video: --subtitles belongs to the VIDEO before it.
  std::vector<std::string> args = {"-o", box.out().string(), input.string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult result = box.run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_search(result.out, std::regex(std::string("\n {12}") + c.why + "\n")))
      << result.out;
  const test_support::DiscFolder disc(box.out());
  EXPECT_EQ(disc.mpeg_tracks(), 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HollinEncodes, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& p) { return p.param.name; });

// The demo's GOPs are 15 pictures, 0.6 s: chapters every 2 s fall on the
// sequence headers at 1.8, 4.2 and 6.0 s, the nearest there are.
TEST(HollinCopiedChapters, LieOnTheStreamsOwnSequenceHeaders) {
  if (!have_tools()) GTEST_SKIP() << "ffmpeg or mplex is not installed";
  test_support::HollinSandbox box;
  const fs::path input = fennlode_track(box.dir());
  const RunResult result =
      box.run({"-o", box.out().string(), "--chapter-every", "2", input.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // Shown rounded to the nearest second.
  EXPECT_NE(result.out.find("chapters at 0:02 0:04 0:06\n"), std::string::npos) << result.out;
  const test_support::DiscFolder disc(box.out());
  const test_support::EntriesVcd entries = disc.entries();
  ASSERT_EQ(entries.entries.size(), 4u);
  const int32_t first = disc.first_data_sector(1);
  std::vector<int32_t> records;
  for (std::size_t i = 1; i < entries.entries.size(); ++i) {
    const test_support::Entry& entry = entries.entries[i];
    records.push_back(entry.sector - first);
    const std::string payload = test_support::form2_payloads(disc.image(), entry.sector, 1);
    EXPECT_NE(payload.find(kSequenceHeaderCode), std::string::npos)
        << "no sequence header in the entry's sector " << entry.sector;
  }
  // The packs of the sequence headers of pictures 45, 105 and 150 of the
  // demo, 1.8 s, 4.2 s and 6.0 s, lie about that far into the track: at
  // 75 packs a second, a few packs of lead in front of each picture.
  ASSERT_EQ(records.size(), 3u);
  const int32_t pack_of[] = {135, 315, 450};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_GT(records[i], pack_of[i] - 45) << "chapter " << i + 1;
    EXPECT_LT(records[i], pack_of[i] + 15) << "chapter " << i + 1;
  }
}

}  // namespace

namespace {

// A system stream cut inside a pack, as a copy that stopped early leaves
// it: the track holds its streams up to the last whole packet, the video
// up to the last whole picture, and decodes without a fault.
TEST(HollinCopiedCutStream, EndsWithItsLastWholePicture) {
  if (!have_tools()) GTEST_SKIP() << "ffmpeg or mplex is not installed";
  test_support::HollinSandbox box;
  const fs::path whole = fennlode_track(box.dir());
  const std::string bytes = read_file(whole);
  const fs::path cut = box.dir() / "cut.mpg";
  write_file(cut, bytes.substr(0, bytes.size() * 7 / 10 / 2324 * 2324 + 1000));
  const RunResult result = box.run({"-o", box.out().string(), cut.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Warning: " + cut.string() + ": the file ends inside a pack, at byte "),
            std::string::npos)
      << result.out;

  const test_support::DiscFolder disc(box.out());
  const fs::path track = disc.write_track_stream(1, box.dir() / "track.mpg");
  EXPECT_EQ(test_support::decode_messages(track), "");
  const std::string video = ffmpeg_streams(track, box.dir()).video;
  const std::string source = read_file(kSamples / "sample.m1v");
  ASSERT_GT(video.size(), source.size() / 2);
  const std::size_t kept = video.size() - kSequenceEndCode.size();
  EXPECT_EQ(video.substr(0, kept), source.substr(0, kept));
  EXPECT_EQ(source.substr(kept, 4), std::string("\x00\x00\x01\x00", 4))
      << "the video does not end in front of a picture";
}

}  // namespace
