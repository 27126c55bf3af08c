// What hollin does to pictures and sound so that players and television
// sets show them right, checked on the disc it writes: each track read back
// out of the image and decoded by ffmpeg, measured on its pictures, its
// sound and its video syntax; on Video CDs and, for the options people use
// with it, on Super Video CDs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::ClipRecipe;
using test_support::RunResult;
using test_support::ScratchDir;

// Every test here runs hollin, which needs ffmpeg.
class WithFfmpeg : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

ClipRecipe recipe(int width, int height, const char* rate, double seconds) {
  ClipRecipe s;
  s.width = width;
  s.height = height;
  s.rate = rate;
  s.seconds = seconds;
  return s;
}

// One hollin run in a sandbox of its own, and what it wrote.
struct Disc {
  test_support::HollinSandbox sandbox;
  RunResult run;
  fs::path dir() const { return sandbox.dir(); }
  fs::path out() const { return sandbox.out(); }
  // MPEG track `n` as a system stream file.
  fs::path track(int n = 1) const {
    return test_support::DiscFolder(out()).write_track_stream(
        n, dir() / ("track" + std::to_string(n) + ".mpg"));
  }
};

void run_hollin(Disc& disc, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {"-q", "-o", disc.out().string()};
  all.insert(all.end(), args.begin(), args.end());
  disc.run = disc.sandbox.run(all, env);
}

// hollin on `args`; the test fails unless it succeeds.
void make_disc(Disc& disc, const std::vector<std::string>& args) {
  run_hollin(disc, args);
  ASSERT_EQ(disc.run.status, 0) << disc.run.err;
}

// ---------------------------------------------------------------- pictures

