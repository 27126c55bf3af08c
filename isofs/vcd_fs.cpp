/*
 * Writes the ISO 9660 volume of a Video CD's track 1, with its directories and control files, and
 * provides the checks and BCD time helpers this needs. mk_vcd_iso_fs() drives the work: each
 * directory step takes the next sector, adds its record to the root directory and outputs its own
 * block. cur_dir_extent and cur_file_extent carry the position from step to step, so the steps
 * depend on their order. The root, path tables and descriptors go out last, when the directories
 * are complete. With vcd20 set, the same path also covers the segment and playback control files.
 */
#include "isofs/vcd_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace isofs {
namespace {

constexpr char kCdiName[] = "CDI";
constexpr char kMpegavName[] = "MPEGAV";
constexpr char kVcdName[] = "VCD";
constexpr char kCdiAppName[] = "CDI_VCD.APP;1";
constexpr char kEntriesName[] = "ENTRIES.VCD;1";
constexpr char kInfoName[] = "INFO.VCD;1";
constexpr char kEntriesId[] = "ENTRYVCD";
constexpr char kTrackFileFormat[] = "AVSEQ%2.2d.DAT;1";
// Holds for two-digit track numbers, as in AVSEQ01.DAT;1; kMaxTracks keeps to that range.
constexpr int kTrackFileNameLength = 13;

// sizeof counts the closing null, which does not go into the file.
static_assert(sizeof kEntriesId - 1 == vcdfile::kIdSize);
static_assert(vcdfile::kEntries + vcdfile::kEntrySize * vcdfile::kMaxEntries <= kBlockSize);

// The first MPEG track is track 2 of the disc.
constexpr int kFirstMpegTrackNumber = 2;

void check_entry_records(const std::vector<int32_t>& records, int track_number) {
  // Starting from 0 makes the first index at least 1, and the <= below also refuses a repeated
  // index such as 5, 5.
  int32_t previous = 0;
  for (const int32_t record : records) {
    if (record <= previous) {
      throw std::runtime_error("Entry points of track " + std::to_string(track_number) +
                               " must be increasing record numbers from 1 on\n");
    }
    previous = record;
  }
}

void check_album(const VolumeParams& params) {
  bool printable = params.album_id.size() <= static_cast<std::size_t>(vcdfile::kAlbumIdSize);
  for (const char c : params.album_id) {
    // Without this cast, bytes above 0x7F would be negative where char is signed and would fail
    // the test against 0x20; as it is, they pass. An empty identifier passes as well.
    const auto byte = static_cast<unsigned char>(c);
    printable = printable && byte >= 0x20 && byte != 0x7F;
  }
  if (!printable) {
    throw std::runtime_error("Album identifier of more than 16 characters or with control bytes\n");
  }
  // The default identifier is accepted as it is, without having to meet the character rule.
  if (params.volume_id != kDefaultVolumeId && !is_volume_identifier(params.volume_id)) {
    throw std::runtime_error("Volume identifier not of 1 to 32 characters A-Z, 0-9 and _\n");
  }
  if (params.volume_number < 1 || params.volume_number > params.volume_count) {
    throw std::runtime_error("Volume " + std::to_string(params.volume_number) + " of " +
                             std::to_string(params.volume_count) + " is not in the album\n");
  }
}

}  // namespace

std::tm volume_time(const std::optional<std::time_t>& date, Clock clock) {
  std::time_t now = 0;
  if (date.has_value()) {
    now = *date;
  } else {
    now = clock != nullptr ? clock() : std::time(nullptr);
  }
  std::tm t{};
  if (gmtime_r(&now, &t) == nullptr) {
    throw std::runtime_error(std::string("gmtime: ") + std::strerror(errno) + "\n");
  }
  return t;
}

