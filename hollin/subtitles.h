// Subtitles burned into the picture: which text a video's --subtitles
// names, the checks made on it before any work, and the filter that draws
// it into the disc frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/options.h"
#include "hollin/source.h"

namespace hollin {

struct Subtitles {
  enum class Kind { None, File, Stream };
  Kind kind = Kind::None;
  std::string path;     // the subtitle file, or the video for a stream
  int stream = -1;      // Stream: ordinal among the video's subtitle streams
  bool styled = false;  // ASS/SSA: the author's own styles and places are kept
  // Stream: its index in the file and its language, as ffprobe names it.
  int file_index = -1;
  std::string language;
  // "auto": the other subtitle files beside the video (NAME.LANG.srt) that
  // were not taken.
  std::vector<std::string> others;
};

// What --subtitles of this video names: none; a file (given, or with
// "auto" the video's name with .srt, .ass or .ssa beside it); else with
// "auto" the video's first text subtitle stream.
Subtitles find_subtitles(const SourceInfo& source, const VideoArg& arg);

// Throws Failure, naming the option, for a subtitle file that cannot be
// read, is not SubRip, ASS/SSA or WebVTT text, is not valid UTF-8 without
// --subtitles-charset, or is not in the character set given.
// Returns the file's text in UTF-8 ("" for a stream or none).
std::string check_subtitles(const Subtitles& subtitles, const VideoArg& arg);

// The subtitles filter for the disc frame: the text sized for the frame's
// 288 or 240 lines, in the safe area, in a font of fonts-dejavu-core.
std::string subtitles_filter(const Subtitles& subtitles, const VideoArg& arg,
                             const Options& options, const DiscFormat& format);

std::string subtitles_note(const Subtitles& subtitles);

}  // namespace hollin
