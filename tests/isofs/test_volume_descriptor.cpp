/*
 * Checks the 2048-byte volume descriptor blocks against blocks put together independently in the
 * test. For several dates the whole primary descriptor is compared byte for byte with one drawn
 * from a table of offsets and values, so a stray byte fails as surely as a wrong field. Further
 * tests cover blank padding of the text fields, the rule for volume identifiers and the terminator
 * block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "isofs/iso_dir.h"
#include "isofs/volume_descriptor.h"

namespace {

using isofs::IsoDir;
using isofs::kBlockSize;
using isofs::VolumeDescriptor;

std::vector<uint8_t> bytes(const uint8_t* p, std::size_t n) {
  return {p, p + n};
}
std::vector<uint8_t> text(const std::string& s) {
  return {s.begin(), s.end()};
}
// Needs s no longer than n: the subtraction is unsigned and would wrap.
std::string padded(const std::string& s, std::size_t n) {
  return s + std::string(n - s.size(), ' ');
}

// Broken down as UTC, so the expected digits do not depend on the time zone of the machine.
std::tm utc(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  return t;
}

// These values come back in the expected descriptor: 900 blocks at byte 80, the path tables at 18
// (little-endian) and 19 (big-endian), and the root directory at 20.
const isofs::VolumeLayout kTrack1Layout{900, 18, 19, 20};

// A descriptor drawn field by field from ISO 9660 8.4 with the values of a
// Video CD; every byte not listed is zero.
std::vector<uint8_t> expected_descriptor(const std::vector<uint8_t>& date,
                                         const std::vector<uint8_t>& record_date,
                                         uint8_t path_table_size) {
  struct Field {
    int offset;
    std::vector<uint8_t> value;
  };
  // The 34-byte root directory record. Numbers are stored twice, little-endian first: extent 20
  // from byte 2 and length 2048 from byte 10. Bytes 18 to 24 are left zero for the date, and the 2
  // at byte 25 marks a directory.
  std::vector<uint8_t> root = {34, 0, 20, 0, 0, 0, 0, 0, 0, 20, 0, 8, 0, 0, 0, 0, 8,
                               0,  0, 0,  0, 0, 0, 0, 0, 2, 0,  0, 1, 0, 0, 1, 1, 0};
  for (std::size_t i = 0; i < record_date.size(); ++i) root[18 + i] = record_date[i];
  // Two-order numbers appear here byte by byte: 900 is 0x0384, hence 84 03 00 00 and then 00 00 03
  // 84. The text fields are padded with blanks, while gaps between the offsets stay zero.
  const std::vector<Field> fields = {
      {0, {1}},
      {1, text("CD001")},
      {6, {1}},
      {8, text(padded("CD-RTOS CD-BRIDGE", 32))},
      {40, text(padded("LINUX VIDEO CD", 32))},
      {80, {0x84, 0x03, 0, 0, 0, 0, 0x03, 0x84}},
      {120, {1, 0, 0, 1}},
      {124, {1, 0, 0, 1}},
      {128, {0x00, 0x08, 0x08, 0x00}},
      {132, {path_table_size, 0, 0, 0, 0, 0, 0, path_table_size}},
      {140, {18, 0, 0, 0}},
      {148, {0, 0, 0, 19}},
      {156, root},
      {190, text(std::string(3 * 128, ' '))},
      {574, text(padded("CDI/CDI_VCD.APP;1", 128))},
      {702, text(std::string(3 * 37, ' '))},
      {813, date},
      {830, date},
      {847, text(std::string(16, '0') + '\0')},
      {864, date},
      {881, {1}},
      {1024, text("CD-XA001")},
  };
  std::vector<uint8_t> block(kBlockSize, 0);
  for (const Field& f : fields) std::copy(f.value.begin(), f.value.end(), block.begin() + f.offset);
  return block;
}

// One instant in the two forms the descriptor uses: 16 digits down to hundredths of a second, and
// seven bytes that start with the years since 1900, so 2000 is 100, and end with a zero UTC
// offset.
struct DateCase {
  const char* name;
  std::time_t when;
  std::string digits;
  std::vector<uint8_t> record_date;
};

class DescriptorDates : public testing::TestWithParam<DateCase> {};

TEST_P(DescriptorDates, WholeDescriptorMatches) {
  const DateCase& c = GetParam();
  IsoDir dir;
  dir.t = utc(c.when);
  dir.path_table_size = 48;
  VolumeDescriptor vd;
  // Filled with a nonzero pattern first, so a byte that make_ipd leaves untouched shows up as a
  // difference where zero is expected.
  std::memset(vd.ipd, 0xEE, kBlockSize);
  vd.make_ipd(dir, kTrack1Layout);
  std::vector<uint8_t> date = text(c.digits);
  // The 17th byte of the date field is the UTC offset, a binary zero and not a digit.
  date.push_back(0);
  EXPECT_EQ(bytes(vd.ipd, kBlockSize), expected_descriptor(date, c.record_date, 48));
}

// The first two cases lie two seconds apart on either side of a new year and century digit change,
// the third is a leap day, and the last is 2^31, one more than a signed 32-bit count of seconds
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Iso9660, DescriptorDates,
    testing::Values(
        DateCase{"Dec1999", 946684798, "1999123123595800", {99, 12, 31, 23, 59, 58, 0}},
        DateCase{"Jan2000", 946684800, "2000010100000000", {100, 1, 1, 0, 0, 0, 0}},
        DateCase{"Feb2024", 1709210096, "2024022912345600", {124, 2, 29, 12, 34, 56, 0}},
        DateCase{"Past32BitSeconds", 2147483648, "2038011903140800", {138, 1, 19, 3, 14, 8, 0}}),
    [](const testing::TestParamInfo<DateCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(VolumeDescriptor, IdentifierFieldsHoldNoZeroByte) {
  IsoDir dir;
  VolumeDescriptor vd;
  vd.make_ipd(dir, kTrack1Layout);
  for (const auto& [offset, length] : std::vector<std::pair<int, int>>{{8, 32},
                                                                       {40, 32},
                                                                       {190, 128},
                                                                       {318, 128},
                                                                       {446, 128},
                                                                       {574, 128},
                                                                       {702, 37},
                                                                       {739, 37},
                                                                       {776, 37}}) {
    for (int i = 0; i < length; ++i) ASSERT_NE(vd.ipd[offset + i], 0) << "offset " << offset + i;
  }
}

// A volume identifier given to the disc: d-characters only (A-Z, 0-9, _),
// 1 to 32 of them, written at byte 40 padded with blanks.
TEST(VolumeDescriptor, GivenVolumeIdentifier) {
  // Lengths are tried at both limits, 1 and 32, and just outside them, 0 and 33. The last string
  // is one accented letter in UTF-8, two bytes above 0x7F.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"HOLIDAY_2024", true},
      {"A", true},
      {std::string(32, 'X'), true},
      {"", false},
      {std::string(33, 'X'), false},
      {"holiday", false},
      {"HOLIDAY 2024", false},
      {"FILM-1", false},
      {"FILM.1", false},
      {"\xC3\x9C", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(isofs::is_volume_identifier(text), valid) << text;

  IsoDir dir;
  VolumeDescriptor vd;
  isofs::VolumeIds ids;
  ids.volume = "HOLIDAY_2024";
  vd.make_ipd(dir, kTrack1Layout, ids);
  // The field has no terminating zero, so the length is given: 12 characters and 20 blanks make
  // 32.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vd.ipd) + 40, 32),
            "HOLIDAY_2024" + std::string(20, ' '));
}

TEST(VolumeDescriptor, TerminatorBlock) {
  VolumeDescriptor vd;
  std::memset(vd.buff2048, 0xEE, kBlockSize);
  vd.make_terminator();
  std::vector<uint8_t> expected(kBlockSize, 0);
  // Type 255, the standard identifier and version 1; the remaining 2041 bytes must be cleared over
  // the 0xEE fill.
  const uint8_t head[] = {0xFF, 'C', 'D', '0', '0', '1', 0x01};
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(bytes(vd.buff2048, kBlockSize), expected);
}

}  // namespace