// The tens digit goes into the high four bits: 59 becomes 0x59.
uint8_t bcd(int value) {
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

void put_bcd_time(uint8_t* dest, int32_t sectors) {
  // The minutes must fit two digits, so the count has to stay below 450000 sectors.
  const int32_t seconds = sectors / vcdmap::kFramesPerSecond;
  dest[0] = bcd(seconds / vcdmap::kSecondsPerMinute);
  dest[1] = bcd(seconds % vcdmap::kSecondsPerMinute);
  dest[2] = bcd(sectors % vcdmap::kFramesPerSecond);
}

// Sector 10000 becomes 10150 with the offset, that is 135 seconds and 25 frames, stored as 02 15
// 25.
void put_disc_time(uint8_t* dest, int32_t sector) {
  put_bcd_time(dest, sector + vcdmap::kDiscTimeOffset);
}

void put_entry(uint8_t* entry, int track_number, int32_t sector) {
  entry[0] = bcd(track_number);
  put_disc_time(entry + 1, sector);
}

// The result stops at one above the limit. This keeps the conversion to int in range for a sum of
// any size, while check_volume_params() still sees that there are too many.
int entry_count(const VolumeParams& params, int n) {
  std::size_t count = static_cast<std::size_t>(n);
  for (const auto& records : params.entry_records) count += records.size();
  return count > static_cast<std::size_t>(vcdfile::kMaxEntries) ? vcdfile::kMaxEntries + 1
                                                                : static_cast<int>(count);
}

void check_volume_params(const VolumeParams& params, int n) {
  if (params.entry_records.size() > static_cast<std::size_t>(n)) {
    throw std::runtime_error("Entry points for " + std::to_string(params.entry_records.size()) +
                             " tracks on a disc of " + std::to_string(n) + "\n");
  }
  if (entry_count(params, n) > vcdfile::kMaxEntries) {
    throw std::runtime_error("More than 500 entry points\n");
  }
  for (std::size_t i = 0; i < params.entry_records.size(); ++i) {
    // Messages give the track number on the disc, so the first list is reported as track 2.
    check_entry_records(params.entry_records[i], static_cast<int>(i) + kFirstMpegTrackNumber);
  }
  check_album(params);
}

// INFO.VCD of a single-volume Video CD 1.1 album "1"; the rest of the
// block is zero.
const uint8_t VcdFs::info_file[kBlockSize] =
    "VIDEO_CD"          // file identifier
    "\x01\x01"          // version, system profile tag
    "1               "  // album identifier
    "\x00\x01"          // volumes in the album, most significant byte first
    "\x00\x01";         // number of this volume

const uint8_t VcdFs::zero2048[kBlockSize] = {};

// Sets just the clock; the other parameters keep their defaults, a single-volume album "1".
VcdFs::VcdFs(Form1Writer& writer, Clock clock) : writer_(writer) {
  params_.clock = clock;
}

// The parameters are not tested here but in build_entries_file(), once the number of tracks is
// known.
VcdFs::VcdFs(Form1Writer& writer, VolumeParams params)
    : writer_(writer), params_(std::move(params)) {}

void VcdFs::take_time_stamp() {
  dir.t = volume_time(params_.date, params_.clock);
}

void VcdFs::write_zero_sectors(int32_t first, int32_t end) {
  for (int32_t sector = first; sector < end; ++sector) writer_.output_form1(sector, zero2048);
}

void VcdFs::start_subdir(uint8_t* block, int* used, const char* name, int name_len) {
  // cur_dir_extent is the last sector taken, not the next free one, so it moves first: from the
  // root at 20 to 21. Callers output their block at cur_dir_extent and must do so before the next
  // directory is started.
  ++cur_dir_extent;
  if (cur_dir_extent >= vcdmap::kInfoVcd) throw std::runtime_error("Fatal Error: too many dirs\n");
  const auto own = static_cast<uint32_t>(cur_dir_extent);
  dir.init_iso_dir(block, used, own, vcdmap::kRootDir);
  dir.add_dirent(dir.root_dir, &dir.root_dir_len, kBlockSize, name, name_len, own, kBlockSize,
                 dirrec::kFlagDirectory, 0);
}

void VcdFs::add_CDI_dir() {
  uint8_t block[kBlockSize];
  int used = 0;
  start_subdir(block, &used, kCdiName, name_length(kCdiName));
  dir.add_dirent(block, &used, kBlockSize, kCdiAppName, name_length(kCdiAppName),
                 static_cast<uint32_t>(cur_file_extent), kBlockSize, dirrec::kFlagFile, 0);
  writer_.output_form1(cur_file_extent, zero2048);
  // Leaves the extent at 211, where mk_vcd_iso_fs() starts its free sectors.
  ++cur_file_extent;
  writer_.output_form1(cur_dir_extent, block);
}

void VcdFs::add_MPEGAV_dir(int n, const int32_t* track_start, const int32_t* track_length) {
  uint8_t block[kBlockSize];
  int used = 0;
  start_subdir(block, &used, kMpegavName, name_length(kMpegavName));
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, kTrackFileFormat, i + 1);
    // The files count 2048 bytes per sector although their Form 2 sectors
    // carry 2324; unsigned, as the field is, so that no length overflows.
    const uint32_t data_length = static_cast<uint32_t>(track_length[i]) * kBlockSize;
    dir.add_dirent(block, &used, kBlockSize, name, kTrackFileNameLength,
                   static_cast<uint32_t>(track_start[i]), data_length, dirrec::kFlagFile, i + 1);
  }
  writer_.output_form1(cur_dir_extent, block);
}

void VcdFs::build_entries_file(int n, const int32_t* track_start) {
  std::memset(entries_file, 0, sizeof entries_file);
  std::memcpy(entries_file, kEntriesId, vcdfile::kIdSize);
  entries_file[vcdfile::kVersion] = vcdfile::kVersion11;
  entries_file[vcdfile::kProfileTag] = vcdfile::kProfileTag11;
  // Must come before the loop below, which does not test for the end of the block: at most 500
  // entries end at byte 2012 of 2048.
  check_volume_params(params_, n);
  set_722(entries_file + vcdfile::kEntryCount, static_cast<uint32_t>(entry_count(params_, n)));
  // In disc order: each track's own entry at its start, then its further ones.
  uint8_t* entry = entries_file + vcdfile::kEntries;
  for (int i = 0; i < n; ++i) {
    const int track_number = i + kFirstMpegTrackNumber;
    put_entry(entry, track_number, track_start[i]);
    entry += vcdfile::kEntrySize;
    // The lists may cover fewer tracks than the disc has; the remaining tracks get just their own
    // entry.
    if (static_cast<std::size_t>(i) >= params_.entry_records.size()) continue;
    for (const int32_t record : params_.entry_records[static_cast<std::size_t>(i)]) {
      // For a track start of 1050 and record 10 the sector is 1090, written as disc time 00:16:40.
      put_entry(entry, track_number, track_start[i] + vcdmap::kFrontMarginSectors + record);
      entry += vcdfile::kEntrySize;
    }
  }
}

