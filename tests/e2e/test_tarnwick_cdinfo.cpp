// A real client reads tarnwick's image as a Video CD: libcdio's cd-info,
// given tarnwick's cue sheet for the image, must find the CD-i Bridge ISO 9660
// volume, the CD-ROM XA marks and the Video CD tree with every track file
// at its track start.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using test_support::find_program;
using test_support::run_program;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr int kPackSize = 2324;
constexpr int kVideoPacketBody = 2000;
constexpr int32_t kFirstTrackStart = 1050;
constexpr int32_t kSectorsBesideData = 225;  // pregap 150, margins 30 + 40, end 1, tail 4
constexpr int32_t kTrackBesideData = 75;     // the same without the pregap

// A system stream of `packs` packs of 2324 bytes: the pack header, one video
// packet, zero fill; the end code closes the stream.
std::string system_stream(int packs) {
  std::string out;
  for (int p = 0; p < packs; ++p) {
    std::string pack("\x00\x00\x01\xba\x21\x00\x01\x00\x01\x80\x1b\x83", 12);
    pack += std::string("\x00\x00\x01\xe0", 4);
    pack += static_cast<char>(kVideoPacketBody >> 8);
    pack += static_cast<char>(kVideoPacketBody & 0xFF);
    for (int i = 0; i < kVideoPacketBody; ++i) pack += static_cast<char>(1 + (p + i) % 251);
    pack.resize(kPackSize, '\0');
    out += pack;
  }
  return out + std::string("\x00\x00\x01\xb9", 4);
}

// One listing line of cd-info: attributes, owner, XA file number, extent,
// size (and for a Form 2 file the recorded data length), the time stamp
// (here DATE) and the name as cd-info shows it.
std::string listing_line(const char* attributes, int file_number, int32_t lsn, int64_t size,
                         const char* name) {
  char line[160];
  std::snprintf(line, sizeof line, "  %s 0 0 [fn %02d] [LSN %6d] %9lld DATE  %s\n", attributes,
                file_number, lsn, static_cast<long long>(size), name);
  return line;
}

std::string form2_line(int file_number, int32_t lsn, int32_t sectors) {
  char name[16];
  std::snprintf(name, sizeof name, "avseq%02d.dat", file_number);
  char line[160];
  std::snprintf(line, sizeof line, "  ---2-xrxrxr 0 0 [fn %02d] [LSN %6d] %9lld (%9lld) DATE  %s\n",
                file_number, lsn, static_cast<long long>(sectors) * 2324,
                static_cast<long long>(sectors) * 2048, name);
  return line;
}

std::string dir_line(int32_t lsn, const char* name) {
  return listing_line("-----------", 0, lsn, 2048, name);
}

std::string expected_listing(const std::vector<int32_t>& starts,
                             const std::vector<int32_t>& lengths) {
  std::string text = "ISO9660 filesystem\n/:\n";
  text += dir_line(20, ".") + dir_line(20, "..") + dir_line(21, "cdi") + dir_line(22, "mpegav") +
          dir_line(23, "vcd");
  text += "\n/CDI/:\n" + dir_line(21, ".") + dir_line(20, "..") + dir_line(210, "cdi_vcd.app");
  text += "\n/MPEGAV/:\n" + dir_line(22, ".") + dir_line(20, "..");
  for (std::size_t i = 0; i < starts.size(); ++i) {
    text += form2_line(static_cast<int>(i + 1), starts[i], lengths[i]);
  }
  text += "\n/VCD/:\n" + dir_line(23, ".") + dir_line(20, "..") + dir_line(151, "entries.vcd") +
          dir_line(150, "info.vcd") + "\n";
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& wanted) {
  for (const std::string& line : lines_of(text)) {
    if (line == wanted) return true;
  }
  return false;
}

// The CD-ROM EDC, computed bit by bit from its definition: CRC-32 with the
// polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least
// significant bit first, starting from zero.
uint32_t edc_bitwise(const std::string& bytes, std::size_t from, std::size_t to) {
  uint32_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xD8018001u : 0u);
  }
  return crc;
}

uint8_t bcd(int value) {
  return static_cast<uint8_t>(value / 10 * 16 + value % 10);
}

void write_system_streams(const ScratchDir& dir, const std::vector<int>& packs,
                          std::vector<std::string>* inputs) {
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const std::string name = "in" + std::to_string(i + 1) + ".mpg";
    test_support::write_file(dir / name, system_stream(packs[i]));
    inputs->push_back(name);
  }
}

