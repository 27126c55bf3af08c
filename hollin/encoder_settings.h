// The MPEG-1 encoder's settings of each --quality level, beyond the disc's
// constant rate, its video buffer and the group of pictures: the one place
// where hollin's picture-quality choices are made.  The choices were
// measured (PSNR and SSIM against the source, bench/README.md).
#pragma once

#include <string>
#include <vector>

#include "hollin/options.h"

namespace hollin {

// The options of ffmpeg's MPEG encoder for `quality`, appended to `args`.
// `slice_threads`: threads the encoder splits each picture among (1 where
// hollin runs several encoders on segments of one video).
// `constant_rate`: the Video CD's constant rate, whose rate control the
// level may tune further (a Super Video CD's variable rate is not tuned).
void append_encoder_settings(std::vector<std::string>& args, Quality quality, int slice_threads,
                             bool constant_rate);

// The level's name as the option takes it.
const char* quality_name(Quality quality);

}  // namespace hollin
