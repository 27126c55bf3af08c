// hollin --split: a film longer than one disc becomes a numbered set of
// discs whose parts play as the whole, checked on the images as players
// read them, and on a clip whose pictures show their numbers and whose
// sound is noise, so that every picture and every stretch of sound is
// accounted for at each cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/hollin/numbered_clips.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;

constexpr double kFilmSeconds = 150;
constexpr int kDiscs = 4;  // 43 s of content on a one-minute disc
constexpr int32_t kOneMinute = 4500;
constexpr int kPictureRate = 25;

// The one expensive run: 150 s on one-minute discs, kept streams too.
struct SetRun {
  test_support::HollinSandbox box;
  fs::path film;
  test_support::RunResult result;
  std::vector<std::unique_ptr<DiscFolder>> discs;
  std::vector<fs::path> tracks;  // each disc's one track, read back out of its image
};

// The run, with each disc folder read and its track read back.
void make_set(SetRun& run) {
  run.film = numbered::make_clip(run.box.dir(), "film", kFilmSeconds);
  run.result =
      run.box.run({"--split", "--disc-minutes", "1", "--keep", (run.box.dir() / "kept").string(),
                   "-o", run.box.out().string(), run.film.string()});
  for (int d = 1; d <= kDiscs; ++d) {
    const fs::path folder = run.box.out() / ("disc" + std::to_string(d));
    if (!fs::exists(folder / "vcd_image.bin")) break;
    run.discs.push_back(std::make_unique<DiscFolder>(folder));
    run.tracks.push_back(run.discs.back()->write_track_stream(
        1, run.box.dir() / ("disc" + std::to_string(d) + ".mpg")));
  }
}

class HollinSplit : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

void expect_four_discs_within_the_blank(const SetRun& run) {
  std::vector<std::string> listing;
  for (int d = 1; d <= kDiscs; ++d) {
    listing.push_back("disc" + std::to_string(d) + "/");
    for (const std::string& file : test_support::disc_files()) {
      listing.push_back("disc" + std::to_string(d) + "/" + file);
    }
  }
  EXPECT_EQ(test_support::folder_listing(run.box.out()), listing);
  EXPECT_EQ(run.box.left_in_tmp(), std::vector<std::string>{});
  // The plan is told before the work; the summary shows each disc.
  EXPECT_NE(run.result.err.find("4 discs: disc 1 film.mkv 0:00-0:4"), std::string::npos)
      << run.result.err;
  for (int d = 1; d <= kDiscs; ++d) {
    EXPECT_NE(run.result.out.find("Disc " + std::to_string(d) + " of 4"), std::string::npos)
        << run.result.out;
  }
  for (const auto& disc : run.discs) {
    EXPECT_LE(disc->sectors(), kOneMinute) << disc->dir();
    EXPECT_EQ(disc->mpeg_tracks(), 1) << disc->dir();
    EXPECT_EQ(disc->entries().entries.size(), 1u) << disc->dir();
  }
}

void expect_volumes_of_one_album(const SetRun& run) {
  for (std::size_t d = 0; d < run.discs.size(); ++d) {
    const test_support::InfoVcd info = run.discs[d]->info();
    EXPECT_EQ(info.id, "VIDEO_CD");
    EXPECT_EQ(info.volumes, kDiscs);
    EXPECT_EQ(info.volume, static_cast<int>(d + 1));
    EXPECT_EQ(info.album, run.discs.front()->info().album);
  }
}

void expect_tracks_decode_without_a_message(const SetRun& run) {
  for (const fs::path& track : run.tracks) {
    EXPECT_EQ(test_support::decode_messages(track), "") << track;
  }
}

// Every picture of the film once: the parts' pictures, in disc order, are
// the film's numbers without a gap or a repeat at any cut, and all of them
// play the film's length.
void expect_every_picture_once(const SetRun& run) {
  double seconds = 0;
  std::vector<std::vector<int>> parts;
  std::size_t pictures = 0;
  for (const fs::path& track : run.tracks) {
    seconds += test_support::probe_media(track).video_duration;
    parts.push_back(numbered::picture_numbers(track));
    pictures += parts.back().size();
  }
  EXPECT_NEAR(seconds, kFilmSeconds, 1.0);
  const auto cuts = static_cast<double>(kDiscs - 1);
  EXPECT_NEAR(static_cast<double>(pictures), kFilmSeconds * kPictureRate, cuts);
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    ASSERT_FALSE(parts[k].empty());
    ASSERT_FALSE(parts[k + 1].empty());
    EXPECT_EQ(parts[k + 1].front(), parts[k].back() + 1) << "cut " << k + 1;
  }
  // Within the parts too.  Only the film's very first picture may stand
  // twice: the clip's pictures begin 21 ms after its sound (Matroska's AAC
  // priming), so the encoder shows the first one from time 0.
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (std::size_t i = k == 0 ? 2 : 1; i < parts[k].size(); ++i) {
      if (parts[k][i] != parts[k][i - 1] + 1) {
        ADD_FAILURE() << "part " << k + 1 << ": picture " << parts[k][i] << " after "
                      << parts[k][i - 1];
        break;
      }
    }
  }
}

