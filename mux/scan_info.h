// Scan information: the four sector fields of the user data block of an
// I-picture, which a player's fast search follows.
//
// A field holds a sector number N counted from the first pack of the
// track (0-based), coded like a time without the 150-sector offset, with
// the top bit of the last two bytes set so that no value looks like a
// start code:
//
//   byte 0   BCD(N / 4500)
//   byte 1   BCD((N / 75) % 60) | 0x80
//   byte 2   BCD(N % 75) | 0x80
//
// FF FF FF stands for none.  The block's 14 bytes are: tag 0x10, length
// 0x0E, then previous, next, backward and forward, 3 bytes each.
#pragma once

#include <cstdint>
#include <vector>

#include "mux/program_stream.h"

namespace mux {

inline constexpr int32_t kScanFieldBytes = 3;
inline constexpr int32_t kScanFieldsOffset = 2;  // behind tag and length
// Backward and forward point at the access points at most this far away.
inline constexpr int64_t kScanReachTicks = 10 * 90000;

void encode_scan_sector(int32_t sector, uint8_t* dst);

struct ScanTargets {
  int32_t previous = -1;
  int32_t next = -1;
  int32_t backward = -1;
  int32_t forward = -1;
};

// The targets of a picture whose start code begins in `picture_sector`,
// shown at `pts`: the access points just before and after its sector, and
// the ones farthest away within kScanReachTicks (where none is that near,
// the neighbour); -1 where the track has none on that side.
ScanTargets scan_targets(const std::vector<AccessPoint>& access_points, int32_t picture_sector,
                         int64_t pts);

}  // namespace mux