void VcdFs::build_info_file() {
  // The template supplies identifier and version, then the parameters overwrite album and volume
  // numbers. add_info_v2() goes last: it replaces the version and clears from byte 30 on, so the
  // volume numbers in bytes 26 to 29 survive.
  std::memcpy(info_block, info_file, sizeof info_block);
  set_str(info_block + vcdfile::kAlbumId, params_.album_id.c_str(), vcdfile::kAlbumIdSize);
  set_722(info_block + vcdfile::kVolumeCount, params_.volume_count);
  set_722(info_block + vcdfile::kVolumeNumber, params_.volume_number);
  if (vcd20 != nullptr) add_info_v2(info_block, *vcd20);
}

void VcdFs::add_control_file(uint8_t* block, int* used, const char* name, int name_len,
                             int32_t sector, const uint8_t* contents) {
  cur_file_extent = sector;
  dir.add_dirent(block, used, kBlockSize, name, name_len, static_cast<uint32_t>(sector), kBlockSize,
                 dirrec::kFlagFile, 0);
  writer_.output_form1(sector, contents);
}

void VcdFs::add_VCD_dir(int n, const int32_t* track_start) {
  uint8_t block[kBlockSize];
  int used = 0;
  start_subdir(block, &used, kVcdName, name_length(kVcdName));
  build_entries_file(n, track_start);
  if (vcd20 != nullptr) {
    // build_entries_file() has just stored the 1.1 values, so they are replaced after it and
    // before the block is output.
    entries_file[vcdfile::kVersion] = info2::kVersion;
    entries_file[vcdfile::kProfileTag] = info2::kProfileTag;
  }
  // ENTRIES comes before INFO to keep the records in name order, although its sector, 151, is the
  // later one.
  add_control_file(block, &used, kEntriesName, name_length(kEntriesName), vcdmap::kEntriesVcd,
                   entries_file);
  build_info_file();
  add_control_file(block, &used, kInfoName, name_length(kInfoName), vcdmap::kInfoVcd, info_block);
  // Moves the extent past both control files to 152, since the zero fill up to kFileArea in
  // mk_vcd_iso_fs() begins at cur_file_extent.
  cur_file_extent = vcdmap::kAfterControlFiles;
  if (vcd20 != nullptr) add_pbc_files(block, &used, *vcd20);
  writer_.output_form1(cur_dir_extent, block);
}

void VcdFs::mk_vcd_iso_fs(int n, const int32_t* track_start, const int32_t* track_length) {
  // Comes before the first directory record is made, so one time stamp serves the whole volume.
  take_time_stamp();
  dir.init_iso_dir(dir.root_dir, &dir.root_dir_len, vcdmap::kRootDir, vcdmap::kRootDir);
  cur_dir_extent = vcdmap::kRootDir;
  cur_file_extent = vcdmap::kFileArea;
  write_zero_sectors(0, vcdmap::kSystemAreaEnd);
  add_CDI_dir();
  add_MPEGAV_dir(n, track_start, track_length);
  if (vcd20 != nullptr) {
    vcd20->check();
    add_SEGMENT_dir(*vcd20);
  }
  // Has to run before add_VCD_dir(), which sets cur_file_extent back to the control files in front
  // of CDI_VCD.APP; afterwards the start of the free sectors would be lost.
  write_free_sectors(cur_file_extent, track1_sectors());
  add_VCD_dir(n, track_start);
  write_zero_sectors(cur_file_extent, vcdmap::kFileArea);
  // Fills the gap between the last directory and INFO.VCD. On a 1.1 disc VCD is at 23, so sectors
  // 24 to 149 become zero.
  write_zero_sectors(cur_dir_extent + 1, vcdmap::kInfoVcd);
  // Every subdirectory has been added by now; the root block, which gained a record with each of
  // them, is likewise written only here.
  dir.make_path_tables();
  writer_.output_form1(vcdmap::kPathTableL, dir.path_table_l);
  writer_.output_form1(vcdmap::kPathTableM, dir.path_table_m);
  writer_.output_form1(vcdmap::kRootDir, dir.root_dir);
  VolumeIds ids;
  ids.volume = params_.volume_id.c_str();
  vd.make_ipd(dir,
              {static_cast<uint32_t>(track1_sectors()), vcdmap::kPathTableL, vcdmap::kPathTableM,
               vcdmap::kRootDir},
              ids);
  writer_.output_form1(vcdmap::kPrimaryDescriptor, vd.ipd);
  vd.make_terminator();
  writer_.output_form1(vcdmap::kTerminator, vd.buff2048);
}

}  // namespace isofs
