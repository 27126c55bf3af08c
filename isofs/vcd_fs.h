// The ISO 9660 volume of track 1 with the Video CD tree and control files.
//
// Sector map of track 1 (every sector a Form 1 sector of 2048 user bytes):
//
//     0..15   system area, zero        16  primary volume descriptor
//    17       descriptor set terminator 18  type L path table   19  type M path table
//    20       root directory           21  CDI   22  MPEGAV   23  VCD
//    24..149  zero                     150 INFO.VCD   151 ENTRIES.VCD
//   152..209  zero                     210 CDI_VCD.APP (one zero sector)
//   211..899  zero
//
//   root (20) -- CDI (21)    -- CDI_VCD.APP;1 at 210
//             -- MPEGAV (22) -- AVSEQnn.DAT;1 at the start of MPEG track nn (XA file nn)
//             -- VCD (23)    -- ENTRIES.VCD;1 at 151, INFO.VCD;1 at 150
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "isofs/form1_writer.h"
#include "isofs/iso_dir.h"
#include "isofs/iso_fields.h"
#include "isofs/vcd20.h"
#include "isofs/volume_descriptor.h"

namespace isofs {

// Source of the run's one time stamp; tests pass a fixed clock.
using Clock = std::time_t (*)();

namespace vcdmap {
inline constexpr int32_t kSystemAreaEnd = 16;  // sectors 0..15
inline constexpr int32_t kPrimaryDescriptor = 16;
inline constexpr int32_t kTerminator = 17;
inline constexpr int32_t kPathTableL = 18;
inline constexpr int32_t kPathTableM = 19;
inline constexpr int32_t kRootDir = 20;
inline constexpr int32_t kInfoVcd = 150;  // directories must stay below this
inline constexpr int32_t kEntriesVcd = 151;
inline constexpr int32_t kAfterControlFiles = 152;
inline constexpr int32_t kFileArea = 210;  // CDI_VCD.APP, then free
inline constexpr int32_t kTrack1Sectors = 900;
inline constexpr int kMaxTracks = 32;
// Sectors before the first data sector of an MPEG track: its front margin.
inline constexpr int32_t kFrontMarginSectors = 30;
// The two seconds in front of track 1 that every disc time carries.
inline constexpr int32_t kDiscTimeOffset = 150;
inline constexpr int kFramesPerSecond = 75;
inline constexpr int kSecondsPerMinute = 60;
}  // namespace vcdmap

// The time stamp of a volume in UTC: `date` when set, else the time of
// `clock` (nullptr: the system clock).  Throws when gmtime fails.
std::tm volume_time(const std::optional<std::time_t>& date, Clock clock);

// `value` (0..99) as one byte of two BCD digits.
uint8_t bcd(int value);

// A count of sectors (75 a second) as three BCD bytes, minutes, seconds and
// frames, at dest.
void put_bcd_time(uint8_t* dest, int32_t sectors);

// The disc time of `sector` (its address plus the two seconds in front of
// track 1) as three BCD bytes, minutes, seconds and frames, at dest.
void put_disc_time(uint8_t* dest, int32_t sector);

// One entry of ENTRIES.VCD at `entry`: the track number, then the disc time
// of `sector`, all BCD.
void put_entry(uint8_t* entry, int track_number, int32_t sector);

// Length of a file or folder name of the tree.
constexpr int name_length(const char* name) {
  return static_cast<int>(std::char_traits<char>::length(name));
}

// ENTRIES.VCD:
//
//   0          8         9               10           12 + 4i
//   | ENTRYVCD | version | profile tag  | count, MSB  | track, mm, ss, ff (BCD) ... | 0 ...
//   |    8     |    1    |     1        |      2      | 4 per entry                |
//
// INFO.VCD:
//
//   0          8         9              10              26            28             30
//   | VIDEO_CD | version | profile tag | album id (16)  | volumes, MSB | this volume | 0 ...
namespace vcdfile {
inline constexpr int kIdSize = 8;
inline constexpr int kVersion = 8;
inline constexpr int kProfileTag = 9;
inline constexpr int kEntryCount = 10;
inline constexpr int kEntries = 12;
inline constexpr int kEntrySize = 4;
inline constexpr int kAlbumId = 10;
inline constexpr int kAlbumIdSize = 16;
inline constexpr int kVolumeCount = 26;
inline constexpr int kVolumeNumber = 28;
// The block holds 12 + 4 x 500 bytes of entries; players take no more.
inline constexpr int kMaxEntries = 500;
// Version 1 with system profile tag 1: a Video CD 1.1 disc.
inline constexpr uint8_t kVersion11 = 1;
inline constexpr uint8_t kProfileTag11 = 1;
}  // namespace vcdfile

// What a disc may set beyond its tracks: the date of the volume, further
// entry points and the place of the disc in its album.
struct VolumeParams {
  Clock clock = nullptr;            // read when `date` is unset; nullptr: the system clock
  std::optional<std::time_t> date;  // every date of the volume
  // Per MPEG track (may be shorter than the track count): record indexes
  // (0-based, increasing, > 0) of entry points after the track's own one at
  // its track start; such an entry's sector is the track's first data
  // sector (track start + kFrontMarginSectors) + index.
  std::vector<std::vector<int32_t>> entry_records;
  uint16_t volume_count = 1;   // INFO.VCD: volumes in the album
  uint16_t volume_number = 1;  // and the number of this one
  std::string album_id = "1";  // at most 16 bytes, blank-padded
  // The primary volume descriptor's volume identifier: the default, or
  // one that is_volume_identifier takes.
  std::string volume_id = kDefaultVolumeId;
};

// Entry points of a disc with `n` MPEG tracks: one per track and the
// further ones of `params`.
int entry_count(const VolumeParams& params, int n);

// Throws std::runtime_error with the reason when `params` cannot be
// written for `n` MPEG tracks: more entries than ENTRIES.VCD holds, entry
// record indexes that are not increasing from 1 on or name a track beyond
// `n`, an album identifier of more than 16 bytes or with control bytes, a
// volume number outside 1..volume_count.
void check_volume_params(const VolumeParams& params, int n);

class VcdFs {
 public:
  explicit VcdFs(Form1Writer& writer, Clock clock = nullptr);
  VcdFs(Form1Writer& writer, VolumeParams params);

