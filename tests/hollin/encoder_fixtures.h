// What the encoder-command tests share: a probed source as the plan sees
// it, and the value of one option on a command line.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "hollin/source.h"

namespace hollin_test {

// A progressive source with stereo sound, 10 s long.
inline hollin::SourceInfo source(int width, int height, hollin::Rational rate,
                                 hollin::Rational sar = {1, 1}) {
  hollin::SourceInfo s;
  s.path = "in/clip.mkv";
  s.duration = 10;
  s.video_index = 0;
  s.width = width;
  s.height = height;
  s.sample_aspect = sar;
  s.frame_rate = rate;
  s.field_order = "progressive";
  s.has_audio = true;
  s.audio_index = 1;
  s.audio_channels = 2;
  s.audio_sample_rate = 48000;
  return s;
}

// The value that follows `flag`, or "" when the flag is absent.
inline std::string value_of(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
}

}  // namespace hollin_test
