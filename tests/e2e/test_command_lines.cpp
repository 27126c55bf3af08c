// What the two programs answer by themselves (--help, --version), what
// every other argument list still means, and how SOURCE_DATE_EPOCH makes
// tarnwick's image the same on every run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::write_file;

constexpr int kSector = 2352;
constexpr int kForm1Data = 24;
constexpr int kCreationDate = 813;  // of the primary volume descriptor
constexpr int kRecordDate = 18;     // of a directory record

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// tarnwick with SOURCE_DATE_EPOCH set to `value`, or without it when
// `value` is null.
RunResult tarnwick_with_date(const char* value, const std::vector<std::string>& inputs,
                             const fs::path& cwd) {
  std::vector<std::string> args;
  if (value != nullptr) {
    args.push_back(std::string("SOURCE_DATE_EPOCH=") + value);
  } else {
    args = {"-u", "SOURCE_DATE_EPOCH"};
  }
  args.push_back(TARNWICK_PATH);
  args.insert(args.end(), inputs.begin(), inputs.end());
  return run_program("/usr/bin/env", args, {.cwd = cwd});
}

// Bytes `size` at `offset` of the user data of Form 1 sector `sector`.
std::string form1_bytes(const std::string& image, int32_t sector, int offset, int size) {
  return image.substr(
      static_cast<std::size_t>(sector) * kSector + kForm1Data + static_cast<std::size_t>(offset),
      static_cast<std::size_t>(size));
}

struct InfoCase {
  const char* program;
  const char* option;
  std::vector<std::string> first_lines;  // what standard output starts with
  std::vector<std::string> mentions;     // and what it holds besides
};

