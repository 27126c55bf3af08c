// Files cut off or damaged, as downloads and old disks leave them: the
// track is as long as what ffmpeg could decode, not what the container
// claims; the summary says so, naming the file and both lengths; decoding
// errors are summed up in one warning; the summary and ENTRIES.VCD agree on
// the chapters; --strict makes each of these a failure before any disc
// file is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

constexpr int kPictureRate = 25;
constexpr double kClipSeconds = 10;

enum class Damage {
  None,
  CutAt40Percent,       // the file ends after 40 % of its bytes
  ScrambledInTheMiddle  // every 1999th byte from 45 % to 55 % replaced
};

struct DamageCase {
  const char* name;
  const char* container;
  bool faststart;
  std::vector<double> chapters;
  Damage damage;
  std::vector<std::string> options;
  int status;
  // The warnings' own words; none expected when empty.
  bool short_warning;  // "only T of its 0:10 decoded; the file may be cut off or damaged"
  // "ffmpeg reported N errors while decoding it": once when true; a file
  // cut off may or may not make ffmpeg report errors, but never twice.
  bool errors_warning;
  // The track at most this long on the disc (status 0).
  double max_track_seconds;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<DamageCase>& damage_cases() {
  static const std::vector<DamageCase> cases = {
      {"CleanFileNoWord", "mkv", false, {3, 6}, Damage::None, {"--strict"}, 0, false, false, 10.5},
      {"FaststartMp4CutAt40Percent",
       "mp4",
       true,
       {},
       Damage::CutAt40Percent,
       {},
       0,
       true,
       false,
       5.5},
      {"MatroskaCutOffWithChapters",
       "mkv",
       false,
       {2, 5, 8},
       Damage::CutAt40Percent,
       {},
       0,
       true,
       false,
       5.5},
      {"MatroskaDamagedInTheMiddle",
       "mkv",
       false,
       {},
       Damage::ScrambledInTheMiddle,
       {},
       0,
       false,
       true,
       10.5},
      {"StrictRefusesACutFile",
       "mp4",
       true,
       {},
       Damage::CutAt40Percent,
       {"--strict"},
       1,
       true,
       false,
       0},
  };
  return cases;
}

// The clip copied into `dir` as `name`, damaged as the case says.
fs::path damaged_clip(const DamageCase& c, const fs::path& dir) {
  test_support::ClipRecipe recipe =
      test_support::clip_recipe(160, 120, std::to_string(kPictureRate), c.container, kClipSeconds);
  // The index in front of the data, as web videos have it.
  if (c.faststart) recipe.output_options = {"-movflags", "+faststart"};
  recipe.chapters = c.chapters;
  std::string bytes = read_file(test_support::clip(recipe));
  const std::size_t size = bytes.size();
  if (c.damage == Damage::CutAt40Percent) bytes.resize(size * 4 / 10);
  if (c.damage == Damage::ScrambledInTheMiddle) {
    uint32_t state = 12345;
    for (std::size_t at = size * 45 / 100; at < size * 55 / 100; at += 1999) {
      state = state * 1103515245u + 12345u;
      bytes[at] = static_cast<char>(state >> 24);
    }
  }
  const fs::path path = dir / (std::string("holiday.") + c.container);
  write_file(path, bytes);
  return path;
}

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class HollinDamaged : public testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

TEST_P(HollinDamaged, TrackAsLongAsWhatWasDecoded) {
  const DamageCase& c = GetParam();
  test_support::HollinSandbox box;
  const fs::path video = damaged_clip(c, box.dir());
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", box.out().string(), video.string()});
  const test_support::RunResult result = box.run(args);
  ASSERT_EQ(result.status, c.status) << result.err;
  const std::string& words = c.status == 0 ? result.out : result.err;
  const std::string prefix = c.status == 0 ? "Warning: " : "hollin: --strict: ";

  EXPECT_EQ(count_of(words, prefix + video.string() + ": only "), c.short_warning ? 1u : 0u)
      << words;
  if (c.short_warning) {
    EXPECT_NE(words.find(" of its 0:10 decoded; the file may be cut off or damaged\n"),
              std::string::npos)
        << words;
  }
  const std::size_t errors = count_of(words, " while decoding it (");
  if (c.errors_warning || !c.short_warning) {
    EXPECT_EQ(errors, c.errors_warning ? 1u : 0u) << words;
  } else {
    EXPECT_LE(errors, 1u) << words;
  }
  if (!c.short_warning && !c.errors_warning) {
    EXPECT_EQ(words.find("Warning"), std::string::npos) << words;
  }
  if (c.status != 0) {
    // Refused before any disc file: the output folder was never made.
    EXPECT_FALSE(fs::exists(box.out())) << result.err;
    EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
    return;
  }

  // The track on the disc ends with what was decoded: no frozen picture
  // and silence up to the container's length.
  const test_support::DiscFolder disc(box.out());
  const fs::path stream = disc.write_track_stream(1, box.dir() / "track1.mpg");
  const int pictures = test_support::decoded_frames(stream);
  EXPECT_LE(pictures, c.max_track_seconds * kPictureRate);
  const test_support::MediaFacts facts = test_support::probe_media(stream);
  EXPECT_LE(facts.duration, c.max_track_seconds);
  EXPECT_LE(facts.audio_duration, static_cast<double>(pictures) / kPictureRate + 0.1);

  // The summary gives the track's length as the disc plays it.
  const long seconds = std::lround(static_cast<double>(pictures) / kPictureRate);
  char length[48];
  std::snprintf(length, sizeof length, "  0:%02ld\n", seconds);
  EXPECT_NE(result.out.find(video.string() + length), std::string::npos) << length << result.out;

  // ENTRIES.VCD holds the chapters the summary lists, and only those
  // inside the decoded pictures.
  std::size_t listed = 0;
  const auto line = result.out.find("chapters at");
  if (line != std::string::npos) {
    listed = count_of(result.out.substr(line, result.out.find('\n', line) - line), ":");
  }
  EXPECT_EQ(disc.entries().entries.size(), 1 + listed) << result.out;
  const std::string chapters =
      line == std::string::npos ? "" : result.out.substr(line, result.out.find('\n', line) - line);
  for (const double at : c.chapters) {
    char text[16];
    std::snprintf(text, sizeof text, " 0:%02d", static_cast<int>(std::lround(at)));
    const bool inside = at + 0.6 <= static_cast<double>(pictures) / kPictureRate;
    EXPECT_EQ(chapters.find(text) != std::string::npos, inside) << at << "\n" << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinDamaged, testing::ValuesIn(damage_cases()),
                         [](const testing::TestParamInfo<DamageCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
