// What hollin says about the options of a run, as a user reads it: the
// subtitles it took (or that it found none), options that do nothing on
// the disc being made, each option listed once.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;

// The cue runs from 0.5 s to 1.5 s, inside the 2 s clip that the tests make, and the blank line at
// the end closes it as SubRip requires.
const std::string kSrt = "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";

struct WordsCase {
  // Becomes part of the test's name, so GoogleTest needs it to be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> beside;  // subtitle files made next to movie.mkv
  // The command line; "{movie}" is the video (a 2 s 24 Hz film clip).
  std::vector<std::string> args;
  // Each entry is searched for from where the one before it was found, so the order here matters.
  // A "\n" at the end also pins the end of the line: "Options in force: --menu\n" fails if another
  // option is listed after --menu.
  std::vector<std::string> said;      // lines of the summary, in order
  // Looked for in the whole standard output, and taken literally: {movie} and {dir} are not filled
  // in here.
  std::vector<std::string> not_said;  // words that must not be there
  // Cases that leave this out get kSrt. As the table uses positional initialisers, a case that
  // sets cjk must give the text too, even when it makes no subtitle file.
  std::string text = kSrt;            // of the subtitle files
  bool cjk = false;                   // needs a font for Chinese, Japanese and Korean
};

const std::string kFilm = "\xE6\x98\xA0\xE7\x94\xBB";  // 映画
const std::string kPrivate = "\xF3\xB0\x80\x80";       // U+F0000, in no font

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WordsCase.
void PrintTo(const WordsCase& c, std::ostream* os) {
  *os << c.name;
}

// The table is built once, on the first call, and handed out by reference. Paths are not known at
// that point, so the cases hold {movie} and {dir}, which the test fills in with replaced() once it
// has a sandbox.
const std::vector<WordsCase>& words_cases() {
  static const std::vector<WordsCase> cases = {
      {"SubtitlesBeforeTheOneVideo",
       {"movie.srt"},
       {"--subtitles", "{dir}/movie.srt", "{movie}"},
       {"            subtitles from movie.srt\n"},
       {"Warning"}},
      {"AutoTakesTheFirstLanguageAndNamesTheOthers",
       {"movie.fr.srt", "movie.en.srt"},
       {"{movie}", "--subtitles", "auto"},
       {"            subtitles from movie.en.srt (not movie.fr.srt)\n"},
       {"Warning"}},
      {"AutoFindingNoneSaysSo",
       {"other.srt"},
       {"{movie}", "--subtitles", "auto"},
       {"Options in force: --subtitles auto\n",
        "Warning: {movie}: --subtitles auto found no subtitles (no subtitle file of its name "
        "beside it, no text subtitle stream in it)\n"},
       {"subtitles from"}},
      {"KeepSpeedOnNtscWarnsAndIsNotListed",
       {},
       {"--ntsc", "--keep-speed", "--fill", "{movie}"},
       {"Options in force: --fill\n",
        "Warning: --keep-speed has no effect on an NTSC disc: film keeps its speed there (3:2 "
        "pulldown)\n"},
       {"--fill --keep-speed"}},
      {"SubtitlesInJapaneseWithoutAWord",
       {"movie.srt"},
       {"{movie}", "--subtitles", "auto"},
       {"            subtitles from movie.srt\n"},
       {"Warning"},
       "1\n00:00:00,500 --> 00:00:01,500\n" + kFilm + "\n\n",
       true},
      {"ACharacterNoFontHasIsNamed",
       {"movie.srt"},
       {"{movie}", "--subtitles", "auto"},
       {"Warning: {dir}/movie.srt: no installed font has the character U+F0000 (" + kPrivate +
        "); it shows as an empty box\n"},
       {},
       "1\n00:00:00,500 --> 00:00:01,500\n" + kFilm + kPrivate + "\n\n",
       true},
      {"MenuTitleInJapanese",
       {},
       {"--menu", "--menu-title", kFilm, "{movie}"},
       {"Options in force: --menu\n"},
       {"Warning"},
       kSrt,
       true},
      {"MenuTitleWithACharacterNoFontHas",
       {},
       {"--menu", "--menu-title", "Film " + kPrivate, "{movie}"},
       {"Warning: --menu: no installed font has the character U+F0000 (" + kPrivate +
        ") of \"Film " + kPrivate + "\"; it shows as an empty box\n"},
       {}},
  };
  return cases;
}

