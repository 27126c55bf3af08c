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

bool tries_b_sensitivity(Quality quality, bool compat, bool super_video_cd) {
  return quality != Quality::Fast && !compat && !super_video_cd;
}

void append_encoder_settings(std::vector<std::string>& args, Quality quality, int slice_threads,
                             bool constant_rate, int b_sensitivity) {
  // A motion search range below 128 keeps the stream within the
  // constrained parameters that Video CD players require.
  append(args, {"-me_range", "64"});
  // The encoder works on the slices of a picture in parallel, one slice a
  // thread; players decode a picture of several slices like any other.
  append(args, {"-threads:v", std::to_string(slice_threads)});
  // B-pictures only where they pay: the encoder weighs each against a
  // P-picture (on fast motion it codes fewer).  Measured: +3 to +5 dB on a
  // fast pan, nothing lost elsewhere.
  append(args, {"-b_strategy", "1", "-b_sensitivity", std::to_string(b_sensitivity)});
  if (constant_rate) {
    // A picture may take up to 80 % of the bits in the buffer rather than
    // the third the encoder allows by default at this rate, so that its
    // rate control does not starve I-pictures; the buffer model still holds
    // every picture to its time.  Measured: +0.3 to +1.1 dB on every source.
    append(args, {"-rc_max_vbv_use", "0.8"});
  }
  if (quality == Quality::Fast) {
    append(args, {"-trellis", "1"});
    return;
  }
  // Macroblock modes chosen by rate and distortion, and trellis
  // quantisation of every block: the largest single gain at this rate.
  append(args, {"-mbd", "rd", "-trellis", "2"});
  // B-pictures quantised more coarsely, and at the constant rate the
  // quantiser kept within its limits by a soft curve rather than clipped:
  // +0.4 to +0.6 dB on natural pictures in motion.  At a Super Video CD's
  // variable rate the curve holds the quantiser high for the first second
  // of a stream and leaves the encoder 4 to 6 % below its average rate at
  // 2400 kbit/s: without it 0.1 to 0.4 dB more there, the same at 1200.
  append(args, {"-b_qfactor", "1.5"});
  if (constant_rate) append(args, {"-qsquish", "1"});
  if (quality == Quality::Good) return;
  // A wider, finer motion search, and the two motion vectors of each
  // bidirectional macroblock refined together: 0.05 to 0.2 dB on natural
  // pictures for about a third more encoding time.  (Predictors from the
  // picture before, -last_pred, would make the stream differ from run to
  // run with slice threads: the same source must give the same disc.)
  append(args, {"-subcmp", "2", "-dia_size", "2", "-pre_dia_size", "2", "-bidir_refine", "4"});
}

}  // namespace hollin
