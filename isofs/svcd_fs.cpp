// Writes track 1 of a Super Video CD: the volume descriptors, the tree of
// svcd.h and the control files, the zero sectors around them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "isofs/svcd.h"

namespace isofs {
namespace {

// The four directory names stand in the order in which write() adds them. That is ascending name
// order, as ISO 9660 wants the records of a directory.
constexpr char kExtName[] = "EXT";
constexpr char kMpeg2Name[] = "MPEG2";
constexpr char kSegmentName[] = "SEGMENT";
constexpr char kSvcdName[] = "SVCD";
constexpr char kScandataName[] = "SCANDATA.DAT;1";
constexpr char kEntriesName[] = "ENTRIES.SVD;1";
constexpr char kInfoName[] = "INFO.SVD;1";
constexpr char kLotName[] = "LOT.SVD;1";
constexpr char kPsdName[] = "PSD.SVD;1";
constexpr char kSearchName[] = "SEARCH.DAT;1";
constexpr char kTracksName[] = "TRACKS.SVD;1";
constexpr char kTrackFileFormat[] = "AVSEQ%2.2d.MPG;1";
constexpr char kItemFileFormat[] = "ITEM%4.4d.MPG;1";
// No CD-i application: the identifier is blank.
constexpr char kNoApplication[] = "";

// The last sector of a directory, a path table or the descriptor set ends
// a record and a file; the last sector of a control file ends the file.
constexpr int kEndOfRecord = 0x01;
constexpr int kEndOfFile = 0x80;
constexpr int kDirectoryEnd = kEndOfRecord | kEndOfFile;
constexpr int kFileEnd = kEndOfFile;

const uint8_t kZeroBlock[kBlockSize] = {};

// Rounds up to whole blocks: 0 bytes take 0, 2048 take 1 and 2049 take 2.
int32_t blocks_of(std::size_t bytes) {
  return static_cast<int32_t>((bytes + kBlockSize - 1) / kBlockSize);
}

// Holds the state of one pass over track 1. Directories take sectors one after another from
// next_sector_ and each leaves its record in the root directory kept in dir_, while control files
// go to the sectors that svcdmap and the disc give.
class Track1Writer {
 public:
  Track1Writer(Form1Writer& writer, const SvcdDisc& disc) : writer_(writer), disc_(disc) {}

  // The order matters. Each add_..._dir() call takes the next sector and appends to the root
  // directory, so the root and the path tables can be written only after the last one. The
  // descriptors follow because the primary one names the path table sectors. With segment items,
  // EXT, MPEG2, SEGMENT and SVCD lie 1 to 4 sectors after the root and the path tables 5 and 6
  // after it; without items, SVCD and the tables move down by one.
  void write() {
    dir_.t = volume_time(disc_.volume.date, disc_.volume.clock);
    // The root directory is its own parent, hence the same sector twice.
    dir_.init_iso_dir(dir_.root_dir, &dir_.root_dir_len, svcdmap::kRootDir, svcdmap::kRootDir,
                      true);
    zeros(0, vcdmap::kSystemAreaEnd);
    add_ext_dir();
    add_mpeg2_dir();
    if (!disc_.items.empty()) add_segment_dir();
    add_svcd_dir();
    write_path_tables_and_root();
    write_control_files();
    write_descriptors();
  }

 private:
  void zeros(int32_t first, int32_t end) {
    for (int32_t sector = first; sector < end; ++sector) writer_.output_form1(sector, kZeroBlock);
  }

  // A subdirectory of the root in the next sector.
  int32_t start_subdir(uint8_t* block, int* used, const char* name) {
    // The sector is taken first, since it goes both into the directory's own block and into its
    // record in the root. The block is not output here: the caller adds its files and writes it at
    // the returned sector.
    const int32_t own = next_sector_++;
    dir_.init_iso_dir(block, used, static_cast<uint32_t>(own), svcdmap::kRootDir, true);
    dir_.add_xa_dirent(dir_.root_dir, &dir_.root_dir_len, kBlockSize, name, name_length(name),
                       static_cast<uint32_t>(own), kBlockSize, dirrec::kFlagDirectory,
                       {xa::kAttributesDirectory, 0});
    return own;
  }

