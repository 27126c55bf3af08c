// Track 1 of a Super Video CD: the ISO 9660 volume with the SVCD tree, the
// control files that describe the MPEG-2 tracks, and the segment area.
//
// Sector map (every sector Form 1 unless said otherwise):
//
//     0..15   system area, zero          16  primary volume descriptor
//    17       descriptor set terminator  18  root directory
//    19 EXT   20 MPEG2   [21 SEGMENT]   then SVCD, then the L and M path tables
//   150 INFO.SVD   151 ENTRIES.SVD   [152..183 LOT.SVD   184.. PSD.SVD]
//   then TRACKS.SVD (1 sector) and SEARCH.DAT in the next free sectors
//   from the next multiple of 75 on: the segment area (Form 2), 150 sectors a
//   segment; then EXT/SCANDATA.DAT
//   zero sectors up to the end of track 1: at least 300 sectors
//
//   root -- EXT     -- SCANDATA.DAT;1
//        -- MPEG2   -- AVSEQnn.MPG;1 at the first pack of MPEG track nn
//        -- SEGMENT -- ITEMnnnn.MPG;1, nnnn the number of its first segment
//        -- SVCD    -- ENTRIES.SVD;1 INFO.SVD;1 [LOT.SVD;1 PSD.SVD;1]
//                      SEARCH.DAT;1 TRACKS.SVD;1
//
// Every record carries a CD-ROM XA field with file number 0.  Numbers in
// the control files are most significant byte first; times are BCD minutes,
// seconds and frames (75 a second); a disc time is a sector address + 150.
//
// INFO.SVD: the layout of INFO.VCD version 2 (vcd20.h) with the identifier
// "SUPERVCD", version 1, profile 0, the same PAL flags (set_pal_flag),
// offset multiplier 0 without playback control.
//
// ENTRIES.SVD: the layout of ENTRIES.VCD, "ENTRYVCD", version 1, profile 0.
//
// TRACKS.SVD (one sector):
//
//   0          8   9   10   11               11 + 3N
//   | TRACKSVD | 1 | 0 | N  | playing time   | content byte |
//   |    8     | 1 | 1 | 1  | 3 per track    | 1 per track  |
//
// SEARCH.DAT (13 + 3N bytes), N points 0.5 s apart over all tracks:
//
//   0          8   9   10   12                 13
//   | SEARCHSV | 1 | 0 | N  | interval 1      | disc time of an access point |
//   |    8     | 1 | 1 | 2  | (0.5 s units)   | 3 per point                  |
//
// EXT/SCANDATA.DAT, version 1:
//
//   0          8   9   10      12   14   16               16 + 3T       18 + 3T
//   | SCAN_VCD | 1 | 0 | count | T  | 0  | cumulative time | start index | T x (track,
//   |    8     | 1 | 1 | 2     | 2  | 2  | 3 per track     | 2: 3T       | offset (2)) | points
//
// where a track's offset counts from the byte after the start index to its
// first point, and each track has a point per 0.5 s of its own time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "isofs/form1_writer.h"
#include "isofs/iso_dir.h"
#include "isofs/iso_fields.h"
#include "isofs/pbc.h"
#include "isofs/vcd20.h"
#include "isofs/vcd_fs.h"
#include "isofs/volume_descriptor.h"

