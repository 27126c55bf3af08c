#include "isofs/vcd_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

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
constexpr int kTrackFileNameLength = 13;

constexpr int name_length(const char* name) {
  return static_cast<int>(std::char_traits<char>::length(name));
}

static_assert(sizeof kEntriesId - 1 == vcdfile::kIdSize);
static_assert(vcdfile::kEntries + vcdfile::kEntrySize * vcdmap::kMaxTracks <= kBlockSize);

// The first MPEG track is track 2 of the disc.
constexpr int kFirstMpegTrackNumber = 2;

uint8_t bcd(int value) {
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

}  // namespace

// INFO.VCD of a single-volume Video CD 1.1 album "1"; the rest of the
// block is zero.
const uint8_t VcdFs::info_file[kBlockSize] =
    "VIDEO_CD"          // file identifier
    "\x01\x01"          // version, system profile tag
    "1               "  // album identifier
    "\x00\x01"          // volumes in the album, most significant byte first
    "\x00\x01";         // number of this volume

const uint8_t VcdFs::zero2048[kBlockSize] = {};

VcdFs::VcdFs(Form1Writer& writer, Clock clock) : writer_(writer), clock_(clock) {}

void VcdFs::take_time_stamp() {
  const std::time_t now = clock_ != nullptr ? clock_() : std::time(nullptr);
  if (gmtime_r(&now, &dir.t) == nullptr) {
    throw std::runtime_error(std::string("gmtime: ") + std::strerror(errno) + "\n");
  }
}

void VcdFs::write_zero_sectors(int32_t first, int32_t end) {
  for (int32_t sector = first; sector < end; ++sector) writer_.output_form1(sector, zero2048);
}

void VcdFs::start_subdir(uint8_t* block, int* used, const char* name, int name_len) {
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
  set_722(entries_file + vcdfile::kEntryCount, static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    const int32_t a = track_start[i];
    const int frames = a % vcdmap::kFramesPerSecond;
    const int seconds_total =
        a / vcdmap::kFramesPerSecond + vcdmap::kDiscTimeOffset / vcdmap::kFramesPerSecond;
    uint8_t* entry = entries_file + vcdfile::kEntries + vcdfile::kEntrySize * i;
    entry[0] = bcd(i + kFirstMpegTrackNumber);
    entry[1] = bcd(seconds_total / vcdmap::kSecondsPerMinute);
    entry[2] = bcd(seconds_total % vcdmap::kSecondsPerMinute);
    entry[3] = bcd(frames);
  }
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
    entries_file[vcdfile::kVersion] = info2::kVersion;
    entries_file[vcdfile::kProfileTag] = info2::kProfileTag;
  }
  add_control_file(block, &used, kEntriesName, name_length(kEntriesName), vcdmap::kEntriesVcd,
                   entries_file);
  uint8_t info_v2[kBlockSize];
  if (vcd20 != nullptr) build_info_v2(info_v2, *vcd20, {"1", 1, 1});
  add_control_file(block, &used, kInfoName, name_length(kInfoName), vcdmap::kInfoVcd,
                   vcd20 != nullptr ? info_v2 : info_file);
  cur_file_extent = vcdmap::kAfterControlFiles;
  if (vcd20 != nullptr) add_pbc_files(block, &used, *vcd20);
  writer_.output_form1(cur_dir_extent, block);
}

void VcdFs::mk_vcd_iso_fs(int n, const int32_t* track_start, const int32_t* track_length) {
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
  write_free_sectors(cur_file_extent, track1_sectors());
  add_VCD_dir(n, track_start);
  write_zero_sectors(cur_file_extent, vcdmap::kFileArea);
  write_zero_sectors(cur_dir_extent + 1, vcdmap::kInfoVcd);
  dir.make_path_tables();
  writer_.output_form1(vcdmap::kPathTableL, dir.path_table_l);
  writer_.output_form1(vcdmap::kPathTableM, dir.path_table_m);
  writer_.output_form1(vcdmap::kRootDir, dir.root_dir);
  vd.make_ipd(dir, {static_cast<uint32_t>(track1_sectors()), vcdmap::kPathTableL,
                    vcdmap::kPathTableM, vcdmap::kRootDir});
  writer_.output_form1(vcdmap::kPrimaryDescriptor, vd.ipd);
  vd.make_terminator();
  writer_.output_form1(vcdmap::kTerminator, vd.buff2048);
}

}  // namespace isofs