// Decoded pictures of a file, each scaled to `width` x `height` luma.
std::vector<std::string> gray_pictures(const fs::path& file, int width, int height) {
  const RunResult decoded = test_support::run_program(
      test_support::find_program("ffmpeg"),
      {"-v", "error", "-nostdin", "-i", "file:" + file.string(), "-map", "0:v", "-vf",
       "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",format=gray", "-f",
       "rawvideo", "pipe:1"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<std::string> pictures;
  for (size_t at = 0; at + size <= decoded.out.size(); at += size) {
    pictures.push_back(decoded.out.substr(at, size));
  }
  return pictures;
}

// Mean absolute luma difference of the rows from `first_row` down.
double lower_difference(const test_support::GrayFrame& a, const test_support::GrayFrame& b,
                        int first_row) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  double sum = 0;
  int count = 0;
  for (int y = first_row; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      sum += std::abs(a.at(x, y) - b.at(x, y));
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

double mean_difference(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  }
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

// ---------------------------------------------------------------- video syntax

constexpr unsigned char kPictureStartCode = 0x00;
constexpr unsigned char kSequenceHeaderCode = 0xB3;
constexpr unsigned char kGroupStartCode = 0xB8;

// The MPEG-1 or MPEG-2 video of a stream, as the start codes show it.
struct VideoSyntax {
  std::vector<int> gop_pictures;  // pictures of each GOP
  int gops_without_sequence_header = 0;
  int open_gops = 0;                  // closed_gop flag 0
  std::map<char, int> picture_types;  // 'I', 'P', 'B' -> count
};

// The video elementary stream, taken out of the system stream by ffmpeg
// (`format` "mpeg2video" for a program stream's).
std::string video_stream(const fs::path& mpg, const fs::path& m1v,
                         const std::string& format = "mpeg1video") {
  const RunResult copied = test_support::run_program(
      test_support::find_program("ffmpeg"),
      {"-v", "error", "-nostdin", "-y", "-i", "file:" + mpg.string(), "-map", "0:v", "-c", "copy",
       "-f", format, "file:" + m1v.string()});
  EXPECT_EQ(copied.status, 0) << copied.err;
  return test_support::read_file(m1v);
}

//   group_of_pictures_header: 00 00 01 B8, time_code (25 bits), closed_gop,
//   broken_link; picture_header: 00 00 01 00, temporal_reference (10 bits),
//   picture_coding_type (3 bits: 1 I, 2 P, 3 B); the same in MPEG-2.
VideoSyntax scan_video(const std::string& es) {
  VideoSyntax v;
  bool sequence_header_seen = false;
  for (size_t i = 0; i + 8 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const auto code = static_cast<unsigned char>(es[i + 3]);
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(es[i + k]); };
    if (code == kSequenceHeaderCode) {
      sequence_header_seen = true;
    } else if (code == kGroupStartCode) {
      if (!sequence_header_seen) ++v.gops_without_sequence_header;
      sequence_header_seen = false;
      if ((byte(7) & 0x40) == 0) ++v.open_gops;
      v.gop_pictures.push_back(0);
    } else if (code == kPictureStartCode && !v.gop_pictures.empty()) {
      ++v.gop_pictures.back();
      const int type = (byte(5) >> 3) & 7;
      ++v.picture_types[" IPBD"[std::min(type, 4)]];
    }
  }
  return v;
}

// ---------------------------------------------------------------- sound

struct DecodedSound {
  std::vector<int16_t> samples;  // interleaved
  int channels = 2;
  int rate = 44100;
};

DecodedSound left_channel_of(const fs::path& file) {
  const test_support::MediaFacts facts = test_support::probe_media(file);
  DecodedSound s{test_support::decoded_audio(file), facts.channels, facts.sample_rate};
  return s;
}

// Seconds until the first sample louder than -30 dB of full scale (the
// clips' tone peaks near -21 dB).
double onset_seconds(const DecodedSound& s) {
  for (size_t i = 0; i < s.samples.size(); i += static_cast<size_t>(s.channels)) {
    if (std::abs(s.samples[i]) > 1036) return static_cast<double>(i) / s.channels / s.rate;
  }
  return -1;
}

// Frequency of a steady tone: zero crossings of the first channel from
// `from` to `to` seconds.
double tone_hz(const DecodedSound& s, double from, double to) {
  const auto frames = s.samples.size() / static_cast<size_t>(s.channels);
  const auto first = static_cast<size_t>(from * s.rate);
  const auto last = std::min(frames, static_cast<size_t>(to * s.rate));
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    const int16_t a = s.samples[(i - 1) * static_cast<size_t>(s.channels)];
    const int16_t b = s.samples[i * static_cast<size_t>(s.channels)];
    if ((a < 0) != (b < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(last - first) / s.rate);
}

// ---------------------------------------------------------------- fields

// What ffmpeg's idet filter finds in the decoded pictures: interlaced
// (combing, either field first) or progressive.
struct FieldCounts {
  int interlaced = 0;
  int progressive = 0;
  std::string report;
};

FieldCounts field_counts(const fs::path& file) {
  const RunResult idet =
      test_support::run_program(test_support::find_program("ffmpeg"),
                                {"-v", "info", "-nostdin", "-i", "file:" + file.string(), "-map",
                                 "0:v", "-vf", "idet", "-f", "null", "-"});
  EXPECT_EQ(idet.status, 0) << idet.err;
  FieldCounts counts;
  const size_t at = idet.err.find("Multi frame detection:");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no idet report: " << idet.err;
    return counts;
  }
  counts.report = idet.err.substr(at, idet.err.find('\n', at) - at);
  int tff = 0;
  int bff = 0;
  EXPECT_EQ(
      std::sscanf(counts.report.c_str(), "Multi frame detection: TFF: %d BFF: %d Progressive: %d",
                  &tff, &bff, &counts.progressive),
      3);
  counts.interlaced = tff + bff;
  return counts;
}

// ---------------------------------------------------------------- subtitles

constexpr const char* kSubtitleText = "1\n00:00:02,000 --> 00:00:05,000\nSubtitle on the disc\n\n";

// The lower quarter of the PAL frame, where subtitles stand: their one
// line of white text with its outline changes the quarter's mean luma by
// about 7 against the same picture without them; two encodings of the same
// picture differ by less than 0.5.
constexpr double kShownDifference = 3;
constexpr double kGoneDifference = 1.5;
constexpr int kLowerQuarterRow = 288 * 3 / 4;

class Subtitles : public WithFfmpeg {
 protected:
  static ClipRecipe clip_recipe() { return recipe(320, 240, "25", 8); }

  // The same clip without subtitles, made once for every comparison.
  static const Disc& plain() {
    static Disc disc;
    static const bool made = (run_hollin(disc, {test_support::clip(clip_recipe()).string()}), true);
    EXPECT_TRUE(made);
    EXPECT_EQ(disc.run.status, 0) << disc.run.err;
    return disc;
  }

  // The lower-quarter differences at 3 s and at 7 s.
  static std::pair<double, double> differences(const Disc& subtitled) {
    const fs::path a = plain().track();
    const fs::path b = subtitled.track();
    return {lower_difference(test_support::gray_frame(a, 3), test_support::gray_frame(b, 3),
                             kLowerQuarterRow),
            lower_difference(test_support::gray_frame(a, 7), test_support::gray_frame(b, 7),
                             kLowerQuarterRow)};
  }
};

// The video copied under `name` into the disc's folder, so that files can
// stand beside it.
fs::path video_named(const Disc& disc, const ClipRecipe& recipe, const std::string& name) {
  const fs::path video = disc.dir() / name;
  fs::copy_file(test_support::clip(recipe), video);
  return video;
}

TEST_F(Subtitles, DrawnWhileTheyStandFromEveryKindOfSource) {
  ClipRecipe with_stream = clip_recipe();
  with_stream.subtitles = kSubtitleText;
  const struct {
    const char* what;
    const char* subtitle_file;  // written beside the video; "" none
    const char* option;         // --subtitles VALUE; "@" = the file
    bool stream;                // the video carries them as a stream
  } cases[] = {
      // Filter-graph syntax in the name stays part of the name.
      {"a file named with quotes, colons, commas, brackets", "it's a:b,c[d];e=f g.srt", "@", false},
      {"auto: the file beside the video", "movie.srt", "auto", false},
      {"auto: the video's own subtitle stream", "", "auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disc disc;
    const fs::path video = video_named(disc, c.stream ? with_stream : clip_recipe(), "movie.mkv");
    std::string value = c.option;
    if (*c.subtitle_file != '\0') {
      test_support::write_file(disc.dir() / c.subtitle_file, std::string(kSubtitleText));
      if (value == "@") value = (disc.dir() / c.subtitle_file).string();
    }
    make_disc(disc, {video.string(), "--subtitles", value});
    const auto [shown, gone] = differences(disc);
    EXPECT_GT(shown, kShownDifference);
    EXPECT_LT(gone, kGoneDifference);
  }
}

TEST_F(Subtitles, NotInUtf8NeedTheirCharacterSet) {
  // "Café crème" in Windows-1252: E9 and E8 are not UTF-8.
  const std::string latin1 = "1\r\n00:00:02,000 --> 00:00:05,000\r\nCaf\xE9 cr\xE8me\r\n\r\n";
  {
    Disc disc;
    test_support::write_file(disc.dir() / "latin.srt", latin1);
    run_hollin(disc, {test_support::clip(clip_recipe()).string(), "--subtitles",
                      (disc.dir() / "latin.srt").string()});
    EXPECT_EQ(disc.run.status, 1);
    EXPECT_NE(disc.run.err.find("not valid UTF-8"), std::string::npos) << disc.run.err;
    EXPECT_NE(disc.run.err.find("--subtitles-charset"), std::string::npos) << disc.run.err;
    EXPECT_FALSE(fs::exists(disc.out() / "vcd_image.bin"));
  }
  Disc disc;
  test_support::write_file(disc.dir() / "latin.srt", latin1);
  make_disc(disc, {test_support::clip(clip_recipe()).string(), "--subtitles",
                   (disc.dir() / "latin.srt").string(), "--subtitles-charset", "WINDOWS-1252"});
  EXPECT_GT(differences(disc).first, kShownDifference);
}

// ---------------------------------------------------------------- film

class Film : public WithFfmpeg {};
class Interlaced : public WithFfmpeg {};
class SafeArea : public WithFfmpeg {};
class Gops : public WithFfmpeg {};
class Sound : public WithFfmpeg {};
class Chd : public WithFfmpeg {};
class PictureOptions : public WithFfmpeg {};

TEST_F(Film, PlaysAtTheDiscRateWithoutRepeatsOrRaisedPitch) {
  const ClipRecipe film = recipe(320, 180, "24", 4);  // 96 pictures, 440 Hz
  const struct {
    const char* what;
    std::vector<std::string> options;
    double seconds;
    const char* rate;
    int pictures;            // -1: not counted
    bool each_picture_once;  // no picture repeated
  } cases[] = {
      // 25/24 faster: 24/25 of its length, each picture once.
      {"PAL", {"--pal"}, 4 * 24.0 / 25, "25/1", 96, true},
      {"PAL --keep-speed", {"--pal", "--keep-speed"}, 4, "25/1", -1, false},
      {"NTSC", {"--ntsc"}, 4, "30000/1001", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disc disc;
    std::vector<std::string> args = c.options;
    args.push_back(test_support::clip(film).string());
    make_disc(disc, args);
    const fs::path track = disc.track();
    const test_support::MediaFacts facts = test_support::probe_media(track);
    EXPECT_EQ(facts.frame_rate, c.rate);
    EXPECT_NEAR(facts.video_duration, c.seconds, 0.1);
    // The tone's pitch stays: sped up without tempo correction it would be
    // 458 Hz.
    EXPECT_NEAR(tone_hz(left_channel_of(track), 0.5, c.seconds - 0.5), 440, 3);
    const auto pictures = gray_pictures(track, 88, 72);
    if (c.pictures > 0) {
      EXPECT_EQ(static_cast<int>(pictures.size()), c.pictures);
    }
    if (c.each_picture_once) {
      // testsrc2 moves in every picture: neighbours differ by 1.7 or more
      // at this size, while a repeated picture, coded again, by 0.3 or less.
      for (size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_GT(mean_difference(pictures[i - 1], pictures[i]), 1.0) << "picture " << i;
      }
    }
  }
}

// ---------------------------------------------------------------- interlace

TEST_F(Interlaced, CaptureIsDeinterlaced) {
  // As many lines as the PAL frame: scaled down, the fields of a taller
  // capture would blend into double images that idet does not see, while
  // here, not deinterlaced, they would comb.
  ClipRecipe capture = recipe(384, 288, "25", 3);
  capture.interlaced = true;
  Disc disc;
  make_disc(disc, {test_support::clip(capture).string()});
  const FieldCounts fields = field_counts(disc.track());
  EXPECT_GT(fields.progressive, 10 * fields.interlaced) << fields.report;
}

// ---------------------------------------------------------------- overscan

TEST_F(SafeArea, PictureShrinksToTheShareOfTheFrame) {
  const ClipRecipe four_by_three = recipe(320, 240, "25", 2);
  for (int percent : {100, 90, 80}) {
    SCOPED_TRACE(percent);
    Disc disc;
    make_disc(disc,
              {"--safe-area", std::to_string(percent), test_support::clip(four_by_three).string()});
    const auto area = test_support::picture_area(test_support::gray_frame(disc.track(), 1));
    EXPECT_NEAR(area.width, 352 * percent / 100.0, 3);
    EXPECT_NEAR(area.height, 288 * percent / 100.0, 3);
    EXPECT_NEAR(area.left, (352 - area.width) / 2.0, 2);
    EXPECT_NEAR(area.top, (288 - area.height) / 2.0, 2);
  }
}

// ---------------------------------------------------------------- GOPs

TEST_F(Gops, EachWithItsSequenceHeaderWithinThePlayersLimit) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    int max_gop;
    bool b_pictures;
    bool closed;
  } cases[] = {
      {"PAL", {"--pal"}, 15, true, false},
      {"NTSC", {"--ntsc"}, 18, true, false},
      // Fussy players: no B-picture, closed GOPs of at most 12.
      {"--compat", {"--pal", "--compat"}, 12, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disc disc;
    std::vector<std::string> args = c.options;
    args.push_back(test_support::clip(recipe(320, 240, "25", 3)).string());
    make_disc(disc, args);
    const VideoSyntax v = scan_video(video_stream(disc.track(), disc.dir() / "track.m1v"));
    ASSERT_FALSE(v.gop_pictures.empty());
    EXPECT_LE(*std::max_element(v.gop_pictures.begin(), v.gop_pictures.end()), c.max_gop);
    EXPECT_EQ(v.gops_without_sequence_header, 0);
    EXPECT_EQ(v.picture_types.count('B') != 0, c.b_pictures);
    if (c.closed) {
      EXPECT_EQ(v.open_gops, 0);
    }
  }
}

// ---------------------------------------------------------------- sync

TEST_F(Sound, AudioDelayMovesItAgainstThePicture) {
  const std::string video = test_support::clip(recipe(320, 240, "25", 3)).string();
  // The tone starts with the clip; the codecs' own delays (AAC priming,
  // the Layer II coder) put its first loud sample some 30 ms in.
  Disc in_step;
  make_disc(in_step, {video});
  const double onset = onset_seconds(left_channel_of(in_step.track()));
  EXPECT_GE(onset, 0);
  EXPECT_LT(onset, 0.05);
  Disc later;
  make_disc(later, {"--audio-delay", "500", video});
  EXPECT_NEAR(onset_seconds(left_channel_of(later.track())) - onset, 0.5, 0.01);
}

// The loudest sample of the first channel from `from` to `to` seconds.
int peak(const DecodedSound& s, double from, double to) {
  int loudest = 0;
  const auto step = static_cast<size_t>(s.channels);
  for (auto i = static_cast<size_t>(from * s.rate) * step;
       i < std::min(s.samples.size(), static_cast<size_t>(to * s.rate) * step); i += step) {
    loudest = std::max(loudest, std::abs(static_cast<int>(s.samples[i])));
  }
  return loudest;
}

// A capture whose sound has a gap: the tone's time stamps jump by one
// second at 1 s, so that its part from 1 s belongs 2 s into the pictures.
// An encoder that strung the samples together would play it a second early.
TEST_F(Sound, GapIsFilledAndTheRestStaysWithItsPictures) {
  const ScratchDir dir;
  const fs::path video = dir / "gap.mkv";
  const RunResult made = test_support::run_program(
      test_support::find_program("ffmpeg"), {"-v",
                                             "error",
                                             "-nostdin",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=320x240:rate=25:duration=4",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:sample_rate=48000:duration=3",
                                             "-filter_complex",
                                             "[1]asetpts='PTS+gte(T,1)/TB'[a]",
                                             "-map",
                                             "0",
                                             "-map",
                                             "[a]",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-c:a",
                                             "aac",
                                             "file:" + video.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  Disc disc;
  make_disc(disc, {video.string()});
  const DecodedSound sound = left_channel_of(disc.track());
  EXPECT_GT(peak(sound, 0.1, 0.9), 2000);
  EXPECT_LT(peak(sound, 1.1, 1.9), 100);
  EXPECT_GT(peak(sound, 2.1, 2.9), 2000);
}

// ---------------------------------------------------------------- CHD

// Track lengths in sectors, from the cue sheet and the image's size.
std::vector<int32_t> cue_track_sectors(const test_support::DiscFolder& folder) {
  std::vector<int32_t> lengths;
  const auto& tracks = folder.cue().tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const int32_t end = i + 1 < tracks.size() ? tracks[i + 1].index1 : folder.sectors();
    lengths.push_back(end - tracks[i].index1);
  }
  return lengths;
}

// chdman reads the disc's CHD and lists its tracks, as long as in the cue
// sheet.
void expect_chd_lists_the_tracks(const Disc& disc) {
  const RunResult info =
      test_support::run_program(test_support::find_program("chdman"),
                                {"info", "-i", (disc.out() / "vcd_image.chd").string()});
  ASSERT_EQ(info.status, 0) << info.err;
  // chdman's metadata: one "TRACK:n TYPE:MODE2_RAW ... FRAMES:f" line a
  // track, f sectors long.
  std::vector<int32_t> listed;
  for (size_t at = info.out.find("TRACK:"); at != std::string::npos;
       at = info.out.find("TRACK:", at + 1)) {
    int number = 0, frames = 0;
    char type[32] = {};
    ASSERT_EQ(std::sscanf(info.out.c_str() + at, "TRACK:%d TYPE:%31s SUBTYPE:%*s FRAMES:%d",
                          &number, type, &frames),
              3);
    EXPECT_EQ(number, static_cast<int>(listed.size()) + 1);
    EXPECT_STREQ(type, "MODE2_RAW");
    listed.push_back(frames);
  }
  EXPECT_EQ(listed, cue_track_sectors(test_support::DiscFolder(disc.out())));
}

TEST_F(Chd, ListsTheDiscsTracks) {
  if (!test_support::have_program("chdman")) GTEST_SKIP() << "chdman is not installed";
  const ClipRecipe short_clip = recipe(320, 240, "25", 2);
  Disc disc;
  make_disc(disc, {"--chd", test_support::clip(short_clip).string(),
                   test_support::clip(short_clip).string()});
  EXPECT_EQ(
      test_support::folder_listing(disc.out()),
      (std::vector<std::string>{"vcd.toc", "vcd_image.bin", "vcd_image.chd", "vcd_image.cue"}));
  expect_chd_lists_the_tracks(disc);
}

TEST_F(Chd, MissingChdmanIsNamedWithItsPackage) {
  // A PATH with ffmpeg and ffprobe but without chdman.
  Disc disc;
  const fs::path bin = disc.dir() / "bin";
  fs::create_directory(bin);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    fs::create_symlink(test_support::find_program(tool), bin / tool);
  }
  run_hollin(disc, {"--chd", test_support::clip(recipe(320, 240, "25", 2)).string()},
             {"PATH=" + bin.string()});
  EXPECT_EQ(disc.run.status, 1);
  EXPECT_NE(disc.run.err.find("install the mame-tools package"), std::string::npos) << disc.run.err;
  EXPECT_FALSE(fs::exists(disc.out() / "vcd_image.bin"));
}

// ---------------------------------------------------------------- refusals

TEST_F(PictureOptions, BadValuesAreRefusedNamingTheOption) {
  const std::string video = test_support::clip(recipe(320, 240, "25", 2)).string();
  const struct {
    std::vector<std::string> args;
    const char* named;  // in the message
  } cases[] = {
      {{"--safe-area", "79", video}, "--safe-area"},
      {{"--safe-area", "101", video}, "--safe-area"},
      {{"--safe-area", "90%", video}, "--safe-area"},
      {{"--safe-area", "", video}, "--safe-area"},
      {{"--audio-delay", "half", video}, "--audio-delay"},
      {{"--audio-delay", "5s", video}, "--audio-delay"},
      {{"--audio-delay", "10001", video}, "--audio-delay"},
      {{"--subtitles", "x.srt", video}, "--subtitles"},  // the one video's, not there
      {{video, "--safe-area"}, "--safe-area"},           // no value
      {{video, "--subtitles-charset", "WINDOWS-1252"}, "--subtitles-charset"},  // no --subtitles
      {{video, "--subtitles", "no-such-file.srt"}, "--subtitles"},
      {{video, "--subtitles", video}, "--subtitles"},  // a video is not a subtitle file
      {{video, "--subtitles", "auto", "--subtitles-charset", "NO-SUCH-CHARSET"},
       "--subtitles-charset"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Disc disc;
    run_hollin(disc, c.args);
    EXPECT_EQ(disc.run.status, 1);
    EXPECT_NE(disc.run.err.find(c.named), std::string::npos) << disc.run.err;
    EXPECT_FALSE(fs::exists(disc.out()));
    EXPECT_TRUE(disc.sandbox.left_in_tmp().empty());
  }
}

// ---------------------------------------------------------------- Super Video CD

// The options people use with --svcd, each on a short clip: `options`
// follow --svcd, with "{KEEP}" for a folder and "{SRT}" for a subtitle file
// (1 s to 2 s) in the sandbox; `check` judges the disc.
struct SvcdOptionCase {
  const char* name;
  ClipRecipe clip;
  std::vector<std::string> options;
  std::function<void(const Disc&)> check;
  const char* needs = "";  // a program the check runs besides ffmpeg
};

void PrintTo(const SvcdOptionCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kShortSubtitle = "1\n00:00:01,000 --> 00:00:02,000\nSubtitle on the disc\n\n";
// The lower quarter of the 576 lines of a PAL Super Video CD.
constexpr int kSvcdLowerQuarterRow = 576 * 3 / 4;

ClipRecipe svcd_clip() {
  return recipe(320, 240, "25", 3);
}

// The same clip on a Super Video CD without the option, to compare with.
void make_plain_svcd(Disc& plain) {
  make_disc(plain, {"--svcd", test_support::clip(svcd_clip()).string()});
}

// GOPs of at most `max_gop` pictures, each behind a sequence header; with
// `fussy` (--compat) closed and without B-pictures.
void expect_gops(const Disc& disc, int max_gop, bool fussy) {
  const VideoSyntax v =
      scan_video(video_stream(disc.track(), disc.dir() / "track.m2v", "mpeg2video"));
  ASSERT_FALSE(v.gop_pictures.empty());
  EXPECT_LE(*std::max_element(v.gop_pictures.begin(), v.gop_pictures.end()), max_gop);
  EXPECT_EQ(v.gops_without_sequence_header, 0);
  if (fussy) {
    EXPECT_EQ(v.picture_types.count('B'), 0u);
    EXPECT_EQ(v.open_gops, 0);
  }
}

void expect_playing_time(const Disc& disc, double seconds) {
  const test_support::MediaFacts facts = test_support::probe_media(disc.track());
  EXPECT_EQ(facts.frame_rate, "25/1");
  EXPECT_NEAR(facts.video_duration, seconds, 0.1);
}

std::vector<SvcdOptionCase> svcd_option_cases() {
  const ClipRecipe film = recipe(320, 180, "24", 4);
  // As many lines as the disc's frame, so that fields left woven would comb.
  ClipRecipe capture = recipe(720, 576, "25", 2);
  capture.interlaced = true;
  return {
      {"Keep",
       svcd_clip(),
       {"--keep", "{KEEP}"},
       [](const Disc& disc) {
         const fs::path keep = disc.dir() / "keep";
         EXPECT_EQ(test_support::folder_listing(keep),
                   (std::vector<std::string>{"avseq01.m2v", "avseq01.mp2", "avseq01.mpg"}));
         EXPECT_EQ(test_support::read_file(keep / "avseq01.mpg"),
                   test_support::read_file(disc.track()));
         EXPECT_EQ(test_support::probe_media(keep / "avseq01.m2v").video_codec, "mpeg2video");
         const test_support::MediaFacts sound = test_support::probe_media(keep / "avseq01.mp2");
         EXPECT_EQ(sound.audio_codec, "mp2");
         EXPECT_EQ(sound.sample_rate, 44100);
         // Without --compat: GOPs of up to 15 pictures.
         expect_gops(disc, 15, false);
       }},
      {"Compat", svcd_clip(), {"--compat"}, [](const Disc& disc) { expect_gops(disc, 12, true); }},
      {"Chd",
       svcd_clip(),
       {"--chd"},
       [](const Disc& disc) {
         EXPECT_EQ(test_support::folder_listing(disc.out()),
                   (std::vector<std::string>{"vcd.toc", "vcd_image.bin", "vcd_image.chd",
                                             "vcd_image.cue"}));
         expect_chd_lists_the_tracks(disc);
       },
       "chdman"},
      {"Subtitles",
       svcd_clip(),
       {"--subtitles", "{SRT}"},
       [](const Disc& disc) {
         Disc plain;
         make_plain_svcd(plain);
         const fs::path a = plain.track();
         const fs::path b = disc.track();
         EXPECT_GT(lower_difference(test_support::gray_frame(a, 1.5),
                                    test_support::gray_frame(b, 1.5), kSvcdLowerQuarterRow),
                   kShownDifference);
         EXPECT_LT(lower_difference(test_support::gray_frame(a, 2.6),
                                    test_support::gray_frame(b, 2.6), kSvcdLowerQuarterRow),
                   kGoneDifference);
       }},
      {"AudioDelay",
       svcd_clip(),
       {"--audio-delay", "500"},
       [](const Disc& disc) {
         Disc plain;
         make_plain_svcd(plain);
         const double onset = onset_seconds(left_channel_of(plain.track()));
         EXPECT_GE(onset, 0);
         EXPECT_NEAR(onset_seconds(left_channel_of(disc.track())) - onset, 0.5, 0.01);
       }},
      {"SafeArea",
       svcd_clip(),
       {"--safe-area", "90"},
       [](const Disc& disc) {
         const auto area = test_support::picture_area(test_support::gray_frame(disc.track(), 1));
         EXPECT_NEAR(area.width, 480 * 0.9, 3);
         EXPECT_NEAR(area.height, 576 * 0.9, 3);
         EXPECT_NEAR(area.left, (480 - area.width) / 2.0, 2);
         EXPECT_NEAR(area.top, (576 - area.height) / 2.0, 2);
       }},
      // Film on PAL: 25/24 faster, or its length kept with --keep-speed.
      {"FilmOnPal",
       film,
       {"--pal"},
       [](const Disc& disc) { expect_playing_time(disc, 4 * 24.0 / 25); }},
      {"FilmOnPalKeepSpeed",
       film,
       {"--pal", "--keep-speed"},
       [](const Disc& disc) { expect_playing_time(disc, 4); }},
      {"InterlacedCaptureIsDeinterlaced",
       capture,
       {},
       [](const Disc& disc) {
         const FieldCounts fields = field_counts(disc.track());
         EXPECT_GT(fields.progressive, 10 * fields.interlaced) << fields.report;
       }},
  };
}

class SuperVideoCd : public testing::TestWithParam<SvcdOptionCase> {};

TEST_P(SuperVideoCd, OptionDoesOnTheDiscWhatItDoesOnAVideoCd) {
  const SvcdOptionCase& c = GetParam();
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (*c.needs != '\0' && !test_support::have_program(c.needs)) {
    GTEST_SKIP() << c.needs << " is not installed";
  }
  Disc disc;
  const fs::path srt = disc.dir() / "subtitles.srt";
  test_support::write_file(srt, std::string(kShortSubtitle));
  std::vector<std::string> args = {"--svcd"};
  for (const std::string& option : c.options) {
    args.push_back(option == "{KEEP}"  ? (disc.dir() / "keep").string()
                   : option == "{SRT}" ? srt.string()
                                       : option);
  }
  args.push_back(test_support::clip(c.clip).string());
  make_disc(disc, args);
  c.check(disc);
}

INSTANTIATE_TEST_SUITE_P(Options, SuperVideoCd, testing::ValuesIn(svcd_option_cases()),
                         [](const testing::TestParamInfo<SvcdOptionCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
