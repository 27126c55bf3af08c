/*
 * Builds ISO 9660 directory blocks record by record and derives the two path tables from the
 * finished root directory. init_iso_dir starts a block, add_dirent and add_xa_dirent append to it
 * through put_dirent, and the caller's `used` count carries the fill level from call to call.
 * make_path_tables then reads root_dir back, so it has to run after the last record is in place
 * and again after any change to it.
 */
#include "isofs/iso_dir.h"

#include <cstring>
#include <stdexcept>

namespace isofs {
namespace {

constexpr uint32_t kVolumeSequenceNumber = 1;

uint8_t low_byte(int value) {
  return static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

// Builds the 33 bytes ahead of the name in the member idr, which each call overwrites; put_dirent
// copies them out at once.
void IsoDir::fill_fixed_part(int length, uint32_t extent, uint32_t data_length, int flags,
                             int name_len) {
  std::memset(idr, 0, sizeof idr);
  idr[dirrec::kLength] = low_byte(length);
  idr[dirrec::kExtAttrLength] = 0;
  set_733(idr + dirrec::kExtent, extent);
  set_733(idr + dirrec::kDataLength, data_length);
  uint8_t* date = idr + dirrec::kDate;
  date[0] = low_byte(t.tm_year);
  // tm_mon counts from 0 and the record's month from 1, while tm_year already counts from 1900 as
  // the record does.
  date[1] = low_byte(t.tm_mon + 1);
  date[2] = low_byte(t.tm_mday);
  date[3] = low_byte(t.tm_hour);
  date[4] = low_byte(t.tm_min);
  date[5] = low_byte(t.tm_sec);
  date[6] = 0;  // offset from GMT in 15-minute steps
  idr[dirrec::kFlags] = low_byte(flags);
  idr[dirrec::kFileUnitSize] = 0;
  idr[dirrec::kInterleaveGap] = 0;
  set_723(idr + dirrec::kVolumeSequence, kVolumeSequenceNumber);
  idr[dirrec::kNameLength] = low_byte(name_len);
}

void IsoDir::put_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                        uint32_t extent, uint32_t data_length, int flags, const XaField* field) {
  // A 12-byte name takes 33 + 12 = 45 bytes, padded to 46, or 60 with the XA field.
  const int length = dirent_length(name_len, field != nullptr);
  // Checked before anything is written, so a record that does not fit leaves the block and `*used`
  // as they were.
  if (*used + length > capacity) {
    throw std::runtime_error("Fatal Error: add_dirent - max dirsize exceeded\n");
  }
  uint8_t* record = dir + *used;
  // Clearing the whole record also sets the pad byte and the reserved XA bytes, which nothing
  // below writes.
  std::memset(record, 0, static_cast<std::size_t>(length));
  fill_fixed_part(length, extent, data_length, flags, name_len);
  std::memcpy(record, idr, sizeof idr);
  std::memcpy(record + dirrec::kFixedSize, name, static_cast<std::size_t>(name_len));
  if (field != nullptr) {
    // Counted back from the end, the field lands behind any pad byte: at 60 - 14 = 46 for a
    // 12-byte name.
    uint8_t* xa_field = record + length - xa::kSize;
    set_722(xa_field + xa::kAttributes, field->attributes);
    xa_field[xa::kSignature] = 'X';
    xa_field[xa::kSignature + 1] = 'A';
    xa_field[xa::kFileNumber] = low_byte(field->file_number);
  }
  *used += length;
}

void IsoDir::add_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                        uint32_t extent, uint32_t data_length, int flags, int xa_file_number) {
  // A file number of 0 or less means no XA field here; add_xa_dirent is the way to write one with
  // number 0.
  const XaField field{xa::kAttributesForm2File, xa_file_number};
  put_dirent(dir, used, capacity, name, name_len, extent, data_length, flags,
             xa_file_number > 0 ? &field : nullptr);
}

void IsoDir::add_xa_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                           uint32_t extent, uint32_t data_length, int flags, XaField field) {
  put_dirent(dir, used, capacity, name, name_len, extent, data_length, flags, &field);
}

