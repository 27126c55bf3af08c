// ISO 9660 directory records and path tables of a volume whose directories
// each fit in one block and whose tree is the root and its subdirectories.
#pragma once

#include <cstdint>
#include <ctime>

#include "isofs/iso_fields.h"

namespace isofs {

// Directory record (ISO 9660 9.1), as written here:
//
//   0      1      2         10        18        25    26   27   28      32     33      33+L
//   | len  | ext  | extent  | data    | date    | flg | us | gap| volseq| L    | name  | pad? | XA?
//   | |  1   |  1   |  8 both |  8 both |  7      |  1  | 1  | 1  | 4 both| 1    |  L    | 0/1  |
//   0/14|
//
// The pad byte follows an even name length so that the record length is even;
// the CD-ROM XA system-use field ends the record of a Mode 2 Form 2 file.
namespace dirrec {
inline constexpr int kLength = 0;
inline constexpr int kExtAttrLength = 1;
inline constexpr int kExtent = 2;
inline constexpr int kDataLength = 10;
inline constexpr int kDate = 18;  // years since 1900, month, day, hour, minute, second, GMT offset
inline constexpr int kDateSize = 7;
inline constexpr int kFlags = 25;
inline constexpr int kFileUnitSize = 26;
inline constexpr int kInterleaveGap = 27;
inline constexpr int kVolumeSequence = 28;
inline constexpr int kNameLength = 32;
inline constexpr int kFixedSize = 33;  // the name starts here

inline constexpr int kFlagDirectory = 2;
inline constexpr int kFlagFile = 0;
inline constexpr char kSelfName = 0x00;    // the name of "."
inline constexpr char kParentName = 0x01;  // the name of ".."
}  // namespace dirrec

// CD-ROM XA system-use field, the last 14 bytes of a record that has one:
//
//   0        2        4            6      8        9
//   | group  | user   | attributes | "XA" | file # | reserved |
//   |   2    |   2    |  2, MSB 1st|  2   |   1    |    5     |
namespace xa {
inline constexpr int kSize = 14;
inline constexpr int kAttributes = 4;
inline constexpr int kSignature = 6;
inline constexpr int kFileNumber = 8;
// Read and execute for owner, group and world, and a Mode 2 Form 2 file.
inline constexpr uint32_t kAttributesForm2File = 0x1555;
// The same rights for a Mode 2 Form 1 file and for a directory.
inline constexpr uint32_t kAttributesForm1File = 0x0D55;
inline constexpr uint32_t kAttributesDirectory = 0x8D55;
}  // namespace xa

// The CD-ROM XA field of one record: its attributes and file number.
struct XaField {
  uint32_t attributes = xa::kAttributesForm2File;
  int file_number = 0;
};

// Path table record (ISO 9660 9.4), numbers in the table's own byte order:
//
//   0     1      2         6        8        8+L
//   | L   | ext  | extent  | parent | name   | pad? |
//   | 1   |  1   |  4      |  2     |  L     | 0/1  |
namespace pathrec {
inline constexpr int kNameLength = 0;
inline constexpr int kExtAttrLength = 1;
inline constexpr int kExtent = 2;
inline constexpr int kParent = 6;
inline constexpr int kName = 8;
inline constexpr uint32_t kRootDirectoryNumber = 1;
}  // namespace pathrec

// The record length that add_dirent gives a name of `name_len` bytes.
constexpr int dirent_length(int name_len, bool with_xa) {
  const int fixed = dirrec::kFixedSize + name_len;
  return fixed + fixed % 2 + (with_xa ? xa::kSize : 0);
}

// The directory records of the volume, the root directory and its path
// tables, all stamped with the one time stamp of the run.
class IsoDir {
 public:
  // Appends one record at `*used` of the block `dir` of `capacity` bytes and
  // advances `*used`.  `xa_file_number` > 0 adds the CD-ROM XA field with
  // that file number.  A record that does not fit throws.
  void add_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                  uint32_t extent, uint32_t data_length, int flags, int xa_file_number);
  // The same with the CD-ROM XA field `field`, whatever its file number.
  void add_xa_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                     uint32_t extent, uint32_t data_length, int flags, XaField field);

  // Clears the block `dir` and starts it with its "." and ".." records;
  // with `xa_directories`, each of them carries the XA field of a directory.
  void init_iso_dir(uint8_t* dir, int* used, uint32_t own_sector, uint32_t parent_sector,
                    bool xa_directories = false);

  // Rebuilds both path tables from the records of root_dir.
  void make_path_tables();

  std::tm t{};  // the time stamp of every record, in UTC
  uint8_t idr[dirrec::kFixedSize] = {};
  uint8_t root_dir[kBlockSize] = {};
  int root_dir_len = 0;
  uint8_t path_table_l[kBlockSize] = {};
  uint8_t path_table_m[kBlockSize] = {};
  int path_table_size = 0;

 private:
  void fill_fixed_part(int length, uint32_t extent, uint32_t data_length, int flags, int name_len);
  void put_dirent(uint8_t* dir, int* used, int capacity, const char* name, int name_len,
                  uint32_t extent, uint32_t data_length, int flags, const XaField* field);
  void append_path_record(const uint8_t* record);
};

static_assert(sizeof(IsoDir::root_dir) == 2048);
static_assert(sizeof(IsoDir::path_table_l) == 2048);
static_assert(sizeof(IsoDir::path_table_m) == 2048);

}  // namespace isofs
