// Video files of the kinds people have, made by the test with ffmpeg from
// its lavfi sources: a moving test pattern (testsrc2) and a sine tone, in a
// chosen size, rate, pixel shape, length, container and codecs, with
// chapters or a subtitle stream when asked.  CTest runs every test in a
// process of its own, so the clips are kept in a folder of the build tree
// that all test processes share: each clip is made once per build, under a
// name drawn from the ffmpeg command that makes it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace test_support {

struct ClipRecipe {
  int width = 320;
  int height = 240;
  std::string rate = "25";            // as ffmpeg reads it: "25", "24000/1001"
  std::string sample_aspect = "1/1";  // "16/15", "64/45", ...
  double seconds = 3;
  std::string container = "mkv";  // "mkv", "mp4", "avi", "webm" or "mpg"
  // "" = the container's usual: libx264 (mkv, mp4), mpeg4 (avi), libvpx (webm),
  // mpeg2video (mpg).
  std::string video_codec;
  bool audio = true;
  // "" = the container's usual: aac (mkv, mp4), libmp3lame (avi), libopus (webm),
  // mp2 (mpg).
  std::string audio_codec;
  std::string channel_layout = "stereo";  // "mono", "stereo", "5.1", ...
  int sample_rate = 48000;
  double tone_hz = 440;
  // Two fields of a 2 x rate source woven into each frame, top field first,
  // and coded as interlaced where the codec can.
  bool interlaced = false;
  // Chapter start times in seconds; each runs to the next, the last to the end.
  std::vector<double> chapters;
  std::string subtitles;  // SRT text carried as a subtitle stream; "" = none
  std::string title;      // the container's title tag; "" = none
  // Further output options, last before the output file (e.g. ffmpeg's
  // "-target pal-svcd" for a Super Video CD stream).
  std::vector<std::string> output_options;
};

// A clip of that size, rate, container and length, the rest as above.
ClipRecipe clip_recipe(int width, int height, const std::string& rate, const std::string& container,
                       double seconds);

// True when ffmpeg and ffprobe are on PATH.
bool have_ffmpeg();

class ClipMaker {
 public:
  // `cache` is made when missing.
  explicit ClipMaker(std::filesystem::path cache);
  ClipMaker(const ClipMaker&) = delete;
  ClipMaker& operator=(const ClipMaker&) = delete;

  // The clip for `recipe`, made on the first request (by any process); throws
  // with ffmpeg's words when ffmpeg fails.
  std::filesystem::path get(const ClipRecipe& recipe) const;

  // Any other file that ffmpeg makes: `args` are its options and inputs,
  // the output (with `extension`) is added last.  Each side file (a name
  // and its text) is written first, and the argument "{NAME}" stands for
  // its path.  Made on the first request, as every clip.
  std::filesystem::path made(
      const std::vector<std::string>& args, const std::string& extension,
      const std::vector<std::pair<std::string, std::string>>& side_files = {}) const;

  const std::filesystem::path& folder() const { return cache_; }

 private:
  std::filesystem::path cache_;
};

// An MPEG-1 video elementary stream of the lavfi `source` at the constant
// bit rate `rate` ("1152k"), two B-pictures between references, GOPs of
// 15, in the Video CD's video buffer; as ffmpeg writes it, without the
// sequence end code.  Made once by the shared clip maker.
std::filesystem::path cbr_video_stream(const std::string& source, const std::string& rate);

// The clip maker of the build tree's clip folder.
const ClipMaker& shared_clips();

// shared_clips().get(recipe).
std::filesystem::path clip(const ClipRecipe& recipe);

}  // namespace test_support
