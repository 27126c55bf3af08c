/*
 * Checks ISO 9660 directory records and path tables byte by byte against values written out by
 * hand. Records are appended to a block at an offset that the caller owns and that add_dirent
 * moves forward, so a test can follow the fill level up to the capacity. The path table tests
 * first build a root directory inside IsoDir, because make_path_tables derives both tables from
 * the records found there. Buffers are often filled with 0xEE beforehand, so that a byte left
 * unwritten or written too far shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "isofs/iso_dir.h"

namespace {

using isofs::IsoDir;
using isofs::kBlockSize;

// Copies raw memory into a vector, so that EXPECT_EQ compares contents rather than pointers and
// prints the bytes on a mismatch.
std::vector<uint8_t> bytes(const uint8_t* p, std::size_t n) {
  return {p, p + n};
}

// 31 December 1999, 23:59:58 UTC.
std::tm last_second_but_one_of_1999() {
  // tm_year counts from 1900 and tm_mon from 0, so 99 and 11 mean December 1999; the records store
  // the month as 12.
  std::tm t{};
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  return t;
}

// The length is 33 bytes plus the name, rounded up to even, plus 14 bytes of XA data when the file
// number is positive. "MPEGAV" gives 33 + 6 + 1 = 40, and "AVSEQ01.DAT;1" gives 33 + 13 + 14 = 60.
struct LengthCase {
  std::string name;
  int xa_file_number;
  int length;
};

class RecordLength : public testing::TestWithParam<LengthCase> {};

TEST_P(RecordLength, IsEvenAndCarriesXaOnlyForForm2Files) {
  const LengthCase& c = GetParam();
  IsoDir dir;
  uint8_t block[kBlockSize] = {};
  // With 0xEE in place, the pad byte must be written as 0 explicitly, and the byte behind the
  // record must remain 0xEE.
  std::memset(block, 0xEE, sizeof block);
  int used = 0;
  dir.add_dirent(block, &used, kBlockSize, c.name.data(), static_cast<int>(c.name.size()), 1, 2, 0,
                 c.xa_file_number);
  EXPECT_EQ(used, c.length);
  EXPECT_EQ(block[0], c.length);
  EXPECT_EQ(block[32], c.name.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 33), c.name.size()), c.name);
  EXPECT_EQ(block[c.length], 0xEE) << "wrote past the record";
  // An even name length makes 33 + length odd, so a pad byte follows the name: for "MPEGAV" it is
  // byte 39 of a 40-byte record.
  if (c.name.size() % 2 == 0) {
    EXPECT_EQ(block[33 + c.name.size()], 0) << "pad byte";
  }
}

// The names for "." and ".." are single bytes 0 and 1. They are built with a count because a
// std::string made from the literal "\0" would be empty. File numbers 0 and -1 both give a record
// without XA data.
INSTANTIATE_TEST_SUITE_P(
    Iso9660, RecordLength,
    testing::Values(LengthCase{std::string(1, '\0'), 0, 34},
                    LengthCase{std::string(1, '\1'), 0, 34}, LengthCase{"CDI", 0, 36},
                    LengthCase{"VCD", 0, 36}, LengthCase{"MPEGAV", 0, 40},
                    LengthCase{"INFO.VCD;1", 0, 44}, LengthCase{"ENTRIES.VCD;1", 0, 46},
                    LengthCase{"CDI_VCD.APP;1", 0, 46}, LengthCase{"CDI_VCD.APP;1", -1, 46},
                    LengthCase{"AVSEQ01.DAT;1", 1, 60}, LengthCase{"AVSEQ32.DAT;1", 32, 60}));

// A Form 2 file record, byte by byte as ISO 9660 and CD-ROM XA lay it out.
TEST(DirectoryRecord, Form2FileRecordBytes) {
  IsoDir dir;
  dir.t = last_second_but_one_of_1999();
  uint8_t block[kBlockSize] = {};
  int used = 0;
  // The four bytes of the extent all differ, so a swapped byte order cannot go unnoticed.
  dir.add_dirent(block, &used, kBlockSize, "AVSEQ07.DAT;1", 13, 0x01020304, 0x00071000, 0, 7);
  const std::vector<uint8_t> expected = {
      60,   0,                                         // length, extended attributes
      0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04,  // extent, both byte orders
      0x00, 0x10, 0x07, 0x00, 0x00, 0x07, 0x10, 0x00,  // data length
      99,   12,   31,   23,   59,   58,   0,           // date, GMT offset
      0,    0,    0,                                   // flags, unit size, gap
      0x01, 0x00, 0x00, 0x01,                          // volume sequence number
      13,   'A',  'V',  'S',  'E',  'Q',  '0',  '7',  '.', 'D',
      'A',  'T',  ';',  '1',  0,    0,    0,    0,              // owner group, user
      0x15, 0x55, 'X',  'A',  7,    0,    0,    0,    0,   0};  // attributes, XA, file 7
  EXPECT_EQ(bytes(block, expected.size()), expected);
}

TEST(DirectoryRecord, InitIsoDirStartsWithDotAndDotDot) {
  IsoDir dir;
  dir.t = last_second_but_one_of_1999();
  uint8_t block[kBlockSize];
  std::memset(block, 0xEE, sizeof block);
  // Starts at a wrong value to show that init_iso_dir sets the offset itself and does not append
  // at 99.
  int used = 99;
  dir.init_iso_dir(block, &used, 22, 20);
  ASSERT_EQ(used, 68);
  const std::vector<uint8_t> dot = {34, 0, 22, 0, 0, 0, 0,  0,  0,  22,   0,   8,
                                    0,  0, 0,  0, 8, 0, 99, 12, 31, 23,   59,  58,
                                    0,  2, 0,  0, 1, 0, 0,  1,  1,  0x00, 0x00};
  std::vector<uint8_t> dotdot = dot;
  // The parent's extent 20 replaces 22 in both byte orders: its low byte is at 2 in the
  // little-endian copy and at 9 in the big-endian one.
  dotdot[2] = dotdot[9] = 20;
  dotdot[33] = 0x01;
  // The vector holds one byte more than the record, so the comparison takes its first 34 bytes.
  EXPECT_EQ(bytes(block, 34), std::vector<uint8_t>(dot.begin(), dot.begin() + 34));
  EXPECT_EQ(bytes(block + 34, 34), std::vector<uint8_t>(dotdot.begin(), dotdot.begin() + 34));
  // The block held 0xEE before, so the zeros show that init_iso_dir clears the rest of it too.
  EXPECT_EQ(bytes(block + 68, kBlockSize - 68), std::vector<uint8_t>(kBlockSize - 68, 0));
}

// "." and ".." take 68 bytes; 32 records of 60 bytes end at 1988; the block
// takes records up to byte 2048 exactly and refuses the one that passes it.
TEST(DirectoryRecord, FullBlockRefusesTheRecordThatPassesItsEnd) {
  IsoDir dir;
  uint8_t block[kBlockSize];
  int used = 0;
  dir.init_iso_dir(block, &used, 22, 20);
  for (int i = 0; i < 32; ++i)
    dir.add_dirent(block, &used, kBlockSize, "AVSEQ01.DAT;1", 13, 0, 0, 0, 1);
  EXPECT_EQ(used, 1988);
  dir.add_dirent(block, &used, kBlockSize, "AVSEQ33.DAT;1", 13, 0, 0, 0, 33);
  EXPECT_EQ(used, 2048) << "a record that ends at the capacity fits";
  // The refused record would need 36 bytes beyond 2048. This copy serves to show that add_dirent
  // throws before it changes the block or the offset.
  const std::vector<uint8_t> before = bytes(block, kBlockSize);
  try {
    dir.add_dirent(block, &used, kBlockSize, "CDI", 3, 0, 0, 2, 0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Fatal Error: add_dirent - max dirsize exceeded\n");
  }
  EXPECT_EQ(used, 2048);
  EXPECT_EQ(bytes(block, kBlockSize), before);
}

TEST(DirectoryRecord, RootRecordCapacityOf34) {
  IsoDir dir;
  uint8_t field[34];
  int used = 0;
  // A one-byte name gives 33 + 1 = 34, an exact fit. "CDI" needs 36 and must throw with the offset
  // still 0.
  dir.add_dirent(field, &used, 34, "\0", 1, 20, 2048, 2, -1);
  EXPECT_EQ(used, 34);
  used = 0;
  EXPECT_THROW(dir.add_dirent(field, &used, 34, "CDI", 3, 20, 2048, 2, 0), std::runtime_error);
  EXPECT_EQ(used, 0);
}

// The path tables list the directories in the order they are added here, with extents 21, 22 and
// 23. The root names itself as its parent, hence 20 twice.
void build_vcd_root(IsoDir& dir) {
  dir.init_iso_dir(dir.root_dir, &dir.root_dir_len, 20, 20);
  dir.add_dirent(dir.root_dir, &dir.root_dir_len, kBlockSize, "CDI", 3, 21, 2048, 2, 0);
  dir.add_dirent(dir.root_dir, &dir.root_dir_len, kBlockSize, "MPEGAV", 6, 22, 2048, 2, 0);
  dir.add_dirent(dir.root_dir, &dir.root_dir_len, kBlockSize, "VCD", 3, 23, 2048, 2, 0);
}

TEST(PathTables, VideoCdTreeGives48BytesInBothByteOrders) {
  IsoDir dir;
  build_vcd_root(dir);
  std::memset(dir.path_table_l, 0xEE, kBlockSize);
  dir.make_path_tables();
  ASSERT_EQ(dir.path_table_size, 48);
  // An entry is 8 bytes plus the name, padded to even, so the sizes are 10 + 12 + 14 + 12 = 48.
  // The ".." record gets no entry, and the parent number 1 refers to the root, the first entry.
  const std::vector<uint8_t> l = {1,   0,   20, 0, 0, 0, 1, 0, 0x00, 0,            // root, 10 bytes
                                  3,   0,   21, 0, 0, 0, 1, 0, 'C',  'D', 'I', 0,  // 12 bytes
                                  6,   0,   22, 0, 0, 0, 1, 0, 'M',  'P', 'E', 'G',
                                  'A', 'V',                                         // 14 bytes
                                  3,   0,   23, 0, 0, 0, 1, 0, 'V',  'C', 'D', 0};  // 12 bytes
  const std::vector<uint8_t> m = {1, 0, 0, 0,  0, 20, 0,   1,   0x00, 0,   3,   0,
                                  0, 0, 0, 21, 0, 1,  'C', 'D', 'I',  0,   6,   0,
                                  0, 0, 0, 22, 0, 1,  'M', 'P', 'E',  'G', 'A', 'V',
                                  3, 0, 0, 0,  0, 23, 0,   1,   'V',  'C', 'D', 0};
  std::vector<uint8_t> zeros(kBlockSize - 48, 0);
  EXPECT_EQ(bytes(dir.path_table_l, 48), l);
  EXPECT_EQ(bytes(dir.path_table_m, 48), m);
  EXPECT_EQ(bytes(dir.path_table_l + 48, kBlockSize - 48), zeros);
  EXPECT_EQ(bytes(dir.path_table_m + 48, kBlockSize - 48), zeros);
}

TEST(PathTables, EmptyRootGivesEmptyTables) {
  IsoDir dir;
  build_vcd_root(dir);
  // The first call fills the tables, so the second has old contents and an old size to clear. In
  // the zeroed root block no record is found, not even the root's own.
  dir.make_path_tables();
  std::memset(dir.root_dir, 0, kBlockSize);
  dir.make_path_tables();
  EXPECT_EQ(dir.path_table_size, 0);
  EXPECT_EQ(bytes(dir.path_table_l, kBlockSize), std::vector<uint8_t>(kBlockSize, 0));
  EXPECT_EQ(bytes(dir.path_table_m, kBlockSize), std::vector<uint8_t>(kBlockSize, 0));
}

// "." and ".." and 55 records of 36 bytes fill the root block to its last
// byte: the walk ends at the block's end and reads nothing beyond it.
TEST(PathTables, WalkStopsAtTheEndOfAFullBlock) {
  IsoDir dir;
  dir.init_iso_dir(dir.root_dir, &dir.root_dir_len, 20, 20);
  // 68 + 55 * 36 = 2048, so no zero length byte follows the last record to end the walk. Repeating
  // one name is no obstacle: each record still gets its 12-byte entry, 670 bytes in total.
  for (int i = 0; i < 55; ++i) {
    dir.add_dirent(dir.root_dir, &dir.root_dir_len, kBlockSize, "DIR", 3, 21, 2048, 2, 0);
  }
  ASSERT_EQ(dir.root_dir_len, kBlockSize);
  dir.make_path_tables();
  EXPECT_EQ(dir.path_table_size, 10 + 55 * 12);
}

}  // namespace
