// Burned-in subtitles: which file or stream a video's --subtitles names,
// the files refused before any work and why, and file names that ffmpeg's
// own filter-graph parser must read back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/subtitles.h"
#include "tests/support/run_program.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Checks four calls that take a video's subtitles from the command line to ffmpeg: find_subtitles
// picks a file or stream, subtitles_note words that choice, check_subtitles refuses an unfit file
// by throwing Failure, and subtitles_filter writes the filter's text. Most tests are tables, each
// case run under its own trace. A case that needs files writes them to a ScratchDir of its own, so
// that what one case wrote is not there for the next to find. This one-cue SubRip text fills the
// files whose content is not what is being tested.
const std::string kSrt = "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";

// Only the path is filled in, and the tests never create the video itself. A test that wants a
// stream to be found must add text_subtitles.
SourceInfo video_at(const fs::path& path) {
  SourceInfo s;
  s.path = path.string();
  return s;
}

// The table fixes the order of preference: an empty option gives nothing even with a sidecar and a
// stream present, a named file is taken as it is, and "auto" takes a sidecar before a stream.
TEST(FindSubtitles, GivenFileSidecarOrStream) {
  const struct {
    const char* what;
    std::vector<const char*> beside;  // files next to movie.mkv
    bool stream;                      // the video has a text subtitle stream
    const char* option;
    Subtitles::Kind kind;
    const char* found;  // file name, "" for none or a stream
    bool styled;
  } cases[] = {
      {"none asked", {"movie.srt"}, true, "", Subtitles::Kind::None, "", false},
      {"a file named", {}, false, "other.srt", Subtitles::Kind::File, "other.srt", false},
      {"an ASS file keeps its styles", {}, false, "x.ASS", Subtitles::Kind::File, "x.ASS", true},
      {"auto: the .srt beside it",
       {"movie.srt"},
       true,
       "auto",
       Subtitles::Kind::File,
       "movie.srt",
       false},
      {"auto: .ssa beside it",
       {"movie.ssa"},
       false,
       "auto",
       Subtitles::Kind::File,
       "movie.ssa",
       true},
      {"auto: upper-case extension",
       {"movie.SRT"},
       false,
       "auto",
       Subtitles::Kind::File,
       "movie.SRT",
       false},
      {"auto: another video's file does not count",
       {"movie2.srt", "movie.mkv.srt"},
       true,
       "auto",
       Subtitles::Kind::Stream,
       "",
       false},
      {"auto: nothing there", {}, false, "auto", Subtitles::Kind::None, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // Every sidecar holds SubRip text, even movie.ssa, so the styled flag expected for it comes
    // from the extension and not from the content.
    for (const char* name : c.beside) test_support::write_file(dir / name, kSrt);
    SourceInfo source = video_at(dir / "movie.mkv");
    // The first number is 2 and not 0, so a result that gave the position in this list instead of
    // the stored number would fail the check on found.stream below.
    if (c.stream) source.text_subtitles = {{2, "subrip", "eng"}, {3, "ass", "fre"}};
    const VideoArg arg{source.path, c.option, ""};
    const Subtitles found = find_subtitles(source, arg);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.styled, c.styled);
    // A sidecar found by "auto" is reported with the video's directory in front, while a named
    // file keeps the path as typed. The named files are not written here, so the lookup has to
    // accept a name without finding the file.
    if (c.kind == Subtitles::Kind::File && std::string(c.option) == "auto") {
      EXPECT_EQ(found.path, (dir / c.found).string());
    } else if (c.kind == Subtitles::Kind::File) {
      EXPECT_EQ(found.path, c.found);
    }
    if (c.kind == Subtitles::Kind::Stream) {
      // The first text stream, by its place among the subtitle streams.
      EXPECT_EQ(found.stream, 2);
      EXPECT_EQ(found.path, source.path);
    }
  }
}

