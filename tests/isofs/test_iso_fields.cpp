/*
 * Checks the encoders of ISO 9660 number and text fields against bytes written out by hand. Each
 * case pairs an input with its expected bytes, and one test body per kind of field runs the whole
 * table. Both bodies encode into a buffer larger than the field, so a single run checks the
 * content and that the neighbouring bytes stay untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "isofs/iso_fields.h"

namespace {

using Encoder = void (*)(uint8_t*, uint32_t);

struct FieldCase {
  const char* name;
  Encoder encode;
  uint32_t value;
  std::vector<uint8_t> bytes;
};

class FieldEncoding : public testing::TestWithParam<FieldCase> {};

// The guard bytes around the field show that an encoder writes its own
// bytes and nothing else.
TEST_P(FieldEncoding, WritesExactlyItsBytes) {
  const FieldCase& c = GetParam();
  // The field starts at index 1 with one guard byte on either side, so a 4-byte field gets a
  // 6-byte buffer. 0xEE occurs in none of the expected values.
  std::vector<uint8_t> buffer(c.bytes.size() + 2, 0xEE);
  c.encode(buffer.data() + 1, c.value);
  EXPECT_EQ(buffer.front(), 0xEE);
  EXPECT_EQ(buffer.back(), 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.end() - 1), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Iso9660, FieldEncoding,
    testing::Values(
        FieldCase{"set_721", isofs::set_721, 0x1234, {0x34, 0x12}},
        FieldCase{"set_722", isofs::set_722, 0x1234, {0x12, 0x34}},
        FieldCase{"set_721_low16", isofs::set_721, 0xABCD1234, {0x34, 0x12}},
        FieldCase{"set_722_low16", isofs::set_722, 0xABCD1234, {0x12, 0x34}},
        FieldCase{"set_723_one", isofs::set_723, 1, {0x01, 0x00, 0x00, 0x01}},
        FieldCase{"set_723", isofs::set_723, 2048, {0x00, 0x08, 0x08, 0x00}},
        FieldCase{"set_731", isofs::set_731, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        FieldCase{"set_732", isofs::set_732, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        FieldCase{"set_733", isofs::set_733, 2048, {0x00, 0x08, 0, 0, 0, 0, 0x08, 0x00}},
        FieldCase{"set_733_900", isofs::set_733, 900, {0x84, 0x03, 0, 0, 0, 0, 0x03, 0x84}},
        FieldCase{"set_733_high",
                  isofs::set_733,
                  0xFEDCBA98,
                  {0x98, 0xBA, 0xDC, 0xFE, 0xFE, 0xDC, 0xBA, 0x98}}),
    [](const testing::TestParamInfo<FieldCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
      // within the suite.
      return std::string(param_info.param.name);
    });

struct StrCase {
  const char* source;
  std::size_t length;
  std::string expected;
};

class TextField : public testing::TestWithParam<StrCase> {};

TEST_P(TextField, PadsWithSpacesOrCutsWithoutTerminator) {
  const StrCase& c = GetParam();
  // A terminating NUL written behind the field would overwrite the '#'.
  std::string buffer(c.length + 1, '#');
  isofs::set_str(reinterpret_cast<uint8_t*>(buffer.data()), c.source, c.length);
  EXPECT_EQ(buffer.substr(0, c.length), c.expected);
  EXPECT_EQ(buffer.back(), '#') << "wrote past the field";
}

// CD-RTOS CD-BRIDGE has 17 characters, which leaves 15 blanks in a field of 32. With length 0 the
// guard is the first byte and must survive.
INSTANTIATE_TEST_SUITE_P(
    Iso9660, TextField,
    testing::Values(StrCase{"CD001", 5, "CD001"}, StrCase{" ", 128, std::string(128, ' ')},
                    StrCase{"", 4, "    "},
                    StrCase{"CD-RTOS CD-BRIDGE", 32, "CD-RTOS CD-BRIDGE" + std::string(15, ' ')},
                    StrCase{"LINUX VIDEO CD", 8, "LINUX VI"}, StrCase{"AB", 0, ""}));

}  // namespace
