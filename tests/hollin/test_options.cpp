// The command line: good lines give the Options they say, bad ones the
// exact message that names the option and the value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/options.h"

namespace {

using hollin::Options;

// Runs the real parser on words written as a shell would hand them over, without the program name.
// The words come by value because the parser takes argv as writable char pointers, and these point
// straight into the strings of this copy. The epoch text is an argument, so the outcome does not
// hang on the environment of the test run; null stands for a variable that is not set.
Options parse(std::vector<std::string> words, const char* source_date_epoch = nullptr) {
  // Must come before the pointers are taken: inserting at the front moves the strings, and a
  // pointer to one's text taken earlier could dangle.
  words.insert(words.begin(), "hollin");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  // argv ends with a null pointer, as main's does, and the count leaves it out: for {"a"} argc is
  // 2 while argv has 3 entries.
  argv.push_back(nullptr);
  // words and argv are gone once this returns, and the tests read the Options after that, so
  // nothing in the Options may point into them.
  return hollin::parse_command_line(static_cast<int>(words.size()), argv.data(), source_date_epoch);
}

// Turns the outcome of a parse into text, so that a refusal can be compared whole, line ends
// included. Only hollin::Failure is caught; an exception of another type goes on to GoogleTest,
// which fails the test.
std::string failure_of(const std::vector<std::string>& words,
                       const char* source_date_epoch = nullptr) {
  try {
    // The Options are dropped: here it only matters whether the call throws.
    parse(words, source_date_epoch);
  } catch (const hollin::Failure& failure) {
    return failure.what();
  }
  // Reached only when nothing was thrown. Expected messages start with "hollin: ", so this text
  // cannot pass for one of them, and it shows up in the test's report when a bad line gets
  // through.
  return "(accepted)";
}

// A line that must parse, with a predicate in place of a whole expected Options: a case looks only
// at the fields its words are about, so a new field or a changed default leaves most cases alone.
struct GoodCase {
  std::vector<std::string> words;
  std::function<bool(const Options&)> holds;
  const char* what;
};

// The accepted ends of a range stand here and the first values beyond them in the table of bad
// lines: 1 and 99 minutes here, 0 and 100 there; 500 and 2400 kbit/s here, 499 and 2401 there. A
// changed limit therefore needs both tables changed.
TEST(ParseCommandLine, GoodLinesGiveTheirOptions) {
  const std::vector<GoodCase> cases{
      {{"a.mkv"},
       [](const Options& o) {
         // One video and no option, so each value compared here is a default. The source date is
         // unset because parse was given no epoch text.
         return o.videos.size() == 1 && o.videos[0].path == "a.mkv" && o.output_dir == "." &&
                o.standard == hollin::Standard::Auto && o.disc_minutes == 80 &&
                o.chapters == hollin::ChapterMode::Source && o.safe_area == 100 &&
                o.menu_timeout == 60 && !o.source_date;
       },
       "defaults"},
      {{"-o", "out", "--pal", "a.mkv", "b.mp4"},
       [](const Options& o) {
         return o.output_dir == "out" && o.standard == hollin::Standard::Pal &&
                o.videos.size() == 2 && o.videos[1].path == "b.mp4";
       },
       "output, standard, two videos in order"},
      {{"--output=out", "--ntsc", "--fill", "-q", "a.mkv"},
       [](const Options& o) {
         return o.output_dir == "out" && o.standard == hollin::Standard::Ntsc && o.fill && o.quiet;
       },
       "--name=value form and flags"},
      {{"a.mkv", "--disc-minutes", "74", "--keep", "kept"},
       [](const Options& o) { return o.disc_minutes == 74 && o.keep_dir == "kept"; },
       "options after the video apply to the whole disc"},
      {{"--disc-minutes", "1", "a"}, [](const Options& o) { return o.disc_minutes == 1; }, "1"},
      {{"--disc-minutes", "99", "a"}, [](const Options& o) { return o.disc_minutes == 99; }, "99"},
      {{"--chapter-every", "7.5", "a"},
       [](const Options& o) {
         // Comparing with == is exact here: 7.5 and, in the next case, 0.5 have exact binary
         // forms, which a value such as 0.1 has not.
         return o.chapters == hollin::ChapterMode::Every && o.chapter_every == 7.5;
       },
       "fractional chapter interval"},
      {{"--chapter-every", ".5", "a"},
       [](const Options& o) { return o.chapter_every == 0.5; },
       "leading point"},
      {{"--no-chapters", "a"},
       [](const Options& o) { return o.chapters == hollin::ChapterMode::None; },
       "no chapters"},
      {{"--svcd", "a"},
       [](const Options& o) { return o.svcd && o.video_rate_kbit == 0; },
       "Super Video CD, rate chosen to fill the disc"},
      {{"--svcd", "--video-rate", "500", "a"},
       [](const Options& o) { return o.svcd && o.video_rate_kbit == 500; },
       "lowest video rate"},
      {{"a", "--video-rate=2400", "--svcd"},
       [](const Options& o) { return o.svcd && o.video_rate_kbit == 2400; },
       "highest video rate, before --svcd"},
      {{"--svcd", "--menu", "--menu-title", "T", "--menu-timeout", "0", "a"},
       [](const Options& o) { return o.svcd && o.menu && o.menu_timeout == 0; },
       "Super Video CD with a menu"},
      {{"--split", "--keep-speed", "--compat", "--chd", "a"},
       [](const Options& o) { return o.split && o.keep_speed && o.compat && o.chd; },
       "flags"},
      {{"--safe-area", "80", "--audio-delay", "-500", "a"},
       [](const Options& o) { return o.safe_area == 80 && o.audio_delay_ms == -500; },
       "negative delay as the next word"},
      {{"--audio-delay=+250", "a"},
       [](const Options& o) { return o.audio_delay_ms == 250; },
       "explicit plus"},
      {{"--menu", "--menu-title", "Holiday 2024", "--menu-timeout", "0", "a"},
       [](const Options& o) {
         // A timeout of 0 differs from the default of 60, so this also shows that 0 is kept as a
         // value and not taken for "not given".
         return o.menu && o.menu_title == "Holiday 2024" && o.menu_timeout == 0;
       },
       "menu with title and endless wait"},
      {{"--menu", "--menu-timeout", "2000", "a"},
       [](const Options& o) { return o.menu_timeout == 2000; },
       "longest menu wait"},
      {{"a.mkv", "--subtitles", "a.srt", "--subtitles-charset", "WINDOWS-1252", "b.mkv",
        "--subtitles", "auto"},
       [](const Options& o) {
         // An option goes to the last video before it: a.srt and its charset to a.mkv, "auto" to
         // b.mkv. The empty charset of b.mkv shows that a charset is not carried over to the next
         // video.
         return o.videos[0].subtitles == "a.srt" &&
                o.videos[0].subtitles_charset == "WINDOWS-1252" &&
                o.videos[1].subtitles == "auto" && o.videos[1].subtitles_charset.empty();
       },
       "subtitles belong to the video before them"},
      {{"--subtitles", "movie.srt", "--subtitles-charset", "CP1252", "movie.mkv"},
       [](const Options& o) {
         // Whether leading subtitle options are allowed is known only when the whole line is read:
         // with a second video the same order is refused with "no VIDEO before it", as the bad
         // lines show.
         return o.videos.size() == 1 && o.videos[0].subtitles == "movie.srt" &&
                o.videos[0].subtitles_charset == "CP1252";
       },
       "with one video, its subtitles may come first"},
      {{"--strict", "a"}, [](const Options& o) { return o.strict; }, "strict"},
      {{"--volume-label", "HOLIDAY_2024", "a"},
       [](const Options& o) { return o.volume_label == "HOLIDAY_2024"; },
       "volume label"},
      {{"--pal", "--", "-odd name.mkv", "--pal"},
       [](const Options& o) {
         // The same word stands on both sides of "--": the first --pal is an option, the last one
         // a path. The count of 2 shows that "--" itself is not taken for a video.
         return o.videos.size() == 2 && o.videos[0].path == "-odd name.mkv" &&
                o.videos[1].path == "--pal";
       },
       "after -- every word is a video"},
      {{"--pa", "a"},
       [](const Options& o) { return o.standard == hollin::Standard::Pal; },
       "unique abbreviation"},
      {{"--help", "--no-such-option"},
       [](const Options& o) { return o.help; },
       "--help stops the parse"},
      {{"--version"},
       [](const Options& o) { return o.version && o.videos.empty(); },
       "--version without videos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the macro, which runs its statement in a block of its own; an Options
    // declared in there would be out of reach for the check below.
    Options options;
    // A line that throws ends the whole test here, because the predicate would otherwise judge
    // Options that were never filled in. A predicate that fails below lets the remaining cases
    // run.
    ASSERT_NO_THROW(options = parse(c.words));
    EXPECT_TRUE(c.holds(options));
  }
}

// One list of words is changed from step to step, so the order of the steps matters: 32 videos
// fit, a 33rd is refused, --split admits it; then --split is taken off, --svcd put on, and the
// same two steps are repeated.
TEST(ParseCommandLine, ThirtyTwoVideosFitAndMoreOnlyWithSplit) {
  // The same path 32 times: each mention counts as a track, repeated or not.
  std::vector<std::string> words(32, "a.mkv");
  EXPECT_EQ(parse(words).videos.size(), 32u);
  words.push_back("b.mkv");
  EXPECT_EQ(failure_of(words),
            "hollin: 33 videos: a disc holds at most 32 tracks (--split makes a set of discs)\n"
            "Try 'hollin --help' for more information.\n");
  // The option follows all the videos and still lifts the limit, so the count may be judged only
  // after the last word. The size of 33 below also shows that the option is not counted as a
  // video.
  words.push_back("--split");
  EXPECT_EQ(parse(words).videos.size(), 33u);
  // A Super Video CD holds as many tracks, and makes sets as well.
  words.pop_back();
  // The words are now 33 videos and --svcd, without --split, so the refusal must be the same text
  // as before.
  words.push_back("--svcd");
  EXPECT_EQ(failure_of(words),
            "hollin: 33 videos: a disc holds at most 32 tracks (--split makes a set of discs)\n"
            "Try 'hollin --help' for more information.\n");
  words.push_back("--split");
  EXPECT_EQ(parse(words).videos.size(), 33u);
}

TEST(ParseCommandLine, BadLinesAreRefusedWithTheirMessage) {
  struct BadCase {
    std::vector<std::string> words;
    // Held without the "hollin: " in front and without the hint behind; the comparison at the end
    // of the test adds both, so a case states only what is its own.
    const char* line;  // the first line; the hint follows
  };
  // Numbers are refused for their form as well as their size: 1e3 would be 1000 seconds, well
  // inside the range, yet it is not accepted, and neither is nan. The minutes of twenty nines are
  // more than a 64-bit integer holds and must be refused, not wrapped round or cut to a value in
  // range. The messages quote the value as it was typed, and an option given as -o is named by its
  // long form.
  const std::vector<BadCase> cases{
      {{}, "no VIDEO given"},
      {{"--pal"}, "no VIDEO given"},
      {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
      {{"--frobnicate=3", "a"}, "unknown option '--frobnicate'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"--menu-t", "a"}, "option '--menu-t' is ambiguous"},  // -title, -timeout
      {{"--pal=yes", "a"}, "option '--pal' takes no value"},
      {{"a", "--output"}, "option '--output' needs a value"},
      {{"a", "-o"}, "option '--output' needs a value"},
      {{"-o", "", "a"}, "--output: the folder name is empty"},
      {{"--output=", "a"}, "--output: the folder name is empty"},
      {{"--keep=", "a"}, "--keep: the folder name is empty"},
      {{"--disc-minutes", "0", "a"},
       "--disc-minutes: '0' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes", "100", "a"},
       "--disc-minutes: '100' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes", "80.5", "a"},
       "--disc-minutes: '80.5' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes", "", "a"},
       "--disc-minutes: '' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes=", "a"},
       "--disc-minutes: '' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes", "7x", "a"},
       "--disc-minutes: '7x' is not a whole number of minutes from 1 to 99"},
      {{"--disc-minutes", "99999999999999999999", "a"},
       "--disc-minutes: '99999999999999999999' is not a whole number of minutes from 1 to 99"},
      {{"--chapter-every", "0", "a"},
       "--chapter-every: '0' is not a number of seconds above 0 and up to 6000"},
      {{"--chapter-every", "-5", "a"},
       "--chapter-every: '-5' is not a number of seconds above 0 and up to 6000"},
      {{"--chapter-every", "1e3", "a"},
       "--chapter-every: '1e3' is not a number of seconds above 0 and up to 6000"},
      {{"--chapter-every", "nan", "a"},
       "--chapter-every: 'nan' is not a number of seconds above 0 and up to 6000"},
      {{"--chapter-every", "1.2.3", "a"},
       "--chapter-every: '1.2.3' is not a number of seconds above 0 and up to 6000"},
      {{"--chapter-every", "6000.5", "a"},
       "--chapter-every: '6000.5' is not a number of seconds above 0 and up to 6000"},
      {{"--safe-area", "79", "a"}, "--safe-area: '79' is not a whole percentage from 80 to 100"},
      {{"--safe-area", "101", "a"}, "--safe-area: '101' is not a whole percentage from 80 to 100"},
      {{"--safe-area", "90%", "a"}, "--safe-area: '90%' is not a whole percentage from 80 to 100"},
      {{"--audio-delay", "1.5", "a"},
       "--audio-delay: '1.5' is not a whole number of milliseconds from -10000 to 10000"},
      {{"--audio-delay", "+-5", "a"},
       "--audio-delay: '+-5' is not a whole number of milliseconds from -10000 to 10000"},
      {{"--audio-delay", "10001", "a"},
       "--audio-delay: '10001' is not a whole number of milliseconds from -10000 to 10000"},
      {{"--menu", "--menu-timeout", "2001", "a"},
       "--menu-timeout: '2001' is not a whole number of seconds from 0 to 2000"},
      {{"--menu", "--menu-timeout", "-1", "a"},
       "--menu-timeout: '-1' is not a whole number of seconds from 0 to 2000"},
      {{"--menu", "--menu-title", "", "a"}, "--menu-title: the title is empty"},
      {{"--menu-title", "T", "a"}, "--menu-title needs --menu"},
      {{"--menu-timeout", "5", "a"}, "--menu-timeout needs --menu"},
      {{"--pal", "--ntsc", "a"}, "--pal and --ntsc exclude each other"},
      {{"--video-rate", "1500", "a"}, "--video-rate needs --svcd"},
      {{"--svcd", "--video-rate", "499", "a"},
       "--video-rate: '499' is not a whole number of kbit/s from 500 to 2400"},
      {{"--svcd", "--video-rate", "2401", "a"},
       "--video-rate: '2401' is not a whole number of kbit/s from 500 to 2400"},
      {{"--svcd", "--video-rate", "1.5M", "a"},
       "--video-rate: '1.5M' is not a whole number of kbit/s from 500 to 2400"},
      {{"--svcd", "--reencode", "a"},
       "--svcd and --reencode exclude each other (a Super Video CD's videos are always "
       "encoded)"},
      {{"--no-chapters", "--chapter-every", "5", "a"},
       "--no-chapters and --chapter-every exclude each other"},
      {{"--subtitles", "a.srt", "a", "b"},
       "--subtitles: no VIDEO before it (with several videos, each one's subtitle options follow "
       "it)"},
      {{"--subtitles-charset", "UTF-8", "a", "b"},
       "--subtitles-charset: no VIDEO before it (with several videos, each one's subtitle options "
       "follow it)"},
      {{"--subtitles", "x.srt", "a", "--subtitles", "y.srt"}, "--subtitles: given twice for a"},
      {{"--subtitles", "x.srt", "--subtitles", "y.srt", "a"},
       "--subtitles: given twice for the VIDEO"},
      {{"a", "--subtitles", ""}, "--subtitles: the file name is empty"},
      {{"--volume-label", "Holiday 2024", "a"},
       "--volume-label: 'Holiday 2024' is not a volume label: 1 to 32 of A-Z, 0-9 and _"},
      {{"--volume-label", "", "a"},
       "--volume-label: '' is not a volume label: 1 to 32 of A-Z, 0-9 and _"},
      {{"a", "--subtitles", "x.srt", "--subtitles", "y.srt"}, "--subtitles: given twice for a"},
      {{"a", "--subtitles", "x.srt", "--subtitles-charset", "latin1:x"},
       "--subtitles-charset: 'latin1:x' is not a character set name"},
      {{"a", "--subtitles-charset", "CP1252"}, "--subtitles-charset: a has no --subtitles"},
  };
  for (const auto& c : cases) {
    // Brackets keep the borders of the words visible: {"-o", "", "a"} is traced as [-o][][a],
    // where plain spaces would hide the empty word.
    std::string words;
    for (const auto& word : c.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    // The whole text is compared, so a changed word in the message or the hint fails the case. The
    // other cases still run.
    EXPECT_EQ(failure_of(c.words),
              std::string("hollin: ") + c.line + "\nTry 'hollin --help' for more information.\n");
  }
}

