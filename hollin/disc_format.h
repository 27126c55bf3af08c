// The two picture standards of a Video CD and the rates every track of a
// disc is encoded at.
#pragma once

#include <cstdint>

#include "hollin/options.h"
#include "hollin/source.h"
#include "sector/edc_ecc.h"

namespace hollin {

struct DiscFormat {
  Standard standard;
  int width;
  int height;
  Rational frame_rate;
  int max_gop;  // pictures per GOP at most
  const char* name;
};

inline constexpr DiscFormat kPal{Standard::Pal, 352, 288, {25, 1}, 15, "PAL"};
inline constexpr DiscFormat kNtsc{Standard::Ntsc, 352, 240, {30000, 1001}, 18, "NTSC"};

// The longest GOP of --compat discs, for players that decode only short ones.
inline constexpr int kCompatGop = 12;

// Disc time: 75 sectors a second.
inline constexpr int32_t kSectorsPerSecond = sector::kFramesPerSecond;

// The shortest track a disc takes: the image builder needs a stream of
// more than 150 records, two seconds at 75 a second.  Half a second more
// covers the rounding of the stream's start and end, so that a shorter
// video, held to this length, always makes a disc.
inline constexpr double kMinTrackSeconds = 2.5;

// The disc's standard: the one asked for, else the first video's rate
// decides (25 or 50 Hz: PAL; anything else: NTSC).
Standard choose_standard(Standard asked, const SourceInfo& first);

const DiscFormat& disc_format(Standard standard);

}  // namespace hollin
