#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/driver.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::run_program;
using test_support::ScratchDir;

constexpr int kSectorBytes = 2352;
constexpr int kPayloadBytes = 2324;
constexpr int kBodyBytes = 2000;

// The stream ids of a file's packs, in turn; 0xBD (private stream 1) is
// a packet outside the stream-id range, whose record has stream id 0.
const std::vector<int> kVideo = {0xE0};

Bytes pack_bytes(int index, int stream_id, int body_bytes) {
  Bytes pack = {0x00,
                0x00,
                0x01,
                0xBA,
                0x21,
                0x00,
                0x01,
                0x00,
                0x01,
                0x80,
                0x1B,
                0x83,
                0x00,
                0x00,
                0x01,
                static_cast<uint8_t>(stream_id),
                static_cast<uint8_t>(body_bytes >> 8),
                static_cast<uint8_t>(body_bytes)};
  for (int i = 0; i < body_bytes; ++i) pack.push_back(static_cast<uint8_t>(index * 7 + i));
  return pack;
}

// A system stream of `records` records, the multiplexer's way: every pack
// is zero-filled to 2324 bytes and the end code closes the stream.  With
// `end_code_alone` the last pack fills its record, so that the end code
// becomes a record of its own (stream id 0).
struct StreamFile {
  int records;
  std::vector<int> ids = kVideo;
  bool end_code_alone = false;

  int packs() const { return end_code_alone ? records - 1 : records; }
  int id_of(int i) const { return ids[static_cast<std::size_t>(i) % ids.size()]; }

  // Record i as the reader must deliver it.
  Bytes record(int i) const {
    Bytes r;
    if (i == packs()) {
      r = {0x00, 0x00, 0x01, 0xB9};
    } else {
      r = pack_bytes(i, id_of(i), last_full(i) ? kPayloadBytes - 18 : kBodyBytes);
      if (i + 1 == records) r.insert(r.end(), {0x00, 0x00, 0x01, 0xB9});
    }
    r.resize(kPayloadBytes, 0);
    return r;
  }
  int record_id(int i) const { return i == packs() ? 0 : id_of(i); }

  Bytes bytes() const {
    Bytes all;
    for (int i = 0; i < packs(); ++i) {
      Bytes pack = pack_bytes(i, id_of(i), last_full(i) ? kPayloadBytes - 18 : kBodyBytes);
      pack.resize(kPayloadBytes, 0);
      all.insert(all.end(), pack.begin(), pack.end());
    }
    all.insert(all.end(), {0x00, 0x00, 0x01, 0xB9});
    return all;
  }
  void write(const fs::path& path) const { test_support::write_file(path, bytes()); }

 private:
  bool last_full(int i) const { return end_code_alone && i + 1 == packs(); }
};

struct Subheader {
  int file, channel, submode, coding;
  bool operator==(const Subheader&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Subheader& s) {
  return os << "{" << s.file << "," << s.channel << ",0x" << std::hex << s.submode << ",0x"
            << s.coding << std::dec << "}";
}

struct Image {
  std::string bytes;
  int32_t sectors() const { return static_cast<int32_t>(bytes.size() / kSectorBytes); }
  const uint8_t* sector(int32_t s) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + std::size_t{kSectorBytes} * s;
  }
  // Both copies of the subheader (bytes 16..19 and 20..23) must agree.
  Subheader subheader(int32_t s) const {
    const uint8_t* p = sector(s) + 16;
    EXPECT_TRUE(std::equal(p, p + 4, p + 4)) << "sector " << s;
    return {p[0], p[1], p[2], p[3]};
  }
  Bytes payload(int32_t s) const { return Bytes(sector(s) + 24, sector(s) + 24 + kPayloadBytes); }
};

int submode_of(int id) {
  return id == 0xE0 ? 0x62 : id == 0xC0 ? 0x64 : 0x60;
}
int coding_of(int id) {
  return id == 0xE0 ? 0x0F : id == 0xC0 ? 0x7F : 0x00;
}

