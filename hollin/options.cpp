/*
 * Turns the command line into an Options value and produces the help and version texts. One table
 * of options feeds getopt_long's two option lists, the help lines and the names used in messages.
 * The parse loop hands each word to a Parser, which checks single values at once and stores them;
 * rules that involve several options wait for check_whole, since options may come in any order. A
 * refused command line leaves as a Failure, while --help and --version end the parse early and
 * skip the remaining checks.
 */
#include "hollin/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "hollin/disc_format.h"
#include "hollin/failure.h"
#include "image/disc_job.h"
#include "isofs/pbc.h"
#include "isofs/volume_descriptor.h"

namespace hollin {
namespace {

constexpr char kHint[] = "Try 'hollin --help' for more information.\n";

// Codes of the options that have no short name.
enum Code : int {
  // Starting at 256 keeps these codes apart from the short options' characters and from
  // getopt_long's own results 1, ':' and '?'. The same border tells short_options and help_text
  // which rows have a short name.
  kPal = 256,
  kNtsc,
  kFill,
  kKeep,
  kDiscMinutes,
  kHelp,
  kVersion,
  kNoChapters,
  kChapterEvery,
  kSplit,
  kKeepSpeed,
  kSafeArea,
  kCompat,
  kQuality,
  kAudioDelay,
  kChd,
  kMenu,
  kMenuTitle,
  kMenuTimeout,
  kSubtitles,
  kSubtitlesCharset,
  kStrict,
  kVolumeLabel,
  kReencode,
  kSvcd,
  kVideoRate,
};

// The numbers a help line shows: "{min}", "{max}" and "{default}" in its
// text stand for them.
struct ShownNumbers {
  int min = 0;
  int max = 0;
  int fallback = 0;
};

// A row without `numbers` keeps zeros, which do no harm as long as its help text has none of the
// three slots.
struct OptionInfo {
  const char* name;
  int code;
  const char* value;  // the value's name in --help; null: a flag
  const char* help;
  ShownNumbers numbers{};
};

// The limits of the option values.
constexpr int kMinDiscMinutes = 1;
constexpr int kMaxChapterEvery = 6000;  // seconds, longer than any disc
constexpr int kMinSafeArea = 80;
constexpr int kMaxSafeArea = 100;
constexpr int kMaxAudioDelayMs = 10000;
constexpr int kMaxMenuTimeout = isofs::kLongestTimedWait;  // 2000 s, as a time code holds it
// The rate limits of the disc format divided by 1000, to be compared with the option's KBIT value.
constexpr int kMinVideoRateKbit = kSvcdVideoLowest / 1000;
constexpr int kMaxVideoRateKbit = kSvcdVideoTop / 1000;

// Every option once: getopt_long's table and --help are made from it.
constexpr std::array kOptionTable{
    OptionInfo{"output", 'o', "DIR", "write the disc image into DIR (default: here)"},
    OptionInfo{"pal", kPal, nullptr, "make a PAL disc (352x288, 25 Hz)"},
    OptionInfo{"ntsc", kNtsc, nullptr, "make an NTSC disc (352x240, 29.97 Hz)"},
    OptionInfo{"fill", kFill, nullptr, "fill the 4:3 frame, cutting the edges, instead of bars"},
    OptionInfo{"keep", kKeep, "DIR", "keep each track's avseqNN.m1v (.m2v), .mp2 and .mpg in DIR"},
    OptionInfo{"disc-minutes",
               kDiscMinutes,
               "N",
               "the blank's capacity, {min} to {max} (default {default})",
               {kMinDiscMinutes, kMaxDiscMinutes, kDefaultDiscMinutes}},
    OptionInfo{"no-chapters", kNoChapters, nullptr, "one entry point per track, no chapters"},
    OptionInfo{"chapter-every", kChapterEvery, "SECONDS", "a chapter every SECONDS of a track"},
    OptionInfo{"split", kSplit, nullptr, "make a set of discs when the videos need more than one"},
    OptionInfo{"subtitles", kSubtitles, "FILE|auto", "burn in subtitles (for the VIDEO before)"},
    OptionInfo{"subtitles-charset", kSubtitlesCharset, "NAME",
               "character set of that subtitle file (default UTF-8)"},
    OptionInfo{"keep-speed", kKeepSpeed, nullptr, "film on PAL: repeat pictures, keep the length"},
    OptionInfo{"safe-area",
               kSafeArea,
               "PERCENT",
               "shrink the picture to PERCENT, {min} to {max}",
               {kMinSafeArea, kMaxSafeArea}},
    OptionInfo{"compat", kCompat, nullptr, "no B-pictures, closed GOPs of 12, for fussy players"},
    OptionInfo{"quality", kQuality, "fast|good|best",
               "encoding time against picture quality (default good)"},
    OptionInfo{"audio-delay", kAudioDelay, "MS",
               "play the sound MS milliseconds later (or earlier)"},
    OptionInfo{"chd", kChd, nullptr, "also write vcd_image.chd"},
    OptionInfo{"reencode", kReencode, nullptr, "encode videos that already are Video CD streams"},
    OptionInfo{"svcd", kSvcd, nullptr, "make a Super Video CD (MPEG-2, 480x576 or 480x480)"},
    OptionInfo{"video-rate",
               kVideoRate,
               "KBIT",
               "--svcd: average video rate, {min} to {max} (default: fill the disc)",
               {kMinVideoRateKbit, kMaxVideoRateKbit}},
    OptionInfo{"menu", kMenu, nullptr, "make a disc that opens on a menu"},
    OptionInfo{"menu-title", kMenuTitle, "TEXT", "the menu's title line"},
    OptionInfo{"menu-timeout",
               kMenuTimeout,
               "SECONDS",
               "play track 1 after SECONDS, {min} to {max}; 0 waits (default {default})",
               {0, kMaxMenuTimeout, kDefaultMenuTimeout}},
    OptionInfo{"volume-label", kVolumeLabel, "TEXT",
               "the disc's volume label: A-Z, 0-9 and _, up to 32"},
    OptionInfo{"strict", kStrict, nullptr, "fail on a cut-off or damaged video instead of warning"},
    OptionInfo{"quiet", 'q', nullptr, "print nothing but errors"},
    OptionInfo{"help", kHelp, nullptr, "show this help and exit"},
    OptionInfo{"version", kVersion, nullptr, "show the version and exit"},
};

// The result points into the constant table, so it stays valid; null means that no row has this
// code.
const OptionInfo* find_option_info(int code) {
  for (const auto& row : kOptionTable)
    if (row.code == code) return &row;
  return nullptr;
}

// A code without a row is taken for a short option's character, so 'x' gives "-x"; a short option
// in the table is still named in its long form, 'o' as "--output".
std::string option_name(int code) {
  const OptionInfo* row = find_option_info(code);
  return row ? std::string("--") + row->name : std::string("-") + static_cast<char>(code);
}

// Adds the program's name, the newline and the hint, so callers pass the bare sentence.
[[noreturn]] void refuse(const std::string& line) {
  throw Failure("hollin: " + line + "\n" + kHint);
}

// "from 1 to 99".
std::string from_to(int min, int max) {
  return "from " + std::to_string(min) + " to " + std::to_string(max);
}

[[noreturn]] void refuse_value(int code, std::string_view value, const std::string& what) {
  refuse(option_name(code) + ": '" + std::string(value) + "' is not " + what);
}

// A decimal integer, optionally signed, nothing around it.
bool parse_int(std::string_view text, int min, int max, int& result) {
  // from_chars takes a minus but no plus, so one leading plus is removed by hand. The test below
  // then turns away "++5" and "+-5".
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return false;
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for long sets `error`, and trailing text such as "80x" leaves `end` short
  // of the last character; both are refused.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  // Written only on success, so a refused value leaves the caller's field as it was.
  result = static_cast<int>(value);
  return true;
}

// Decimal seconds: digits with at most one decimal point, no sign, no
// exponent, no "inf" or "nan".
bool parse_seconds(std::string_view text, double& result) {
  // from_chars by itself would accept "-1", "1e3" and "inf", so the characters are screened first.
  // "1.5", ".5" and "5." pass; "." fails for want of a digit.
  bool digit = false;
  int points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (!digit || points > 1) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  return error == std::errc() && end == text.data() + text.size();
}

// The names iconv knows are letters, digits and a few marks; anything else
// (a blank, a quote, a colon) would also be read by the filter graph.
bool is_charset_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::vector<option> long_options() {
  std::vector<option> table;
  // With a null flag pointer getopt_long returns the row's code itself, which is what
  // Parser::option switches on.
  for (const auto& row : kOptionTable)
    table.push_back({row.name, row.value ? required_argument : no_argument, nullptr, row.code});
  // getopt_long finds the end of the table by this all-zero row.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// "-o:q" and the other short options, after "-" (each VIDEO returned in
// its place, so that --subtitles belongs to the VIDEO before it) and ":"
// (a missing value reported as such).
std::string short_options() {
  std::string text = "-:";
  for (const auto& row : kOptionTable) {
    // Codes from 256 up do not fit a character and exist only in the long table.
    if (row.code >= 256) continue;
    text += static_cast<char>(row.code);
    if (row.value) text += ':';
  }
  return text;
}

// Collects the options one by one and keeps what Options alone cannot tell afterwards, such as
// whether an option was given at all. It holds a reference, so the Options object must outlive it.
class Parser {
 public:
  explicit Parser(Options& options) : options_(options) {}

  // Returns false when --help or --version ends the parse.
  bool option(int code, const char* value);
  void video(const char* path) { options_.videos.push_back({path, "", ""}); }
  void check_whole();

 private:
  // The video a subtitle option applies to: the latest one, or `leading_` while none has been
  // seen. The reference must not be kept across a call of video(), which may move the vector's
  // elements.
  VideoArg& last_video();
  void set_video_option(int code, const VideoArg& video, std::string& field, const char* value);
  void place_leading_options();
  void check_svcd() const;

  Options& options_;
  // --subtitles and --subtitles-charset given before any VIDEO: they
  // belong to the one video of the command line.
  VideoArg leading_;
  // The first subtitle option given ahead of every VIDEO, to be named in a message; 0 when there
  // was none.
  int leading_code_ = 0;
  // Both flags are needed because `standard` keeps just the last choice, and --pal followed by
  // --ntsc would otherwise pass unnoticed.
  bool pal_ = false;
  bool ntsc_ = false;
  bool no_chapters_ = false;
  bool chapter_every_ = false;
  // A value in Options does not show whether the user gave it, so these two record that for the
  // check against --menu.
  bool menu_title_ = false;
  bool menu_timeout_ = false;
};

VideoArg& Parser::last_video() {
  return options_.videos.empty() ? leading_ : options_.videos.back();
}

void Parser::set_video_option(int code, const VideoArg& video, std::string& field,
                              const char* value) {
  // An empty field stands for "not given yet"; this works because the callers refuse empty values
  // before they get here.
  if (!field.empty())
    refuse(option_name(code) + ": given twice for " +
           (video.path.empty() ? std::string("the VIDEO") : video.path));
  field = value;
  // Comparing addresses tells whether the value went to the placeholder rather than to a real
  // video.
  if (&video == &leading_ && leading_code_ == 0) leading_code_ = code;
}

// With one VIDEO, its options may stand anywhere; with several, each
// follows its own.
void Parser::place_leading_options() {
  // Without any VIDEO there is nothing to attach to; check_whole then reports the missing VIDEO
  // itself.
  if (leading_code_ == 0 || options_.videos.empty()) return;
  if (options_.videos.size() > 1)
    refuse(option_name(leading_code_) + ": no VIDEO before it (with several videos, each " +
           "one's subtitle options follow it)");
  VideoArg& video = options_.videos.front();
  // Going through set_video_option again catches a repeat on both sides of the VIDEO: "--subtitles
  // a.srt film.mkv --subtitles b.srt" is refused as given twice.
  if (!leading_.subtitles.empty())
    set_video_option(kSubtitles, video, video.subtitles, leading_.subtitles.c_str());
  if (!leading_.subtitles_charset.empty())
    set_video_option(kSubtitlesCharset, video, video.subtitles_charset,
                     leading_.subtitles_charset.c_str());
}

// Stores one option after checking its value; a bad value throws through refuse. `value` is null
// for an option that takes none, and `text` is then empty.
bool Parser::option(int code, const char* value) {
  const std::string_view text = value ? value : "";
  switch (code) {
    case 'o':
      if (text.empty()) refuse("--output: the folder name is empty");
      options_.output_dir = text;
      break;
    case 'q':
      options_.quiet = true;
      break;
    case kPal:
      pal_ = true;
      options_.standard = Standard::Pal;
      break;
    case kNtsc:
      ntsc_ = true;
      options_.standard = Standard::Ntsc;
      break;
    case kFill:
      options_.fill = true;
      break;
    case kKeep:
      if (text.empty()) refuse("--keep: the folder name is empty");
      options_.keep_dir = text;
      break;
    case kDiscMinutes:
      if (!parse_int(text, kMinDiscMinutes, kMaxDiscMinutes, options_.disc_minutes))
        refuse_value(code, text,
                     "a whole number of minutes " + from_to(kMinDiscMinutes, kMaxDiscMinutes));
      break;
    case kHelp:
      options_.help = true;
      // Ends the whole parse, so --help works without a VIDEO; a bad option that stands before it
      // has already been refused.
      return false;
    case kVersion:
      options_.version = true;
      return false;
    case kNoChapters:
      no_chapters_ = true;
      // The later of --no-chapters and --chapter-every would win here, but check_whole refuses the
      // pair.
      options_.chapters = ChapterMode::None;
      break;
    case kChapterEvery:
      // The pattern of digits and point admits "0", so zero is excluded separately; 6000 itself is
      // still allowed.
      if (!parse_seconds(text, options_.chapter_every) || options_.chapter_every <= 0 ||
          options_.chapter_every > kMaxChapterEvery)
        refuse_value(code, text,
                     "a number of seconds above 0 and up to " + std::to_string(kMaxChapterEvery));
      chapter_every_ = true;
      options_.chapters = ChapterMode::Every;
      break;
    case kSplit:
      options_.split = true;
      break;
    case kSubtitles: {
      VideoArg& video = last_video();
      if (text.empty()) refuse("--subtitles: the file name is empty");
      set_video_option(code, video, video.subtitles, value);
      break;
    }
    case kSubtitlesCharset: {
      VideoArg& video = last_video();
      // Checked before it is stored, and an empty name fails here too, which keeps the empty field
      // free to mean "not given".
      if (!is_charset_name(text)) refuse_value(code, text, "a character set name");
      set_video_option(code, video, video.subtitles_charset, value);
      break;
    }
    case kKeepSpeed:
      options_.keep_speed = true;
      break;
    case kSafeArea:
      if (!parse_int(text, kMinSafeArea, kMaxSafeArea, options_.safe_area))
        refuse_value(code, text, "a whole percentage " + from_to(kMinSafeArea, kMaxSafeArea));
      break;
    case kCompat:
      options_.compat = true;
      break;
    case kQuality:
      if (text == "fast") {
        options_.quality = Quality::Fast;
      } else if (text == "good") {
        options_.quality = Quality::Good;
      } else if (text == "best") {
        options_.quality = Quality::Best;
      } else {
        refuse_value(code, text, "fast, good or best");
      }
      break;
    case kAudioDelay:
      // The range is the same on both sides of zero: -10000 to 10000, a negative value making the
      // sound earlier.
      if (!parse_int(text, -kMaxAudioDelayMs, kMaxAudioDelayMs, options_.audio_delay_ms))
        refuse_value(
            code, text,
            "a whole number of milliseconds " + from_to(-kMaxAudioDelayMs, kMaxAudioDelayMs));
      break;
    case kReencode:
      options_.reencode = true;
      break;
    case kChd:
      options_.chd = true;
      break;
    case kStrict:
      options_.strict = true;
      break;
    case kVolumeLabel:
      if (!isofs::is_volume_identifier(text))
        refuse_value(code, text, "a volume label: 1 to 32 of A-Z, 0-9 and _");
      options_.volume_label = text;
      break;
    case kSvcd:
      options_.svcd = true;
      break;
    case kVideoRate:
      if (!parse_int(text, kMinVideoRateKbit, kMaxVideoRateKbit, options_.video_rate_kbit))
        refuse_value(code, text,
                     "a whole number of kbit/s " + from_to(kMinVideoRateKbit, kMaxVideoRateKbit));
      break;
    case kMenu:
      options_.menu = true;
      break;
    case kMenuTitle:
      if (text.empty()) refuse("--menu-title: the title is empty");
      options_.menu_title = std::string(text);
      menu_title_ = true;
      break;
    case kMenuTimeout:
      // The lower limit is 0 because that value means waiting for a key.
      if (!parse_int(text, 0, kMaxMenuTimeout, options_.menu_timeout))
        refuse_value(code, text, "a whole number of seconds " + from_to(0, kMaxMenuTimeout));
      menu_timeout_ = true;
      break;
    default:
      break;
  }
  return true;
}

// The Super Video CD options, and what is not built for Super Video CDs.
void Parser::check_svcd() const {
  // A rate above 0 counts as given.
  if (options_.video_rate_kbit > 0 && !options_.svcd) refuse("--video-rate needs --svcd");
  if (!options_.svcd) return;
  if (options_.reencode)
    refuse(
        "--svcd and --reencode exclude each other (a Super Video CD's videos are always encoded)");
}

void Parser::check_whole() {
  // Comes first because the subtitle checks below look at each video's own fields: a
  // --subtitles-charset before the one VIDEO and a --subtitles after it must meet there.
  place_leading_options();
  if (pal_ && ntsc_) refuse("--pal and --ntsc exclude each other");
  if (no_chapters_ && chapter_every_)
    refuse("--no-chapters and --chapter-every exclude each other");
  if (menu_title_ && !options_.menu) refuse("--menu-title needs --menu");
  if (menu_timeout_ && !options_.menu) refuse("--menu-timeout needs --menu");
  check_svcd();
  // A character set alone has no file to apply to. The order of the two options does not matter,
  // as the whole command line has been read by now.
  for (const auto& video : options_.videos)
    if (!video.subtitles_charset.empty() && video.subtitles.empty())
      refuse("--subtitles-charset: " + video.path + " has no --subtitles");
  if (options_.videos.empty()) refuse("no VIDEO given");
  const auto count = static_cast<int>(options_.videos.size());
  // With --split the number of videos is not limited here, since they may go on several discs.
  if (count > kMaxVideos && !options_.split)
    refuse(std::to_string(count) + " videos: a disc holds at most " + std::to_string(kMaxVideos) +
           " tracks (--split makes a " + "set of discs)");
}

// What getopt_long returned '?' for: an unknown option, or a value given
// to an option that takes none.
[[noreturn]] void refuse_unknown(int argc, char* const* argv) {
  // getopt_long sets `optopt` to the row's code when a flag is given a value, as in "--fill=yes",
  // to the character for an unknown short option, and to 0 for an unknown or ambiguous long one.
  // The order of these tests follows from that.
  if (optopt != 0 && find_option_info(optopt) && find_option_info(optopt)->value == nullptr)
    refuse("option '" + option_name(optopt) + "' takes no value");
  if (optopt != 0) refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
  // For a long option the scan has already moved past the faulty word, so that word is the one
  // before `optind`.
  std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  // Drops "=value": "--sub=x" becomes "--sub", whose stem "sub" begins both "subtitles" and
  // "subtitles-charset" and is therefore called ambiguous.
  word = word.substr(0, word.find('='));
  const std::string_view stem = std::string_view(word).substr(word.rfind("--", 0) == 0 ? 2 : 0);
  const auto matches = std::count_if(kOptionTable.begin(), kOptionTable.end(), [&](const auto& s) {
    return std::string_view(s.name).substr(0, stem.size()) == stem;
  });
  // An empty stem would match every row, so it is kept out of the ambiguity message.
  if (!stem.empty() && matches > 1) refuse("option '" + word + "' is ambiguous");
  refuse("unknown option '" + word + "'");
}

// A null value leaves the date in `options` untouched. The parser's runtime_error is turned into a
// Failure, the form the other refusals take.
void read_source_date(const char* value, Options& options) {
  if (value == nullptr) return;
  try {
    options.source_date = image::parse_source_date_epoch(value);
  } catch (const std::runtime_error& error) {
    throw Failure(std::string("hollin: ") + error.what());
  }
}

}  // namespace

// Words are handled strictly from left to right, which the subtitle options depend on. The scan
// uses getopt_long's global state, so two calls must not run at the same time.
Options parse_command_line(int argc, char* const* argv, const char* source_date_epoch) {
  Options options;
  Parser parser(options);
  const std::vector<option> table = long_options();
  const std::string shorts = short_options();
  // Silences getopt_long's own messages; refuse writes them instead.
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again
  for (;;) {
    const int code = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr);
    if (code == -1) break;
    // The leading "-" in `shorts` makes getopt_long return 1 for a word that is no option, with
    // the word in `optarg`.
    if (code == 1) {
      parser.video(optarg);
    } else if (code == ':') {
      refuse("option '" + option_name(optopt) + "' needs a value");
    } else if (code == '?') {
      refuse_unknown(argc, argv);
    } else if (!parser.option(code, optarg)) {
      // Returns before check_whole and the source date, so neither can refuse a call for help or
      // the version.
      return options;
    }
  }
  // After "--" every word is a VIDEO.
  for (int i = optind; i < argc; ++i) parser.video(argv[i]);
  parser.check_whole();
  read_source_date(source_date_epoch, options);
  return options;
}

namespace {

// The row's help text with its numbers in place.
std::string help_line(const OptionInfo& row) {
  std::string text = row.help;
  const std::pair<const char*, int> slots[] = {
      {"{min}", row.numbers.min}, {"{max}", row.numbers.max}, {"{default}", row.numbers.fallback}};
  for (const auto& [slot, number] : slots) {
    // Replaces the first place of each slot only, so a help text may use a slot once.
    const std::size_t at = text.find(slot);
    if (at != std::string::npos) text.replace(at, std::strlen(slot), std::to_string(number));
  }
  return text;
}

}  // namespace

std::string help_text() {
  std::string text =
      "Usage: hollin [OPTION]... VIDEO...\n"
      "Makes a Video CD image (vcd_image.bin, vcd.toc, vcd_image.cue) of the VIDEOs,\n"
      "one MPEG track each, in their order.\n\n";
  for (const auto& row : kOptionTable) {
    // Both forms are six characters wide, so the long names line up whether or not a row has a
    // short one.
    std::string left = row.code < 256 ? std::string("  -") + static_cast<char>(row.code) + ", "
                                      : std::string("      ");
    left += std::string("--") + row.name;
    if (row.value) left += std::string(" ") + row.value;
    constexpr std::size_t kColumn = 32;
    // Pads to column 32: "      --chapter-every SECONDS" has 29 characters and gets 3 blanks. A
    // left part of 32 or more still gets one blank, so it never runs into its help text.
    left.resize(std::max(left.size() + 1, kColumn), ' ');
    text += left + help_line(row) + "\n";
  }
  text +=
      "\nSOURCE_DATE_EPOCH, when set, is the date written on the disc.\n"
      "Burn the image with: cdrdao write --device /dev/srN vcd_image.cue\n";
  return text;
}

std::string version_text() {
  return std::string("hollin ") + HOLLIN_VERSION + "\n";
}

}  // namespace hollin