// NAME.LANG.srt: the first by name is taken, the summary names the others;
// NAME.srt itself comes first.  A language code has two or three letters.
TEST(FindSubtitles, LanguageTaggedFilesBesideTheVideo) {
  // Length alone does not make a language code: movie.mkv.srt has a three-letter tag too and must
  // still be passed over.
  const struct {
    const char* what;
    std::vector<const char*> beside;
    const char* found;  // "" for none
    // In order of name, not of creation: fr is written before en, yet en is listed first. It stays
    // empty when movie.srt wins, although movie.en.srt lies beside it.
    std::vector<std::string> others;
    // The whole note, or nullptr where the case does not check it.
    const char* note;
  } cases[] = {
      {"one language", {"movie.eng.srt"}, "movie.eng.srt", {}, "subtitles from movie.eng.srt"},
      {"several: the first by name",
       {"movie.fr.srt", "movie.en.srt", "movie.de.ass"},
       "movie.de.ass",
       {"movie.en.srt", "movie.fr.srt"},
       "subtitles from movie.de.ass (not movie.en.srt, movie.fr.srt)"},
      {"NAME.srt before them", {"movie.en.srt", "movie.srt"}, "movie.srt", {}, nullptr},
      {"no language code",
       {"movie.english.srt", "movie.e.srt", "movie.mkv.srt", "other.en.srt", "movie.en.txt"},
       "",
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const char* name : c.beside) test_support::write_file(dir / name, kSrt);
    const SourceInfo source = video_at(dir / "movie.mkv");
    const Subtitles found = find_subtitles(source, VideoArg{source.path, "auto", ""});
    // Nothing was found, so there is no path to compare; joining "" to the directory would only
    // give a path that no result should match.
    if (*c.found == '\0') {
      EXPECT_EQ(found.kind, Subtitles::Kind::None);
      continue;
    }
    EXPECT_EQ(found.kind, Subtitles::Kind::File);
    EXPECT_EQ(found.path, (dir / c.found).string());
    EXPECT_EQ(found.others, c.others);
    if (c.note) {
      EXPECT_EQ(subtitles_note(found), c.note);
    }
  }
}

// A stream is named as ffprobe names it: its index in the file and its
// language.
TEST(SubtitlesNote, StreamAsFfprobeNamesIt) {
  // There is no scratch directory here, and "auto" prefers a sidecar to a stream, so the test
  // relies on no movie.srt lying in the working directory.
  SourceInfo source = video_at("movie.mkv");
  // The two numbers of a stream differ on purpose: the first, 1, is what found.stream must hold,
  // the last, 3, is what the note prints as #0:3. Were they equal, a mix-up would go unseen.
  source.text_subtitles = {{1, "subrip", "eng", 3}, {2, "ass", "", 4}};
  const Subtitles stream = find_subtitles(source, VideoArg{source.path, "auto", ""});
  EXPECT_EQ(stream.stream, 1);
  EXPECT_EQ(subtitles_note(stream), "subtitles of its stream #0:3(eng)");
  // Without a language the note must end after the index, with no empty parentheses.
  source.text_subtitles = {{0, "ass", "", 4}};
  EXPECT_EQ(subtitles_note(find_subtitles(source, VideoArg{source.path, "auto", ""})),
            "subtitles of its stream #0:4");
}

