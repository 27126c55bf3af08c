// What the user asked for on the command line, as plain data: the videos in
// their order with the options that belong to each, and the disc-wide
// choices.  The parser fills it and refuses bad values before any work.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "image/disc_layout.h"

namespace hollin {

enum class Standard { Auto, Pal, Ntsc };

// How much encoding time the picture is worth: `Good` gains most of what
// the encoder can give for a moderate cost; `Best` costs much more time
// for a little more; `Fast` is the quickest, at a visible loss.
enum class Quality { Fast, Good, Best };

enum class ChapterMode {
  Source,  // the source's own chapters (the default)
  Every,   // one every `chapter_every` seconds from the track's start
  None     // one entry point per track
};

// One VIDEO of the command line with the options that follow it there.
struct VideoArg {
  std::string path;               // as the user gave it
  std::string subtitles;          // "" none, "auto", or a subtitle file
  std::string subtitles_charset;  // "" = UTF-8
};

// The defaults of --disc-minutes and --menu-timeout.
inline constexpr int kDefaultDiscMinutes = 80;
inline constexpr int kDefaultMenuTimeout = 60;

struct Options {
  std::vector<VideoArg> videos;  // 1 to 32 (more only with split sets)
  std::string output_dir = ".";
  std::string keep_dir;  // "" = keep nothing
  Standard standard = Standard::Auto;
  bool fill = false;                       // crop to fill 4:3 instead of bars
  int disc_minutes = kDefaultDiscMinutes;  // 1 to kMaxDiscMinutes
  bool quiet = false;
  bool strict = false;       // a warning about the input is a failure
  std::string volume_label;  // the ISO 9660 volume identifier; "" = the default

  // Chapters as entry points.
  ChapterMode chapters = ChapterMode::Source;
  double chapter_every = 0;  // seconds, > 0 with ChapterMode::Every

  // Disc sets.
  bool split = false;

  // Picture and sound.
  bool keep_speed = false;  // film on PAL: repeat pictures instead of 25/24
  int safe_area = 100;      // percent, 80 to 100
  bool compat = false;      // no B-pictures, closed GOPs of at most 12
  Quality quality = Quality::Good;
  int audio_delay_ms = 0;  // positive: sound later
  bool chd = false;        // also write vcd_image.chd
  bool reencode = false;   // encode videos that already are Video CD streams

  // A Super Video CD (MPEG-2, 480x576 or 480x480) instead of a Video CD.
  bool svcd = false;
  int video_rate_kbit = 0;  // average video rate with --svcd; 0: chosen to fill the disc

  // Video CD 2.0 menu.
  bool menu = false;
  std::optional<std::string> menu_title;
  int menu_timeout = kDefaultMenuTimeout;  // seconds; 0 waits forever

  // SOURCE_DATE_EPOCH, when set: the date of every volume time stamp.
  std::optional<std::time_t> source_date;

  // With --help or --version the parser sets one of these and nothing else
  // is checked.
  bool help = false;
  bool version = false;
};

// At most this many videos on one disc, one MPEG track each.
inline constexpr int kMaxVideos = image::kMaxFiles;
// The longest disc --disc-minutes takes.
inline constexpr int kMaxDiscMinutes = 99;

// Parses the command line (argv[0] is the program's name) into Options.
// `source_date_epoch` is the value of SOURCE_DATE_EPOCH, or null when it is
// not set.  A bad value, an unknown option or a bad list of videos throws
// Failure with a line naming the option and the value, then the hint line
// "Try 'hollin --help' for more information.".
Options parse_command_line(int argc, char* const* argv, const char* source_date_epoch);

// The text of --help and of --version, each ending in a line feed.
std::string help_text();
std::string version_text();

}  // namespace hollin
