/*
 * Settles a disc's picture standard, picks the matching constant format, and bounds a Super Video
 * CD stream's packs by rounding each share up separately.
 */
#include "hollin/disc_format.h"

#include <cmath>

#include "streams/vcd_rates.h"

namespace hollin {

Standard choose_standard(Standard asked, const SourceInfo& first) {
  if (asked != Standard::Auto) return asked;
  const double rate = first.frame_rate.value();
  // The tolerance takes in rates probed slightly off, such as 24.995; film at 24 falls through to
  // NTSC.
  const bool pal_rate = std::fabs(rate - 25.0) < 0.01 || std::fabs(rate - 50.0) < 0.01;
  return pal_rate ? Standard::Pal : Standard::Ntsc;
}

const DiscFormat& disc_format(Standard standard, bool super_video_cd) {
  if (super_video_cd) return standard == Standard::Pal ? kSvcdPal : kSvcdNtsc;
  return standard == Standard::Pal ? kPal : kNtsc;
}

int64_t svcd_stream_packs(double seconds, int64_t gops, int64_t video_rate) {
  const double bits = seconds * static_cast<double>(video_rate + streams::kVcdAudioBitRate);
  const auto full = static_cast<int64_t>(std::ceil(bits / kSvcdPackPayloadBits));
  // The same 319 packs for a stream of any length: 5835008 bits at 18320 a pack, rounded up.
  const int64_t drift = (kSvcdDriftBits + kSvcdPackPayloadBits - 1) / kSvcdPackPayloadBits;
  // An odd GOP counts a whole pack: 3 GOPs add 2.
  const int64_t partial = (gops + kSvcdGopsPerPartialPack - 1) / kSvcdGopsPerPartialPack;
  return full + drift + partial;
}

}  // namespace hollin
