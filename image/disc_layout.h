// A Video CD image: its three files, the layout of its sectors and the
// disc time it takes; the one place that counts it, for the image builder
// that writes it and for a front-end that plans discs before any stream
// is made.
//
//   0 .. 899     file-system area (Form 1), written after the last file;
//                a Video CD 2.0 disc's segments may make it longer
//   900 ..       per input file n, one after the other:
//
//   | pregap | front margin | data: one sector per record | rear margin | end of file | tail |
//   |  150   |      30      |              R              |     40      |      1      |  4   |
//            ^ track start                      track length = R + 75 ...................^
//
// Every TOC track but the last also takes in the next file's pregap; the
// last one is padded with further tail sectors up to the shortest track
// the recording program accepts.  After the image the recorder writes the
// 150-sector post-gap of the last track, then the lead-out.
//
// The header address of every sector is its sector address + 150, so the
// last sector a Video CD can hold is the one whose header reads 99:59:74.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "isofs/vcd_fs.h"
#include "sector/edc_ecc.h"

namespace image {

inline constexpr int kMaxFiles = isofs::vcdmap::kMaxTracks;  // MPEG tracks, 32
inline constexpr char kImageName[] = "vcd_image.bin";
inline constexpr char kTocName[] = "vcd.toc";
inline constexpr char kCueName[] = "vcd_image.cue";

inline constexpr int32_t kFileSystemSectors = isofs::vcdmap::kTrack1Sectors;  // 900
inline constexpr int32_t kPregapSectors = 150;
inline constexpr int32_t kFirstTrackStart = kFileSystemSectors + kPregapSectors;    // 1050
inline constexpr int32_t kFrontMarginSectors = isofs::vcdmap::kFrontMarginSectors;  // 30
inline constexpr int32_t kRearMarginSectors = 40;
inline constexpr int32_t kEndOfFileSectors = 1;
inline constexpr int32_t kTailSectors = 4;
// Sectors of a track beside its data.
inline constexpr int32_t kTrackOverhead =
    kFrontMarginSectors + kRearMarginSectors + kEndOfFileSectors + kTailSectors;  // 75
// A file must yield more than this many records.
inline constexpr int kMinRecords = 150;
// The recording program refuses TOC tracks shorter than four seconds.
inline constexpr int32_t kMinTocTrackSectors = 4 * sector::kFramesPerSecond;  // 300
inline constexpr int32_t kPostgapSectors = 150;
// First sector address whose header would read 100:00:00.
inline constexpr int32_t kAddressLimit =
    100 * 60 * sector::kFramesPerSecond - sector::kLeadInOffset;  // 449850

// Sectors of the TOC track of an MPEG track of `records` records: the
// track and the next one's pregap, or for the last the track padded to
// kMinTocTrackSectors.
constexpr int64_t toc_track_sectors(int64_t records, bool last) {
  const int64_t length = records + kTrackOverhead;
  return last ? std::max<int64_t>(length, kMinTocTrackSectors) : length + kPregapSectors;
}

// Disc time of a disc whose MPEG tracks' streams have these record counts
// (at least one), behind a track 1 of `track1_sectors`: the image and the
// post-gap after it.
int64_t disc_sectors(const std::vector<int64_t>& records,
                     int64_t track1_sectors = kFileSystemSectors);

}  // namespace image
