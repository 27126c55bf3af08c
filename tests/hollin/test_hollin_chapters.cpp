// hollin's chapters as entry points: ENTRIES.VCD lists each track's
// entries, each entry's sector holds a sequence header, and a player that
// starts reading there shows the chapter's picture first.  The clips show
// their picture numbers, so the picture shown is the measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hollin/numbered_clips.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;

constexpr int kPictureRate = 25;
constexpr std::size_t kPackSize = 2324;
const std::string kSequenceHeaderCode("\x00\x00\x01\xB3", 4);

struct Video {
  double seconds;
  std::vector<double> chapters;  // of the source file
};

struct ChapterCase {
  const char* name;
  std::vector<Video> videos;
  std::vector<std::string> options;
  // Per track: the times at which its entries should show their pictures.
  std::vector<std::vector<double>> entries;
  // The summary's lines of chapters, in track order.
  std::vector<std::string> summary;
};

std::vector<ChapterCase> chapter_cases() {
  const Video chaptered{25, {0, 10, 20}};
  return {
      {"SourceChapters", {chaptered}, {}, {{0, 10, 20}}, {"chapters at 0:10 0:20"}},
      {"EverySevenSeconds",
       {{20, {}}},
       {"--chapter-every", "7"},
       {{0, 7, 14}},
       {"chapters at 0:07 0:14"}},
      // 7.5 s: the entries' times rounded, not cut.
      {"EverySevenAndAHalfSeconds",
       {{24, {}}},
       {"--chapter-every", "7.5"},
       {{0, 7.5, 15, 22.5}},
       {"chapters at 0:08 0:15 0:23"}},
      {"NoChapters", {chaptered}, {"--no-chapters"}, {{0}}, {}},
      {"TwoVideos", {chaptered, {5, {}}}, {}, {{0, 10, 20}, {0}}, {"chapters at 0:10 0:20"}},
      // 5.2 s is five pictures after 5 s, less than a GOP: an entry of its
      // own, in tenths beside the one at 5 s.  10.01 s falls on the picture
      // of 10 s: one entry for both.
      {"ChaptersCloserThanAGop",
       {{15, {0, 5, 5.2, 10, 10.01}}},
       {},
       {{0, 5, 5.2, 10}},
       {"chapters at 0:05.0 0:05.2 0:10.0"}},
  };
}

void PrintTo(const ChapterCase& c, std::ostream* os) {
  *os << c.name;
}

struct ChapterRun {
  test_support::HollinSandbox box;
  test_support::RunResult result;
  std::unique_ptr<DiscFolder> disc;
};

const ChapterRun& chapter_run(const ChapterCase& c) {
  static std::map<std::string, std::unique_ptr<ChapterRun>> runs;
  std::unique_ptr<ChapterRun>& slot = runs[c.name];
  if (slot) return *slot;
  slot = std::make_unique<ChapterRun>();
  ChapterRun& run = *slot;
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", run.box.out().string()});
  for (std::size_t i = 0; i < c.videos.size(); ++i) {
    args.push_back(numbered::make_clip(run.box.dir(), "video" + std::to_string(i + 1),
                                       c.videos[i].seconds, c.videos[i].chapters)
                       .string());
  }
  run.result = run.box.run(args);
  if (fs::exists(run.box.out() / "vcd_image.bin"))
    run.disc = std::make_unique<DiscFolder>(run.box.out());
  return run;
}

// Every track's entries in disc order, the track's own first.
void expect_entries_in_disc_order(const ChapterRun& run, const ChapterCase& c) {
  const test_support::EntriesVcd entries = run.disc->entries();
  EXPECT_EQ(entries.id, "ENTRYVCD");
  std::vector<int> tracks;
  for (std::size_t t = 0; t < c.entries.size(); ++t) {
    tracks.insert(tracks.end(), c.entries[t].size(), static_cast<int>(t + 2));
  }
  std::vector<int> listed;
  for (const test_support::Entry& entry : entries.entries) listed.push_back(entry.track);
  EXPECT_EQ(listed, tracks);
  for (std::size_t i = 1; i < entries.entries.size(); ++i) {
    EXPECT_GT(entries.entries[i].sector, entries.entries[i - 1].sector) << "entry " << i + 1;
  }
  // The summary lists each track's chapters with their times.
  std::size_t from = 0;
  for (const std::string& line : c.summary) {
    from = run.result.out.find(line + "\n", from);
    EXPECT_NE(from, std::string::npos) << line << "\n" << run.result.out;
  }
  if (c.summary.empty()) {
    EXPECT_EQ(run.result.out.find("chapters at"), std::string::npos);
  }
}

