// The image builder as a library call: the same three files as tarnwick
// under names of the caller's choice, every output removed on a failure,
// and the disc settings tarnwick's command line never makes (further entry
// points, the disc's place in an album) read back from the image's bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/disc_job.h"
#include "tests/support/capture.h"
#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;

constexpr int kSector = 2352;
constexpr int kForm1Data = 24;  // user data of a Form 1 sector, after header and subheader
constexpr int kBlock = 2048;
constexpr std::time_t kNovember2023 = 1700000000;  // 2023-11-14 22:13:20 UTC

// Three streams of 151, 300 and 200 records, made once for the program.
class DiscJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inputs_ = std::make_unique<ScratchDir>();
    for (const int records : kRecords) {
      const fs::path path = *inputs_ / ("in" + std::to_string(records) + ".mpg");
      test_support::write_file(path, test_support::numbered_pack_stream(records));
      names_.push_back(path.string());
    }
  }
  static void TearDownTestSuite() {
    inputs_.reset();
    names_.clear();
  }

  // A job for the three streams that writes into this test's folder under
  // names other than tarnwick's.
  image::DiscJob job() const {
    image::DiscJob j;
    for (const std::string& name : names_) j.tracks.push_back({.path = name});
    j.image_path = (dir_ / "disc.bin.part").string();
    j.toc_path = (dir_ / "disc.toc.part").string();
    j.cue_path = (dir_ / "disc.cue.part").string();
    j.date = kNovember2023;
    j.out = out_.get();
    j.err = err_.get();
    return j;
  }

  // Bytes of the 2048-byte block of Form 1 sector `sector` in the image.
  std::string block(const image::DiscJob& j, int32_t sector) const {
    return read_file(j.image_path)
        .substr(static_cast<std::size_t>(sector) * kSector + kForm1Data, kBlock);
  }

  static constexpr int kRecords[] = {151, 300, 200};
  static std::unique_ptr<ScratchDir> inputs_;
  static std::vector<std::string> names_;
  ScratchDir dir_;
  test_support::Capture out_, err_;
};

std::unique_ptr<ScratchDir> DiscJob::inputs_;
std::vector<std::string> DiscJob::names_;

bool exists(const std::string& path) {
  return fs::exists(fs::symlink_status(path));
}

// The same inputs and date give tarnwick's bytes, in all three files and on
// both report streams; the result tells the layout that the TOC tells.
TEST_F(DiscJob, SameFilesAsTarnwick) {
  ScratchDir by_tarnwick;
  std::vector<std::string> args = {"SOURCE_DATE_EPOCH=" + std::to_string(kNovember2023),
                                   TARNWICK_PATH};
  args.insert(args.end(), names_.begin(), names_.end());
  const test_support::RunResult run =
      test_support::run_program("/usr/bin/env", args, {.cwd = by_tarnwick.path()});
  ASSERT_EQ(run.status, 0) << run.err;

  const image::DiscJob j = job();
  const image::DiscResult result = image::build_disc(j);
  EXPECT_EQ(read_file(j.image_path), read_file(by_tarnwick / "vcd_image.bin"));
  EXPECT_EQ(read_file(j.toc_path), read_file(by_tarnwick / "vcd.toc"));
  EXPECT_EQ(read_file(j.cue_path), read_file(by_tarnwick / "vcd_image.cue"));
  EXPECT_EQ(out_.text(), run.out);
  EXPECT_EQ(err_.text(), run.err);

  const auto toc = test_support::parse_toc(read_file(j.toc_path));
  ASSERT_EQ(toc.size(), 4u);
  ASSERT_EQ(result.track_start.size(), 3u);
  ASSERT_EQ(result.track_length.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.track_start[i], toc[i + 1].start_sector);
    EXPECT_EQ(result.track_length[i], kRecords[i] + 75);
  }
  EXPECT_EQ(int64_t{result.total_sectors} * kSector,
            static_cast<int64_t>(fs::file_size(j.image_path)));
}

struct FailureCase {
  const char* name;
  void (*spoil)(image::DiscJob&, const ScratchDir&);
  std::string message;
};