  void add_file(uint8_t* block, int* used, const char* name, int32_t extent, std::size_t bytes,
                uint32_t attributes) {
    dir_.add_xa_dirent(block, used, kBlockSize, name, name_length(name),
                       static_cast<uint32_t>(extent), static_cast<uint32_t>(bytes),
                       dirrec::kFlagFile, {attributes, 0});
  }

  void add_ext_dir() {
    uint8_t block[kBlockSize];
    int used = 0;
    const int32_t own = start_subdir(block, &used, kExtName);
    // write_control_files() puts the data at the same segment_area_end() later. scandata_size()
    // has to equal the length of what make_scandata_dat() returns, or record and data disagree.
    add_file(block, &used, kScandataName, disc_.segment_area_end(),
             static_cast<std::size_t>(disc_.scandata_size()), xa::kAttributesForm1File);
    writer_.output_marked_form1(own, block, kDirectoryEnd);
  }

  void add_mpeg2_dir() {
    uint8_t block[kBlockSize];
    int used = 0;
    const int32_t own = start_subdir(block, &used, kMpeg2Name);
    for (std::size_t i = 0; i < disc_.tracks.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, kTrackFileFormat, static_cast<int>(i + 1));
      const SvcdTrack& track = disc_.tracks[i];
      // 2048 bytes counted per Form 2 sector of 2324.
      add_file(block, &used, name, track.start, std::size_t(track.packs) * kBlockSize,
               xa::kAttributesForm2File);
    }
    writer_.output_marked_form1(own, block, kDirectoryEnd);
  }

  void add_segment_dir() {
    uint8_t block[kBlockSize];
    int used = 0;
    const int32_t own = start_subdir(block, &used, kSegmentName);
    // Files are numbered by their first segment, not by their place in the list. If the first item
    // has 200 data sectors it fills 2 segments, so the second item is ITEM0003.MPG and starts 300
    // sectors after the first. The recorded size counts the data sectors alone, without the unused
    // rest of the last segment.
    int32_t segment = 1;
    for (const SegmentItem& item : disc_.items) {
      char name[32];
      std::snprintf(name, sizeof name, kItemFileFormat, static_cast<int>(segment));
      const int32_t extent =
          disc_.first_segment_sector() + (segment - 1) * vcd20map::kSegmentSectors;
      add_file(block, &used, name, extent, std::size_t(item.data_sectors) * kBlockSize,
               xa::kAttributesForm2File);
      segment += item.segments();
    }
    writer_.output_marked_form1(own, block, kDirectoryEnd);
  }

  void add_svcd_dir() {
    uint8_t block[kBlockSize];
    int used = 0;
    const int32_t own = start_subdir(block, &used, kSvcdName);
    const uint32_t form1 = xa::kAttributesForm1File;
    add_file(block, &used, kEntriesName, svcdmap::kEntries, kBlockSize, form1);
    add_file(block, &used, kInfoName, svcdmap::kInfo, kBlockSize, form1);
    // The same has_pbc() test decides in write_control_files() whether the two files are written;
    // both places must change together.
    if (disc_.has_pbc()) {
      add_file(block, &used, kLotName, svcdmap::kLot, disc_.pbc.lot.size(), form1);
      add_file(block, &used, kPsdName, svcdmap::kPsd, disc_.pbc.psd.size(), form1);
    }
    // Worked out from the point count because make_search_dat() builds the bytes only later; the
    // two lengths must agree.
    const std::size_t search_bytes =
        svcdfile::kSearchPoints + svcdfile::kPointSize * std::size_t(disc_.search_points());
    add_file(block, &used, kSearchName, disc_.search_sector(), search_bytes, form1);
    add_file(block, &used, kTracksName, disc_.tracks_sector(), kBlockSize, form1);
    writer_.output_marked_form1(own, block, kDirectoryEnd);
  }