// The two records take 34 bytes each, or 48 with the XA field, so `*used` ends at 68 or 96. Both
// give one block as the directory's length.
void IsoDir::init_iso_dir(uint8_t* dir, int* used, uint32_t own_sector, uint32_t parent_sector,
                          bool xa_directories) {
  std::memset(dir, 0, kBlockSize);
  *used = 0;
  const char self = dirrec::kSelfName;
  const char parent = dirrec::kParentName;
  const XaField field{xa::kAttributesDirectory, 0};
  const XaField* xa_field = xa_directories ? &field : nullptr;
  put_dirent(dir, used, kBlockSize, &self, 1, own_sector, kBlockSize, dirrec::kFlagDirectory,
             xa_field);
  put_dirent(dir, used, kBlockSize, &parent, 1, parent_sector, kBlockSize, dirrec::kFlagDirectory,
             xa_field);
}

void IsoDir::append_path_record(const uint8_t* record) {
  const int name_len = record[dirrec::kNameLength];
  const uint8_t* name = record + dirrec::kFixedSize;
  // The extent is stored in both byte orders; this reads the little-endian half, which comes
  // first.
  const uint32_t extent = static_cast<uint32_t>(record[dirrec::kExtent]) |
                          static_cast<uint32_t>(record[dirrec::kExtent + 1]) << 8 |
                          static_cast<uint32_t>(record[dirrec::kExtent + 2]) << 16 |
                          static_cast<uint32_t>(record[dirrec::kExtent + 3]) << 24;
  uint8_t* l = path_table_l + path_table_size;
  uint8_t* m = path_table_m + path_table_size;
  l[pathrec::kNameLength] = m[pathrec::kNameLength] = static_cast<uint8_t>(name_len);
  l[pathrec::kExtAttrLength] = m[pathrec::kExtAttrLength] = 0;
  set_731(l + pathrec::kExtent, extent);
  set_732(m + pathrec::kExtent, extent);
  // Every entry names the root as its parent, the root's own entry included, since the tree has
  // only one level below it.
  set_721(l + pathrec::kParent, pathrec::kRootDirectoryNumber);
  set_722(m + pathrec::kParent, pathrec::kRootDirectoryNumber);
  std::memcpy(l + pathrec::kName, name, static_cast<std::size_t>(name_len));
  std::memcpy(m + pathrec::kName, name, static_cast<std::size_t>(name_len));
  // Records start at even offsets: a 7-byte name takes 8 + 7 = 15 bytes and the next record starts
  // at 16. The skipped byte is already zero from make_path_tables.
  path_table_size += pathrec::kName + name_len;
  path_table_size += path_table_size % 2;
}

// The tables cannot overrun their blocks: a path record takes at most 9 bytes plus the name, while
// the directory record it comes from takes at least 33 plus the name.
void IsoDir::make_path_tables() {
  std::memset(path_table_l, 0, sizeof path_table_l);
  std::memset(path_table_m, 0, sizeof path_table_m);
  path_table_size = 0;
  int pos = 0;
  while (pos < kBlockSize) {
    const uint8_t* record = root_dir + pos;
    // A zero length marks the unused rest of the block, and stepping by it would never move on.
    const int length = record[dirrec::kLength];
    // A record that is cut off by the end of the block ends the walk too.
    if (length == 0 || pos + length > kBlockSize ||
        length < dirrec::kFixedSize + record[dirrec::kNameLength]) {
      break;
    }
    // The root enters the tables through its "." record, which comes first and so becomes
    // directory 1; ".." would list it a second time.
    const bool is_parent =
        record[dirrec::kNameLength] > 0 && record[dirrec::kFixedSize] == dirrec::kParentName;
    if (!is_parent) append_path_record(record);
    pos += length;
  }
}

}  // namespace isofs
