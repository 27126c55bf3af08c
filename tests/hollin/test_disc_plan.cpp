// The disc plan: disc time against the capacity, refusals before any work,
// cuts of a disc set, chapters as entry points and their records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hollin/disc_plan.h"
#include "hollin/failure.h"
#include "image/disc_layout.h"

namespace hollin {
namespace {

// Source seconds that pass in one second on the disc when 24000/1001 Hz film is shown at 25 Hz:
// about 1.0427. Dividing a source time by it gives disc time, so 175 s of film takes 167.8 s.
constexpr double kFilmOnPal = 25.0 / (24000.0 / 1001.0);

// Source with only the values the planner tests vary. Each start becomes a chapter of one second,
// in the order given, so a test can pass unsorted starts or ones past the end. The default path
// has a directory so that the summary test can show that only the file name is printed.
SourceInfo clip(double duration, std::vector<double> chapters = {},
                std::string path = "dir/clip.mkv") {
  SourceInfo source;
  source.path = std::move(path);
  source.duration = duration;
  source.frame_rate = {25, 1};
  for (const double start : chapters) source.chapters.push_back({start, start + 1, ""});
  return source;
}

// The chapter mode is left at the default of Options, and ChaptersStayWithTheirPart and the
// VideoCuts test depend on that default taking the source's chapters.
Options disc_options(int minutes, bool split = false) {
  Options options;
  options.disc_minutes = minutes;
  options.split = split;
  return options;
}

// Gives every source the same speed, since plan_set takes one speed per source. A Failure passes
// through to the caller, so a refused plan fails a test that does not go through refusal().
SetPlan plan(const std::vector<SourceInfo>& sources, const Options& options,
             const DiscFormat& format = kPal, double speed = 1) {
  return plan_set(sources, std::vector<double>(sources.size(), speed), options, format);
}

// Turns the outcome into one string, so that a test can compare acceptance and refusal alike. Only
// Failure is caught; another exception still fails the test. The plan is always PAL at speed 1.
std::string refusal(const std::vector<SourceInfo>& sources, const Options& options) {
  try {
    plan(sources, options);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(accepted)";
}

// --- Disc time ------------------------------------------------------------

// The largest whole-picture length whose estimate fits a one-minute disc
// is accepted, one picture more is refused.
TEST(PlanSet, OneMinuteDiscTakesWhatItsSectorsHoldAndNotOnePictureMore) {
  // The search tests pictures + 1 before stepping, so it ends with the largest count that fits:
  // `pictures` is within 4500 sectors (60 s of 75 sectors) and pictures + 1 is not. Taking the
  // bound from the estimate itself keeps the test valid when the estimate's margin changes.
  int64_t pictures = 0;
  while (image::disc_sectors({estimated_records(pictures + 1, kPal)}) <= 4500) ++pictures;
  EXPECT_GT(pictures, 40 * 25);  // 43 s of records, less the margin

  const SetPlan fits = plan({clip(static_cast<double>(pictures) / 25)}, disc_options(1));
  ASSERT_EQ(fits.discs.size(), 1u);
  EXPECT_LE(fits.discs[0].estimated_sectors, 4500);
  // At 75 sectors and 25 pictures a second, a picture takes about 3 sectors. The largest fitting
  // length must therefore end within 4 sectors of the capacity; a bigger gap would mean the
  // planner counts more than the search did.
  EXPECT_GT(fits.discs[0].estimated_sectors, 4500 - 4);

  // A few sectors too many never read as the capacity itself.
  const std::string refused =
      refusal({clip(static_cast<double>(pictures + 1) / 25)}, disc_options(1));
  // Three sectors too many are 0.04 s, which would print as 1:00.0 if rounded to the nearest
  // tenth. The text must show 1:00.1, or the refusal would seem to contradict itself.
  EXPECT_NE(refused.find("disc time 1:00.1 of 1:00.0 (--disc-minutes 1)"), std::string::npos)
      << refused;
}

// A video shorter than the shortest track a disc takes is held to it: the
// track and the disc time count the held pictures, so that the plan
// agrees with the encoder's streams.
TEST(PlanSet, ShortVideoIsPlannedAtTheShortestTrack) {
  // 2.5 s is 62.5 pictures, which counts as 63, while disc_seconds stays 2.5 and not 63 / 25 =
  // 2.52. Lengths of 0.5 s and 1.9 s are raised to that same track; 4 s is above the minimum and
  // keeps its 100 pictures.
  const struct {
    double duration;
    double disc_seconds;
    int64_t pictures;
  } cases[] = {{0.5, 2.5, 63}, {1.9, 2.5, 63}, {2.5, 2.5, 63}, {4, 4, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    // The 60 s clip behind it adds a plain track of 1500 pictures, so the sector check below
    // covers the sum over tracks and shows that only the short one is lengthened.
    const SetPlan set = plan({clip(c.duration), clip(60)}, disc_options(80));
    ASSERT_EQ(set.discs.size(), 1u);
    const TrackPlan& track = set.discs[0].tracks[0];
    EXPECT_NEAR(track.disc_seconds, c.disc_seconds, 1e-9);
    EXPECT_EQ(track.pictures, c.pictures);
    EXPECT_EQ(
        set.discs[0].estimated_sectors,
        image::disc_sectors({estimated_records(c.pictures, kPal), estimated_records(1500, kPal)}));
  }
}

// A menu of a full disc has five pages of stills, whose segments make
// track 1 975 sectors long instead of 900: a second less for the videos.
TEST(PlanSet, MenuKeepsRoomForTheStillsInTrackOne) {
  // Same search as in the one-minute test, with the 975 - 900 = 75 extra sectors of track 1 taken
  // off the capacity first. The plan's own estimate has to include those sectors again, which is
  // why it is still compared with 4500 below.
  int64_t pictures = 0;
  while (image::disc_sectors({estimated_records(pictures + 1, kPal)}) <= 4500 - 75) ++pictures;
  Options options = disc_options(1);
  options.menu = true;
  const SetPlan fits = plan({clip(static_cast<double>(pictures) / 25)}, options);
  ASSERT_EQ(fits.discs.size(), 1u);
  EXPECT_LE(fits.discs[0].estimated_sectors, 4500);
  EXPECT_GT(fits.discs[0].estimated_sectors, 4500 - 4);
  const std::string refused = refusal({clip(static_cast<double>(pictures + 1) / 25)}, options);
  // Only the capacity half of the message is checked. Its tenths appear when the need is close to
  // the capacity; the 50 s clip in the next test is refused with whole seconds.
  EXPECT_NE(refused.find(" of 1:00.0 (--disc-minutes 1)"), std::string::npos) << refused;
}

TEST(PlanSet, RefusalsBeforeAnyWorkNameTheWayOut) {
  struct Case {
    const char* what;
    std::vector<SourceInfo> sources;
    Options options;
    std::vector<std::string> message_parts;
  };
  // The disc time asked for is longer than the video: 50 s needs 1:08 and 85:00 needs 85:25.
  // Blanks too small for the need are not offered, so the 85-minute case starts at 90. The 33
  // videos last only 165 s together, so it is the track limit that refuses them, not the time.
  const Case cases[] = {
      {"a 50 s clip on a one-minute disc",
       {clip(50)},
       disc_options(1),
       {"need disc time 1:08 of 1:00 (--disc-minutes 1)",
        "use a blank of 74, 80, 90 or 99 minutes (--disc-minutes 74), or --split"}},
      {"85 minutes on an 80-minute disc: the blanks that hold it",
       {clip(85 * 60)},
       disc_options(80),
       {"need disc time 85:25 of 80:00", "blank of 90 or 99 minutes (--disc-minutes 90)"}},
      {"two hours on an 80-minute disc",
       {clip(3600), clip(3600)},
       disc_options(80),
       {"need disc time 120:", "a disc holds at most 99 minutes: use --split"}},
      {"33 videos",
       std::vector<SourceInfo>(33, clip(5)),
       disc_options(80),
       {"33 videos", "at most 32 tracks", "--split"}},
  };
  for (const Case& c : cases) {
    const std::string message = refusal(c.sources, c.options);
    for (const std::string& part : c.message_parts) {
      EXPECT_NE(message.find(part), std::string::npos) << c.what << ": " << message;
    }
    // The message must be exactly one line: it ends in a newline, and the first newline found is
    // that last character.
    EXPECT_EQ(message.back(), '\n') << c.what;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << c.what;
  }
  // The clip refused on one minute passes on two, so it was the disc time of 1:08 that refused it
  // and nothing else about the clip.
  EXPECT_EQ(refusal({clip(50)}, disc_options(2)), "(accepted)");
}

// --- Disc sets ------------------------------------------------------------

struct PartOfSet {
  // `disc` and `video` are indices from 0, while `part` counts from 1 up to `parts`. So {1, 0, 2,
  // 4} is the second disc holding part 2 of 4 of the first video.
  size_t disc;
  int video;
  int part;
  int parts;
};

// Lists the tracks of all discs in disc order and, within a disc, in track order, so a whole set
// can be compared with one flat table.
std::vector<PartOfSet> parts_of(const SetPlan& set) {
  std::vector<PartOfSet> parts;
  for (size_t d = 0; d < set.discs.size(); ++d) {
    for (const TrackPlan& t : set.discs[d].tracks) parts.push_back({d, t.video, t.part, t.parts});
  }
  return parts;
}

// Parts of one video follow each other without a gap or an overlap on the
// picture grid and in source time, and add up to the whole.
void expect_contiguous(const SetPlan& set, const std::vector<SourceInfo>& sources, double speed) {
  // Running totals per source, indexed by TrackPlan::video, because parts of several videos may
  // share a disc. They hold where the next part has to begin, in pictures and in source seconds,
  // and the disc seconds played so far.
  std::vector<int64_t> next_picture(sources.size(), 0);
  std::vector<double> next_start(sources.size(), 0);
  std::vector<double> played(sources.size(), 0);
  for (const DiscPlan& disc : set.discs) {
    // The capacity is that of a one-minute disc, so this helper only suits sets planned with
    // disc_options(1, ...).
    EXPECT_LE(disc.estimated_sectors, 4500 * 1);
    for (const TrackPlan& t : disc.tracks) {
      const auto v = static_cast<size_t>(t.video);
      EXPECT_EQ(t.first_picture, next_picture[v]);
      EXPECT_NEAR(t.start, next_start[v], 1e-9);
      next_picture[v] += t.pictures;
      // A negative length states no source span, so next_start is not advanced. Such a part has to
      // be the last of its video: a later one would be expected to start at the same place.
      if (t.length >= 0) {
        // `length` is in source time and `pictures` in disc time, hence the factor: 1050 pictures
        // are 42 s on the disc, but 43.79 s of source at kFilmOnPal.
        EXPECT_NEAR(t.length, static_cast<double>(t.pictures) / 25 * speed, 1e-9);
        next_start[v] += t.length;
      }
      played[v] += t.disc_seconds;
    }
  }
  for (size_t v = 0; v < sources.size(); ++v) {
    // Disc seconds add up to the exact converted duration, not to one rounded to whole pictures.
    EXPECT_NEAR(played[v], sources[v].duration / speed, 1e-9);
  }
}

TEST(PlanSet, SplitFillsEachDiscInOrderWithTheFewestDiscs) {
  struct Case {
    const char* what;
    std::vector<SourceInfo> sources;
    double speed;
    std::vector<PartOfSet> parts;
  };
  // A one-minute disc takes about 42 s of video. So 150 s makes three full parts and one of 24 s,
  // and a 30 s clip behind one of 20 s has to be divided. With 44 s, a full first part would leave
  // a tail of 2 s, so the first part is made shorter until the second has its 5 s.
  const Case cases[] = {
      {"150 s on one-minute discs",
       {clip(150)},
       1,
       {{0, 0, 1, 4}, {1, 0, 2, 4}, {2, 0, 3, 4}, {3, 0, 4, 4}}},
      {"a clip that fits stays whole", {clip(30)}, 1, {{0, 0, 1, 1}}},
      {"the second video starts in the room the first leaves",
       {clip(20), clip(30)},
       1,
       {{0, 0, 1, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}}},
      {"film played faster on PAL: 175 s of source is 168 s on the disc",
       {clip(175)},
       kFilmOnPal,
       {{0, 0, 1, 5}, {1, 0, 2, 5}, {2, 0, 3, 5}, {3, 0, 4, 5}, {4, 0, 5, 5}}},
      {"a tail shorter than 5 s moves the cut back", {clip(44)}, 1, {{0, 0, 1, 2}, {1, 0, 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SetPlan set = plan(c.sources, disc_options(1, true), kPal, c.speed);
    const std::vector<PartOfSet> parts = parts_of(set);
    // Fatal on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(parts.size(), c.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].disc, c.parts[i].disc) << i;
      EXPECT_EQ(parts[i].video, c.parts[i].video) << i;
      EXPECT_EQ(parts[i].part, c.parts[i].part) << i;
      EXPECT_EQ(parts[i].parts, c.parts[i].parts) << i;
    }
    expect_contiguous(set, c.sources, c.speed);
    for (const DiscPlan& disc : set.discs) {
      // 5 s of pictures; the last one may end inside its last picture.
      for (const TrackPlan& t : disc.tracks) EXPECT_GT(t.disc_seconds, 5 - 0.04);
    }
  }
}

TEST(PlanSet, ThirtyThreeVideosWithSplitMakeTwoDiscs) {
  // The clips would fit one 80-minute disc by time; the second disc comes only from the limit of
  // 32 tracks.
  const SetPlan set = plan(std::vector<SourceInfo>(33, clip(5)), disc_options(80, true));
  ASSERT_EQ(set.discs.size(), 2u);
  EXPECT_EQ(set.discs[0].tracks.size(), 32u);
  EXPECT_EQ(set.discs[1].tracks.size(), 1u);
}

// The first part of a 150 s clip ends where the room runs out (about 42 s)
// unless a chapter lies a little before it.
TEST(PlanSet, CutMovesBackToANearbyChapterOnlyWhenNoDiscMoreIsNeeded) {
  // The room of a full disc is measured from the planner instead of written down, so the cases
  // below follow any change to the estimate. The clip must need several discs and have no
  // chapters, or its first part would not be a full one.
  const double room = plan({clip(150)}, disc_options(1, true)).discs[0].tracks[0].disc_seconds;
  struct Case {
    const char* what;
    double duration;
    std::vector<double> chapters;
    double first_cut;
    size_t discs;
  };
  // Moving the cut back 2 s in the 150 s clip leaves about 110 s, which three more discs hold. In
  // the last case the total is 4 * room - 1, so the same move would leave 3 * room + 1 and need a
  // fifth disc; the cut then stays at the room's end.
  const Case cases[] = {
      {"a chapter 2 s before the room's end", 150, {20, room - 2}, room - 2, 4},
      {"a chapter 12 s before it is too far", 150, {room - 12}, room, 4},
      {"four full discs leave no room to move back", 4 * room - 1, {room - 2}, room, 4},
  };
  for (const Case& c : cases) {
    const SetPlan set = plan({clip(c.duration, c.chapters)}, disc_options(1, true));
    EXPECT_EQ(set.discs.size(), c.discs) << c.what;
    // The tolerance is half a picture at 25 Hz, the furthest a cut can be from the asked time when
    // it is rounded to the picture grid.
    EXPECT_NEAR(set.discs[0].tracks[0].disc_seconds, c.first_cut, 0.02) << c.what;
  }
}

TEST(PlanSet, AlbumIdIsTheSameForTheWholeSetAndTarnwicksForOneDisc) {
  // Split is allowed here, but 30 s fits one disc, and a set of one gets the plain "1". The longer
  // clips below need several discs and take their id from the file name, without directory and
  // extension.
  EXPECT_EQ(plan({clip(30, {}, "films/My Film-2.mkv")}, disc_options(1, true)).album_id, "1");
  EXPECT_EQ(plan({clip(150, {}, "films/My Film-2.mkv")}, disc_options(1, true)).album_id,
            "MY_FILM_2");
  EXPECT_EQ(plan({clip(150, {}, "films/a_very_long_film_name.mkv")}, disc_options(1, true))
                .album_id.size(),
            16u);
  // Accented Latin letters keep their base letters; other characters go.
  const struct {
    // The names are UTF-8 bytes. A literal is broken wherever the next letter is a hex digit, such
    // as c, d or e, because C++ would otherwise read that letter as part of the \x escape.
    const char* name;
    const char* id;
  } names[] = {
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9 film.mkv",
       "UNICODE_FILM"},  // Ünïcødé film
      {"Stra\xC3\x9F"
       "e \xC3\x86r\xC3\xB8.mp4",
       "STRASSE_AERO"},  // Straße Ærø
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA.mkv",
       "LODZ"},                                  // Łódź
      {"\xE6\x98\xA0\xE7\x94\xBB 2.mkv", "_2"},  // CJK: dropped
      {"\xC3\x97\xC3\x97.mkv", "1"},             // ×× : nothing
      {"\xC3\x86\xC3\x86\xC3\x86\xC3\x86\xC3\x86\xC3\x86\xC3\x86\xC3\x86\xC3\x86.mkv",
       "AEAEAEAEAEAEAEAE"},  // 16 at most, no letter cut in two
  };
  // All clips are 150 s long, so each plan is a set and the name is used. A name with nothing left
  // falls back to "1", the id of a single disc.
  for (const auto& n : names) {
    EXPECT_EQ(plan({clip(150, {}, n.name)}, disc_options(1, true)).album_id, n.id) << n.id;
  }
}

// --- Chapters -------------------------------------------------------------

TEST(PlanSet, ChaptersOfEachTrackInTrackTime) {
  struct Case {
    const char* what;
    std::vector<SourceInfo> sources;
    ChapterMode mode;
    double every;
    double speed;
    const DiscFormat* format;
    std::vector<std::vector<double>> chapters;  // per track
  };
  // Times are rounded to whole pictures: 29.3 s is picture 732.5, taken as 733, which is 29.32 s,
  // and 10 s at 30000/1001 Hz is 299.7, taken as 300. A GOP is 0.6 s at 25 Hz, so a mark 0.5 s
  // before the end is dropped and one 0.7 s before it stays. A chapter at 0 is left out because
  // the track's own start is already an entry.
  const Case cases[] = {
      {"source chapters at 0, 10, 20 s",
       {clip(30, {0, 10, 20})},
       ChapterMode::Source,
       0,
       1,
       &kPal,
       {{10, 20}}},
      {"a chapter within the first half second or the last GOP adds nothing",
       {clip(30, {0.4, 0.6, 29.3, 29.5, 31})},
       ChapterMode::Source,
       0,
       1,
       &kPal,
       {{0.6, 29.32}}},
      {"every 7 s of 21.5 s: none within a GOP of the end",
       {clip(21.5)},
       ChapterMode::Every,
       7,
       1,
       &kPal,
       {{7, 14}}},
      {"every 7 s of 21.7 s: one 0.7 s before the end",
       {clip(21.7)},
       ChapterMode::Every,
       7,
       1,
       &kPal,
       {{7, 14, 21}}},
      {"film on PAL: source time converted to disc time",
       {clip(30, {10})},
       ChapterMode::Source,
       0,
       kFilmOnPal,
       &kPal,
       {{9.6}}},
      {"NTSC: on the picture grid",
       {clip(30, {10})},
       ChapterMode::Source,
       0,
       1,
       &kNtsc,
       {{300 * 1001 / 30000.0}}},
      {"two chapters on one picture give one entry, a GOP apart still two",
       {clip(30, {10, 10.01, 10.2})},
       ChapterMode::Source,
       0,
       1,
       &kPal,
       {{10, 10.2}}},
      {"unsorted chapters are sorted",
       {clip(30, {20, 10})},
       ChapterMode::Source,
       0,
       1,
       &kPal,
       {{10, 20}}},
      {"every 7 s of 20 s", {clip(20)}, ChapterMode::Every, 7, 1, &kPal, {{7, 14}}},
      {"every 7 s of 21 s: none at the end",
       {clip(21)},
       ChapterMode::Every,
       7,
       1,
       &kPal,
       {{7, 14}}},
      {"every 2 s, each track from its start",
       {clip(6), clip(5.5)},
       ChapterMode::Every,
       2,
       1,
       &kPal,
       {{2, 4}, {2, 4}}},
      {"no chapters", {clip(30, {10, 20})}, ChapterMode::None, 0, 1, &kPal, {{}}},
      {"two videos: each keeps its own",
       {clip(30, {10, 20}), clip(20)},
       ChapterMode::Source,
       0,
       1,
       &kPal,
       {{10, 20}, {}}},
  };
  for (const Case& c : cases) {
    Options options = disc_options(80);
    options.chapters = c.mode;
    options.chapter_every = c.every;
    const SetPlan set = plan(c.sources, options, *c.format, c.speed);
    ASSERT_EQ(set.discs.size(), 1u) << c.what;
    const std::vector<TrackPlan>& tracks = set.discs[0].tracks;
    ASSERT_EQ(tracks.size(), c.chapters.size()) << c.what;
    for (size_t t = 0; t < tracks.size(); ++t) {
      ASSERT_EQ(tracks[t].chapters.size(), c.chapters[t].size()) << c.what << " track " << t;
      for (size_t i = 0; i < c.chapters[t].size(); ++i) {
        EXPECT_NEAR(tracks[t].chapters[i], c.chapters[t][i], 1e-9) << c.what;
        // On the disc's picture grid.
        const double pictures = tracks[t].chapters[i] * c.format->frame_rate.value();
        // Checked in the format's own pictures, since a time near the expected one could still lie
        // off the grid.
        EXPECT_NEAR(pictures, std::round(pictures), 1e-6) << c.what;
      }
    }
  }
}

TEST(PlanSet, ChaptersStayWithTheirPart) {
  const SetPlan set = plan({clip(150, {10, 50, 100, 140})}, disc_options(1, true));
  std::vector<double> film_times;
  for (const DiscPlan& disc : set.discs) {
    for (const TrackPlan& t : disc.tracks) {
      for (const double at : t.chapters) {
        EXPECT_LT(at, t.disc_seconds);
        // A part's chapters count from its own beginning, so adding the part's source start gives
        // back the film time. That sum needs speed 1, where disc and source seconds are equal.
        film_times.push_back(t.start + at);
      }
    }
  }
  ASSERT_EQ(film_times.size(), 4u);
  EXPECT_NEAR(film_times[0], 10, 1e-9);
  EXPECT_NEAR(film_times[1], 50, 1e-9);
  EXPECT_NEAR(film_times[2], 100, 1e-9);
  EXPECT_NEAR(film_times[3], 140, 1e-9);
}

// One encode of the whole video: a key frame at every chapter of every
// part and at every cut, and the cuts where its parts begin.
TEST(VideoCuts, KeyFramesAtChaptersAndCutsOfTheWholeVideo) {
  const std::vector<SourceInfo> sources = {clip(20, {5}), clip(150, {10, 50, 100, 140})};
  const SetPlan set = plan(sources, disc_options(1, true));
  ASSERT_EQ(set.discs.size(), 5u);

  const VideoCuts one = video_cuts(set, 0, kPal);
  // The first video stays whole on disc 1, so it has no cuts and only its chapter asks for a key
  // frame. Cuts are picture numbers, key frames are seconds.
  EXPECT_EQ(one.cuts, std::vector<int64_t>{});
  EXPECT_EQ(one.key_frames, std::vector<double>{5});

  // The second video starts on disc 1 behind the first; each later disc
  // begins with its next part.
  std::vector<int64_t> cuts;
  std::vector<double> expected = {10, 50, 100, 140};
  // Starts at the second disc: the second video's first part begins at its picture 0, which is no
  // cut. On each later disc the front track is the continuation.
  for (size_t d = 1; d < set.discs.size(); ++d) {
    const TrackPlan& part = set.discs[d].tracks.front();
    EXPECT_EQ(part.video, 1);
    cuts.push_back(part.first_picture);
    expected.push_back(static_cast<double>(part.first_picture) / 25);
  }
  // A cut that moved to a chapter is one key frame.
  std::sort(expected.begin(), expected.end());
  // unique() compares exactly. That is enough here, since a cut on a whole-second chapter divides
  // out without error, as 3500 / 25 = 140.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  const VideoCuts two = video_cuts(set, 1, kPal);
  EXPECT_EQ(two.cuts, cuts);
  ASSERT_EQ(two.key_frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(two.key_frames[i], expected[i], 1e-9) << i;
  }
}

TEST(PlanSet, FiveHundredEntryPointsADiscAtMost) {
  Options options = disc_options(80);
  options.chapters = ChapterMode::Every;
  options.chapter_every = 1.25;
  // 625 s: the track's entry and 499 chapters.
  EXPECT_EQ(refusal({clip(625)}, options), "(accepted)");
  const std::string refused = refusal({clip(626)}, options);
  EXPECT_NE(refused.find("501 entry points"), std::string::npos) << refused;
  EXPECT_NE(refused.find("--no-chapters"), std::string::npos) << refused;
  // Tracks count as entries too.
  const std::string two = refusal({clip(600), clip(30)}, options);
  EXPECT_NE(two.find("504 entry points"), std::string::npos) << two;
  EXPECT_EQ(refusal({clip(600), clip(5)}, options), "(accepted)") << "480 + 4";

  // A set counts each disc on its own.
  Options set = disc_options(1, true);
  set.chapters = ChapterMode::Every;
  set.chapter_every = 0.6;  // a GOP: some 70 a disc, 660 in all
  EXPECT_EQ(refusal({clip(400)}, set), "(accepted)") << refusal({clip(400)}, set);
}

// --- Summary --------------------------------------------------------------

TEST(DescribePlan, EachDiscWithItsPartsInSourceTime) {
  EXPECT_EQ(describe_plan(plan({clip(150)}, disc_options(1, true)), {clip(150)}),
            "4 discs: disc 1 clip.mkv 0:00-0:42, disc 2 clip.mkv 0:42-1:24, "
            "disc 3 clip.mkv 1:24-2:06, disc 4 clip.mkv 2:06-2:30");
  // Together 5020 s, or 83:40, which needs more than an 80-minute disc, so both videos are planned
  // whole on one of 99 minutes.
  const std::vector<SourceInfo> two = {clip(20, {}, "a.mkv"), clip(5000, {}, "b/c.mp4")};
  EXPECT_EQ(describe_plan(plan(two, disc_options(99)), two),
            "1 disc: disc 1 a.mkv 0:00-0:20 + c.mp4 0:00-1:23:20");
}

// --- Entry records --------------------------------------------------------

mux::SequenceHeaderMark mark(int32_t pack, int32_t picture) {
  // Times are in 90 kHz ticks, 3600 to a PAL picture, and start at 72000 rather than 0, so a time
  // within the track is only right once the first picture's offset is taken off.
  return {pack, pack, 72000 + picture * 3600, picture};
}

TEST(EntryRecords, FirstSequenceHeaderAtTheChapterTimeStrictlyIncreasing) {
  // GOPs of 15 pictures, a forced one at picture 20 (0.8 s).
  const std::vector<mux::SequenceHeaderMark> marks = {mark(2, 0),   mark(40, 15), mark(61, 20),
                                                      mark(90, 35), mark(90, 36), mark(130, 51)};
  struct Case {
    const char* what;
    std::vector<double> chapters;
    std::vector<int32_t> records;
  };
  // At 25 Hz the marks lie at 0, 0.6, 0.8, 1.4, 1.44 and 2.04 s. A chapter at 0.81 s is picture
  // 20.25 and still takes the header at 20; without the half-picture allowance it would go on to
  // 35. A chapter at 2.0 s takes the header at 2.04 s, and 3.0 s finds none.
  const Case cases[] = {
      {"on sequence headers", {0.6, 0.8}, {40, 61}},
      {"less than half a picture early or late", {0.79, 0.81}, {61}},
      {"between GOPs: the next one", {0.7}, {61}},
      {"two chapters on one GOP: one entry", {0.8, 0.81}, {61}},
      {"two sequence headers in one pack: one entry", {1.4, 1.44}, {90}},
      {"after the last sequence header: none", {2.0, 3.0}, {130}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    TrackPlan track;
    track.chapters = c.chapters;
    EXPECT_EQ(entry_records(track, marks, kPal), c.records) << c.what;
  }
  // Each entry shows the time of the picture it starts with, not the
  // chapter's asked time.
  TrackPlan track;
  // 0.7 s is picture 17.5, between GOPs, so its entry moves to picture 20 and reports 0.8 s; 1.4 s
  // is picture 35 exactly and is reported unchanged.
  track.chapters = {0.7, 1.4};
  std::vector<double> times;
  EXPECT_EQ(entry_records(track, marks, kPal, EntryRule::AtOrAfter, &times),
            (std::vector<int32_t>{61, 90}));
  EXPECT_EQ(times, (std::vector<double>{0.8, 1.4}));
}

TEST(EntryRecords, NtscPicturesOfThreeThousandAndThreeTicks) {
  const std::vector<mux::SequenceHeaderMark> marks = {mark(2, 0), mark(50, 18), mark(99, 300)};
  TrackPlan track;
  // Picture 300 exactly, which is 10.01 s at 30000/1001 Hz. The headers at pictures 0 and 18 lie
  // far before it, so only the pack of the third one may be returned.
  track.chapters = {300 * 1001 / 30000.0};
  EXPECT_EQ(entry_records(track, marks, kNtsc), (std::vector<int32_t>{99}));
  track.chapters = {10.0};  // picture 299.7: within half a picture of 300
  EXPECT_EQ(entry_records(track, marks, kNtsc), (std::vector<int32_t>{99}));
}

}  // namespace
}  // namespace hollin