// The parts' sound, one after the other, is the film's: just before and
// just after each cut it comes from the same place of the source, less
// the coder's constant delay, and no silence opens between them.  Measured
// on the tracks as the player reads them from the images: each track plays
// all the sound of the elementary stream that went into it, its end
// included.
void expect_sound_runs_on(const SetRun& run) {
  const std::vector<int16_t> reference = numbered::sound(run.film);
  std::vector<int16_t> joined;
  std::vector<long> cuts;
  for (std::size_t d = 0; d < run.tracks.size(); ++d) {
    if (d > 0) cuts.push_back(static_cast<long>(joined.size()));
    const std::vector<int16_t> track = numbered::sound(run.tracks[d]);
    const fs::path kept = run.box.dir() / "kept" / ("disc" + std::to_string(d + 1)) / "avseq01.mp2";
    const auto encoded = static_cast<long>(numbered::sound(kept).size());
    std::printf("disc %zu: %.3f s of sound in the track, %.3f s in its audio stream\n", d + 1,
                static_cast<double>(track.size()) / numbered::kSoundRate,
                static_cast<double>(encoded) / numbered::kSoundRate);
    EXPECT_LE(std::labs(static_cast<long>(track.size()) - encoded), numbered::kAudioFrameSamples)
        << "disc " << d + 1;
    joined.insert(joined.end(), track.begin(), track.end());
  }
  ASSERT_EQ(cuts.size(), static_cast<std::size_t>(kDiscs - 1));
  constexpr long kWindow = 4096;
  constexpr long kSearch = 2048;
  for (const long cut : cuts) {
    const long before = numbered::sound_lag(reference, joined, cut - 3 * kWindow, kWindow, kSearch);
    const long after = numbered::sound_lag(reference, joined, cut + kWindow, kWindow, kSearch);
    const long quiet = numbered::longest_quiet_run(joined, cut - kWindow, cut + kWindow);
    std::printf(
        "cut at %.3f s: sound from %+ld samples of the source before, %+ld after; "
        "longest quiet run %ld samples\n",
        static_cast<double>(cut) / numbered::kSoundRate, before, after, quiet);
    EXPECT_LE(std::labs(after - before), numbered::kAudioFrameSamples) << "cut at " << cut;
    EXPECT_LT(quiet, numbered::kAudioFrameSamples) << "cut at " << cut;
  }
}

// One run of 150 s on one-minute discs, checked as a whole.
TEST_F(HollinSplit, OneHundredFiftySecondsOnOneMinuteDiscs) {
  SetRun run;
  make_set(run);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_EQ(run.discs.size(), static_cast<std::size_t>(kDiscs)) << run.result.err;
  {
    SCOPED_TRACE("the four discs");
    expect_four_discs_within_the_blank(run);
  }
  {
    SCOPED_TRACE("INFO.VCD");
    expect_volumes_of_one_album(run);
  }
  {
    SCOPED_TRACE("decoding");
    expect_tracks_decode_without_a_message(run);
  }
  {
    SCOPED_TRACE("pictures");
    expect_every_picture_once(run);
  }
  {
    SCOPED_TRACE("sound");
    expect_sound_runs_on(run);
  }
}

TEST_F(HollinSplit, AClipThatFitsMakesOneDiscInTheFolderItself) {
  test_support::HollinSandbox box;
  const fs::path clip = numbered::make_clip(box.dir(), "short", 5);
  const test_support::RunResult result =
      box.run({"--split", "--disc-minutes", "1", "-o", box.out().string(), clip.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test_support::folder_listing(box.out()), test_support::disc_files());
  const test_support::InfoVcd info = DiscFolder(box.out()).info();
  EXPECT_EQ(info.volumes, 1);
  EXPECT_EQ(info.volume, 1);
}

TEST_F(HollinSplit, TooLongWithoutSplitIsRefusedBeforeEncoding) {
  test_support::HollinSandbox box;
  const fs::path film = numbered::make_clip(box.dir(), "film", 60);
  const test_support::RunResult result =
      box.run({"--disc-minutes", "1", "-o", box.out().string(), film.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("--split"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("need disc time 1:18 of 1:00 (--disc-minutes 1)"), std::string::npos)
      << result.err;
  // Nothing was encoded: no progress, nothing written.
  EXPECT_EQ(result.err.find('%'), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(box.out()) && !fs::is_empty(box.out()));
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

}  // namespace
