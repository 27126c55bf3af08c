// hollin end to end on the kinds of files people have, made here with
// ffmpeg: each run must end well, leave the three disc files and nothing
// else, and make a disc that cdrdao and cd-info accept and whose tracks,
// read back out of the image, decode cleanly at the Video CD rates, last as
// long as their sources play and show the source's picture shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::ClipRecipe;

constexpr double kFilmRate = 24000.0 / 1001.0;
constexpr double kPalRate = 25;
constexpr double kNtscRate = 30000.0 / 1001.0;
constexpr double kFrameAspect = 4.0 / 3.0;  // both Video CD frames are shown 4:3

struct Source {
  ClipRecipe clip;
  double disc_per_source_second;  // film on a PAL disc plays 25/24 faster
  double display_aspect;
};

struct DiscCase {
  const char* name;
  std::vector<Source> sources;
  std::vector<std::string> options;  // before the videos
  bool pal;                          // the disc's standard
};

std::vector<DiscCase> disc_cases() {
  ClipRecipe film = test_support::clip_recipe(1280, 720, "24000/1001", "mkv", 4);
  film.channel_layout = "5.1";
  film.sample_rate = 48000;
  ClipRecipe pal_dvd = test_support::clip_recipe(720, 576, "25", "mp4", 3);
  pal_dvd.sample_aspect = "16/15";
  pal_dvd.channel_layout = "mono";
  pal_dvd.sample_rate = 22050;
  ClipRecipe portrait = test_support::clip_recipe(1080, 1920, "30", "mp4", 3);
  ClipRecipe silent = test_support::clip_recipe(640, 480, "25", "webm", 3);
  silent.audio = false;
  ClipRecipe first = test_support::clip_recipe(320, 240, "25", "mp4", 3);
  first.sample_rate = 44100;
  ClipRecipe second = test_support::clip_recipe(400, 240, "30000/1001", "avi", 2);
  return {
      {"Film16x9MkvOnPal", {{film, kFilmRate / kPalRate, 16.0 / 9.0}}, {"--pal"}, true},
      {"PalNonSquarePixelsMono", {{pal_dvd, 1, 4.0 / 3.0}}, {}, true},
      {"PortraitPhoneVideo", {{portrait, 1, 9.0 / 16.0}}, {}, false},
      {"WebmWithoutAudio", {{silent, 1, 4.0 / 3.0}}, {}, true},
      {"TwoVideosOnOneDisc", {{first, 1, 4.0 / 3.0}, {second, 1, 5.0 / 3.0}}, {}, true},
  };
}

// A hollin run of the case's videos, with each track's stream read back.
struct Made {
  test_support::HollinSandbox box;
  std::vector<fs::path> sources;
  test_support::RunResult result;
  std::unique_ptr<test_support::DiscFolder> disc;  // when the three files are there
  std::vector<fs::path> tracks;                    // each track's stream, read back
};

void make(const DiscCase& c, Made* m) {
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", m->box.out().string()});
  for (const Source& source : c.sources) {
    m->sources.push_back(test_support::clip(source.clip));
    args.push_back(m->sources.back().string());
  }
  m->result = m->box.run(args);
  for (const std::string& name : test_support::disc_files()) {
    if (!fs::exists(m->box.out() / name)) return;
  }
  m->disc = std::make_unique<test_support::DiscFolder>(m->box.out());
  for (int n = 1; n <= m->disc->mpeg_tracks(); ++n) {
    m->tracks.push_back(
        m->disc->write_track_stream(n, m->box.dir() / ("track" + std::to_string(n) + ".mpg")));
  }
}

// The run ends well and leaves the three disc files, nothing else, and
// nothing below TMPDIR; standard error, not a terminal here, shows each
// video's progress as plain lines up to 100 %; the summary tells the disc
// time used of the blank's 80 minutes, where the image is and how to burn it.
void check_run(const Made& m) {
  EXPECT_EQ(m.result.status, 0) << m.result.err;
  for (const fs::path& source : m.sources) {
    EXPECT_NE(m.result.err.find(source.filename().string() + ": 100 % ("), std::string::npos)
        << m.result.err;
  }
  EXPECT_EQ(test_support::folder_listing(m.box.out()), test_support::disc_files());
  EXPECT_EQ(m.box.left_in_tmp(), std::vector<std::string>{});
  EXPECT_NE(m.result.out.find(" of 80:00"), std::string::npos) << m.result.out;
  EXPECT_NE(m.result.out.find(m.box.out().string()), std::string::npos) << m.result.out;
  EXPECT_NE(m.result.out.find("cdrdao write"), std::string::npos) << m.result.out;
}

