/*
 * Codes sector numbers as three BCD bytes and picks a picture's four scan targets by binary
 * search, which needs the access points in rising order of both sector and PTS.
 */
#include "mux/scan_info.h"

#include <algorithm>

namespace mux {

namespace {

constexpr int32_t kSectorsPerSecond = 75;
constexpr int32_t kSectorsPerMinute = 60 * kSectorsPerSecond;
constexpr uint8_t kNoStartCodeBit = 0x80;

// Holds two digits, so value must be 0 to 99; the callers' remainders see to that.
uint8_t bcd(int32_t value) {
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

void encode_scan_sector(int32_t sector, uint8_t* dst) {
  if (sector < 0) {
    dst[0] = dst[1] = dst[2] = 0xFF;
    return;
  }
  // Sector 10000 is 2 min 13 s 25 sectors and gives 02 93 A5.
  dst[0] = bcd(sector / kSectorsPerMinute % 100);
  dst[1] = static_cast<uint8_t>(bcd(sector / kSectorsPerSecond % 60) | kNoStartCodeBit);
  dst[2] = static_cast<uint8_t>(bcd(sector % kSectorsPerSecond) | kNoStartCodeBit);
}

ScanTargets scan_targets(const std::vector<AccessPoint>& aps, int32_t picture_sector, int64_t pts) {
  ScanTargets t;
  // The two bounds leave out an access point in the picture's own sector.
  const auto before =
      std::lower_bound(aps.begin(), aps.end(), picture_sector,
                       [](const AccessPoint& a, int32_t s) { return a.sector < s; });
  const auto after = std::upper_bound(aps.begin(), aps.end(), picture_sector,
                                      [](int32_t s, const AccessPoint& a) { return s < a.sector; });
  if (before != aps.begin()) {
    t.previous = (before - 1)->sector;
    const auto far =
        std::upper_bound(aps.begin(), before, pts - kScanReachTicks,
                         [](int64_t time, const AccessPoint& a) { return time < a.pts; });
    t.backward = far != before ? far->sector : t.previous;
  }
  if (after != aps.end()) {
    t.next = after->sector;
    // With points 4, 9 and 13 s ahead, far is the third and forward the second.
    const auto far =
        std::lower_bound(after, aps.end(), pts + kScanReachTicks,
                         [](const AccessPoint& a, int64_t time) { return a.pts < time; });
    t.forward = far != after ? (far - 1)->sector : t.next;
  }
  return t;
}

}  // namespace mux