TEST(CheckSubtitles, RefusesWhatTheFilterCouldNotShowRight) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the UTF-16 and binary cases contain zero bytes
    // and need their length given. The byte order marks stand in literals of their own, since a
    // hex escape would otherwise swallow the digit 1 that follows.
    std::string bytes;
    // The same Windows-1252 bytes are refused with "" and accepted once the charset is named. An
    // unknown charset is refused even for plain ASCII text.
    const char* charset;
    const char* message;  // part of the message; "" = accepted
  } cases[] = {
      {"SubRip in UTF-8", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xC3\xA9\n", "", ""},
      {"with a UTF-8 byte order mark and CR LF",
       "\xEF\xBB\xBF"
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nx\r\n",
       "", ""},
      {"UTF-16 with its byte order mark",
       std::string("\xFF\xFE"
                   "1\0\n\0"
                   "0\0-\0-\0>\0\n\0",
                   16),
       "", ""},
      {"ASS", "[Script Info]\nScriptType: v4.00+\n", "", ""},
      {"WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n", "", ""},
      {"Windows-1252 without its charset", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n", "",
       "not valid UTF-8 (line 3); name its character set with --subtitles-charset"},
      {"Windows-1252 with its charset", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n",
       "WINDOWS-1252", ""},
      {"overlong UTF-8 form of '/'", "1\n00:00:01,000 --> 00:00:02,000\n\xC0\xAF\n", "",
       "not valid UTF-8 (line 3)"},
      {"UTF-8 of a surrogate", "1\n00:00:01,000 --> 00:00:02,000\n\xED\xA0\x80\n", "",
       "not valid UTF-8 (line 3)"},
      {"cut-off UTF-8 at the end", "1\n00:00:01,000 --> 00:00:02,000\n\xE2\x82", "",
       "not valid UTF-8 (line 3)"},
      {"an unknown charset", kSrt, "NO-SUCH-CHARSET",
       "--subtitles-charset NO-SUCH-CHARSET: unknown character set"},
      // A playlist opens other files: it must not reach the filter.
      {"a playlist named .srt", "#EXTM3U\n#EXTINF:1,\nhttp://example.com/x.ts\n", "",
       "not a SubRip (.srt), ASS/SSA or WebVTT subtitle file"},
      {"binary data", std::string("\x1A\x45\xDF\xA3\x00\x01", 6), "",
       "not a SubRip (.srt), ASS/SSA or WebVTT subtitle file"},
      {"an empty file", "", "", "not a SubRip (.srt)"},
      {"a number without times", "1\nHello\n", "", "not a SubRip (.srt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // Every case uses the .srt name, also the ASS and WebVTT ones that must be accepted, so the
    // verdict has to come from the bytes.
    const fs::path file = dir / "subs.srt";
    test_support::write_file(file, c.bytes);
    const VideoArg arg{"movie.mkv", file.string(), c.charset};
    // Outside the try block, so a Failure thrown by the lookup fails the test instead of passing
    // for the refusal expected from check_subtitles.
    const Subtitles subtitles = find_subtitles(video_at("movie.mkv"), arg);
    if (*c.message == '\0') {
      EXPECT_NO_THROW(check_subtitles(subtitles, arg));
      continue;
    }
    try {
      check_subtitles(subtitles, arg);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      // rfind with position 0 can match only at the very start, which makes this a test for the
      // prefix.
      EXPECT_EQ(message.rfind("hollin: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.back(), '\n');
    }
  }
}

TEST(CheckSubtitles, MissingFileIsNamed) {
  const VideoArg arg{"movie.mkv", "no/such/subs.srt", ""};
  try {
    check_subtitles(find_subtitles(video_at("movie.mkv"), arg), arg);
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    // The whole text is compared, so the path must appear as typed and the system's reason must
    // follow it.
    EXPECT_STREQ(failure.what(),
                 "hollin: --subtitles no/such/subs.srt: cannot read it: No such file or "
                 "directory\n");
  }
}

// ffmpeg's filter-graph parser, given the filter we write, opens exactly
// the file named: each name below holds characters of the graph's or the
// options' syntax, and a name that broke out of its value would open a
// different file (there is none) or set another option.
TEST(SubtitlesFilter, FileNamesCannotInjectFilterSyntax) {
  if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Unescaped, "x.srt:si=3" would be read as the file x.srt with the option si set to 3. Commas
  // and semicolons separate filters, brackets mark link labels, and quotes and backslashes are the
  // parser's own means of escaping, so they need escaping themselves.
  const char* names[] = {
      "plain.srt",
      "it's.srt",
      "a:b.srt",
      "x.srt:si=3",
      "x.srt:force_style=FontSize=99",
      "c,d.srt",
      "[in]e;f[out].srt",
      "back\\slash.srt",
      "  leading and trailing spaces  ",
      "'quoted'",
      "percent%d.srt",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Only the file with the full name exists in this directory, so a name cut short at a special
    // character leads to an open error and not to a lucky hit.
    ScratchDir dir;
    test_support::write_file(dir / name, kSrt);
    Subtitles subtitles;
    subtitles.kind = Subtitles::Kind::File;
    subtitles.path = (dir / name).string();
    const std::string filter =
        subtitles_filter(subtitles, VideoArg{"movie.mkv", subtitles.path, ""}, Options{}, kPal);
    // A fifth of a second of plain colour is enough, because the filter opens its file when the
    // graph is set up. The null output discards the pictures.
    const auto run = test_support::run_program(
        test_support::find_program("ffmpeg"),
        {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=size=352x288:duration=0.2", "-vf",
         filter, "-f", "null", "-"});
    EXPECT_EQ(run.status, 0) << filter << "\n" << run.err;
    // With "-v error" a clean run prints nothing, so this also catches an error that ffmpeg logs
    // while still exiting with 0.
    EXPECT_EQ(run.err, "") << filter;
  }
}

}  // namespace
}  // namespace hollin
