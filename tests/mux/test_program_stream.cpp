// The Super Video CD mode of the multiplexer on streams that ffmpeg makes
// (and a few built by hand where a case needs exact sizes), checked by
// ffprobe and ffmpeg, the buffer model of the test support and a reader of
// the scan information written from the format's rules.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/program_stream.h"
#include "tests/mux/program_stream_run.h"
#include "tests/support/buffer_check.h"
#include "tests/support/capture.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"
#include "tests/support/svcd_scan.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using mux_test::bytes_of;
using mux_test::Elementary;
using mux_test::mux_into;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr size_t kSector = 2324;

RunResult ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::run_program(test_support::find_program("ffmpeg"), all);
}

struct Format {
  const char* name;
  int width;
  int height;
  const char* rate;
  const char* gop;
};

constexpr Format kPal = {"Pal", 480, 576, "25", "15"};
constexpr Format kNtsc = {"Ntsc", 480, 480, "30000/1001", "18"};

// A clip as the SVCD settings of ffmpeg make it, in Matroska: MPEG-2 video
// with a sequence header on every group and the scan information reserved
// (unless `scan_offset` is false), and Layer II audio at 44.1 kHz.
fs::path svcd_clip(const Format& f, double seconds, bool scan_offset = true,
                   const std::string& video_codec = "mpeg2video", int sample_rate = 44100,
                   const char* maxrate = "2516000") {
  test_support::ClipRecipe r = test_support::clip_recipe(f.width, f.height, f.rate, "mkv", seconds);
  r.video_codec = video_codec;
  r.audio_codec = "mp2";
  r.sample_rate = sample_rate;
  r.output_options = {"-b:v",     "2040000", "-maxrate", maxrate, "-minrate", "0",
                      "-bufsize", "1835008", "-g",       f.gop,   "-aspect",  "4:3",
                      "-b:a",     "224k",    "-bf",      "2"};
  if (scan_offset) r.output_options.insert(r.output_options.end(), {"-scan_offset", "1"});
  return test_support::clip(r);
}