// Checks every sector of the stretch that file n occupies from `first`
// (its first pregap sector) on, `extra_tail` padding sectors included;
// returns the address after it.
int32_t check_file(const Image& image, int n, int32_t first, const StreamFile& file,
                   int extra_tail = 0) {
  const Bytes zero(kPayloadBytes, 0);
  struct Run {
    int count;
    Subheader subheader;
  };
  const Subheader pregap{0, 0, 0x20, 0}, margin{n, 0, 0x60, 0};
  std::vector<Run> runs = {{150, pregap}, {30, margin},         {file.records, {}},
                           {40, margin},  {1, {n, 0, 0xE1, 0}}, {4 + extra_tail, pregap}};
  constexpr std::size_t kDataRun = 2;
  int32_t s = first;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    for (int i = 0; i < run.count; ++i, ++s) {
      if (s >= image.sectors()) {
        ADD_FAILURE() << "image ends at sector " << s;
        return s;
      }
      if (r == kDataRun) {
        const int id = file.record_id(i);
        const int eor = i + 1 == file.records ? 0x01 : 0x00;
        EXPECT_EQ(image.subheader(s), (Subheader{n, 1, submode_of(id) | eor, coding_of(id)}))
            << "file " << n << " record " << i;
        EXPECT_EQ(image.payload(s), file.record(i)) << "file " << n << " record " << i;
      } else {
        EXPECT_EQ(image.subheader(s), run.subheader) << "file " << n << " sector " << s;
        EXPECT_EQ(image.payload(s), zero) << "file " << n << " sector " << s;
      }
    }
  }
  return s;
}

Image read_image(const ScratchDir& dir) {
  return {test_support::read_file(dir / "vcd_image.bin")};
}

const char kTocHead[] =
    "CD_ROM_XA\n\n"
    "// Track 1: Header with ISO 9660 file system\n"
    "TRACK MODE2_RAW\n"
    "DATAFILE \"vcd_image.bin\" 00:14:00\n\n";

std::string toc_track(int track, const std::string& name, long long offset, const char* msf) {
  return "// Track " + std::to_string(track) + ": MPEG data from " + name +
         "\nTRACK MODE2_RAW\nDATAFILE \"vcd_image.bin\" #" + std::to_string(offset) + " " + msf +
         "\n\n";
}

test_support::RunResult tarnwick(const ScratchDir& dir, const std::vector<std::string>& args,
                                 long long file_size_limit = -1) {
  test_support::RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = file_size_limit;
  return run_program(TARNWICK_PATH, args, options);
}

bool outputs_gone(const ScratchDir& dir) {
  return !fs::exists(fs::symlink_status(dir / "vcd_image.bin")) &&
         !fs::exists(fs::symlink_status(dir / "vcd.toc"));
}