// cdrdao reads both the TOC and the cue sheet, and both describe the same
// tracks: a cue sheet track starts where its TOC track does.
void check_cdrdao(const Made& m) {
  if (!test_support::have_program("cdrdao")) {
    std::printf("cdrdao is not installed: the TOC and the cue sheet were not read\n");
    return;
  }
  const std::string tracks = std::to_string(m.disc->mpeg_tracks() + 1) + " tracks";
  for (const char* name : {"vcd.toc", "vcd_image.cue"}) {
    const test_support::RunResult info = test_support::cdrdao_toc_info(m.box.out() / name);
    EXPECT_EQ(info.status, 0) << name << ": " << info.out << info.err;
    EXPECT_NE((info.out + info.err).find(tracks), std::string::npos)
        << name << ": " << info.out << info.err;
  }
  const test_support::CueSheet& cue = m.disc->cue();
  ASSERT_EQ(cue.tracks.size(), m.disc->toc().size());
  EXPECT_EQ(cue.file, "vcd_image.bin");
  for (std::size_t i = 0; i < cue.tracks.size(); ++i) {
    EXPECT_EQ(cue.tracks[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(cue.tracks[i].mode, "MODE2/2352");
    EXPECT_EQ(cue.tracks[i].index1, m.disc->toc()[i].start_sector) << "track " << i + 1;
  }
}

// cd-info, through the cue sheet, sees a Video CD with a file per track.
void check_cd_info(const Made& m) {
  if (!test_support::have_program("cd-info")) {
    std::printf("cd-info is not installed: the disc was not read as a Video CD\n");
    return;
  }
  const test_support::RunResult info = test_support::cd_info(m.box.out());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(test_support::cd_info_sees_video_cd(info.out)) << info.out;
  for (int n = 1; n <= m.disc->mpeg_tracks(); ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "avseq%02d.dat\n", n);
    EXPECT_NE(info.out.find(name), std::string::npos) << name << info.out;
  }
}

// A track decodes without a message, at the Video CD rates.
void check_stream(const fs::path& track, bool pal) {
  EXPECT_EQ(test_support::decode_messages(track), "");
  const test_support::MediaFacts facts = test_support::probe_media(track);
  EXPECT_EQ(facts.format, "mpeg");
  EXPECT_EQ(facts.video_codec, "mpeg1video");
  EXPECT_EQ(facts.width, 352);
  EXPECT_EQ(facts.height, pal ? 288 : 240);
  EXPECT_EQ(facts.frame_rate, pal ? "25/1" : "30000/1001");
  EXPECT_EQ(facts.audio_codec, "mp2");
  EXPECT_EQ(facts.sample_rate, 44100);
  EXPECT_EQ(facts.channels, 2);
  EXPECT_EQ(facts.audio_bit_rate, 224000);
}

// Its pictures and its sound each play as long as the source does on the
// disc (film on a PAL disc 24/25 of it), within half a second.
void check_length(const fs::path& track, const fs::path& source_file, const Source& source,
                  bool pal) {
  const double source_seconds = test_support::probe_media(source_file).duration;
  const double want = source_seconds * source.disc_per_source_second;
  const double pictures = test_support::decoded_frames(track) / (pal ? kPalRate : kNtscRate);
  const double sound = static_cast<double>(test_support::decoded_audio(track).size()) / 2 / 44100;
  EXPECT_NEAR(pictures, want, 0.5) << "source " << source_seconds << " s";
  EXPECT_NEAR(sound, want, 0.5) << "source " << source_seconds << " s";
}

// Measured on a decoded picture: the part between the black bars has the
// source's display aspect (within 5 %), with bars above and below for a
// wide source and left and right for a narrow one, centred.
void check_aspect(const fs::path& track, const Source& source) {
  const test_support::GrayFrame frame = test_support::gray_frame(track, source.clip.seconds / 2);
  const test_support::PictureArea area = test_support::picture_area(frame);
  const double shown = static_cast<double>(area.width) / frame.width /
                       (static_cast<double>(area.height) / frame.height) * kFrameAspect;
  EXPECT_NEAR(shown / source.display_aspect, 1, 0.05)
      << "picture " << area.width << "x" << area.height << " at " << area.left << "," << area.top
      << " in " << frame.width << "x" << frame.height;
  if (source.display_aspect >= kFrameAspect) {
    EXPECT_NEAR(area.width, frame.width, 4);
    EXPECT_NEAR(area.left, 0, 2);
  }
  if (source.display_aspect <= kFrameAspect) {
    EXPECT_NEAR(area.height, frame.height, 4);
    EXPECT_NEAR(area.top, 0, 2);
  }
  EXPECT_NEAR(2 * area.left + area.width, frame.width, 4);
  EXPECT_NEAR(2 * area.top + area.height, frame.height, 4);
}

// Test names and failure reports show the case by its name.
void PrintTo(const DiscCase& c, std::ostream* os) {
  *os << c.name;
}

class HollinDisc : public testing::TestWithParam<DiscCase> {};

// One test per case: CTest runs each test in a process of its own, and the
// hollin run is the expensive part, made once for all checks of the case.
TEST_P(HollinDisc, MakesAVideoCdThatReadersAndPlayersTake) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const DiscCase& c = GetParam();
  Made m;
  make(c, &m);
  check_run(m);
  ASSERT_NE(m.disc, nullptr) << "the disc files are not all there";
  ASSERT_EQ(m.tracks.size(), c.sources.size());
  check_cdrdao(m);
  check_cd_info(m);
  for (std::size_t i = 0; i < m.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1) + " from " + m.sources[i].filename().string());
    check_stream(m.tracks[i], c.pal);
    check_length(m.tracks[i], m.sources[i], c.sources[i], c.pal);
    check_aspect(m.tracks[i], c.sources[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, HollinDisc, testing::ValuesIn(disc_cases()),
                         [](const testing::TestParamInfo<DiscCase>& p) { return p.param.name; });

}  // namespace
