// The summary a run ends with: what is on each disc, how much of the blank
// it takes, and how to burn it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hollin/summary.h"
#include "hollin/times.h"

namespace {

// Compares the text that ends a run, character by character, with what hand-made options and disc
// figures should give. options_in_force lists the options that differ from their defaults, in a
// fixed order; summary_text puts that list between the discs and the measured figures;
// overfull_disc_message explains a disc that came out too long. Nothing is encoded, so the numbers
// need only agree with each other. Disc lengths are in sectors, 75 to the second.
TEST(OptionsInForce, AsTyped) {
  hollin::Options options;
  EXPECT_EQ(hollin::options_in_force(options), "");
  options.fill = true;
  options.chapters = hollin::ChapterMode::Every;
  options.chapter_every = 7.5;
  options.videos = {{"a.mkv", "a.srt", "CP1252"}, {"b.mkv", "", ""}};
  options.safe_area = 90;
  options.audio_delay_ms = -200;
  options.compat = true;
  EXPECT_EQ(hollin::options_in_force(options),
            "--fill --chapter-every 7.5 --subtitles a.srt --subtitles-charset CP1252 "
            "--safe-area 90 --compat --audio-delay -200");
}

// Each option once, however many videos it was given for; --keep-speed
// only where it does something (a PAL disc).
TEST(OptionsInForce, EachOnceAndOnlyWhereTheyAct) {
  hollin::Options options;
  // The two "auto" entries collapse into one, and c.srt follows in the order of the videos.
  options.videos = {{"a.mkv", "auto", ""}, {"b.mkv", "auto", ""}, {"c.mkv", "c.srt", ""}};
  options.keep_speed = true;
  EXPECT_EQ(hollin::options_in_force(options, hollin::Standard::Pal),
            "--subtitles auto --subtitles c.srt --keep-speed");
  // The same options for an NTSC disc: --keep-speed is still set but must drop out of the list.
  EXPECT_EQ(hollin::options_in_force(options, hollin::Standard::Ntsc),
            "--subtitles auto --subtitles c.srt");
}

TEST(SummaryText, OneDisc) {
  hollin::Options options;
  // After the folder come the sectors, the tracks (name, seconds, chapter times, notes), the
  // pictures and sound frames, the fullest each buffer got, and the two buffer sizes. Disc time is
  // taken from the sectors, 279975 / 75 = 3733 s or 62:13, not from the track lengths, which add
  // up to 3737.4 s.
  const std::vector<hollin::SummaryDisc> discs{
      {"out",
       279975,
       {{"film.mkv", 3725.4, {600, 1200}, {"23.976 Hz film at 25 Hz, sound tempo kept"}},
        {"clip.mp4", 12, {}, {}}},
       93750,
       117188,
       46500,
       3234,
       47104,
       4096}};
  // The options are all defaults, so there is no "Options in force" line, and the blank counts as
  // 80 minutes. Track times drop the fraction: 3725.4 s is shown as 1:02:05.
  EXPECT_EQ(hollin::summary_text(discs, options, "PAL", {"clip.mp4: a warning"}),
            "Disc 1 of 1 (PAL, Video CD 1.1), in out:\n"
            "  track  1  film.mkv  1:02:05\n"
            "            chapters at 10:00 20:00\n"
            "            23.976 Hz film at 25 Hz, sound tempo kept\n"
            "  track  2  clip.mp4  0:12\n"
            "  disc time 62:13 of 80:00\n"
            "Measured in the player's buffer model: all 93750 pictures and 117188 sound frames on "
            "time, at most 46500 of 47104 bytes in the video buffer and 3234 of 4096 in the audio "
            "buffer.\n"
            "Warning: clip.mp4: a warning\n"
            "Burn it, in its folder, with: cdrdao write --device /dev/srN vcd_image.cue\n");
}

TEST(SummaryText, SetOfDiscsWithAMenu) {
  hollin::Options options;
  // This shows up as "of 74:00" on each disc but not among the options in force, where only
  // --split and --menu are expected.
  options.disc_minutes = 74;
  options.split = true;
  options.menu = true;
  // The first disc is exactly full, 333000 / 75 = 4440 s or 74:00. The highest video buffer level
  // is on disc 2 and the highest audio level on disc 1, so a summary that took both from one disc
  // would fail.
  const std::vector<hollin::SummaryDisc> discs{{"out/disc1",
                                                333000,
                                                {{"film.mkv (part 1 of 2)", 4400, {}, {}}},
                                                131868,
                                                168000,
                                                46900,
                                                3000,
                                                47104,
                                                4096},
                                               {"out/disc2",
                                                4500,
                                                {{"film.mkv (part 2 of 2)", 40, {}, {}}},
                                                1199,
                                                1531,
                                                47000,
                                                2900,
                                                47104,
                                                4096}};
  // Measurements are given once for the set: counts are added up (131868 + 1199 = 133067 pictures,
  // 168000 + 1531 = 169531 sound frames), while each buffer shows its own highest level, 47000 and
  // 3000.
  EXPECT_EQ(hollin::summary_text(discs, options, "NTSC", {}),
            "Disc 1 of 2 (NTSC, Video CD 2.0 with a menu), in out/disc1:\n"
            "  track  1  film.mkv (part 1 of 2)  1:13:20\n"
            "  disc time 74:00 of 74:00\n"
            "Disc 2 of 2 (NTSC, Video CD 2.0 with a menu), in out/disc2:\n"
            "  track  1  film.mkv (part 2 of 2)  0:40\n"
            "  disc time 1:00 of 74:00\n"
            "Options in force: --split --menu\n"
            "Measured in the player's buffer model: all 133067 pictures and 169531 sound frames on "
            "time, at most 47000 of 47104 bytes in the video buffer and 3000 of 4096 in the audio "
            "buffer.\n"
            "Burn each disc, in its folder, with: cdrdao write --device /dev/srN vcd_image.cue\n");
}

}  // namespace