// Whatever stops the job, none of its three outputs is left behind: not the
// image after a TOC that cannot be opened, not the complete image and TOC
// after a cue sheet that cannot be written.
TEST_F(DiscJob, FailureRemovesEveryOutput) {
  const std::string no_space = std::strerror(ENOSPC);
  const std::string no_entry = std::strerror(ENOENT);
  const FailureCase cases[] = {
      {"missing input",
       [](image::DiscJob& j, const ScratchDir& dir) {
         j.tracks.push_back({.path = (dir / "missing.mpg").string()});
       },
       "Can not open file MISSING\nopen: " + no_entry + "\nFatal Error --- exiting\n"},
      {"toc in a missing folder",
       [](image::DiscJob& j, const ScratchDir& dir) {
         j.toc_path = (dir / "none" / "disc.toc").string();
       },
       "Can not open VCD toc file vcd.toc\nfopen: " + no_entry + "\n"},
      {"cue sheet on a full device",
       [](image::DiscJob& j, const ScratchDir&) { fs::create_symlink("/dev/full", j.cue_path); },
       "Can not write cue sheet vcd_image.cue\nfflush: " + no_space + "\n"},
      {"entry point past its track",
       [](image::DiscJob& j, const ScratchDir&) {
         j.tracks[2].entry_records = {10, 200};
       },
       "Entry point at record 200 of track 4: the track has 200 records\n"},
      {"no input", [](image::DiscJob& j, const ScratchDir&) { j.tracks.clear(); },
       "Usage: tarnwick MPEG-files ....\n"},
      {"33 inputs",
       [](image::DiscJob& j, const ScratchDir&) { j.tracks.resize(33, j.tracks.front()); },
       "Maximum of 32 MPEG files exceeded!\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    image::DiscJob j = job();
    c.spoil(j, dir_);
    std::string message = c.message;
    const std::size_t missing = message.find("MISSING");
    if (missing != std::string::npos) message.replace(missing, 7, j.tracks.back().path);
    try {
      image::build_disc(j);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), message);
    }
    for (const std::string& path : {j.image_path, j.toc_path, j.cue_path}) {
      EXPECT_FALSE(exists(path)) << path;
    }
  }
}

// The entries of ENTRIES.VCD as (track, sector) pairs.
std::vector<std::pair<int, int32_t>> entries_of(const std::string& block) {
  std::vector<std::pair<int, int32_t>> entries;
  for (const test_support::Entry& e : test_support::parse_entries(block).entries) {
    entries.emplace_back(e.track, e.sector);
  }
  return entries;
}

// Further entry points come after their track's own one, in disc order, and
// each one names the sector that holds its record of the input stream.
TEST_F(DiscJob, EntryPointsLeadToTheirRecords) {
  image::DiscJob j = job();
  j.tracks[0].entry_records = {1, 150};
  j.tracks[2].entry_records = {100, 199};
  const image::DiscResult result = image::build_disc(j);
  const std::string entries_block = block(j, 151);
  EXPECT_EQ(entries_block.substr(0, 10), std::string("ENTRYVCD\x01\x01", 10));
  const std::vector<int32_t>& start = result.track_start;
  const std::vector<std::pair<int, int32_t>> expected = {
      {2, start[0]}, {2, start[0] + 31},  {2, start[0] + 180}, {3, start[1]},
      {4, start[2]}, {4, start[2] + 130}, {4, start[2] + 229},
  };
  EXPECT_EQ(entries_of(entries_block), expected);
  EXPECT_EQ(entries_block.substr(12 + 4 * 7), std::string(kBlock - 12 - 4 * 7, '\0'));

  const std::string image = read_file(j.image_path);
  const struct {
    std::size_t input;
    int32_t record;
  } further[] = {{0, 1}, {0, 150}, {2, 100}, {2, 199}};
  for (const auto& f : further) {
    SCOPED_TRACE(f.record);
    const std::string stream = read_file(names_[f.input]);
    const int32_t sector = start[f.input] + 30 + f.record;
    const std::string payload = test_support::form2_payloads(image, sector, 1);
    // The last record is the end code alone, zero-filled.
    const std::string record = f.record + 1 < kRecords[f.input]
                                   ? stream.substr(static_cast<std::size_t>(f.record) * 2324, 2324)
                                   : std::string("\x00\x00\x01\xb9", 4) + std::string(2320, '\0');
    EXPECT_EQ(payload, record);
  }
}