// The only argument --help or --version: the answer on standard output,
// nothing else, status 0, and no file created.
TEST(InfoOptions, HelpAndVersionOfBothPrograms) {
  const std::string version = VCD_VERSION;
  const InfoCase cases[] = {
      {TARNWICK_PATH, "--version", {"tarnwick " + version}, {}},
      {FENNLODE_PATH, "--version", {"fennlode " + version}, {}},
      {TARNWICK_PATH,
       "--help",
       {std::string("Usage: ") + TARNWICK_PATH + " MPEG-files ...."},
       {"vcd_image.bin", "vcd.toc", "vcd_image.cue", "SOURCE_DATE_EPOCH", "Exit status",
        "tarnwick(1)"}},
      {FENNLODE_PATH,
       "--help",
       {"Usage:", std::string("   ") + FENNLODE_PATH + " in.m1v in.mp2 out.mpg"},
       {"2324-byte", "must not exist", "Exit status", "fennlode(1)"}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    ScratchDir dir;
    const RunResult r = run_program(c.program, {c.option}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string head;
    for (const std::string& line : c.first_lines) head += line + "\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    if (c.mentions.empty()) {
      EXPECT_EQ(r.out, head);
    }
    for (const std::string& word : c.mentions) {
      EXPECT_NE(r.out.find(word), std::string::npos) << word << " missing in\n" << r.out;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

struct ArgumentsCase {
  const char* program;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// Every other argument list means what it meant before the two options:
// an option word among other arguments is a file name, the wrong count is
// the usage text.
TEST(InfoOptions, OtherArgumentListsKeepTheirMeaning) {
  const std::string no_entry = std::strerror(ENOENT);
  const ArgumentsCase cases[] = {
      {TARNWICK_PATH,
       {"--help", "--version"},
       "Copying file --help\n",
       "Can not open file --help\nopen: " + no_entry + "\nFatal Error --- exiting\n"},
      {TARNWICK_PATH, {}, "", std::string("Usage: ") + TARNWICK_PATH + " MPEG-files ....\n"},
      {FENNLODE_PATH,
       {"--version", "x"},
       "",
       std::string("Usage:\n   ") + FENNLODE_PATH + " in.m1v in.mp2 out.mpg\n"},
      {FENNLODE_PATH,
       {"--help", "--version", "out.mpg"},
       "",
       "Error opening --help\nopen: " + no_entry + "\n"},
  };
  for (const ArgumentsCase& c : cases) {
    ScratchDir dir;
    const RunResult r = run_program(c.program, c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A stream whose name is an option word is named as a path.
TEST(InfoOptions, StreamNamedLikeAnOptionIsGivenAsAPath) {
  ScratchDir dir;
  write_file(dir / "--help", test_support::numbered_pack_stream(151));
  const RunResult r = run_program(TARNWICK_PATH, {"./--help"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Copying file ./--help\n");
  EXPECT_EQ(r.err, "Done with ./--help, got 151 sectors\n");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"--help", "vcd_image.bin", "vcd.toc", "vcd_image.cue"}));
  EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), uint64_t{900 + 300 + 150} * kSector);
}

// The same inputs and SOURCE_DATE_EPOCH, more than a second apart: the same
// three files, byte for byte; every date of the volume is the given time.
TEST(SourceDateEpoch, SameImageOnEveryRun) {
  ScratchDir first, second;
  write_file(first / "a.mpg", test_support::numbered_pack_stream(200));
  write_file(second / "a.mpg", test_support::numbered_pack_stream(200));
  const RunResult one = tarnwick_with_date("1700000000", {"a.mpg"}, first.path());
  ASSERT_EQ(one.status, 0) << one.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const RunResult two = tarnwick_with_date("1700000000", {"a.mpg"}, second.path());
  ASSERT_EQ(two.status, 0) << two.err;
  for (const char* name : {"vcd_image.bin", "vcd.toc", "vcd_image.cue"}) {
    EXPECT_TRUE(read_file(first / name) == read_file(second / name)) << name << " differs";
  }
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  const std::string image = read_file(first / "vcd_image.bin");
  EXPECT_EQ(form1_bytes(image, 16, kCreationDate, 17), std::string("2023111422132000\0", 17));
  EXPECT_EQ(form1_bytes(image, 20, kRecordDate, 7), (std::string{123, 11, 14, 22, 13, 20, 0}));
}

struct DateCase {
  const char* value;
  std::string creation_date;  // empty: refused
  std::string record_date;
};

// The first and the last second that the volume's dates can hold.
TEST(SourceDateEpoch, FirstAndLastDateOfAVolume) {
  const DateCase cases[] = {
      {"0", std::string("1970010100000000\0", 17), std::string{70, 1, 1, 0, 0, 0, 0}},
      {"5869583999", std::string("2155123123595900\0", 17),
       std::string{static_cast<char>(255), 12, 31, 23, 59, 59, 0}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.value);
    ScratchDir dir;
    write_file(dir / "a.mpg", test_support::numbered_pack_stream(151));
    const RunResult r = tarnwick_with_date(c.value, {"a.mpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = read_file(dir / "vcd_image.bin");
    EXPECT_EQ(form1_bytes(image, 16, kCreationDate, 17), c.creation_date);
    EXPECT_EQ(form1_bytes(image, 20, kRecordDate, 7), c.record_date);
  }
}

// A value that is no plain number of seconds, or a time after the last one
// the volume can hold, stops tarnwick before it creates anything, even
// where files of an earlier run lie.
TEST(SourceDateEpoch, BadValuesAreRefusedWithNothingWritten) {
  const char* const refused[][2] = {
      {"", "SOURCE_DATE_EPOCH=\"\" is not a decimal number of seconds\n"},
      {"yesterday", "SOURCE_DATE_EPOCH=\"yesterday\" is not a decimal number of seconds\n"},
      {"-60", "SOURCE_DATE_EPOCH=\"-60\" is not a decimal number of seconds\n"},
      {"1700000000 ", "SOURCE_DATE_EPOCH=\"1700000000 \" is not a decimal number of seconds\n"},
      {"5869584000",
       "SOURCE_DATE_EPOCH=\"5869584000\" is past 2155-12-31 23:59:59 UTC, the last date a volume "
       "can hold\n"},
  };
  for (const auto& [value, message] : refused) {
    SCOPED_TRACE(value);
    ScratchDir dir;
    write_file(dir / "a.mpg", test_support::numbered_pack_stream(151));
    write_file(dir / "vcd.toc", "earlier");
    const RunResult r = tarnwick_with_date(value, {"a.mpg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.mpg", "vcd.toc"}));
    EXPECT_EQ(read_file(dir / "vcd.toc"), "earlier");
  }
}

}  // namespace
