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
// `b_sensitivity`: how readily the encoder codes a B-picture rather than
// a P-picture (see below).
void append_encoder_settings(std::vector<std::string>& args, Quality quality, int slice_threads,
                             bool constant_rate, int b_sensitivity);

// The B-picture sensitivities a video may get.  Neither suits every
// picture: the higher one gains 0.9 dB on synthetic pictures and loses
// 0.5 to 0.6 dB on photographs in motion and on film grain, so a Video CD
// video at the levels good and best gets the one that measures better on
// a short trial of it; every other video gets the lower.
inline constexpr int kLowBSensitivity = 20;
inline constexpr int kHighBSensitivity = 40;

// Whether the sensitivity of a video is chosen by trial: the MPEG-1
// encoder at the levels that decide macroblocks by rate and distortion,
// with B-pictures (not --compat).
bool tries_b_sensitivity(Quality quality, bool compat, bool super_video_cd);

// The level's name as the option takes it.
const char* quality_name(Quality quality);

}  // namespace hollin
