// What probing tells about one input video: the facts that the encoding
// plan, the disc plan and the chapters are computed from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hollin {

struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  double value() const {
    return den != 0 ? static_cast<double>(num) / static_cast<double>(den) : 0;
  }
};

struct Chapter {
  double start = 0;  // seconds of source time
  double end = 0;
  std::string title;
};

// A subtitle stream that the subtitles filter can draw (text, not bitmaps).
struct SubtitleStream {
  int index = -1;        // ordinal among the file's subtitle streams (for si=)
  std::string codec;     // "subrip", "ass", "mov_text", "webvtt", ...
  std::string language;  // tag, may be empty
  int file_index = -1;   // the stream's index in the file, as ffprobe numbers it
};

struct SourceInfo {
  std::string path;     // as the user gave it
  double duration = 0;  // seconds
  std::string title;    // the container's title tag, may be empty

  // The first video stream that is not an attached picture (cover art).
  int video_index = -1;     // stream index in the file
  std::string video_codec;  // ffprobe's codec_name ("mpeg1video", "h264", ...)
  int width = 0;            // as displayed: rotation by 90 or 270 degrees swapped
  int height = 0;
  Rational sample_aspect{1, 1};  // 1:1 when unknown or 0:1
  Rational frame_rate;           // avg_frame_rate, else r_frame_rate
  bool variable_rate = false;    // avg_frame_rate and r_frame_rate differ
  std::string field_order;       // "progressive", "tt", "bb", "tb", "bt" or ""
  double video_start = 0;        // seconds from the file's start to its first picture
  int rotation = 0;              // degrees the picture is turned to be shown, 0 to 359

  bool has_audio = false;
  int audio_index = -1;  // stream index of the first audio stream
  std::string audio_codec;
  int audio_channels = 0;
  int audio_sample_rate = 0;

  std::vector<Chapter> chapters;
  std::vector<SubtitleStream> text_subtitles;

  // width x sample aspect / height.
  double display_aspect() const { return height > 0 ? width * sample_aspect.value() / height : 0; }
};

}  // namespace hollin