namespace isofs {

namespace svcdmap {
inline constexpr int32_t kRootDir = 18;
inline constexpr int32_t kInfo = 150;  // directories and path tables stay below this
inline constexpr int32_t kEntries = 151;
inline constexpr int32_t kAfterEntries = 152;
inline constexpr int32_t kLot = vcd20map::kLot;  // 152
inline constexpr int32_t kPsd = vcd20map::kPsd;  // 184
// The segment area and SCANDATA.DAT begin on a whole second of disc time.
inline constexpr int32_t kSegmentAlignment = vcdmap::kFramesPerSecond;
// Track 1 is at least four seconds long.
inline constexpr int32_t kMinTrack1Sectors = 300;
inline constexpr int kMaxTracks = vcdmap::kMaxTracks;  // AVSEQ records fill one directory block
// ITEM records that fill one directory block.
inline constexpr int kMaxSegmentItems = 31;
}  // namespace svcdmap

// Times of the tracks, in units of the 90 kHz system clock.
inline constexpr int64_t kTicksPerSecond = 90000;
// Search points lie half a second apart.
inline constexpr int64_t kTicksPerSearchPoint = kTicksPerSecond / 2;

namespace svcdfile {
inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kProfileTag = 0;
inline constexpr int kTracksCount = 10;
inline constexpr int kTracksTimes = 11;
inline constexpr int kSearchCount = 10;
inline constexpr int kSearchInterval = 12;
inline constexpr int kSearchPoints = 13;
inline constexpr uint8_t kSearchIntervalValue = 1;  // 0.5 s
inline constexpr int kScanCount = 10;
inline constexpr int kScanTracks = 12;
inline constexpr int kScanSegmentRuns = 14;
inline constexpr int kScanTimes = 16;
inline constexpr int kPointSize = 3;  // a disc time
}  // namespace svcdfile

// The content byte of an MPEG track in TRACKS.SVD and of a segment in
// INFO.SVD: the audio streams (bits 0-1) and the video (bits 2-4, coded as
// on a Video CD 2.0 disc).
namespace svcdcontent {
inline constexpr uint8_t kTwoAudioStreams = 2;
}  // namespace svcdcontent

// A sector of an MPEG track in which a sequence header, a group of pictures
// header and an I-picture all begin: a place where a player can start.
struct AccessPoint {
  int32_t pack = 0;   // in the track, from 0
  int64_t ticks = 0;  // the I-picture's time from the track's first picture
};

// One MPEG track as the control files describe it.
struct SvcdTrack {
  int32_t start = 0;  // sector of its first pack
  int32_t packs = 0;  // one a sector
  int64_t ticks = 0;  // playing time
  bool pal = true;
  uint8_t content = 0;                     // content byte
  std::vector<AccessPoint> access_points;  // in pack order, at least one
  // Entry points after the track's own one, as times from its start; each
  // goes to the access point nearest to it.
  std::vector<int64_t> chapter_ticks;
};

// The ISO 9660 volume identifier of a Super Video CD unless one is given.
inline constexpr char kSvcdVolumeId[] = "SUPERVCD";

// What track 1 says beyond the tracks: the volume's date and identifier and
// the album.
struct SvcdVolume {
  Clock clock = nullptr;            // read when `date` is unset; nullptr: the system clock
  std::optional<std::time_t> date;  // every date of the volume
  std::string volume_id = kSvcdVolumeId;
  uint16_t volume_count = 1;
  uint16_t volume_number = 1;
  std::string album_id = "1";
};

struct SvcdDisc {
  std::vector<SvcdTrack> tracks;
  std::vector<SegmentItem> items;  // SEGMENT/ITEMnnnn.MPG, in order
  PbcFiles pbc;                    // empty psd: no playback control
  SvcdVolume volume;

  bool has_pbc() const { return !pbc.psd.empty(); }
  int64_t total_ticks() const;
  int32_t search_points() const;  // over all tracks
  int32_t tracks_sector() const;  // TRACKS.SVD
  int32_t search_sector() const;  // SEARCH.DAT
  int32_t first_segment_sector() const;
  int32_t segment_count() const;
  int32_t segment_area_end() const;  // SCANDATA.DAT starts here
  int32_t scandata_size() const;     // bytes
  // The sectors of track 1: every sector up to the end of SCANDATA.DAT, at
  // least 300.
  int32_t track1_sectors() const;
  // The sectors of the entry points: per track its first access point, then
  // those nearest its chapters, in disc order, each with its track number
  // (2 for the first MPEG track).
  std::vector<std::pair<int, int32_t>> entry_sectors() const;
  // Throws std::runtime_error with the reason when the disc cannot be
  // described: no track or more than 32, a track without access points,
  // more than 500 entries, too many segment items, a bad album.
  void check() const;
};

// The contents of the control files, for `disc` with its track starts set.
void make_info_svd(uint8_t* block, const SvcdDisc& disc);
void make_entries_svd(uint8_t* block, const SvcdDisc& disc);
void make_tracks_svd(uint8_t* block, const SvcdDisc& disc);
std::vector<uint8_t> make_search_dat(const SvcdDisc& disc);
std::vector<uint8_t> make_scandata_dat(const SvcdDisc& disc);

// Writes track 1 (sectors 0 .. track1_sectors() - 1, the segment area left
// to the sectors already there) of `disc`, whose track starts are set.
void write_svcd_track1(Form1Writer& writer, const SvcdDisc& disc);

}  // namespace isofs
