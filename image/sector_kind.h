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

namespace image {

// The subheaders of a Super Video CD's MPEG sectors: file 1 and coding 0x80
// on every one; channel and submode by the pack's first elementary stream
// packet.  Sectors of elementary stream data are never plain 0x60.
//
//   pack kind                   | channel | submode
//   video 0xE0 (0xE1 in items)  |    1    | real time, Form 2, video (0x62)
//   subtitles (private 1, 0x70) |    2    | real time, Form 2, video (0x62)
//   first audio 0xC0            |    1    | real time, Form 2, audio (0x64)
//   other audio 0xC1, 0xC2      |    2    | real time, Form 2, audio (0x64)
//   no stream data              |    0    | real time, Form 2 (0x60)
//
// Gaps and the unused rest of a segment: file 0, channel 0, Form 2 (0x20),
// coding 0.
inline constexpr int kSvcdFileNumber = 1;
inline constexpr int kSvcdCoding = 0x80;

struct SvcdSectorKind {
  int channel;
  int submode;
};

inline constexpr SvcdSectorKind kSvcdVideoSector{1, kRealTimeForm2 | sector::kSubmodeVideo};
inline constexpr SvcdSectorKind kSvcdSubtitleSector{2, kRealTimeForm2 | sector::kSubmodeVideo};
inline constexpr SvcdSectorKind kSvcdFirstAudioSector{1, kRealTimeForm2 | sector::kSubmodeAudio};
inline constexpr SvcdSectorKind kSvcdOtherAudioSector{2, kRealTimeForm2 | sector::kSubmodeAudio};
inline constexpr SvcdSectorKind kSvcdEmptySector{0, kRealTimeForm2};

}  // namespace image
