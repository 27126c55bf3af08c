// The parts of track 1 that only a Video CD 2.0 disc has: the SEGMENT
// directory, LOT.VCD and PSD.VCD, and the free sectors around the segment
// area.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "isofs/vcd_fs.h"

namespace isofs {
namespace {

constexpr char kSegmentName[] = "SEGMENT";
constexpr char kLotName[] = "LOT.VCD;1";
constexpr char kPsdName[] = "PSD.VCD;1";
constexpr char kItemFileFormat[] = "ITEM%4.4d.DAT;1";
// "ITEM0001.DAT;1" is 4 + 4 + 1 + 3 + 2 = 14 characters; the fixed length holds up to item 9999.
constexpr int kItemFileNameLength = 14;

}  // namespace

void VcdFs::add_SEGMENT_dir(const Vcd20Disc& disc) {
  uint8_t block[kBlockSize];
  int used = 0;
  start_subdir(block, &used, kSegmentName, name_length(kSegmentName));
  int32_t extent = disc.first_segment_sector();
  for (std::size_t i = 0; i < disc.items.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, kItemFileFormat, static_cast<int>(i + 1));
    // The recorded length covers only the item's data: 100 data sectors give 204800 bytes.
    const SegmentItem& item = disc.items[i];
    // Like the AVSEQ files: 2048 bytes counted per Form 2 sector.
    const uint32_t data_length = static_cast<uint32_t>(item.data_sectors) * kBlockSize;
    dir.add_dirent(block, &used, kBlockSize, name, kItemFileNameLength,
                   static_cast<uint32_t>(extent), data_length, dirrec::kFlagFile,
                   vcd20map::kSegmentFileNumber);
    // The next item starts after whole segments, not after the last data sector, so a partly
    // filled segment still takes its full room.
    extent += item.segments() * vcd20map::kSegmentSectors;
  }
  writer_.output_form1(cur_dir_extent, block);
}

// Splits the bytes into blocks on consecutive sectors from first. 5000 bytes become 2048, 2048 and
// 904, the last filled up with zeros; an empty vector writes nothing.
void VcdFs::write_file_blocks(int32_t first, const std::vector<uint8_t>& bytes) {
  uint8_t block[kBlockSize];
  for (std::size_t at = 0; at < bytes.size(); at += kBlockSize) {
    const std::size_t n = std::min<std::size_t>(kBlockSize, bytes.size() - at);
    // Cleared on each pass, or a short last block would end with bytes of the one before.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, bytes.data() + at, n);
    writer_.output_form1(first + static_cast<int32_t>(at / kBlockSize), block);
  }
}

// Adds the two records to the caller's directory block, which the caller still has to write; only
// the file contents go out here.
void VcdFs::add_pbc_files(uint8_t* block, int* used, const Vcd20Disc& disc) {
  dir.add_dirent(block, used, kBlockSize, kLotName, name_length(kLotName),
                 static_cast<uint32_t>(vcd20map::kLot), lot::kSize, dirrec::kFlagFile, 0);
  write_file_blocks(vcd20map::kLot, disc.pbc.lot);
  dir.add_dirent(block, used, kBlockSize, kPsdName, name_length(kPsdName),
                 static_cast<uint32_t>(vcd20map::kPsd), static_cast<uint32_t>(disc.pbc.psd.size()),
                 dirrec::kFlagFile, 0);
  write_file_blocks(vcd20map::kPsd, disc.pbc.psd);
  // Moves on by the sectors of the PSD, not its bytes.
  cur_file_extent = vcd20map::kPsd + disc.psd_sectors();
}

// Zeroes the range from first up to, not including, end, but leaves out the segment area. With
// segments in 300..599, a range 100..1000 is zeroed as 100..300 and 600..1000. A range wholly on
// one side makes the other call's bounds run backwards, which must count as empty.
void VcdFs::write_free_sectors(int32_t first, int32_t end) {
  if (vcd20 == nullptr) {
    write_zero_sectors(first, end);
    return;
  }
  const int32_t segments = vcd20->first_segment_sector();
  write_zero_sectors(first, std::min(end, segments));
  write_zero_sectors(std::max(first, vcd20->segment_area_end()), end);
}

int32_t VcdFs::track1_sectors() const {
  return vcd20 != nullptr ? vcd20->track1_sectors() : vcdmap::kTrack1Sectors;
}

}  // namespace isofs