// 500 entries fit, the count reads 01 F4; one more stops the job before it
// writes anything.  The refused job goes first, while the captured report
// is still empty.
TEST_F(DiscJob, FiveHundredEntriesAtMost) {
  for (const int further : {498, 497}) {
    SCOPED_TRACE(further);
    // Records 1..299 of the 300-record stream, the rest on the 200-record one.
    image::DiscJob j = job();
    for (int r = 1; r <= further; ++r) {
      j.tracks[r <= 299 ? 1 : 2].entry_records.push_back(r <= 299 ? r : r - 299);
    }
    if (further == 497) {
      image::build_disc(j);
      const std::string entries_block = block(j, 151);
      EXPECT_EQ(entries_block.substr(10, 2), "\x01\xf4");
      EXPECT_EQ(entries_of(entries_block).back().first, 4);
    } else {
      try {
        image::build_disc(j);
        ADD_FAILURE() << "501 entries accepted";
      } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "More than 500 entry points\n");
      }
      EXPECT_EQ(out_.text(), "") << "the job started";
      for (const std::string& path : {j.image_path, j.toc_path, j.cue_path}) {
        EXPECT_FALSE(exists(path)) << path;
      }
    }
  }
}

// Disc 2 of an album of 3 says so in INFO.VCD, after the blank-padded album
// identifier.
TEST_F(DiscJob, VolumeOfAnAlbum) {
  image::DiscJob j = job();
  j.volume_count = 3;
  j.volume_number = 2;
  j.album_id = "HOLIDAY 2026";
  image::build_disc(j);
  EXPECT_EQ(block(j, 150), std::string("VIDEO_CD\x01\x01"
                                       "HOLIDAY 2026    \x00\x03\x00\x02",
                                       30) +
                               std::string(kBlock - 30, '\0'));
}

struct DateCase {
  const char* value;
  std::time_t seconds;  // -1: refused
  const char* message;
};

TEST(SourceDateEpoch, PlainDecimalSecondsThatAVolumeCanHold) {
  const DateCase cases[] = {
      {"0", 0, nullptr},
      {"1700000000", kNovember2023, nullptr},
      {"0001700000000", kNovember2023, nullptr},
      {"5869583999", 5869583999, nullptr},  // 2155-12-31 23:59:59 UTC
      {"", -1, "SOURCE_DATE_EPOCH=\"\" is not a decimal number of seconds\n"},
      {"-1", -1, "SOURCE_DATE_EPOCH=\"-1\" is not a decimal number of seconds\n"},
      {"+1", -1, "SOURCE_DATE_EPOCH=\"+1\" is not a decimal number of seconds\n"},
      {" 1", -1, "SOURCE_DATE_EPOCH=\" 1\" is not a decimal number of seconds\n"},
      {"1 ", -1, "SOURCE_DATE_EPOCH=\"1 \" is not a decimal number of seconds\n"},
      {"1.5", -1, "SOURCE_DATE_EPOCH=\"1.5\" is not a decimal number of seconds\n"},
      {"0x10", -1, "SOURCE_DATE_EPOCH=\"0x10\" is not a decimal number of seconds\n"},
      {"2023-11-14", -1, "SOURCE_DATE_EPOCH=\"2023-11-14\" is not a decimal number of seconds\n"},
      {"1\n2", -1, "SOURCE_DATE_EPOCH=\"1?2\" is not a decimal number of seconds\n"},
      {"5869584000", -1,
       "SOURCE_DATE_EPOCH=\"5869584000\" is past 2155-12-31 23:59:59 UTC, the last date a "
       "volume can hold\n"},
      {"99999999999999999999999999", -1,
       "SOURCE_DATE_EPOCH=\"99999999999999999999999999\" is past 2155-12-31 23:59:59 UTC, the "
       "last date a volume can hold\n"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.seconds >= 0) {
      EXPECT_EQ(image::parse_source_date_epoch(c.value), c.seconds);
      continue;
    }
    try {
      image::parse_source_date_epoch(c.value);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), c.message);
    }
  }
  // The last second a volume can hold is the last of 2155 in UTC.
  std::tm last{};
  const std::time_t limit = 5869583999;
  ASSERT_NE(gmtime_r(&limit, &last), nullptr);
  EXPECT_EQ(last.tm_year + 1900, 2155);
  EXPECT_EQ(last.tm_yday, 365 - 1);
  EXPECT_EQ(last.tm_hour * 3600 + last.tm_min * 60 + last.tm_sec, 86399);
}

}  // namespace