// Fills in every {movie} and {dir} of an argument or an expected line: with /tmp/x as dir,
// "{dir}/movie.srt" becomes "/tmp/x/movie.srt".
std::string replaced(std::string text, const std::string& movie, const std::string& dir) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{movie}", movie},
                                   std::pair<std::string, std::string>{"{dir}", dir}}) {
    // The search goes on from the start of the value just put in, so a value must not contain its
    // own key, or the loop would not end.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
      text.replace(at, key.size(), value);
  }
  return text;
}

class HollinWords : public testing::TestWithParam<WordsCase> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

TEST_P(HollinWords, TheSummarySaysWhatWasDone) {
  const WordsCase& c = GetParam();
  test_support::HollinSandbox box;
  test_support::ClipRecipe recipe = test_support::clip_recipe(160, 120, "24000/1001", "mkv", 2);
  const fs::path movie = box.dir() / "movie.mkv";
  // The clip gets a fixed name in the sandbox because --subtitles auto goes by the video's name:
  // movie.en.srt beside it is taken, other.srt is not.
  fs::copy_file(test_support::clip(recipe), movie);
  if (c.cjk && test_support::run_program(test_support::find_program("fc-list"),
                                         {":charset=6620 7247", "file"})
                   .out.empty())
    GTEST_SKIP() << "no font for Chinese, Japanese and Korean is installed";
  for (const std::string& name : c.beside) test_support::write_file(box.dir() / name, c.text);
  std::vector<std::string> args = {"-o", box.out().string()};
  for (const std::string& arg : c.args) args.push_back(replaced(arg, movie, box.dir()));
  const test_support::RunResult result = box.run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  std::size_t from = 0;
  for (const std::string& line : c.said) {
    const std::string text = replaced(line, movie, box.dir());
    // The position stays at the start of the match, not past it. Once a line is missing, from is
    // npos and the lines after it are reported as missing too, so the first failure is the one to
    // read.
    from = result.out.find(text, from);
    EXPECT_NE(from, std::string::npos) << text << "\n" << result.out;
  }
  for (const std::string& words : c.not_said)
    EXPECT_EQ(result.out.find(words), std::string::npos) << words << "\n" << result.out;

  // With --strict each warning is a failure before any disc file.
  if (result.out.find("Warning: ") == std::string::npos) return;
  // The same arguments again, but with a folder that the first run did not use, so that its
  // absence afterwards shows that the refused run made nothing.
  std::vector<std::string> strict = {"--strict", "-o", (box.dir() / "strict").string()};
  for (const std::string& arg : c.args) strict.push_back(replaced(arg, movie, box.dir()));
  const test_support::RunResult refused = box.run(strict);
  EXPECT_EQ(refused.status, 1);
  // rfind from position 0 can match only at the very start, so this is a test of the prefix.
  EXPECT_EQ(refused.err.rfind("hollin: --strict: ", 0), 0u) << refused.err;
  EXPECT_FALSE(fs::exists(box.dir() / "strict"));
}

// --volume-label names the volume as a CD reader shows it, on a Video CD
// and on a Super Video CD.
TEST(HollinVolumeLabel, ReadBackByCdInfo) {
  if (!test_support::have_ffmpeg() || !test_support::have_program("cd-info"))
    GTEST_SKIP() << "ffmpeg or cd-info is not installed";
  const fs::path movie = test_support::clip(test_support::clip_recipe(160, 120, "25", "mkv", 2));
  // One pass per kind of disc, each with its own sandbox, so the second disc is not written over
  // the first.
  for (const std::string kind : {"", "--svcd"}) {
    SCOPED_TRACE(kind);
    test_support::HollinSandbox box;
    std::vector<std::string> args = {"-o", box.out().string(), "--volume-label", "HOLIDAY_2024"};
    // Without this check the Video CD run would be given an empty argument.
    if (!kind.empty()) args.push_back(kind);
    args.push_back(movie.string());
    const test_support::RunResult result = box.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Options in force: --volume-label HOLIDAY_2024"), std::string::npos)
        << result.out;
    const test_support::RunResult read = test_support::cd_info(box.out());
    // The newline right after the label makes sure that cd-info shows nothing more behind it.
    EXPECT_NE(read.out.find("Volume     : HOLIDAY_2024\n"), std::string::npos) << read.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HollinWords, testing::ValuesIn(words_cases()),
                         [](const testing::TestParamInfo<WordsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