// A disc over its capacity after encoding: the reason follows from what
// was measured, the pictures against the plan's count.
TEST(OverfullDisc, SaysWhyFromWhatWasMeasured) {
  struct Case {
    const char* what;
    // The disc counts from 0, so 2 of 3 is worded as "disc 3"; a single disc is just "the disc".
    int disc, discs;
    // The blank holds one minute, 60 * 75 = 4500 sectors. Exactly 4500 still fits and gives no
    // message, even with far more pictures than planned; 6525 sectors are 87 s, shown as 1:27.
    int32_t sectors;
    // A rate of 0 stands for a Video CD, where the message blames a video that grew. With a rate,
    // in bit/s, the picture count decides: 1501 against 1500 planned is still put down to the
    // encoder, 2200 to a video that grew.
    int64_t pictures, planned, svcd_rate;
    std::string message;
  };
  const std::string grew =
      "a video grew while it was encoded; run hollin again when it is complete\n";
  const Case cases[] = {
      {"fits", 0, 1, 4500, 9000, 1500, 0, ""},
      {"Video CD: more pictures", 0, 1, 6525, 2200, 1500, 0,
       "hollin: the disc needs disc time 1:27 of 1:00 (--disc-minutes 1): " + grew},
      {"Super Video CD set, its part over the rate", 2, 3, 6525, 1500, 1500, 1200000,
       "hollin: disc 3 needs disc time 1:27 of 1:00 (--disc-minutes 1): the encoder gave this "
       "part of the video more than the average 1200 kbit/s; use a lower --video-rate\n"},
      {"Super Video CD, one picture over the estimate", 0, 1, 6525, 1501, 1500, 2400000,
       "hollin: the disc needs disc time 1:27 of 1:00 (--disc-minutes 1): the encoder gave the "
       "videos more than the average 2400 kbit/s; use a lower --video-rate\n"},
      {"Super Video CD, a recording that grew", 1, 2, 6525, 2200, 1500, 1200000,
       "hollin: disc 2 needs disc time 1:27 of 1:00 (--disc-minutes 1): " + grew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the sectors and pictures are set; the message is expected to need nothing else from the
    // disc.
    hollin::SummaryDisc disc;
    disc.sectors = c.sectors;
    disc.pictures = c.pictures;
    EXPECT_EQ(hollin::overfull_disc_message(c.disc, c.discs, disc, c.planned, 1, c.svcd_rate),
              c.message);
  }
}