// A player that starts reading at an entry finds the sequence header in
// that sector and shows the chapter's picture first (within one picture).
void expect_entries_at_their_pictures(const ChapterRun& run, const ChapterCase& c) {
  const std::vector<test_support::Entry> entries = run.disc->entries().entries;
  std::size_t e = 0;
  for (std::size_t t = 0; t < c.entries.size(); ++t) {
    const int n = static_cast<int>(t + 1);
    const std::string stream = run.disc->track_stream(n);
    for (const double at : c.entries[t]) {
      ASSERT_LT(e, entries.size());
      // The track's own entry is its start, the front margin in front of
      // its system header packs; a chapter's is the sector of the pack that
      // holds its sequence header.
      const int32_t sector = std::max(entries[e++].sector, run.disc->first_data_sector(n));
      const auto record = static_cast<std::size_t>(sector - run.disc->first_data_sector(n));
      SCOPED_TRACE("track " + std::to_string(n) + " entry at " + std::to_string(at) + " s");
      ASSERT_LT(record * kPackSize, stream.size());
      if (at > 0) {
        EXPECT_NE(stream.substr(record * kPackSize, kPackSize).find(kSequenceHeaderCode),
                  std::string::npos);
      }
      const fs::path from_entry =
          run.box.dir() / ("track" + std::to_string(n) + "-" + std::to_string(record) + ".mpg");
      test_support::write_file(from_entry, stream.substr(record * kPackSize));
      const std::vector<int> pictures = numbered::picture_numbers(from_entry, 1);
      ASSERT_FALSE(pictures.empty());
      std::printf("track %d entry at %.2f s: first picture %d (%+.0f)\n", n, at, pictures.front(),
                  pictures.front() - at * kPictureRate);
      EXPECT_NEAR(pictures.front(), at * kPictureRate, 1.0);
    }
  }
  EXPECT_EQ(e, entries.size());
}

void expect_tracks_decode_without_a_message(const ChapterRun& run) {
  for (int n = 1; n <= run.disc->mpeg_tracks(); ++n) {
    const fs::path track =
        run.disc->write_track_stream(n, run.box.dir() / ("track" + std::to_string(n) + ".mpg"));
    EXPECT_EQ(test_support::decode_messages(track), "") << "track " << n;
  }
}

void expect_cd_info_sees_a_video_cd(const ChapterRun& run) {
  if (!test_support::have_program("cd-info")) return;
  const test_support::RunResult info = test_support::cd_info(run.box.out());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(test_support::cd_info_sees_video_cd(info.out)) << info.out;
}

class HollinChapters : public testing::TestWithParam<ChapterCase> {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  const ChapterRun& made() {
    const ChapterRun& run = chapter_run(GetParam());
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.disc, nullptr);
    return run;
  }
};

// One run per case, checked as a whole.
TEST_P(HollinChapters, EntryPointsOfTheTracks) {
  const ChapterRun& run = made();
  if (run.disc == nullptr) return;
  {
    SCOPED_TRACE("ENTRIES.VCD");
    expect_entries_in_disc_order(run, GetParam());
  }
  {
    SCOPED_TRACE("pictures at the entries");
    expect_entries_at_their_pictures(run, GetParam());
  }
  {
    SCOPED_TRACE("decoding");
    expect_tracks_decode_without_a_message(run);
  }
  {
    SCOPED_TRACE("cd-info");
    expect_cd_info_sees_a_video_cd(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinChapters, testing::ValuesIn(chapter_cases()),
                         [](const testing::TestParamInfo<ChapterCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// More than 500 entry points: refused with the count, before any encoding.
TEST(HollinChapterLimit, MoreThanFiveHundredEntriesRefusedBeforeEncoding) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  // A source chapter every 0.05 s: those after the first half second and
  // before the last GOP, 578, and the track's own entry.
  std::vector<double> chapters;
  for (int k = 0; k < 600; ++k) chapters.push_back(k * 0.05);
  const fs::path clip = numbered::make_clip(box.dir(), "long", 30, chapters);
  const test_support::RunResult result = box.run({"-o", box.out().string(), clip.string()});
  EXPECT_EQ(result.status, 1);
  const std::size_t at = result.err.find(" entry points");
  ASSERT_NE(at, std::string::npos) << result.err;
  const std::size_t number = result.err.find_last_not_of("0123456789", at - 1) + 1;
  const int count = std::stoi(result.err.substr(number, at - number));
  EXPECT_NEAR(count, 579, 2) << result.err;
  EXPECT_NE(result.err.find("500"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('%'), std::string::npos) << "no encoding began: " << result.err;
  EXPECT_FALSE(fs::exists(box.out()) && !fs::is_empty(box.out()));
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});

  // A chapter every picture would pile entries onto the same GOPs.
  const test_support::RunResult every =
      box.run({"--chapter-every", "0.04", "-o", box.out().string(), clip.string()});
  EXPECT_EQ(every.status, 1);
  EXPECT_EQ(every.err, "hollin: --chapter-every: 0.04 s is shorter than a GOP (0.6 s on PAL)\n");
  EXPECT_FALSE(fs::exists(box.out()) && !fs::is_empty(box.out()));
}

}  // namespace