// The clip's elementary streams, copied out as they are.
Elementary split(const fs::path& clip, const ScratchDir& dir) {
  Elementary e{dir / "in.m2v", dir / "in.mp2"};
  RunResult r =
      ffmpeg({"-i", clip.string(), "-map", "0:v", "-c", "copy", "-f", "mpeg2video",
              e.video.string(), "-map", "0:a", "-c", "copy", "-f", "mp2", e.audio.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return e;
}

// ffmpeg's frame checksums of one stream of a file, without the header lines.
std::string framemd5(const fs::path& file, const std::string& map) {
  RunResult r = ffmpeg({"-i", file.string(), "-map", map, "-f", "framemd5", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "ffmpeg decoding " << file;
  std::string md5s;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    // Keep the size and checksum columns: the time stamps of the program
    // stream are its own.
    if (!line.empty() && line[0] != '#')
      md5s += line.substr(line.rfind(',', line.rfind(',') - 1)) + "\n";
    at = end + 1;
  }
  return md5s;
}

class SvcdMux : public ::testing::TestWithParam<Format> {};

// The whole stream against its readers: packs, decoders, buffers, rate,
// access points and scan information.
TEST_P(SvcdMux, StreamOfFfmpegInputsPlaysAndHoldsTheBufferModel) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Format f = GetParam();
  ScratchDir dir;
  const Elementary e = split(svcd_clip(f, 4), dir);
  const fs::path out = dir / "avseq.mpg";
  std::string warnings;
  const mux::ProgramStreamReport report = mux_into(e, out, &warnings);
  EXPECT_EQ(warnings, "");
  const std::vector<uint8_t> s = bytes_of(out);

  ASSERT_EQ(s.size() % kSector, 0u);
  EXPECT_EQ(report.sectors, static_cast<int32_t>(s.size() / kSector));
  for (size_t k = 0; k < s.size(); k += kSector) {
    ASSERT_TRUE(s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1 && s[k + 3] == 0xBA &&
                (s[k + 4] >> 6) == 1)
        << "pack " << k / kSector << " has no MPEG-2 pack header";
  }
  EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()), (std::vector<uint8_t>{0, 0, 1, 0xB9}));

  RunResult probe = test_support::run_program(
      test_support::find_program("ffprobe"),
      {"-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate", "-of",
       "csv=p=0", out.string()});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.err, "");
  EXPECT_NE(
      probe.out.find("mpeg2video," + std::to_string(f.width) + "," + std::to_string(f.height)),
      std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("mp2,44100"), std::string::npos) << probe.out;
  const std::string pictures = framemd5(out, "0:v");
  EXPECT_GE(std::count(pictures.begin(), pictures.end(), '\n'), 4 * 25 - 1);
  EXPECT_EQ(pictures, framemd5(e.video, "0:v"));
  EXPECT_EQ(framemd5(out, "0:a"), framemd5(e.audio, "0:a"));

  const test_support::StreamBuffers b = test_support::check_buffers(s);
  EXPECT_TRUE(b.mpeg2);
  EXPECT_EQ(b.video.declared, 230 * 1024);
  EXPECT_LE(b.video.max_bytes, 1835008 / 8);  // the VBV buffer of the video, within the P-STD's
  EXPECT_EQ(b.video.late_units, 0);
  EXPECT_EQ(b.audio.declared, 4096);
  EXPECT_LE(b.audio.max_bytes, b.audio.declared);
  EXPECT_EQ(b.audio.late_units, 0);
  EXPECT_LE(b.most_packs_in_a_second, 150);  // 150 x 2324 x 8 = 2 788 800 bit/s

  const test_support::SvcdScan scan = test_support::read_svcd_scan(s);
  EXPECT_EQ(scan.i_pictures_without_block, 0);
  EXPECT_GE(scan.access_points.size(), 4u);
  EXPECT_EQ(scan.access_points.size(), static_cast<size_t>(scan.i_pictures));
  ASSERT_EQ(report.access_points.size(), scan.access_points.size());
  for (size_t k = 0; k < scan.access_points.size(); ++k) {
    EXPECT_EQ(report.access_points[k].sector, scan.access_points[k].sector);
    EXPECT_EQ(report.access_points[k].pts, scan.access_points[k].pts);
  }
  for (const std::string& fault : test_support::svcd_scan_faults(scan)) ADD_FAILURE() << fault;
  EXPECT_EQ(report.scan_blocks_inserted, 0);
  EXPECT_GT(report.end_pts - report.first_pts, 4 * 90000 - 3600);
}

// ffmpeg's I-pictures without the reserved block: each gets one, and the
// pictures decode as before.
TEST(SvcdMuxInsert, FfmpegVideoWithoutScanOffsetGetsBlocks) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  const Elementary e = split(svcd_clip(kPal, 2, false), dir);
  const fs::path out = dir / "avseq.mpg";
  std::string warnings;
  const mux::ProgramStreamReport report = mux_into(e, out, &warnings);
  const std::vector<uint8_t> s = bytes_of(out);
  const test_support::SvcdScan scan = test_support::read_svcd_scan(s);
  EXPECT_GE(scan.i_pictures, 3);
  EXPECT_EQ(report.scan_blocks_inserted, scan.i_pictures);
  EXPECT_NE(warnings.find("scan information inserted into"), std::string::npos) << warnings;
  EXPECT_EQ(scan.i_pictures_without_block, 0);
  for (const std::string& fault : test_support::svcd_scan_faults(scan)) ADD_FAILURE() << fault;
  EXPECT_EQ(framemd5(out, "0:v"), framemd5(e.video, "0:v"));
}