TEST(ParseCommandLine, SourceDateEpoch) {
  // Text of digits becomes the same number as a time_t; no time zone or calendar comes into it.
  EXPECT_EQ(parse({"a"}, "1700000000").source_date, std::time_t{1700000000});
  // Checked by its parts, not word for word: the program's name first, the variable's name
  // somewhere, a line end last. If the text were accepted, "(accepted)" would fail all three
  // checks.
  const std::string message = failure_of({"a"}, "yesterday");
  // rfind with position 0 can match only at the very start, so this asks whether the message
  // begins with the name.
  EXPECT_EQ(message.rfind("hollin: ", 0), 0u) << message;
  EXPECT_NE(message.find("SOURCE_DATE_EPOCH"), std::string::npos) << message;
  EXPECT_EQ(message.back(), '\n');
}

TEST(ParseCommandLine, HelpListsEveryOptionOnALineOfItsOwn) {
  const std::string help = hollin::help_text();
  EXPECT_EQ(help.rfind("Usage: hollin [OPTION]... VIDEO...\n", 0), 0u);
  // Each spelling is searched with a space after it. That keeps "--menu" from being found in
  // "--menu-title", and it means that a spelling directly followed by a line end does not count.
  for (const char* option : {"-o, --output DIR",
                             "--pal",
                             "--ntsc",
                             "--fill",
                             "--keep DIR",
                             "--disc-minutes N",
                             "--no-chapters",
                             "--chapter-every SECONDS",
                             "--split",
                             "--subtitles FILE|auto",
                             "--subtitles-charset NAME",
                             "--keep-speed",
                             "--safe-area PERCENT",
                             "--compat",
                             "--audio-delay MS",
                             "--chd",
                             "--menu",
                             "--menu-title TEXT",
                             "--menu-timeout SECONDS",
                             "-q, --quiet",
                             "--help",
                             "--version"})
    EXPECT_NE(help.find(std::string(option) + " "), std::string::npos) << option;
  // The expected number comes from the HOLLIN_VERSION macro and not from a literal, so a new
  // version needs no change here.
  EXPECT_EQ(hollin::version_text(), std::string("hollin ") + HOLLIN_VERSION + "\n");
}

}  // namespace