// Every sector of track 1 in the finished image is a Mode 2 Form 1 sector
// with its own address, the data subheader and a correct EDC; the empty ones
// carry 2048 zero bytes.  No filler sector survives.
TEST(TarnwickTrack1, EverySectorIsACompleteForm1Sector) {
  ScratchDir disc;
  std::vector<std::string> inputs;
  write_system_streams(disc, {151}, &inputs);
  RunResult build = run_program(TARNWICK_PATH, inputs, {disc.path()});
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string image = test_support::read_file(disc / "vcd_image.bin");
  ASSERT_GE(image.size(), std::size_t{900} * 2352);
  const std::string sync("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
  const std::string subheader("\x00\x00\x08\x00\x00\x00\x08\x00", 8);
  const std::string zero_data(2048, '\0');
  for (int s = 0; s < 900; ++s) {
    const std::string sector = image.substr(static_cast<std::size_t>(s) * 2352, 2352);
    const int address = s + 150;
    const std::string header{static_cast<char>(bcd(address / 4500)),
                             static_cast<char>(bcd(address / 75 % 60)),
                             static_cast<char>(bcd(address % 75)), '\x02'};
    ASSERT_EQ(sector.substr(0, 12), sync) << "sector " << s;
    ASSERT_EQ(sector.substr(12, 4), header) << "sector " << s;
    ASSERT_EQ(sector.substr(16, 8), subheader) << "sector " << s;
    const uint32_t edc = edc_bitwise(sector, 16, 2072);
    const std::string edc_bytes{static_cast<char>(edc), static_cast<char>(edc >> 8),
                                static_cast<char>(edc >> 16), static_cast<char>(edc >> 24)};
    ASSERT_EQ(sector.substr(2072, 4), edc_bytes) << "sector " << s;
    const bool holds_data = (s >= 16 && s <= 23) || s == 150 || s == 151;
    if (!holds_data) {
      ASSERT_EQ(sector.substr(24, 2048), zero_data) << "sector " << s;
    }
  }
}

class TarnwickCdInfo : public testing::TestWithParam<std::vector<int>> {};

TEST_P(TarnwickCdInfo, ReadsTheImageAsAVideoCd) {
  const std::string cd_info = find_program("cd-info");
  if (cd_info.empty()) GTEST_SKIP() << "cd-info (libcdio-utils) is not installed";
  // cd-info shows the records' time stamps in local time; read them in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  // The stamps are the clock's only without a date from the environment.
  unsetenv("SOURCE_DATE_EPOCH");

  ScratchDir disc;
  std::vector<std::string> inputs;
  std::vector<int32_t> starts;
  std::vector<int32_t> lengths;
  int32_t next_start = kFirstTrackStart;
  write_system_streams(disc, GetParam(), &inputs);
  for (const int packs : GetParam()) {
    starts.push_back(next_start);
    lengths.push_back(packs + kTrackBesideData);
    next_start += packs + kSectorsBesideData;
  }
  const std::time_t before = std::time(nullptr);
  RunResult build = run_program(TARNWICK_PATH, inputs, {disc.path()});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(build.status, 0) << build.err;

  // tarnwick's own cue sheet.
  RunResult info = run_program(
      cd_info, {"--no-device-info", "--iso9660", "--cue-file", "vcd_image.cue"}, {disc.path()});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string& out = info.out;

  EXPECT_TRUE(has_line(out, "CD-ROM with CD-RTOS and ISO 9660 filesystem")) << out;
  EXPECT_TRUE(has_line(out, "XA sectors   Video CD")) << out;
  EXPECT_TRUE(has_line(out, "ISO 9660: 900 blocks, label `LINUX VIDEO CD                  '"))
      << out;
  EXPECT_TRUE(has_line(out, "Application: CDI/CDI_VCD.APP;1")) << out;
  EXPECT_TRUE(has_line(out, "System     : CD-RTOS CD-BRIDGE")) << out;

  // The listing, with every time stamp taken out and checked on its own.
  const std::size_t from = out.find("ISO9660 filesystem\n");
  const std::size_t to = out.find("XA sectors");
  ASSERT_NE(from, std::string::npos) << out;
  ASSERT_NE(to, std::string::npos) << out;
  const std::string listing = out.substr(from, to - from);
  const std::regex stamp(R"([A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d)");
  std::vector<std::string> stamps;
  for (std::sregex_iterator it(listing.begin(), listing.end(), stamp), end; it != end; ++it) {
    stamps.push_back(it->str());
  }
  EXPECT_EQ(std::regex_replace(listing, stamp, "DATE"), expected_listing(starts, lengths));
  ASSERT_FALSE(stamps.empty());
  for (const std::string& s : stamps) EXPECT_EQ(s, stamps.front()) << "one time stamp per run";
  std::tm when{};
  ASSERT_NE(strptime(stamps.front().c_str(), "%b %d %Y %H:%M:%S", &when), nullptr);
  EXPECT_GE(timegm(&when), before) << stamps.front();
  EXPECT_LE(timegm(&when), after) << stamps.front();
}

INSTANTIATE_TEST_SUITE_P(SyntheticStreams, TarnwickCdInfo,
                         testing::Values(std::vector<int>{151, 160},
                                         std::vector<int>{151, 200, 175}));

}  // namespace