TEST(Tarnwick, TwoFileExampleTocAndImage) {
  ScratchDir dir;
  const StreamFile a{1000, {0xE0, 0xC0, 0xE1, 0xC1, 0xBD}};
  const StreamFile b{500, kVideo, true};
  a.write(dir / "a.mpg");
  b.write(dir / "b.mpg");
  auto run = tarnwick(dir, {"a.mpg", "b.mpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Copying file a.mpg\nCopying file b.mpg\n");
  EXPECT_EQ(run.err, "Done with a.mpg, got 1000 sectors\nDone with b.mpg, got 500 sectors\n");
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"),
            "CD_ROM_XA\n"
            "\n"
            "// Track 1: Header with ISO 9660 file system\n"
            "TRACK MODE2_RAW\n"
            "DATAFILE \"vcd_image.bin\" 00:14:00\n"
            "\n"
            "// Track 2: MPEG data from a.mpg\n"
            "TRACK MODE2_RAW\n"
            "DATAFILE \"vcd_image.bin\" #2469600 00:16:25\n"
            "\n"
            "// Track 3: MPEG data from b.mpg\n"
            "TRACK MODE2_RAW\n"
            "DATAFILE \"vcd_image.bin\" #5350800 00:07:50\n"
            "\n");
  Image image = read_image(dir);
  EXPECT_EQ(image.bytes.size(), 6703200u);
  // The last records: stream 0xBD (id 0) with the end code -> 0x61; the
  // end code alone -> 0x61 as well; a video pack with it is checked below.
  EXPECT_EQ(image.subheader(1050 + 30 + 999), (Subheader{1, 1, 0x61, 0x00}));
  EXPECT_EQ(image.subheader(2275 + 30 + 499), (Subheader{2, 1, 0x61, 0x00}));
  int32_t end = check_file(image, 1, 900, a);
  end = check_file(image, 2, end, b);
  EXPECT_EQ(end, 2850);
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat((dir / "vcd_image.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

TEST(Tarnwick, LastVideoRecordIsMarkedEndOfRecord) {
  ScratchDir dir;
  const StreamFile f{300, kVideo};
  f.write(dir / "v.mpg");
  auto run = tarnwick(dir, {"v.mpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  Image image = read_image(dir);
  EXPECT_EQ(image.subheader(1050 + 30 + 299), (Subheader{1, 1, 0x63, 0x0F}));
  EXPECT_EQ(check_file(image, 1, 900, f), image.sectors());
  EXPECT_EQ(image.sectors(), 1050 + 300 + 75);
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"),
            kTocHead + toc_track(2, "v.mpg", 2469600, "00:05:00"));
}

TEST(Tarnwick, CommandLineLimits) {
  ScratchDir dir;
  StreamFile{151}.write(dir / "f.mpg");
  const std::vector<std::string> none;
  const std::vector<std::string> too_many(33, "f.mpg");
  auto run = tarnwick(dir, none);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("Usage: ") + TARNWICK_PATH + " MPEG-files ....\n");
  EXPECT_TRUE(outputs_gone(dir));
  run = tarnwick(dir, too_many);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Maximum of 32 MPEG files exceeded!\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(outputs_gone(dir));

  // 32 files: every track but the last takes in the next pregap (376
  // sectors = 00:05:01); the last is padded to the 300-sector minimum.
  run = tarnwick(dir, std::vector<std::string>(32, "f.mpg"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string toc = kTocHead;
  for (int n = 1; n <= 32; ++n) {
    toc += toc_track(n + 1, "f.mpg", (1050LL + 376 * (n - 1)) * kSectorBytes,
                     n < 32 ? "00:05:01" : "00:04:00");
  }
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"), toc);
  EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), (1050u + 31 * 376 + 300) * kSectorBytes);
}

TEST(Tarnwick, SameFileTwiceMakesTwoTracks) {
  ScratchDir dir;
  const StreamFile f{160, {0xE0, 0xC0}};
  f.write(dir / "f.mpg");
  auto run = tarnwick(dir, {"f.mpg", "f.mpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  Image image = read_image(dir);
  int32_t end = check_file(image, 1, 900, f);
  EXPECT_EQ(end, 900 + 160 + 225);
  end = check_file(image, 2, end, f, 300 - (160 + 75));
  EXPECT_EQ(end, image.sectors());
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"),
            kTocHead + toc_track(2, "f.mpg", 2469600, "00:05:10") +
                toc_track(3, "f.mpg", (1050LL + 385) * kSectorBytes, "00:04:00"));
}

// Any unusable input ends the run and removes both outputs, although the
// first file's track was complete.
TEST(Tarnwick, FailureInSecondFileRemovesBothOutputs) {
  ScratchDir dir;
  StreamFile{151}.write(dir / "good.mpg");
  StreamFile{150}.write(dir / "short.mpg");
  test_support::write_file(dir / "video.m1v", Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20});
  test_support::write_file(dir / "empty.mpg", Bytes{});
  fs::create_directory(dir / "folder.mpg");
  const std::string fatal = "Fatal Error --- exiting\n";
  struct Case {
    const char* name;
    std::string messages;
  } cases[] = {
      {"short.mpg", "Not enough MPEG data\n" + fatal},
      {"video.m1v", "... this is not an MPEG system stream, starts with 0x1b3\n" + fatal},
      {"empty.mpg", "... file is empty!!!\n" + fatal},
      {"missing.mpg", "Can not open file missing.mpg\nopen: No such file or directory\n" + fatal},
      {"folder.mpg", "Can not open file folder.mpg\nopen: Is a directory\n" + fatal},
  };
  for (const Case& c : cases) {
    auto run = tarnwick(dir, {"good.mpg", c.name});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, std::string("Copying file good.mpg\nCopying file ") + c.name + "\n");
    EXPECT_EQ(run.err, "Done with good.mpg, got 151 sectors\n" + c.messages) << c.name;
    EXPECT_TRUE(outputs_gone(dir)) << c.name;
  }
}

// Failures of the outputs leave the files as they are.
TEST(Tarnwick, OutputFailuresLeaveFiles) {
  {
    ScratchDir dir;
    StreamFile{151}.write(dir / "f.mpg");
    fs::create_directory(dir / "vcd_image.bin");
    auto run = tarnwick(dir, {"f.mpg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Can not open vcd_image.bin\nopen: Is a directory\n");
    EXPECT_FALSE(fs::exists(dir / "vcd.toc"));
  }
  {
    ScratchDir dir;
    StreamFile{151}.write(dir / "f.mpg");
    fs::create_directory(dir / "vcd.toc");
    auto run = tarnwick(dir, {"f.mpg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Can not open VCD toc file vcd.toc\nfopen: Is a directory\n");
    EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), 0u);
  }
  {
    ScratchDir dir;
    StreamFile{151}.write(dir / "f.mpg");
    auto run = tarnwick(dir, {"f.mpg"}, 1000 * kSectorBytes);
    EXPECT_EQ(run.status, 1);  // not killed by the file-size signal
    EXPECT_EQ(run.err, "Error writing to binary MPEG output file\nwrite: File too large\n");
    EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), 1000u * kSectorBytes);
    EXPECT_EQ(test_support::read_file(dir / "vcd.toc"), kTocHead);
  }
}

