/*
 * Builds track 1 of a Video CD in memory and compares its sectors with bytes worked out
 * independently of the builder. A test hands track starts and lengths, and at times volume
 * settings, to a VcdFs whose output lands in a RecordingWriter, then reads sectors back by
 * address: 16 to 23 for the descriptors, path tables and directories, 150 for INFO.VCD and 151 for
 * ENTRIES.VCD. Expected sectors are mostly written as short hex descriptions that block_of turns
 * into whole blocks. Dates come from fixed clocks, so results repeat from run to run; one test
 * uses the system time on purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "isofs/vcd_fs.h"

namespace {

// The size of track 1 in sectors, which the volume descriptor must repeat as its volume size.
constexpr int kSectors = 900;
constexpr int kBlock = 2048;

// Keeps every Form 1 sector the builder writes and counts the writes per
// sector address.
class RecordingWriter : public isofs::Form1Writer {
 public:
  // A write outside the track is counted and dropped instead of copied, since it would land
  // outside the image. The test can then report it as an ordinary failure.
  void output_form1(int32_t sector, const uint8_t* data) override {
    if (sector < 0 || sector >= kSectors) {
      ++out_of_range;
      return;
    }
    ++writes[static_cast<std::size_t>(sector)];
    std::memcpy(block(sector), data, kBlock);
  }
  // Does no range check of its own: the sector must be 0 to 899. The pointer reaches into the
  // image and lives only as long as the writer.
  uint8_t* block(int32_t sector) {
    return image.data() + static_cast<std::size_t>(sector) * kBlock;
  }
  // Returns a copy, so helpers can hand a sector on after their local writer is gone.
  std::vector<uint8_t> sector_bytes(int32_t sector) {
    return {block(sector), block(sector) + kBlock};
  }

  // Filled with 0xEE rather than zeros, so that a sector nobody wrote differs from one written as
  // empty.
  std::vector<uint8_t> image = std::vector<uint8_t>(std::size_t{kSectors} * kBlock, 0xEE);
  std::array<int, kSectors> writes{};
  int out_of_range = 0;
};

// Has the signature of a clock, so tests pass the function itself to the builder; called directly,
// it supplies a fixed date.
std::time_t end_of_1999() {
  return 946684798;
}  // 1999-12-31 23:59:58 UTC
std::time_t leap_day_2024() {
  return 1709210096;
}  // 2024-02-29 12:34:56 UTC

// Bytes from a readable description: two-digit hex bytes, "quoted" text
// without blanks, and DATE for the seven record date bytes of 1999-12-31
// 23:59:58 UTC.  The result is zero-filled to a whole block.
std::vector<uint8_t> block_of(const std::string& description) {
  // Words are split at white space, which is why quoted text cannot hold a blank; blanks are given
  // as 20. A number that is not hex makes std::stoi throw, and a description of more than 2048
  // bytes would be cut by the final resize.
  std::vector<uint8_t> out;
  std::istringstream words(description);
  std::string word;
  while (words >> word) {
    if (word == "DATE") {
      out.insert(out.end(), {99, 12, 31, 23, 59, 58, 0});
    } else if (word.front() == '"') {
      out.insert(out.end(), word.begin() + 1, word.end() - 1);
    } else {
      out.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
    }
  }
  out.resize(kBlock, 0);
  return out;
}

// The directory record of a directory or a Form 1 file, with the one-byte
// extent and the 2048-byte data length every one of them has here.
std::string dir_record(const char* length, const char* extent, const char* flags,
                       const char* name_length, const std::string& name) {
  // The extent appears twice because the field holds it least significant byte first, then most
  // significant byte first: "14" gives 14 00 00 00 00 00 00 14. The length is 33 bytes plus the
  // name, rounded up to even, and the caller supplies the pad byte: "MPEGAV" needs 33 + 6 + 1 =
  // 40, hence 28 and a trailing 00, while "CDI" makes 36 (24) without one.
  return std::string(length) + " 00  " + extent + " 00 00 00 00 00 00 " + extent +
         "  00 08 00 00 00 00 08 00  DATE " + flags + " 00 00  01 00 00 01  " + name_length + " " +
         name + " ";
}

// Two parallel lists in sectors. Index i is the disc's track i + 2, because track 1 holds the file
// system.
struct Tracks {
  std::vector<int32_t> start;
  std::vector<int32_t> length;
};

// The gap between tracks is a constant 150 sectors, but each track is 13 sectors longer than the
// one before, so the starts fall on varying seconds and frames: 1050, then 1050 + 226 + 150 =
// 1426, then 1426 + 239 + 150 = 1815.
Tracks evenly_spaced(int n) {
  Tracks t;
  int32_t next = 1050;
  for (int i = 0; i < n; ++i) {
    const int32_t length = 226 + 13 * i;
    t.start.push_back(next);
    t.length.push_back(length);
    next += length + 150;
  }
  return t;
}

class TrackCount : public testing::TestWithParam<int> {};

// Every sector of track 1 exactly once, nothing outside it; the empty ones
// all zero; the volume always 900 sectors, whatever the track count.
TEST_P(TrackCount, WritesEverySectorOfTrack1ExactlyOnce) {
  const Tracks tracks = evenly_spaced(GetParam());
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  fs.mk_vcd_iso_fs(GetParam(), tracks.start.data(), tracks.length.data());
  EXPECT_EQ(writer.out_of_range, 0);
  // ASSERT stops at the first wrong sector, where EXPECT could report up to 900 failures.
  for (int s = 0; s < kSectors; ++s) ASSERT_EQ(writer.writes[s], 1) << "sector " << s;
  const std::vector<uint8_t> zero(kBlock, 0);
  for (int s = 0; s < kSectors; ++s) {
    // Sectors 16 and 17 are the volume descriptor and its terminator, 18 and 19 the path tables,
    // 20 the root, 21 to 23 the CDI, MPEGAV and VCD directories, 150 and 151 the control files.
    const bool used = (s >= 16 && s <= 23) || s == 150 || s == 151;
    if (!used) {
      ASSERT_EQ(writer.sector_bytes(s), zero) << "sector " << s;
    }
  }
  // The volume size at byte 80 holds 900 = 0x0384 in both byte orders.
  const std::vector<uint8_t> space_900 = {0x84, 0x03, 0, 0, 0, 0, 0x03, 0x84};
  EXPECT_EQ(std::vector<uint8_t>(writer.block(16) + 80, writer.block(16) + 88), space_900);
}

INSTANTIATE_TEST_SUITE_P(VideoCd, TrackCount, testing::Values(1, 2, 10, 32));

// Track 1 of a two-track disc, laid out by hand from ISO 9660 and the Video
// CD 1.1 control file formats.
TEST(Track1, TwoTrackDiscMatchesExpectedBytes) {
  // In the MPEGAV records below, 1050 is 0x041A and 1426 is 0x0592. The lengths turn into bytes at
  // 2048 per sector: 226 gives 0x71000 and 300 gives 0x96000.
  const int32_t start[] = {1050, 1426};
  const int32_t length[] = {226, 300};
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  fs.mk_vcd_iso_fs(2, start, length);

  // The name byte 00 marks a directory's own record and 01 its parent's. The parent is sector 20
  // (14) in each case, as the subdirectories hang off the root and the root is its own parent.
  auto self_and_parent = [](const char* own) {
    return dir_record("22", own, "02", "01", "00") + dir_record("22", "14", "02", "01", "01");
  };
  // The start of the 14-byte XA entry behind the file name; 58 41 is "XA" in ASCII. The file
  // number and five zeros follow at each use, which makes a record of 33 + 13 + 14 = 60 bytes
  // (3c).
  const std::string xa = " 00 00 00 00 15 55 58 41 ";
  std::vector<std::vector<uint8_t>> expected(kSectors, std::vector<uint8_t>(kBlock, 0));
  expected[17] = block_of("ff \"CD001\" 01");
  // The same table is expected twice: here with extents and parent numbers least significant byte
  // first, in sector 19 most significant byte first. The records take 10 + 12 + 14 + 12 = 48
  // bytes, the size the volume descriptor has to state.
  expected[18] = block_of(
      "01 00 14 00 00 00 01 00 00 00  03 00 15 00 00 00 01 00 \"CDI\" 00 "
      "06 00 16 00 00 00 01 00 \"MPEGAV\"  03 00 17 00 00 00 01 00 \"VCD\" 00");
  expected[19] = block_of(
      "01 00 00 00 00 14 00 01 00 00  03 00 00 00 00 15 00 01 \"CDI\" 00 "
      "06 00 00 00 00 16 00 01 \"MPEGAV\"  03 00 00 00 00 17 00 01 \"VCD\" 00");
  expected[20] = block_of(self_and_parent("14") + dir_record("24", "15", "02", "03", "\"CDI\"") +
                          dir_record("28", "16", "02", "06", "\"MPEGAV\" 00") +
                          dir_record("24", "17", "02", "03", "\"VCD\""));
  expected[21] =
      block_of(self_and_parent("15") + dir_record("2e", "d2", "00", "0d", "\"CDI_VCD.APP;1\""));
  expected[22] = block_of(self_and_parent("16") +
                          "3c 00  1a 04 00 00 00 00 04 1a  00 10 07 00 00 07 10 00  DATE 00 00 00 "
                          " 01 00 00 01  0d \"AVSEQ01.DAT;1\" " +
                          xa +
                          "01 00 00 00 00 00 "
                          "3c 00  92 05 00 00 00 00 05 92  00 60 09 00 00 09 60 00  DATE 00 00 00 "
                          " 01 00 00 01  0d \"AVSEQ02.DAT;1\" " +
                          xa + "02 00 00 00 00 00");
  // Directory records are ordered by name, not by position, so ENTRIES.VCD in sector 151 (97)
  // comes before INFO.VCD in sector 150 (96).
  expected[23] =
      block_of(self_and_parent("17") + dir_record("2e", "97", "00", "0d", "\"ENTRIES.VCD;1\"") +
               dir_record("2c", "96", "00", "0a", "\"INFO.VCD;1\" 00"));
  expected[150] = block_of(
      "\"VIDEO_CD\" 01 01 31 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
      "00 01 00 01");
  // Addresses count 75 sectors a second and lie 150 above the track start: 1050 + 150 = 1200 is
  // 00:16:00, and 1426 + 150 = 1576 is 00:21:01. Track numbers and times are BCD.
  expected[151] = block_of("\"ENTRYVCD\" 01 01 00 02  02 00 16 00  03 00 21 01");
  for (int s = 0; s < kSectors; ++s) {
    // Only parts of the volume descriptor are compared, further down; the expected block for it is
    // still all zero.
    if (s == 16) continue;
    const std::vector<uint8_t> got = writer.sector_bytes(s);
    EXPECT_EQ(got, expected[s])
        << "sector " << s << " first difference at byte "
        << std::mismatch(got.begin(), got.end(), expected[s].begin()).first - got.begin();
  }
  // The descriptor's tree-dependent part: volume size, path tables of 48
  // bytes at 18 and 19, the root record for sector 20, and the dates.
  const std::vector<uint8_t> numbers = block_of(
      "84 03 00 00 00 00 03 84  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00  01 00 00 01  01 00 00 01  00 08 08 00 "
      "30 00 00 00 00 00 00 30  12 00 00 00  00 00 00 00  00 00 00 13  00 00 00 00 " +
      dir_record("22", "14", "02", "01", "00"));
  const uint8_t* pvd = writer.block(16);
  EXPECT_EQ(std::vector<uint8_t>(pvd + 80, pvd + 190),
            std::vector<uint8_t>(numbers.begin(), numbers.begin() + 110));
  // The explicit length of 17 keeps the closing zero byte, the time zone offset, which a plain C
  // string would lose.
  const std::string date("1999123123595800\0", 17);
  // These are the creation, modification and effective dates. The expiration date at 847 is not
  // compared.
  for (int offset : {813, 830, 864}) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd) + offset, 17), date) << offset;
  }
}

// Each track gets the same length, as the cases vary only the starts.
std::vector<uint8_t> entries_of(const std::vector<int32_t>& start) {
  const std::vector<int32_t> length(start.size(), 226);
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  fs.mk_vcd_iso_fs(static_cast<int>(start.size()), start.data(), length.data());
  return writer.sector_bytes(151);
}

struct EntriesCase {
  std::vector<int32_t> start;
  std::string bytes;
};

class EntriesFile : public testing::TestWithParam<EntriesCase> {};

TEST_P(EntriesFile, OneBcdEntryPointPerTrack) {
  EXPECT_EQ(entries_of(GetParam().start), block_of(GetParam().bytes));
}

// The starts are picked around the carry into minutes: 4349 + 150 = 4499 is 00:59:74, the last
// frame before 4350 + 150 = 4500 turns into 01:00:00. Likewise 2274 + 150 = 2424 is 00:32:24.
INSTANTIATE_TEST_SUITE_P(
    VideoCd, EntriesFile,
    testing::Values(EntriesCase{{1050}, "\"ENTRYVCD\" 01 01 00 01  02 00 16 00"},
                    EntriesCase{{1050, 2274, 4500},
                                "\"ENTRYVCD\" 01 01 00 03  02 00 16 00  03 00 32 24  04 01 02 00"},
                    EntriesCase{
                        {1050, 4349, 4350},
                        "\"ENTRYVCD\" 01 01 00 03  02 00 16 00  03 00 59 74  04 01 00 00"}));

// 32 tracks: track numbers 02..33 in BCD, times computed here the long way
// from the disc address (track start + 150) and read back as decimal digits.
TEST(EntriesFile, ThirtyTwoTracks) {
  const Tracks tracks = evenly_spaced(32);
  // The entry count is binary, so 32 entries read 00 20 in hex, unlike the BCD track numbers in
  // the entries.
  std::string description = "\"ENTRYVCD\" 01 01 00 20";
  for (int i = 0; i < 32; ++i) {
    const int address = tracks.start[static_cast<std::size_t>(i)] + 150;
    char entry[32];
    std::snprintf(entry, sizeof entry, "  %02d %02d %02d %02d", i + 2, address / 4500,
                  address / 75 % 60, address % 75);
    description += entry;  // decimal digits read as hex bytes are BCD
  }
  const std::vector<uint8_t> entries = entries_of(tracks.start);
  EXPECT_EQ(entries, block_of(description));
  // Entries start behind a 12-byte header and take 4 bytes each, so the tenth one is at 12 + 4 * 9
  // = 48.
  EXPECT_EQ(entries[12 + 4 * 9], 0x11) << "the tenth file is track 11";
  EXPECT_EQ(entries[12 + 4 * 31], 0x33) << "the 32nd file is track 33";
}

std::vector<uint8_t> entries_with(const Tracks& tracks, const isofs::VolumeParams& params) {
  RecordingWriter writer;
  isofs::VcdFs fs(writer, params);
  fs.mk_vcd_iso_fs(static_cast<int>(tracks.start.size()), tracks.start.data(),
                   tracks.length.data());
  return writer.sector_bytes(151);
}

// Further entry points follow their track's own one, in disc order; an
// entry of record r lies at track start + 30 + r.
TEST(EntriesFile, FurtherEntryPointsInDiscOrder) {
  const Tracks tracks{{1050, 2274, 4500}, {226, 226, 226}};
  isofs::VolumeParams params;
  // List i belongs to disc track i + 2, so tracks 2 and 4 get further entries and track 3 none.
  // With the three tracks' own entries that makes a count of 6.
  params.entry_records = {{1, 120}, {}, {44}};
  // 1081 + 150 = 00:16:31, 1200 + 150 = 00:18:00, 4574 + 150 = 01:02:74.
  EXPECT_EQ(entries_with(tracks, params),
            block_of("\"ENTRYVCD\" 01 01 00 06  02 00 16 00  02 00 16 31  02 00 18 00 "
                     " 03 00 32 24  04 01 02 00  04 01 02 74"));
}

// 32 tracks with further entries on the tenth and the last file, every
// entry computed here the long way; the count field is most significant
// byte first.
TEST(EntriesFile, FurtherEntriesCarryTheirTracksBcdNumber) {
  const Tracks tracks = evenly_spaced(32);
  isofs::VolumeParams params;
  params.entry_records.resize(32);
  params.entry_records[9] = {1, 2};
  params.entry_records[31] = {150};
  // 0x23 is 35 entries: 32 of the tracks themselves and 3 further ones.
  std::string description = "\"ENTRYVCD\" 01 01 00 23";
  for (std::size_t i = 0; i < 32; ++i) {
    std::vector<int32_t> sectors = {tracks.start[i]};
    for (int32_t record : params.entry_records[i]) sectors.push_back(tracks.start[i] + 30 + record);
    for (int32_t sector : sectors) {
      const int address = sector + 150;
      char entry[32];
      std::snprintf(entry, sizeof entry, "  %02zu %02d %02d %02d", i + 2, address / 4500,
                    address / 75 % 60, address % 75);
      description += entry;
    }
  }
  const std::vector<uint8_t> entries = entries_with(tracks, params);
  EXPECT_EQ(entries, block_of(description));
  // Nine single entries and the tenth file's own one fill indexes 0 to 9, so index 10 is its first
  // further entry. Index 34 is the last of the 35.
  EXPECT_EQ(entries[12 + 4 * 10], 0x11) << "the further entries of the tenth file are track 11";
  EXPECT_EQ(entries[12 + 4 * 34], 0x33);
}

// ENTRIES.VCD holds 500 entries, the tracks' own ones included.
TEST(EntriesFile, FiveHundredEntriesAtMost) {
  const Tracks tracks = evenly_spaced(32);
  // With the 32 entries of the tracks themselves, 468 further ones make exactly 500 and 469 make
  // one too many.
  for (const int further : {468, 469}) {
    SCOPED_TRACE(further);
    isofs::VolumeParams params;
    // One list is enough for 32 tracks: the settings may name fewer tracks than the disc has, and
    // the others get only their own entry.
    params.entry_records.resize(1);
    for (int r = 1; r <= further; ++r) params.entry_records[0].push_back(r);
    EXPECT_EQ(isofs::entry_count(params, 32), 32 + further > 500 ? 501 : 32 + further);
    if (further == 468) {
      const std::vector<uint8_t> entries = entries_with(tracks, params);
      // The count 500 is 0x01F4, most significant byte first. The last entry starts at 12 + 4 *
      // 499 = 2008, which leaves 36 bytes of the sector to stay zero.
      EXPECT_EQ(entries[10], 0x01);
      EXPECT_EQ(entries[11], 0xF4);
      // The last entry is the 33rd track's own, at bytes 2008..2011.
      EXPECT_EQ(entries[2008], 0x33);
      EXPECT_EQ(std::vector<uint8_t>(entries.begin() + 2012, entries.end()),
                std::vector<uint8_t>(36, 0));
    } else {
      try {
        isofs::check_volume_params(params, 32);
        ADD_FAILURE() << "501 entries accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "More than 500 entry points\n");
      }
    }
  }
}

// The volume count comes before the volume number. Both have the same type, so the compiler would
// not notice them swapped.
isofs::VolumeParams album_params(uint16_t volume_count, uint16_t volume_number,
                                 const std::string& album_id) {
  isofs::VolumeParams params;
  params.volume_count = volume_count;
  params.volume_number = volume_number;
  params.album_id = album_id;
  return params;
}

struct BadParamsCase {
  const char* name;
  std::vector<std::vector<int32_t>> entry_records;
  uint16_t volume_count;
  uint16_t volume_number;
  std::string album_id;
  const char* message;
};

// Settings that a disc cannot carry are refused with their reason.
TEST(VolumeParams, SettingsThatCannotBeWrittenAreRefused) {
  // Each case breaks one setting and keeps the others valid, so the message can only come from
  // that setting. Messages name the disc's track number: the first list is track 2.
  const BadParamsCase cases[] = {
      {"entries for a track beyond the disc",
       {{}, {}, {5}},
       1,
       1,
       "1",
       "Entry points for 3 tracks on a disc of 2\n"},
      {"record 0 is the track's own entry",
       {{0}},
       1,
       1,
       "1",
       "Entry points of track 2 must be increasing record numbers from 1 on\n"},
      {"negative record",
       {{}, {-4}},
       1,
       1,
       "1",
       "Entry points of track 3 must be increasing record numbers from 1 on\n"},
      {"repeated record",
       {{3, 3}},
       1,
       1,
       "1",
       "Entry points of track 2 must be increasing record numbers from 1 on\n"},
      {"falling records",
       {{9, 4}},
       1,
       1,
       "1",
       "Entry points of track 2 must be increasing record numbers from 1 on\n"},
      {"album of 17 characters",
       {},
       1,
       1,
       "ABCDEFGHIJKLMNOPQ",
       "Album identifier of more than 16 characters or with control bytes\n"},
      {"album with a line feed",
       {},
       1,
       1,
       "A\nB",
       "Album identifier of more than 16 characters or with control bytes\n"},
      {"volume 0", {}, 3, 0, "1", "Volume 0 of 3 is not in the album\n"},
      {"volume beyond the album", {}, 3, 4, "1", "Volume 4 of 3 is not in the album\n"},
      {"album of no volumes", {}, 0, 1, "1", "Volume 1 of 0 is not in the album\n"},
  };
  for (const BadParamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    isofs::VolumeParams params = album_params(c.volume_count, c.volume_number, c.album_id);
    params.entry_records = c.entry_records;
    try {
      // The check gets the number of MPEG tracks, here 2, because the settings alone do not tell
      // whether a list has a track to belong to.
      isofs::check_volume_params(params, 2);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases; FAIL would
      // leave the test.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

struct AlbumCase {
  uint16_t volume_count;
  uint16_t volume_number;
  std::string album_id;
  std::string bytes;
};

// INFO.VCD names the album blank-padded to 16 bytes and the disc's place in
// it, both numbers most significant byte first.
TEST(InfoFile, AlbumAndVolumeNumbers) {
  // 300 is 0x012C and 258 is 0x0102: both use two different bytes, so a swapped byte order shows.
  // The 16-character album fills its field without any blank.
  const AlbumCase cases[] = {
      {1, 1, "1", "\"VIDEO_CD\" 01 01 31 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 00 01 00 01"},
      {3, 2, "SUMMER", "\"VIDEO_CD\" 01 01 \"SUMMER\" 20 20 20 20 20 20 20 20 20 20 00 03 00 02"},
      {300, 258, "ABCDEFGHIJKLMNOP", "\"VIDEO_CD\" 01 01 \"ABCDEFGHIJKLMNOP\" 01 2c 01 02"},
      {2, 2, "", "\"VIDEO_CD\" 01 01 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 00 02 00 02"},
  };
  const Tracks tracks = evenly_spaced(2);
  for (const AlbumCase& c : cases) {
    SCOPED_TRACE(c.album_id);
    RecordingWriter writer;
    isofs::VcdFs(writer, album_params(c.volume_count, c.volume_number, c.album_id))
        .mk_vcd_iso_fs(2, tracks.start.data(), tracks.length.data());
    EXPECT_EQ(writer.sector_bytes(150), block_of(c.bytes));
  }
}

// A set date dates the volume, whatever the clock says.
TEST(Track1, SetDateWinsOverTheClock) {
  const Tracks tracks = evenly_spaced(1);
  isofs::VolumeParams params;
  // Clock and date are set to different years, so the stamp tells which of the two was used.
  params.clock = leap_day_2024;
  params.date = end_of_1999();
  RecordingWriter writer;
  isofs::VcdFs(writer, params).mk_vcd_iso_fs(1, tracks.start.data(), tracks.length.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.block(16)) + 813, 17),
            std::string("1999123123595800\0", 17));
  // The root's "." record carries the same time.
  EXPECT_EQ(std::vector<uint8_t>(writer.block(20) + 18, writer.block(20) + 25),
            (std::vector<uint8_t>{99, 12, 31, 23, 59, 58, 0}));
}

TEST(MpegavDir, ThirtyTwoTrackFilesWithXaFileNumbers) {
  const Tracks tracks = evenly_spaced(32);
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  fs.mk_vcd_iso_fs(32, tracks.start.data(), tracks.length.data());
  const uint8_t* dir = writer.block(22);
  for (int i = 0; i < 32; ++i) {
    // The directory's own and parent records take 2 * 34 = 68 bytes, and each track file's record
    // 60.
    const uint8_t* record = dir + 68 + 60 * i;
    char name[16];
    std::snprintf(name, sizeof name, "AVSEQ%02d.DAT;1", i + 1);
    ASSERT_EQ(record[0], 60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record) + 33, 13), name);
    const auto extent = static_cast<uint32_t>(tracks.start[static_cast<std::size_t>(i)]);
    const auto bytes = static_cast<uint32_t>(tracks.length[static_cast<std::size_t>(i)]) * 2048u;
    // Three of the four bytes are enough here: the last track starts at sector 18751 and is 629
    // sectors, or 1288192 bytes, long.
    EXPECT_EQ(record[2] | record[3] << 8 | record[4] << 16, static_cast<int>(extent));
    EXPECT_EQ(record[10] | record[11] << 8 | record[12] << 16, static_cast<int>(bytes));
    EXPECT_EQ(record[25], 0) << "a file";
    EXPECT_EQ(record[54], i + 1) << "XA file number";
  }
  // The records end at 68 + 32 * 60 = 1988, and the remaining 60 bytes of the sector have to be
  // zero.
  EXPECT_EQ(std::vector<uint8_t>(dir + 1988, dir + kBlock), std::vector<uint8_t>(60, 0));
}

// A track longer than 2^31 bytes at 2048 per sector still gets its data
// length, unsigned as the field is.
TEST(MpegavDir, DataLengthBeyondTwoGigabytes) {
  const int32_t start[] = {1050};
  const int32_t length[] = {1100000};  // 1100000 x 2048 = 0x86470000
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  fs.mk_vcd_iso_fs(1, start, length);
  // The data length is at byte 10 of a record, 4 bytes in each byte order. 0x86470000 is above
  // 2^31, so signed arithmetic could not hold it.
  const uint8_t* field = writer.block(22) + 68 + 10;
  EXPECT_EQ(std::vector<uint8_t>(field, field + 8),
            (std::vector<uint8_t>{0x00, 0x00, 0x47, 0x86, 0x86, 0x47, 0x00, 0x00}));
}

TEST(InfoFile, SameOnEveryRun) {
  const Tracks one = evenly_spaced(1);
  const Tracks many = evenly_spaced(32);
  RecordingWriter first;
  isofs::VcdFs(first, end_of_1999).mk_vcd_iso_fs(1, one.start.data(), one.length.data());
  RecordingWriter second;
  // Runs with another clock and first with 32 tracks, so that a date, a track count or leftovers
  // of an earlier run would show up in INFO.VCD.
  isofs::VcdFs fs(second, leap_day_2024);
  fs.mk_vcd_iso_fs(32, many.start.data(), many.length.data());
  fs.mk_vcd_iso_fs(1, one.start.data(), one.length.data());
  const std::vector<uint8_t> info =
      block_of("\"VIDEO_CD\" 01 01 31 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 00 01 00 01");
  EXPECT_EQ(first.sector_bytes(150), info);
  EXPECT_EQ(second.sector_bytes(150), info);
}

// A second run with the same builder rebuilds everything from scratch: the
// root directory and path tables hold one tree, not two.
TEST(Track1, SecondRunOfOneBuilderGivesTheSameTrack) {
  const Tracks tracks = evenly_spaced(3);
  RecordingWriter once;
  isofs::VcdFs(once, end_of_1999).mk_vcd_iso_fs(3, tracks.start.data(), tracks.length.data());
  RecordingWriter twice;
  isofs::VcdFs fs(twice, end_of_1999);
  fs.mk_vcd_iso_fs(3, tracks.start.data(), tracks.length.data());
  fs.mk_vcd_iso_fs(3, tracks.start.data(), tracks.length.data());
  // Only the images are compared, as two runs write sectors more than once. The fixed clock keeps
  // the dates equal.
  EXPECT_EQ(twice.image, once.image);
}

TEST(Track1, WithoutClockTheStampIsTheCurrentTime) {
  const Tracks tracks = evenly_spaced(1);
  RecordingWriter writer;
  const std::time_t before = std::time(nullptr);
  isofs::VcdFs(writer).mk_vcd_iso_fs(1, tracks.start.data(), tracks.length.data());
  const std::time_t after = std::time(nullptr);
  std::tm stamp{};
  // Takes the 14 digits from year to second and leaves out the hundredths.
  const std::string digits(reinterpret_cast<const char*>(writer.block(16)) + 813, 14);
  ASSERT_NE(strptime(digits.c_str(), "%Y%m%d%H%M%S", &stamp), nullptr) << digits;
  // timegm reads the fields as UTC, whereas mktime would shift them by the local time zone. Both
  // bounds are inclusive, since a run may start and end within the same second.
  const std::time_t when = timegm(&stamp);
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);
}

TEST(Subdirectories, SectorFromTheControlFilesOnIsRefused) {
  RecordingWriter writer;
  isofs::VcdFs fs(writer, end_of_1999);
  // The root directory is set up by hand, with sector 20 as its own and its parent's extent,
  // because this test calls add_CDI_dir without going through mk_vcd_iso_fs.
  fs.dir.init_iso_dir(fs.dir.root_dir, &fs.dir.root_dir_len, 20, 20);
  // The extent is advanced before the directory is written, so 148 puts the first one in sector
  // 149. The second would need 150, where INFO.VCD lies.
  fs.cur_dir_extent = 148;
  fs.add_CDI_dir();
  EXPECT_EQ(writer.writes[149], 1) << "sector 149 is still a directory sector";
  try {
    fs.add_CDI_dir();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Fatal Error: too many dirs\n");
  }
  // The error has to come before the write, so that the control file's sector is left alone.
  EXPECT_EQ(writer.writes[150], 0);
}

}  // namespace
