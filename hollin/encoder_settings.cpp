#include "hollin/encoder_settings.h"

#include <initializer_list>
#include <string_view>

namespace hollin {
namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (std::string_view a : more) args.emplace_back(a);
}

}  // namespace

const char* quality_name(Quality quality) {
  switch (quality) {
    case Quality::Fast:
      return "fast";
    case Quality::Good:
      return "good";
    case Quality::Best:
      return "best";
  }
  return "good";
}

void append_encoder_settings(std::vector<std::string>& args, Quality quality, int slice_threads,
                             bool constant_rate) {
  // A motion search range below 128 keeps the stream within the
  // constrained parameters that Video CD players require.
  append(args, {"-me_range", "64"});
  // The encoder works on the slices of a picture in parallel, one slice a
  // thread; players decode a picture of several slices like any other.
  append(args, {"-threads:v", std::to_string(slice_threads)});
  // B-pictures only where they pay: the encoder weighs each against a
  // P-picture (on fast motion it codes fewer).  Measured: +3 to +5 dB on a
  // fast pan, nothing lost elsewhere.
  append(args, {"-b_strategy", "1", "-b_sensitivity", "20"});
  if (quality == Quality::Fast) {
    append(args, {"-trellis", "1"});
    return;
  }
  // Macroblock modes chosen by rate and distortion, and trellis
  // quantisation of every block: the largest single gain at this rate.
  append(args, {"-mbd", "rd", "-trellis", "2"});
  // B-pictures quantised more coarsely, and the quantiser kept within its
  // limits by a soft curve rather than clipped: +0.4 to +0.6 dB on natural
  // pictures in motion.
  append(args, {"-b_qfactor", "1.5", "-qsquish", "1"});
  if (constant_rate) {
    // At the constant rate: that soft curve spread from the lowest
    // Lagrange factor, which evens the quantiser out between pictures (the
    // ceiling, and with it the last resort against a buffer running dry,
    // stays the encoder's), and a picture may take up to 80 % of the bits
    // in the buffer rather than a third, so that I-pictures are not
    // starved.  Measured: +0.2 to +1.2 dB on a scene that barely moves and
    // on synthetic pictures, +0.1 to +0.3 dB on photographs in motion.
    append(args, {"-lmin", "1", "-rc_max_vbv_use", "0.8"});
  }
  if (quality == Quality::Good) return;
  // A wider, finer motion search: a few hundredths of a dB for about a
  // third more time.  (Predictors from the picture before, -last_pred,
  // would make the stream differ from run to run with slice threads: the
  // same source must give the same disc.)
  append(args, {"-subcmp", "2", "-dia_size", "2", "-pre_dia_size", "2"});
}

}  // namespace hollin