// The sectors go out on a thread of their own, so the run may get further
// than a failed write before it learns of it; the failure still shows where
// it happened: before the messages and TOC lines of the files behind it,
// and in place of an input failure further on.
TEST(Tarnwick, WriteFailureShowsWhereItHappened) {
  ScratchDir dir;
  // The sectors go out 256 at a time.  The records of good.mpg are sectors
  // 1080 to 1279: the write of sectors 1024 to 1279, handed over with its
  // last record, fails half-way, and the next one would only be due in the
  // second file.
  StreamFile{200}.write(dir / "good.mpg");
  test_support::write_file(dir / "video.m1v", Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20});
  auto run = tarnwick(dir, {"good.mpg", "video.m1v"}, 1100 * kSectorBytes);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Copying file good.mpg\n");
  EXPECT_EQ(run.err, "Error writing to binary MPEG output file\nwrite: File too large\n");
  EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), 1100u * kSectorBytes);
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"), kTocHead);
}

TEST(Tarnwick, TocWriteFailureIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  ScratchDir dir;
  StreamFile{151}.write(dir / "f.mpg");
  fs::create_symlink("/dev/full", dir / "vcd.toc");
  auto run = tarnwick(dir, {"f.mpg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Done with f.mpg, got 151 sectors\n"
            "Can not write VCD toc file vcd.toc\nfclose: No space left on device\n");
  EXPECT_EQ(fs::file_size(dir / "vcd_image.bin"), (1050u + 300) * kSectorBytes);
}

TEST(Tarnwick, TocCommentShowsControlBytesAsQuestionMarks) {
  ScratchDir dir;
  const std::string name = "a\nTRACK AUDIO\x7f\t.mpg";
  StreamFile{225}.write(dir / name);
  auto run = tarnwick(dir, {name});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Copying file " + name + "\n");
  EXPECT_EQ(run.err, "Done with " + name + ", got 225 sectors\n");
  EXPECT_EQ(test_support::read_file(dir / "vcd.toc"),
            kTocHead + toc_track(2, "a?TRACK AUDIO??.mpg", 2469600, "00:04:00"));
}

// The last file's TOC track is at least 300 sectors long; shorter files
// get further tail sectors.
TEST(Tarnwick, ShortLastTrackIsPaddedToFourSeconds) {
  struct Case {
    int records;
    int extra_tail;
    const char* msf;
  } cases[] = {
      {151, 74, "00:04:00"}, {224, 1, "00:04:00"}, {225, 0, "00:04:00"}, {226, 0, "00:04:01"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    const StreamFile f{c.records};
    f.write(dir / "f.mpg");
    auto run = tarnwick(dir, {"f.mpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Done with f.mpg, got " + std::to_string(c.records) + " sectors\n");
    Image image = read_image(dir);
    EXPECT_EQ(check_file(image, 1, 900, f, c.extra_tail), image.sectors()) << c.records;
    EXPECT_EQ(test_support::read_file(dir / "vcd.toc"),
              kTocHead + toc_track(2, "f.mpg", 2469600, c.msf))
        << c.records;
  }
}

TEST(TocTrack, OffsetIsPrintedInSixtyFourBits) {
  struct Case {
    int32_t start;
    int32_t sectors;
    const char* line;
  } cases[] = {
      {1050, 1225, "DATAFILE \"vcd_image.bin\" #2469600 00:16:25\n\n"},
      {449849, 1, "DATAFILE \"vcd_image.bin\" #1058044848 00:00:01\n\n"},
      {913046, 449999, "DATAFILE \"vcd_image.bin\" #2147484192 99:59:74\n\n"},
      {2000000000, 4500, "DATAFILE \"vcd_image.bin\" #4704000000000 01:00:00\n\n"},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* toc = open_memstream(&text, &size);
    EXPECT_EQ(image::write_toc_track(toc, 2, "x", c.start, c.sectors), 0);
    std::fclose(toc);
    EXPECT_EQ(std::string(text, size),
              std::string("// Track 2: MPEG data from x\nTRACK MODE2_RAW\n") + c.line);
    std::free(text);
  }
}

// In-process runs with the driver's state placed near the end of the disc.
class InFolder {
 public:
  explicit InFolder(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

std::time_t fixed_clock() {
  return 1700000000;
}

struct Captured {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  std::string close() {
    std::fclose(stream);
    std::string s(text, size);
    std::free(text);
    return s;
  }
};

// The layout's count: 1050 sectors of track 1, R + 225 per track, the last
// TOC track at least 300 sectors, then the 150-sector post-gap; and the
// image the driver writes for the same streams is that count less the
// post-gap.
TEST(DiscSectors, TracksAsTheImageBuilderLaysThemOut) {
  struct Case {
    std::vector<int64_t> records;
    int64_t sectors;
  };
  const Case cases[] = {
      {{3225}, 4500},             // the most a one-minute disc holds
      {{151}, 1050 + 300 + 150},  // a short last track padded to 300
      {{225}, 1050 + 300 + 150},
      {{226}, 1050 + 301 + 150},
      {{1000, 151}, 1050 + 1225 + 450},  // only the last one is padded
      {{151, 1000}, 1050 + 376 + 1225},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records.front());
    EXPECT_EQ(image::disc_sectors(c.records), c.sectors);
    ScratchDir dir;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      names.push_back("t" + std::to_string(i) + ".mpg");
      StreamFile{static_cast<int>(c.records[i])}.write(dir / names.back());
    }
    std::vector<const char*> argv = {"tarnwick"};
    for (const std::string& name : names) argv.push_back(name.c_str());
    InFolder in(dir.path());
    Captured out, err;
    auto driver = std::make_unique<image::Driver>(out.stream, err.stream, fixed_clock);
    driver->run(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(driver->next_sector + image::kPostgapSectors, c.sectors);
    driver.reset();
    out.close();
    err.close();
  }
}

TEST(Driver, TrackTablesForTheFileSystem) {
  ScratchDir dir;
  StreamFile{151}.write(dir / "f.mpg");
  StreamFile{200}.write(dir / "g.mpg");
  InFolder in(dir.path());
  Captured out, err;
  auto driver = std::make_unique<image::Driver>(out.stream, err.stream, fixed_clock);
  const char* argv[] = {"tarnwick", "g.mpg", "f.mpg"};
  driver->run(3, argv);
  // The padding of the last TOC track does not lengthen the file's track.
  EXPECT_EQ(driver->track_start[0], 1050);
  EXPECT_EQ(driver->track_length[0], 275);
  EXPECT_EQ(driver->track_start[1], 1050 + 425);
  EXPECT_EQ(driver->track_length[1], 226);
  EXPECT_EQ(driver->next_sector, 1050 + 425 + 300);
  driver.reset();
  EXPECT_EQ(out.close(), "Copying file g.mpg\nCopying file f.mpg\n");
  EXPECT_EQ(err.close(), "Done with g.mpg, got 200 sectors\nDone with f.mpg, got 151 sectors\n");
}

// The header of address 449850 would read 100:00:00.  A 151-record last
// file takes 450 sectors from its pregap on (its TOC track padded to 300).
TEST(Driver, ImageEndsAt99_59_74) {
  struct Case {
    int32_t first;
    bool fits;
  } cases[] = {{image::kAddressLimit - 450, true}, {image::kAddressLimit - 449, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    StreamFile{151}.write(dir / "f.mpg");
    InFolder in(dir.path());
    Captured out, err;
    auto driver = std::make_unique<image::Driver>(out.stream, err.stream, fixed_clock);
    driver->open_outputs();
    driver->write_toc_header();
    driver->next_sector = c.first;
    driver->writer.maxrec = c.first;  // the sectors below stay a hole
    if (c.fits) {
      driver->copy_file(1, "f.mpg", true);
      driver->writer.flush();
      EXPECT_EQ(driver->next_sector, image::kAddressLimit);
      driver.reset();
      EXPECT_EQ(fs::file_size("vcd_image.bin"), uint64_t{449850} * kSectorBytes);
    } else {
      try {
        driver->copy_file(1, "f.mpg", true);
        ADD_FAILURE() << "no failure at address " << driver->next_sector;
      } catch (const image::InputFailure& failure) {
        EXPECT_STREQ(failure.what(),
                     "Image too large: a Video CD holds at most 99:59:74\n"
                     "Fatal Error --- exiting\n");
        EXPECT_EQ(driver->next_sector, image::kAddressLimit);
      }
      driver->remove_outputs();
      EXPECT_FALSE(fs::exists("vcd_image.bin"));
      EXPECT_FALSE(fs::exists("vcd.toc"));
      driver.reset();
    }
    out.close();
    err.close();
  }
}

}  // namespace