// A second language goes on stream 0xC1 beside 0xC0; both decode as
// their inputs, and the system header counts two audio streams.
TEST(SvcdMuxAudio, SecondStreamOnC1) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  // Room for both: 2 300 000 + 224 000 + 96 000 bit/s.
  const Elementary e = split(svcd_clip(kPal, 2, true, "mpeg2video", 44100, "2300000"), dir);
  const fs::path second = dir / "second.mp2";
  RunResult r = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=2",
                        "-ac", "2", "-c:a", "mp2", "-b:a", "96k", "-f", "mp2", second.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  mux::ProgramStreamJob job;
  job.video_path = e.video.string();
  job.audio_paths = {e.audio.string(), second.string()};
  job.output_path = (dir / "avseq.mpg").string();
  const mux::ProgramStreamReport report = mux::run_program_stream_mux(job);
  EXPECT_EQ(report.audio_streams, 2);
  const std::vector<uint8_t> s = bytes_of(dir / "avseq.mpg");
  bool c1 = false;
  for (size_t k = 0; k < s.size(); k += kSector) c1 = c1 || s[k + 17] == 0xC1;
  EXPECT_TRUE(c1) << "no pack carries stream C1";
  EXPECT_EQ(s[14 + 9] >> 2, 2) << "audio_bound of the system header";
  EXPECT_EQ(framemd5(dir / "avseq.mpg", "0:a:0"), framemd5(e.audio, "0:a"));
  EXPECT_EQ(framemd5(dir / "avseq.mpg", "0:a:1"), framemd5(second, "0:a"));
  EXPECT_LE(test_support::check_buffers(s).most_packs_in_a_second, 150);
}

struct BadInput {
  const char* name;
  Format format;
  const char* video_codec;
  int sample_rate;
  bool audio_named;  // the message names the audio file, else the video file
  const char* words;
};

class SvcdMuxRefuses : public ::testing::TestWithParam<BadInput> {};

