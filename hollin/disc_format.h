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
  Rational sample_aspect;  // of a pixel of the 4:3 frame
  // A Super Video CD: MPEG-2 video of variable rate in a program stream.
  bool super_video_cd = false;
  // The video elementary stream's file name extension.
  const char* video_extension = ".m1v";
};

inline constexpr DiscFormat kPal{Standard::Pal, 352, 288, {25, 1}, 15, "PAL", {12, 11}};
inline constexpr DiscFormat kNtsc{Standard::Ntsc, 352, 240, {30000, 1001}, 18, "NTSC", {10, 11}};
inline constexpr DiscFormat kSvcdPal{Standard::Pal, 480,    576,  {25, 1}, 15,
                                     "PAL",         {8, 5}, true, ".m2v"};
inline constexpr DiscFormat kSvcdNtsc{Standard::Ntsc, 480,    480,  {30000, 1001}, 18,
                                      "NTSC",         {4, 3}, true, ".m2v"};

// The longest GOP of --compat discs, for players that decode only short ones.
inline constexpr int kCompatGop = 12;

// Disc time: 75 sectors a second.
inline constexpr int32_t kSectorsPerSecond = sector::kFramesPerSecond;

// Rates of a Super Video CD track.  The whole stream stays within
// 2 788 800 bit/s (150 packs a second); the video's peak leaves room for
// the sound and the pack and packet headers.  The average video rate is
// chosen to fill the disc, between the floor and the top.
inline constexpr int32_t kSvcdVideoPeak = 2500000;      // bit/s
inline constexpr int32_t kSvcdVideoTop = 2400000;       // highest average
inline constexpr int32_t kSvcdVideoFloor = 1000000;     // lowest average hollin chooses
inline constexpr int32_t kSvcdVideoLowest = 500000;     // lowest average --video-rate takes
inline constexpr int32_t kSvcdVbvBufferBits = 1835008;  // vbv_buffer_size 112
// What a Super Video CD stream's packs cost the plan, an upper bound of
// what the multiplexer writes:
// - a pack carries at most 2290 bytes of elementary stream (2324 bytes
//   less its pack and packet headers);
// - every GOP begins a new pack at its sequence header (an access point),
//   so the pack before it ends part empty: half a pack on average;
// - the encoder's video runs ahead of its average rate by at most its rate
//   tolerance (in bits, passed to it) and one decoder buffer.
inline constexpr int64_t kSvcdPackPayloadBits = 2290 * 8;
inline constexpr int64_t kSvcdGopsPerPartialPack = 2;
inline constexpr int64_t kSvcdRateToleranceBits = 4000000;
inline constexpr int64_t kSvcdDriftBits = kSvcdRateToleranceBits + kSvcdVbvBufferBits;

// Packs of a Super Video CD stream that plays `seconds` in `gops` GOPs and
// whose video has the average rate `video_rate` bit/s (sound included):
// the full packs of its bits and of the encoder's drift, and the part
// empty ones before its access points.
int64_t svcd_stream_packs(double seconds, int64_t gops, int64_t video_rate);

// The shortest track a disc takes: the image builder needs a stream of
// more than 150 records, two seconds at 75 a second.  Half a second more
// covers the rounding of the stream's start and end, so that a shorter
// video, held to this length, always makes a disc.
inline constexpr double kMinTrackSeconds = 2.5;

// The disc's standard: the one asked for, else the first video's rate
// decides (25 or 50 Hz: PAL; anything else: NTSC).
Standard choose_standard(Standard asked, const SourceInfo& first);

// The format of a Video CD, or with `super_video_cd` of a Super Video CD.
const DiscFormat& disc_format(Standard standard, bool super_video_cd = false);

}  // namespace hollin
