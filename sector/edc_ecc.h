// Raw CD-ROM sector encoder: sync, BCD header, CD-ROM XA subheader slots,
// EDC and the P/Q Reed-Solomon product code.
//
//  Mode 0:         | sync | header |          zero            |
//                  |  12  |   4    |          2336            |
//  Mode 2 Form 1:  | sync | header | subheader | data | EDC | P parity | Q parity |
//                  |  12  |   4    |     8     | 2048 |  4  |   172    |   104    |
//  Mode 2 Form 2:  | sync | header | subheader |   user data   | EDC |
//                  |  12  |   4    |     8     |     2324      |  4  |
//
// header = minutes, seconds, frames (one BCD byte each), mode byte.
// subheader = file number, channel, submode, coding, stored twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sector {

inline constexpr int kSyncSize = 12;
inline constexpr int kHeaderSize = 4;
inline constexpr int kSubheaderSize = 8;
inline constexpr int kEdcSize = 4;
inline constexpr int kPParitySize = 172;
inline constexpr int kQParitySize = 104;
inline constexpr int kForm1DataSize = 2048;
inline constexpr int kForm2DataSize = 2324;
inline constexpr int kSectorSize =
    kSyncSize + kHeaderSize + kSubheaderSize + kForm2DataSize + kEdcSize;  // 2352
static_assert(kSectorSize == kSyncSize + kHeaderSize + kSubheaderSize + kForm1DataSize + kEdcSize +
                                 kPParitySize + kQParitySize);

inline constexpr int kHeaderOffset = kSyncSize;                        // 12
inline constexpr int kSubheaderOffset = kHeaderOffset + kHeaderSize;   // 16
inline constexpr int kDataOffset = kSubheaderOffset + kSubheaderSize;  // 24
inline constexpr int kForm1EdcOffset = kDataOffset + kForm1DataSize;   // 2072
inline constexpr int kPParityOffset = kForm1EdcOffset + kEdcSize;      // 2076
inline constexpr int kQParityOffset = kPParityOffset + kPParitySize;   // 2248
inline constexpr int kForm2EdcOffset = kDataOffset + kForm2DataSize;   // 2348

// Frames per second of disc time, and the two seconds in front of the first
// track that every header address carries.
inline constexpr int kFramesPerSecond = 75;
inline constexpr int kLeadInOffset = 150;

// The Reed-Solomon product code of Form 1 (and Mode 1) sectors.  From the
// header (byte 12) on, the sector is 1170 two-byte words; byte 0 of every
// word belongs to plane 0, byte 1 to plane 1, and each plane is coded on its
// own with the same code.
//
//   words    0 .. 1031   header, subheader, data, EDC        (P data)
//   words 1032 .. 1117   P parity                           (also Q data)
//   words 1118 .. 1169   Q parity
//
// P vector c (0..42): words c + 43m, m = 0..25; m = 24 and 25 are parity.
// Q vector d (0..25): words (43d + 44m) mod 1118, m = 0..42, then the parity
// words 1118 + d and 1144 + d.
// In each vector v(0..n-1) the two parity symbols make both the sum of all
// v(i) and the sum of alpha^(n-1-i) * v(i) zero, in GF(2^8).
inline constexpr int kPlanes = 2;
inline constexpr int kPVectors = 43;
inline constexpr int kPDataSymbols = 24;
inline constexpr int kPVectorLength = kPDataSymbols + 2;  // 26
inline constexpr int kQVectors = 26;
inline constexpr int kQDataSymbols = 43;
inline constexpr int kQVectorLength = kQDataSymbols + 2;  // 45
inline constexpr int kQWordStep = 44;
inline constexpr int kQWordsCovered = kPVectors * kQVectors;    // 1118
inline constexpr int kPParityWord = kPVectors * kPDataSymbols;  // 1032
inline constexpr int kQParityWord = kQWordsCovered;             // 1118

// Sector type codes.
inline constexpr int kMode0 = 0;
inline constexpr int kMode1 = 1;
inline constexpr int kMode2 = 2;
inline constexpr int kMode2Form1 = 3;
inline constexpr int kMode2Form2 = 4;

// Submode bits of the CD-ROM XA subheader.
inline constexpr int kSubmodeEndOfRecord = 0x01;
inline constexpr int kSubmodeVideo = 0x02;
inline constexpr int kSubmodeAudio = 0x04;
inline constexpr int kSubmodeData = 0x08;
inline constexpr int kSubmodeTrigger = 0x10;
inline constexpr int kSubmodeForm2 = 0x20;
inline constexpr int kSubmodeRealTime = 0x40;
inline constexpr int kSubmodeEndOfFile = 0x80;

extern const uint32_t EDC_crctable[256];
extern const uint8_t rs_l12_alog[255];
extern const uint8_t rs_l12_log[256];
extern const uint8_t DP[48];
extern const uint8_t DQ[86];

// Completes `sector` (kSectorSize bytes) in place for the given type code
// and header address.  Returns 0, or -1 for a type code outside 0..4 (after
// writing only the sync pattern).
int do_encode_L2(uint8_t* sector, int type, uint32_t address);

// Writes the three BCD address bytes and the mode byte (bytes 12..15).
// Returns 0, or -1 for an invalid type code (mode byte left unchanged).
int build_address(uint8_t* sector, int type, uint32_t address);

uint8_t bin2bcd(uint32_t value);

// EDC over buf[first..last], both included.
uint32_t build_edc(const uint8_t* buf, int first, int last);

// P and Q parity; `header` points at byte 12 of the sector.  Return 0.
int encode_L2_P(uint8_t* header);
int encode_L2_Q(uint8_t* header);

}  // namespace sector
