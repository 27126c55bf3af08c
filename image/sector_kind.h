// Subheader submode and coding of the Form 2 sectors that carry a system
// stream's packs, chosen by the stream id of the pack's packet:
//
//   stream id       | submode                     | coding
//   0xE0 motion     | real time, Form 2, video    | 0x0F
//   0xE1 still      | real time, Form 2, video    | 0x1F
//   0xC0 audio      | real time, Form 2, audio    | 0x7F
//   other (padding) | real time, Form 2           | 0
#pragma once

#include "sector/edc_ecc.h"

namespace image {

inline constexpr int kMotionStreamId = 0xE0;
inline constexpr int kStillStreamId = 0xE1;
inline constexpr int kAudioStreamId = 0xC0;

inline constexpr int kRealTimeForm2 = sector::kSubmodeForm2 | sector::kSubmodeRealTime;  // 0x60

struct SectorKind {
  int submode;
  int coding;
};

inline constexpr SectorKind kMotionSector{kRealTimeForm2 | sector::kSubmodeVideo, 0x0F};
inline constexpr SectorKind kStillSector{kRealTimeForm2 | sector::kSubmodeVideo, 0x1F};
inline constexpr SectorKind kAudioSector{kRealTimeForm2 | sector::kSubmodeAudio, 0x7F};
inline constexpr SectorKind kPlainSector{kRealTimeForm2, 0};

}  // namespace image