  void write_path_tables_and_root() {
    path_table_l_ = next_sector_++;
    path_table_m_ = next_sector_++;
    // next_sector_ is now the first free sector, so it may equal kInfo but not pass it, or a path
    // table would share a sector with the info file.
    if (next_sector_ > svcdmap::kInfo) throw std::runtime_error("Fatal Error: too many dirs\n");
    dir_.make_path_tables();
    writer_.output_marked_form1(path_table_l_, dir_.path_table_l, kDirectoryEnd);
    writer_.output_marked_form1(path_table_m_, dir_.path_table_m, kDirectoryEnd);
    writer_.output_marked_form1(svcdmap::kRootDir, dir_.root_dir, kDirectoryEnd);
    zeros(next_sector_, svcdmap::kInfo);
  }

  // `bytes` from `first` on, block by block, the last one marked.
  void write_file(int32_t first, const uint8_t* bytes, std::size_t size) {
    uint8_t block[kBlockSize];
    // For 5000 bytes this is 3 blocks: two full ones and a marked one with 904 bytes and 1144
    // zeros. With no bytes the count is 0 and nothing is written.
    const int32_t count = blocks_of(size);
    for (int32_t i = 0; i < count; ++i) {
      const std::size_t at = std::size_t(i) * kBlockSize;
      const std::size_t n = std::min<std::size_t>(kBlockSize, size - at);
      std::memset(block, 0, sizeof block);
      std::memcpy(block, bytes + at, n);
      if (i + 1 == count) {
        writer_.output_marked_form1(first + i, block, kFileEnd);
      } else {
        writer_.output_form1(first + i, block);
      }
    }
  }

  void write_control_files() {
    uint8_t block[kBlockSize];
    make_info_svd(block, disc_);
    write_file(svcdmap::kInfo, block, kBlockSize);
    make_entries_svd(block, disc_);
    write_file(svcdmap::kEntries, block, kBlockSize);
    if (disc_.has_pbc()) {
      write_file(svcdmap::kLot, disc_.pbc.lot.data(), disc_.pbc.lot.size());
      write_file(svcdmap::kPsd, disc_.pbc.psd.data(), disc_.pbc.psd.size());
    }
    make_tracks_svd(block, disc_);
    write_file(disc_.tracks_sector(), block, kBlockSize);
    const std::vector<uint8_t> search = make_search_dat(disc_);
    write_file(disc_.search_sector(), search.data(), search.size());
    // Zeros stop at the first segment and the scan data starts after the last one, so the segment
    // area in between is left untouched by this class.
    zeros(disc_.search_sector() + blocks_of(search.size()), disc_.first_segment_sector());
    const std::vector<uint8_t> scandata = make_scandata_dat(disc_);
    const int32_t scandata_at = disc_.segment_area_end();
    write_file(scandata_at, scandata.data(), scandata.size());
    zeros(scandata_at + blocks_of(scandata.size()), disc_.track1_sectors());
  }

  void write_descriptors() {
    VolumeDescriptor vd;
    vd.make_ipd(
        dir_,
        {static_cast<uint32_t>(disc_.track1_sectors()), static_cast<uint32_t>(path_table_l_),
         static_cast<uint32_t>(path_table_m_), static_cast<uint32_t>(svcdmap::kRootDir)},
        {disc_.volume.volume_id.c_str(), kNoApplication});
    // The primary descriptor ends a record but not the descriptor set, so it lacks the end of file
    // mark that the terminator gets.
    writer_.output_marked_form1(vcdmap::kPrimaryDescriptor, vd.ipd, kEndOfRecord);
    vd.make_terminator();
    writer_.output_marked_form1(vcdmap::kTerminator, vd.buff2048, kDirectoryEnd);
  }

  // Both references must stay valid until write() returns.
  Form1Writer& writer_;
  const SvcdDisc& disc_;
  IsoDir dir_;
  int32_t next_sector_ = svcdmap::kRootDir + 1;
  int32_t path_table_l_ = 0;
  int32_t path_table_m_ = 0;
};

}  // namespace

// The check comes before any output, so a disc it rejects by throwing leaves no sector written.
void write_svcd_track1(Form1Writer& writer, const SvcdDisc& disc) {
  disc.check();
  Track1Writer(writer, disc).write();
}

}  // namespace isofs
