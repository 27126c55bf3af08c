// Track 1 of a Video CD 2.0 disc: a 1.1 track 1 plus the playback control
// files and the segment area in which segment play items (still pictures,
// short clips) lie, and the version 2 INFO.VCD that describes both.
//
// Sector map beside the 1.1 one (directories one sector further on each,
// SEGMENT before VCD in name order):
//
//    21 CDI   22 MPEGAV   23 SEGMENT   24 VCD
//   150 INFO.VCD   151 ENTRIES.VCD   152..183 LOT.VCD   184.. PSD.VCD
//   210 CDI_VCD.APP
//   from the first whole second of disc time after both (225 = 00:05:00):
//       the segment area, 150 sectors a segment, ITEMnnnn.DAT per item
//   zero Form 1 sectors up to 900; track 1 ends after the segment area when
//   that lies further on.
//
// INFO.VCD, version 2:
//
//   0          8     9     10           26        28       30            43
//   | VIDEO_CD | 2   | 0   | album (16) | volumes | volume | PAL flags(13) | status |
//   44             48                51           52           54         56             2036
//   | PSD size (4) | first segment   | multiplier | highest list | segments | content bytes | 0
//   |              | BCD mm ss ff    | 8          | id (2)       | (2)      | (1980)        |
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "isofs/iso_fields.h"
#include "isofs/pbc.h"

namespace isofs {

namespace vcd20map {
inline constexpr int32_t kLot = 152;
inline constexpr int32_t kLotSectors = lot::kSize / kBlockSize;  // 32
inline constexpr int32_t kPsd = kLot + kLotSectors;              // 184
// PSD.VCD ends before CDI_VCD.APP.
inline constexpr int32_t kPsdLimit = 210;
inline constexpr int32_t kSegmentSectors = 150;
// The sectors of every segment item carry file number 1.
inline constexpr int kSegmentFileNumber = 1;
inline constexpr int kMaxSegments = kMaxSegmentItems;  // 1980
}  // namespace vcd20map

namespace info2 {
inline constexpr uint8_t kVersion = 2;
inline constexpr uint8_t kProfileTag = 0;
inline constexpr int kPalFlags = 30;
inline constexpr int kPalFlagsSize = 13;
inline constexpr int kStatusFlags = 43;
inline constexpr int kPsdSize = 44;
inline constexpr int kFirstSegment = 48;
inline constexpr int kOffsetMultiplier = 51;
inline constexpr int kHighestListId = 52;
inline constexpr int kSegmentCount = 54;
inline constexpr int kContent = 56;
inline constexpr int kEnd = kContent + vcd20map::kMaxSegments;  // 2036, zero from here
static_assert(kPalFlags + kPalFlagsSize == kStatusFlags);
static_assert(kEnd + 12 == kBlockSize);
inline constexpr uint8_t kOffsetMultiplierValue = psd::kOffsetUnit;
}  // namespace info2

// Marks MPEG track `track` (0 = the first, on the disc's track 2) as PAL in
// the 13 bytes of PAL flags at `flags`: bit track % 8, least significant
// first, of byte track / 8.
void set_pal_flag(uint8_t* flags, std::size_t track);

// The content byte of a segment.
namespace content {
inline constexpr uint8_t kNoAudio = 0;
inline constexpr uint8_t kOneAudioStream = 1;
inline constexpr uint8_t kNoVideo = 0 << 2;
inline constexpr uint8_t kNtscStill = 1 << 2;
inline constexpr uint8_t kNtscMotion = 3 << 2;
inline constexpr uint8_t kPalStill = 5 << 2;
inline constexpr uint8_t kPalMotion = 7 << 2;
inline constexpr uint8_t kContinued = 1 << 5;  // the second and later segments of an item
}  // namespace content

// What a segment item's stream holds, as its records tell.
struct SegmentContent {
  bool motion = false;  // a record of the motion video stream
  bool still = false;   // a record of the still picture stream
  bool audio = false;
};
uint8_t content_byte(const SegmentContent& seen, bool pal);

// One SEGMENT/ITEMnnnn.DAT, in the order of the items.
struct SegmentItem {
  int32_t data_sectors = 0;  // sectors of its stream, one a record
  uint8_t content = 0;       // content byte of its first segment
  int32_t segments() const {
    return (data_sectors + vcd20map::kSegmentSectors - 1) / vcd20map::kSegmentSectors;
  }
};

// The segments of the items, 150 sectors each.
int32_t segment_count(const std::vector<SegmentItem>& items);
// One content byte per segment of the items at `content_bytes`.
void put_content_bytes(uint8_t* content_bytes, const std::vector<SegmentItem>& items);

// The parts of a 2.0 disc that track 1 describes beside the 1.1 ones.
struct Vcd20Disc {
  PbcFiles pbc;
  std::vector<bool> pal_tracks;  // per MPEG track: PAL (else NTSC)
  std::vector<SegmentItem> items;

  int32_t psd_sectors() const;
  // Sector address of segment 1: the first whole second of disc time after
  // PSD.VCD and CDI_VCD.APP.
  int32_t first_segment_sector() const;
  int32_t segment_count() const;
  // The sector after the last segment.
  int32_t segment_area_end() const;
  // Track 1's sectors in front of the first MPEG track's pregap: 900, or
  // the end of the segment area when that lies further on.
  int32_t track1_sectors() const;
  // Throws std::runtime_error when the PSD reaches CDI_VCD.APP or there are
  // more than 1980 segments.
  void check() const;
};

// Turns the 1.1 INFO.VCD `block` (identifier, album, volume numbers) into
// version 2 of it: version, profile tag and everything from the PAL flags
// on.
void add_info_v2(uint8_t* block, const Vcd20Disc& disc);

}  // namespace isofs
