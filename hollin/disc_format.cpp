#include "hollin/disc_format.h"

#include <cmath>

#include "streams/vcd_rates.h"

namespace hollin {

Standard choose_standard(Standard asked, const SourceInfo& first) {
  if (asked != Standard::Auto) return asked;
  const double rate = first.frame_rate.value();
  const bool pal_rate = std::fabs(rate - 25.0) < 0.01 || std::fabs(rate - 50.0) < 0.01;
  return pal_rate ? Standard::Pal : Standard::Ntsc;
}

const DiscFormat& disc_format(Standard standard, bool super_video_cd) {
  if (super_video_cd) return standard == Standard::Pal ? kSvcdPal : kSvcdNtsc;
  return standard == Standard::Pal ? kPal : kNtsc;
}

int64_t svcd_packs_per_second(int64_t video_rate) {
  const int64_t bits = (video_rate + streams::kVcdAudioBitRate) * (100 + kSvcdMarginPercent);
  const int64_t per_pack = kSvcdPackPayloadBits * 100;
  return (bits + per_pack - 1) / per_pack + kSvcdMarginPacksPerSecond;
}

}  // namespace hollin