// Refused before the output exists, with the file and the fault named.
TEST_P(SvcdMuxRefuses, BeforeAnythingIsWritten) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const BadInput& c = GetParam();
  ScratchDir dir;
  const Elementary e = split(svcd_clip(c.format, 1, std::string(c.video_codec) == "mpeg2video",
                                       c.video_codec, c.sample_rate),
                             dir);
  const fs::path out = dir / "avseq.mpg";
  mux::ProgramStreamJob job;
  job.video_path = e.video.string();
  job.audio_paths = {e.audio.string()};
  job.output_path = out.string();
  std::string message;
  try {
    mux::run_program_stream_mux(job);
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  EXPECT_FALSE(fs::exists(out));
  const std::string named = (c.audio_named ? e.audio : e.video).string() + ": ";
  EXPECT_EQ(message.rfind(named, 0), 0u) << message;
  EXPECT_NE(message.find(c.words), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// Pictures of ffmpeg's MPEG-2 encoder as a menu still is made: intra
// only, the disc's rate and VBV buffer declared, scan information reserved,
// no sequence end code.
fs::path still_pictures(const ScratchDir& dir, int pictures) {
  const fs::path path = dir / ("still" + std::to_string(pictures) + ".m2v");
  const RunResult r = ffmpeg({"-f",           "lavfi",
                              "-i",           "testsrc=size=480x576:rate=25",
                              "-frames:v",    std::to_string(pictures),
                              "-pix_fmt",     "yuv420p",
                              "-c:v",         "mpeg2video",
                              "-g",           "1",
                              "-q:v",         "2",
                              "-maxrate",     "2500000",
                              "-bufsize",     "1835008",
                              "-scan_offset", "1",
                              "-aspect",      "4:3",
                              "-f",           "mpeg2video",
                              path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// A still: its one picture on the still picture stream 0xE1, named so by
// the system header, no audio; its elementary stream the picture with the
// sequence end code added, one picture for ffmpeg's decoder.
TEST(SvcdMuxStill, OnePictureOnStreamE1WithItsEndCode) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  const fs::path picture = still_pictures(dir, 1);
  const std::vector<uint8_t> in = bytes_of(picture);
  const std::vector<uint8_t> end_code = {0x00, 0x00, 0x01, 0xB7};
  ASSERT_GT(in.size(), 4u);
  ASSERT_FALSE(std::equal(end_code.begin(), end_code.end(), in.end() - 4)) << "already ends";
  mux::ProgramStreamJob job;
  job.video_path = picture.string();
  job.output_path = (dir / "item.mpg").string();
  job.still = true;
  const mux::ProgramStreamReport report = mux::run_program_stream_mux(job);
  EXPECT_EQ(report.pictures, 1);
  EXPECT_EQ(report.audio_streams, 0);
  EXPECT_EQ(report.width, 480);
  EXPECT_EQ(report.height, 576);
  const std::vector<uint8_t> s = bytes_of(dir / "item.mpg");
  ASSERT_EQ(s.size() % kSector, 0u);
  // The system header: 00 00 01 BB, length, rate (3), audio_bound, flags,
  // reserved, then one stream entry.
  EXPECT_EQ(s[14 + 3], 0xBB);
  EXPECT_EQ(s[14 + 9] >> 2, 0) << "audio_bound";
  EXPECT_EQ(s[14 + 12], 0xE1);
  for (size_t k = kSector; k < s.size(); k += kSector) {
    EXPECT_TRUE(s[k + 17] == 0xE1 || s[k + 17] == 0xBE) << "pack " << k / kSector;
  }
  const fs::path es = dir / "back.m2v";
  RunResult r = ffmpeg({"-i", (dir / "item.mpg").string(), "-map", "0:v", "-c", "copy", "-f",
                        "mpeg2video", es.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> expected = in;
  expected.insert(expected.end(), end_code.begin(), end_code.end());
  const std::vector<uint8_t> back = bytes_of(es);
  ASSERT_EQ(back.size(), expected.size());
  // The scan information's four fields are filled in: no other access
  // point before or after the picture (FF FF FF), and backward and forward
  // none or the picture's own pack (00 80 81, pack 1).
  const std::vector<uint8_t> block = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E};
  const auto fields = std::search(expected.begin(), expected.end(), block.begin(), block.end());
  ASSERT_NE(fields, expected.end());
  const auto at = fields - expected.begin() + static_cast<std::ptrdiff_t>(block.size());
  std::copy(back.begin() + at, back.begin() + at + 12, expected.begin() + at);
  const std::vector<uint8_t> none = {0xFF, 0xFF, 0xFF};
  const std::vector<uint8_t> own = {0x00, 0x80, 0x81};
  for (int field = 0; field < 4; ++field) {
    const std::vector<uint8_t> value(back.begin() + at + 3 * field,
                                     back.begin() + at + 3 * field + 3);
    EXPECT_TRUE(value == none || (field >= 2 && value == own)) << "field " << field;
  }
  EXPECT_TRUE(back == expected) << "the elementary stream is not the picture and the end code";
  EXPECT_EQ(test_support::decoded_frames(dir / "item.mpg"), 1);
  EXPECT_EQ(test_support::decode_messages(dir / "item.mpg"), "");
}

// What a still cannot be: refused before the output exists, the picture's
// file named.
TEST(SvcdMuxStill, SoundOrSeveralPicturesAreRefused) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  const fs::path one = still_pictures(dir, 1);
  const fs::path two = still_pictures(dir, 2);
  const Elementary e = split(svcd_clip(kPal, 1), dir);
  struct Case {
    fs::path video;
    std::vector<std::string> audio;
    const char* words;
  };
  for (const Case& c : {Case{one, {e.audio.string()}, "a still picture takes no audio stream"},
                        Case{two, {}, "a still picture is one picture, not 2"}}) {
    SCOPED_TRACE(c.words);
    mux::ProgramStreamJob job;
    job.video_path = c.video.string();
    job.audio_paths = c.audio;
    job.output_path = (dir / "item.mpg").string();
    job.still = true;
    std::string message;
    try {
      mux::run_program_stream_mux(job);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.video.string() + ": " + c.words);
    EXPECT_FALSE(fs::exists(dir / "item.mpg"));
  }
}

constexpr Format kCif = {"Cif", 352, 288, "25", "15"};
INSTANTIATE_TEST_SUITE_P(
    Inputs, SvcdMuxRefuses,
    ::testing::Values(BadInput{"Mpeg1Video", kPal, "mpeg1video", 44100, false, "MPEG-1 video"},
                      BadInput{"PictureSize", kCif, "mpeg2video", 44100, false, "352x288"},
                      BadInput{"Audio48kHz", kPal, "mpeg2video", 48000, true, "48 kHz"}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Formats, SvcdMux, ::testing::Values(kPal, kNtsc),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
