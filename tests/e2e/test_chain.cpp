// The whole chain as a user runs it: ffmpeg-encoded elementary streams go
// through fennlode and tarnwick, and programs that no one here wrote judge
// the results: ffmpeg decodes the system streams and the tracks read back
// out of the image, cdrdao checks the TOC, cd-info reads the image as a disc.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

using test_support::find_program;
using test_support::read_file;
using test_support::run_program;
using test_support::RunResult;
using test_support::ScratchDir;

struct Clip {
  std::string name;
  std::string video_source;  // lavfi source
  std::string video_rate;    // bit rate for mpeg1video
  std::string audio_rate;    // bit rate for mp2
  std::string audio_sample_rate;
};

// Video CD rates for PAL and NTSC, and one clip whose rates make fennlode
// compute its own pack rate.
const std::vector<Clip> kClips = {
    {"pal", "testsrc2=size=352x288:rate=25:duration=4", "1152k", "224k", "44100"},
    {"ntsc", "testsrc2=size=352x240:rate=30000/1001:duration=4", "1152k", "224k", "44100"},
    {"other", "testsrc2=size=352x288:rate=25:duration=4", "1500k", "128k", "48000"},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Chain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ffmpeg_ = find_program("ffmpeg");
    ffprobe_ = find_program("ffprobe");
    if (ffmpeg_.empty() || ffprobe_.empty()) return;
    dir_ = std::make_unique<ScratchDir>();
    for (const Clip& clip : kClips) make_clip(clip);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (ffmpeg_.empty() || ffprobe_.empty()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
  }

  // The elementary streams are made once by the clip maker and copied here.
  static void make_clip(const Clip& clip) {
    const auto base = (*dir_ / clip.name).string();
    const auto& clips = test_support::shared_clips();
    std::string m1v = read_file(test_support::cbr_video_stream(clip.video_source, clip.video_rate));
    // The encoder leaves out the sequence end code; a stream that ends
    // without it loses its last picture, so close the sequence here.
    if (m1v.size() < 4 || m1v.compare(m1v.size() - 4, 4, std::string("\0\0\1\xb7", 4)) != 0) {
      m1v += std::string("\0\0\1\xb7", 4);
    }
    test_support::write_file(base + ".m1v", m1v);
    std::filesystem::copy_file(
        clips.made({"-f", "lavfi", "-i",
                    "sine=frequency=440:duration=4:sample_rate=" + clip.audio_sample_rate, "-vn",
                    "-ac", "2", "-c:a", "mp2", "-b:a", clip.audio_rate, "-f", "mp2"},
                   "mp2"),
        base + ".mp2");
    RunResult mux = run_program(FENNLODE_PATH, {base + ".m1v", base + ".mp2", base + ".mpg"});
    ASSERT_EQ(mux.status, 0) << mux.err;
    mux_out_[clip.name] = mux.out;
  }

  static std::string path(const std::string& clip, const std::string& ext) {
    return (*dir_ / (clip + ext)).string();
  }

  static int count_frames(const std::string& file) {
    RunResult probe = run_program(
        ffprobe_, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", file});
    EXPECT_EQ(probe.status, 0) << probe.err;
    return std::stoi(probe.out);
  }

  // One md5 per decoded video frame, in output order.
  static std::vector<std::string> frame_hashes(const std::string& file) {
    RunResult decode = run_program(
        ffmpeg_, {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
    EXPECT_EQ(decode.status, 0) << decode.err;
    std::vector<std::string> hashes;
    for (const std::string& line : lines_of(decode.out)) {
      if (line.empty() || line[0] == '#') continue;
      hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
  }

  static std::string ffmpeg_;
  static std::string ffprobe_;
  static std::unique_ptr<ScratchDir> dir_;
  static std::map<std::string, std::string> mux_out_;
};

std::string Chain::ffmpeg_;
std::string Chain::ffprobe_;
std::unique_ptr<ScratchDir> Chain::dir_;
std::map<std::string, std::string> Chain::mux_out_;

TEST_F(Chain, EveryMultiplexedStreamDecodesCleanlyWithEveryPicture) {
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    RunResult decode = run_program(
        ffmpeg_, {"-v", "error", "-nostdin", "-i", path(clip.name, ".mpg"), "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "") << "ffmpeg complained about the multiplexed stream";
    // The sequence is closed by its end code, so every picture of the
    // elementary stream is delivered.
    EXPECT_EQ(count_frames(path(clip.name, ".mpg")), count_frames(path(clip.name, ".m1v")));
    EXPECT_EQ(frame_hashes(path(clip.name, ".mpg")), frame_hashes(path(clip.name, ".m1v")));
  }
}

TEST_F(Chain, ModeFollowsTheInputRates) {
  EXPECT_NE(mux_out_["pal"].find("Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"),
            std::string::npos);
  EXPECT_NE(
      mux_out_["ntsc"].find("Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"),
      std::string::npos);
  EXPECT_NE(mux_out_["other"].find(" sectors/sec without padding\n"), std::string::npos);
}

std::string without_prefix(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// tarnwick's cue sheet describes the disc of its TOC: the image file, one
// TRACK per TOC track with INDEX 01 at the TOC's track start, and no input
// file name.  cdrdao, reading each of the two, sees the same disc.
void check_cue_sheet(const ScratchDir& disc, const std::vector<test_support::TocTrack>& tracks,
                     const std::vector<std::string>& inputs) {
  const std::string cue = read_file(disc / "vcd_image.cue");
  const test_support::CueSheet sheet = test_support::read_cue_sheet(cue);
  EXPECT_EQ(sheet.file, "vcd_image.bin");
  EXPECT_EQ(sheet.file_type, "BINARY");
  ASSERT_EQ(sheet.tracks.size(), tracks.size()) << cue;
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(sheet.tracks[i].number, static_cast<int>(i + 1)) << cue;
    EXPECT_EQ(sheet.tracks[i].mode, "MODE2/2352") << cue;
    EXPECT_EQ(sheet.tracks[i].index0, -1) << cue;
    EXPECT_EQ(sheet.tracks[i].index1, tracks[i].start_sector) << "track " << i + 1;
  }
  for (const std::string& input : inputs) {
    const std::string name = std::filesystem::path(input).stem().string();
    EXPECT_EQ(cue.find(name), std::string::npos) << name << " in\n" << cue;
  }

  const std::string cdrdao = find_program("cdrdao");
  if (cdrdao.empty()) return;
  RunResult toc_info = run_program(cdrdao, {"toc-info", "vcd.toc"}, {disc.path()});
  RunResult cue_info = run_program(cdrdao, {"toc-info", "vcd_image.cue"}, {disc.path()});
  EXPECT_EQ(cue_info.status, 0) << cue_info.out << cue_info.err;
  EXPECT_NE(toc_info.out.find(" tracks, length "), std::string::npos) << toc_info.out;
  EXPECT_EQ(without_prefix(cue_info.out, "vcd_image.cue:"),
            without_prefix(toc_info.out, "vcd.toc:"));
  RunResult toc_tracks = run_program(cdrdao, {"show-toc", "vcd.toc"}, {disc.path()});
  RunResult cue_tracks_shown = run_program(cdrdao, {"show-toc", "vcd_image.cue"}, {disc.path()});
  EXPECT_EQ(cue_tracks_shown.status, 0) << cue_tracks_shown.err;
  EXPECT_NE(toc_tracks.out.find("TRACK  2"), std::string::npos) << toc_tracks.out;
  EXPECT_EQ(cue_tracks_shown.out, toc_tracks.out);
}

// Builds a disc of the given clips and checks it with every reader we have.
void check_disc(const std::vector<std::string>& clips, const std::string& ffmpeg,
                const std::string& source_dir) {
  ScratchDir disc;
  std::vector<std::string> inputs;
  for (const std::string& clip : clips) inputs.push_back(source_dir + "/" + clip + ".mpg");
  RunResult build = run_program(TARNWICK_PATH, inputs, {disc.path()});
  ASSERT_EQ(build.status, 0) << build.err;

  const std::string toc = read_file(disc / "vcd.toc");
  const std::vector<test_support::TocTrack> tracks = test_support::parse_toc(toc);
  ASSERT_EQ(tracks.size(), clips.size() + 1);
  const std::vector<int32_t> records = test_support::records_per_file(build.err);
  ASSERT_EQ(records.size(), clips.size());

  if (!find_program("cdrdao").empty()) {
    RunResult info = run_program(find_program("cdrdao"), {"toc-info", "vcd.toc"}, {disc.path()});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_EQ((info.out + info.err).find("inconsistent"), std::string::npos)
        << info.out << info.err;
  }

  const std::string image = read_file(disc / "vcd_image.bin");
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(clips[i]);
    const int32_t track_start = tracks[i + 1].start_sector;
    // Data sectors follow the 30-sector front margin.
    const std::string payloads = test_support::form2_payloads(image, track_start + 30, records[i]);
    const std::string original = read_file(inputs[i]);
    EXPECT_EQ(test_support::without_end_code(payloads), test_support::without_end_code(original))
        << "track " << i + 2 << " does not carry its packs unchanged";
    const auto readback = disc / ("track" + std::to_string(i + 2) + ".mpg");
    test_support::write_file(readback, payloads);
    RunResult a = run_program(ffmpeg, {"-v", "error", "-nostdin", "-i", readback.string(), "-map",
                                       "0:v:0", "-f", "framemd5", "-"});
    RunResult b = run_program(ffmpeg, {"-v", "error", "-nostdin", "-i", inputs[i], "-map", "0:v:0",
                                       "-f", "framemd5", "-"});
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(a.out, b.out) << "the track decodes to other frames than its input";
  }

  check_cue_sheet(disc, tracks, inputs);

  if (!find_program("cd-info").empty()) {
    std::vector<int32_t> starts;
    for (size_t i = 1; i < tracks.size(); ++i) starts.push_back(tracks[i].start_sector);
    // Read through tarnwick's own cue sheet.
    RunResult info = run_program(find_program("cd-info"),
                                 {"--no-device-info", "--iso9660", "--cue-file", "vcd_image.cue"},
                                 {disc.path()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("CD-ROM with CD-RTOS and ISO 9660 filesystem"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("XA sectors   Video CD"), std::string::npos) << info.out;
    for (size_t i = 0; i < starts.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "avseq%02zu.dat", i + 1);
      const size_t at = info.out.find(std::string(name) + "\n");
      ASSERT_NE(at, std::string::npos) << name << "\n" << info.out;
      // cd-info lists each file with its XA file number and its extent.
      const size_t line_start = info.out.rfind('\n', at) + 1;
      const std::string line = info.out.substr(line_start, at - line_start);
      char where[48];
      std::snprintf(where, sizeof where, "[fn %02zu] [LSN %6d]", i + 1, starts[i]);
      EXPECT_NE(line.find(where), std::string::npos)
          << name << " is not file " << i + 1 << " at its track start " << starts[i] << ": "
          << line;
    }
    // cd-info's track list, from the cue sheet, starts every track where the
    // TOC does.
    for (size_t i = 0; i < tracks.size(); ++i) {
      char entry[48];
      std::snprintf(entry, sizeof entry, "%3zu: %s  %06d XA", i + 1,
                    test_support::msf(tracks[i].start_sector + 150).c_str(),
                    tracks[i].start_sector);
      EXPECT_NE(info.out.find(entry), std::string::npos) << entry << "\n" << info.out;
    }
  } else {
    std::printf("cd-info is not installed: the disc was not read as a Video CD\n");
  }
}

TEST_F(Chain, OneTrackDiscsOfEveryClip) {
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    check_disc({clip.name}, ffmpeg_, dir_->path().string());
  }
}

TEST_F(Chain, ThreeTrackDisc) {
  check_disc({"pal", "ntsc", "other"}, ffmpeg_, dir_->path().string());
}

// ffmpeg's Video CD muxer writes packs of one Form 2 payload when asked to.
// ffmpeg's Video CD muxer writes packs of one Form 2 payload when asked to.
TEST_F(Chain, StreamOfAnotherMultiplexerBecomesATrackUnchanged) {
  const std::string vcd = (*dir_ / "other-mux.mpg").string();
  RunResult mux = run_program(
      ffmpeg_, {"-v", "error", "-nostdin", "-y", "-i", path("pal", ".m1v"), "-i",
                path("pal", ".mp2"), "-c", "copy", "-f", "vcd", "-packetsize", "2324", vcd});
  ASSERT_EQ(mux.status, 0) << mux.err;
  check_disc({"other-mux"}, ffmpeg_, dir_->path().string());
}

// One disc of three multiplexers' streams: fennlode's, ffmpeg's Video CD
// muxer's and, where mjpegtools are installed, mplex's in its Video CD
// format (otherwise a second fennlode stream); the cue sheet and the TOC
// describe the same three tracks.
TEST_F(Chain, ThreeMultiplexersOnOneDisc) {
  const std::string by_ffmpeg = (*dir_ / "three-ffmpeg.mpg").string();
  RunResult mux = run_program(
      ffmpeg_, {"-v", "error", "-nostdin", "-y", "-i", path("pal", ".m1v"), "-i",
                path("pal", ".mp2"), "-c", "copy", "-f", "vcd", "-packetsize", "2324", by_ffmpeg});
  ASSERT_EQ(mux.status, 0) << mux.err;
  std::string third = "ntsc";
  const std::string mplex = find_program("mplex");
  if (!mplex.empty()) {
    RunResult by_mplex =
        run_program(mplex, {"-v", "0", "-f", "1", "-o", path("three-mplex", ".mpg"),
                            path("ntsc", ".m1v"), path("ntsc", ".mp2")});
    ASSERT_EQ(by_mplex.status, 0) << by_mplex.err;
    third = "three-mplex";
  }
  check_disc({"pal", "three-ffmpeg", third}, ffmpeg_, dir_->path().string());
}

}  // namespace