  // Writes sectors 0..899 of the image for `n` MPEG tracks (1..32) whose
  // track starts and track lengths (in sectors) are given.  Fatal conditions
  // throw std::runtime_error carrying the exact message.
  void mk_vcd_iso_fs(int n, const int32_t* track_start, const int32_t* track_length);

  void add_CDI_dir();
  void add_MPEGAV_dir(int n, const int32_t* track_start, const int32_t* track_length);
  void add_VCD_dir(int n, const int32_t* track_start);

  // A Video CD 2.0 disc when set: SEGMENT beside MPEGAV, LOT.VCD and
  // PSD.VCD beside the 1.1 control files, version 2 INFO.VCD and
  // ENTRIES.VCD, and the segment area left to the sectors already there.
  const Vcd20Disc* vcd20 = nullptr;

  IsoDir dir;
  VolumeDescriptor vd;
  int cur_dir_extent = vcdmap::kRootDir;
  int cur_file_extent = vcdmap::kFileArea;
  uint8_t entries_file[kBlockSize] = {};
  // INFO.VCD of a single-volume album "1"; `info_block` is the one written,
  // with the album and volume numbers of the parameters.
  static const uint8_t info_file[kBlockSize];
  uint8_t info_block[kBlockSize] = {};
  static const uint8_t zero2048[kBlockSize];

 private:
  void take_time_stamp();
  void add_SEGMENT_dir(const Vcd20Disc& disc);
  void add_pbc_files(uint8_t* block, int* used, const Vcd20Disc& disc);
  void write_file_blocks(int32_t first, const std::vector<uint8_t>& bytes);
  // Zero sectors from `first` to `end`, around the segment area.
  void write_free_sectors(int32_t first, int32_t end);
  int32_t track1_sectors() const;
  void write_zero_sectors(int32_t first, int32_t end);
  // The common first steps of every subdirectory: its sector, its "." and
  // ".." records in `block`, its record in the root directory.
  void start_subdir(uint8_t* block, int* used, const char* name, int name_len);
  void build_entries_file(int n, const int32_t* track_start);
  void build_info_file();
  void add_control_file(uint8_t* block, int* used, const char* name, int name_len, int32_t sector,
                        const uint8_t* contents);

  Form1Writer& writer_;
  VolumeParams params_;
};

static_assert(sizeof(VcdFs::entries_file) == 2048);
static_assert(sizeof(VcdFs::info_file) == 2048);
static_assert(sizeof(VcdFs::info_block) == 2048);
static_assert(sizeof(VcdFs::zero2048) == 2048);

}  // namespace isofs
