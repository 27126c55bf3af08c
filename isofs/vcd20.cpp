/*
 * Works out where the segment area of track 1 lies and fills in the version 2 part of the info
 * block. The sector functions build on one another: the PSD size fixes the first segment, the
 * segment count the end of the area, and that end the length of the track. check() has to pass
 * before add_info_v2(), which writes flags and content bytes without testing bounds.
 */
#include "isofs/vcd20.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "isofs/vcd_fs.h"

namespace isofs {
namespace {

constexpr int kBitsPerByte = 8;

}  // namespace

// Track 10 sets bit 2 of byte 1. Bits are only ever added, so the flags must start out zero.
void set_pal_flag(uint8_t* flags, std::size_t track) {
  flags[track / kBitsPerByte] |= static_cast<uint8_t>(1u << (track % kBitsPerByte));
}

// An item of 400 sectors has 3 segments: its content byte once, then twice with kContinued set.
void put_content_bytes(uint8_t* content_bytes, const std::vector<SegmentItem>& items) {
  for (const SegmentItem& item : items) {
    for (int32_t segment = 0; segment < item.segments(); ++segment) {
      *content_bytes++ = segment == 0 ? item.content : item.content | content::kContinued;
    }
  }
}

int32_t segment_count(const std::vector<SegmentItem>& items) {
  int32_t count = 0;
  for (const SegmentItem& item : items) count += item.segments();
  return count;
}

// Motion wins when both kinds of picture were seen. PAL motion with audio gives 28 | 1 = 29.
uint8_t content_byte(const SegmentContent& seen, bool pal) {
  uint8_t video = content::kNoVideo;
  if (seen.motion) {
    video = pal ? content::kPalMotion : content::kNtscMotion;
  } else if (seen.still) {
    video = pal ? content::kPalStill : content::kNtscStill;
  }
  return static_cast<uint8_t>(video | (seen.audio ? content::kOneAudioStream : content::kNoAudio));
}

int32_t Vcd20Disc::psd_sectors() const {
  return static_cast<int32_t>((pbc.psd.size() + kBlockSize - 1) / kBlockSize);
}

int32_t Vcd20Disc::first_segment_sector() const {
  const int32_t after = std::max(vcd20map::kPsd + psd_sectors(), vcdmap::kFileArea + 1);
  // Rounding is done in disc time, not in sector addresses. With a PSD of one sector, after is 211
  // and time 361, which rounds up to 375, so the result is 225.
  const int32_t time = after + vcdmap::kDiscTimeOffset;
  const int32_t whole_seconds =
      (time + vcdmap::kFramesPerSecond - 1) / vcdmap::kFramesPerSecond * vcdmap::kFramesPerSecond;
  return whole_seconds - vcdmap::kDiscTimeOffset;
}

int32_t Vcd20Disc::segment_count() const {
  return isofs::segment_count(items);
}

int32_t Vcd20Disc::segment_area_end() const {
  return first_segment_sector() + segment_count() * vcd20map::kSegmentSectors;
}

int32_t Vcd20Disc::track1_sectors() const {
  return std::max(vcdmap::kTrack1Sectors, segment_area_end());
}

void Vcd20Disc::check() const {
  if (vcd20map::kPsd + psd_sectors() > vcd20map::kPsdLimit) {
    throw std::runtime_error("Fatal Error: PSD.VCD too large\n");
  }
  if (segment_count() > vcd20map::kMaxSegments) {
    throw std::runtime_error("Fatal Error: more than 1980 segments\n");
  }
  if (pal_tracks.size() > info2::kPalFlagsSize * kBitsPerByte) {
    throw std::runtime_error("Fatal Error: too many tracks for INFO.VCD\n");
  }
}

void add_info_v2(uint8_t* block, const Vcd20Disc& disc) {
  block[vcdfile::kVersion] = info2::kVersion;
  block[vcdfile::kProfileTag] = info2::kProfileTag;
  // Clears the status flags and the tail too; the first segment's time stays zero on a disc
  // without segments.
  std::memset(block + info2::kPalFlags, 0, kBlockSize - info2::kPalFlags);
  for (std::size_t track = 0; track < disc.pal_tracks.size(); ++track) {
    if (disc.pal_tracks[track]) set_pal_flag(block + info2::kPalFlags, track);
  }
  set_732(block + info2::kPsdSize, static_cast<uint32_t>(disc.pbc.psd.size()));
  if (disc.segment_count() > 0)
    put_disc_time(block + info2::kFirstSegment, disc.first_segment_sector());
  block[info2::kOffsetMultiplier] = info2::kOffsetMultiplierValue;
  set_722(block + info2::kHighestListId, disc.pbc.highest_list_id);
  set_722(block + info2::kSegmentCount, static_cast<uint32_t>(disc.segment_count()));
  put_content_bytes(block + info2::kContent, disc.items);
}

}  // namespace isofs
