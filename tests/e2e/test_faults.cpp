// Fault injection through the built programs: outputs on a full file
// system, inputs that cannot be used or that change while they are read,
// outputs that fennlode must never touch, and the largest disc tarnwick may
// build.  Every case runs in CI: where a fault needs privileges (mounting a
// small file system, making a file unreadable to root) the test uses them
// when it has them and an equivalent fault that needs none otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::write_file;

constexpr int kPack = 2324;
constexpr int kSector = 2352;
constexpr int kMinRecords = 151;
// Disc layout of tarnwick: 900 file-system sectors, then per file a 150
// sector pregap, the track (30 + R + 40 + 1 + 4 sectors).
constexpr int kFileSystemSectors = 900;
constexpr int kFileOverhead = 225;
constexpr int kTrackOverhead = 75;
// The header of sector address a reads a + 150 as mm:ss:ff; 99:59:74 is the
// last one a disc can hold, so addresses stop below 100 x 60 x 75 - 150.
constexpr int32_t kAddressLimit = 100 * 60 * 75 - 150;  // 449850

const std::string kFatal = "Fatal Error --- exiting\n";
const std::string kTocHeader =
    "CD_ROM_XA\n\n"
    "// Track 1: Header with ISO 9660 file system\n"
    "TRACK MODE2_RAW\n"
    "DATAFILE \"vcd_image.bin\" 00:14:00\n\n";

std::string error_text(int error) {
  return std::strerror(error);
}

// ---------------------------------------------------------------- system streams

// A 2324-byte pack as 11172-1 lays it out: pack header (SCR, mux rate 3528)
// and one video packet that fills the pack, its bytes varying with `serial`.
std::string video_pack(int serial) {
  const uint32_t scr = 36000u + 1200u * static_cast<uint32_t>(serial);
  std::string p = {0x00, 0x00, 0x01, static_cast<char>(0xBA)};
  p += static_cast<char>(0x21 | ((scr >> 29) & 0x0E));
  p += static_cast<char>((scr >> 22) & 0xFF);
  p += static_cast<char>(((scr >> 14) & 0xFE) | 1);
  p += static_cast<char>((scr >> 7) & 0xFF);
  p += static_cast<char>(((scr << 1) & 0xFE) | 1);
  p += {static_cast<char>(0x80), 0x1B, static_cast<char>(0x91)};
  p += {0x00, 0x00, 0x01, static_cast<char>(0xE0), 0x09, 0x02, 0x0F};
  for (int i = 0; static_cast<int>(p.size()) < kPack; ++i) {
    p += static_cast<char>(1 + (i * 7 + serial * 13) % 255);
  }
  return p;
}

// A stream that tarnwick reads as `records` records: records - 1 full packs
// (all alike when `same` is set, which is enough for tarnwick and quick to
// make in bulk), then the end code, which no longer fits behind the last
// pack and becomes a record of its own.
std::string system_stream(int records, bool same = false) {
  std::string s;
  s.reserve(static_cast<size_t>(records) * kPack);
  const std::string first = video_pack(0);
  for (int i = 0; i + 1 < records; ++i) s += same ? first : video_pack(i);
  return s + std::string("\x00\x00\x01\xB9", 4);
}

int64_t image_bytes(const std::vector<int>& records) {
  int64_t sectors = kFileSystemSectors;
  for (int r : records) sectors += r + kFileOverhead;
  return sectors * kSector;
}

std::string samples(const std::string& name) {
  return std::string(VCD_SOURCE_DIR) + "/samples/" + name;
}

// ---------------------------------------------------------------- faults

// A full file system for the output: a 512 KiB tmpfs when the test may
// mount one, otherwise the same capacity as a file-size limit (writes then
// fail with EFBIG instead of ENOSPC, through the same code).
class FullFileSystem {
 public:
  explicit FullFileSystem(const fs::path& dir) : dir_(dir) {
    fs::create_directory(dir_);
    mounted_ =
        mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") == 0;
  }
  ~FullFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  static constexpr long long kCapacity = 512 * 1024;
  RunOptions options() const {
    RunOptions o;
    o.cwd = dir_;
    if (!mounted_) o.file_size_limit = kCapacity;
    return o;
  }
  std::string write_error() const { return error_text(mounted_ ? ENOSPC : EFBIG); }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Runs `program` with root's power to read and write any file taken away
// (the capabilities that override and bypass file permissions are dropped
// from the bounding set, so the program starts without them), for the case
// of an input its owner may not read.  Without root the program simply runs.
RunResult run_without_file_override(const std::string& program,
                                    const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path out_path = cwd / ".out";
  const fs::path err_path = cwd / ".err";
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (geteuid() == 0 && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                           prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      _exit(125);
    }
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

// Feeds `bytes` into the FIFO at `path` once a reader has opened it; after
// `before_write` (called once the reader is there) the bytes go in and the
// FIFO is closed, so the reader sees the end of the data where the bytes
// end.  Gives up when no reader comes within a minute, so that a program
// that never opens its input fails the test instead of hanging it.
class FifoWriter {
 public:
  FifoWriter(const fs::path& path, std::string bytes, std::function<void()> before_write = {})
      : thread_([path, bytes = std::move(bytes), before_write = std::move(before_write)] {
          int fd = -1;
          for (int tries = 0; tries < 60000 && fd < 0; ++tries) {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (fd < 0) return;
          fcntl(fd, F_SETFL, 0);
          if (before_write) before_write();
          size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

class Faults : public ::testing::Test {
 protected:
  // A reader that goes away makes the FIFO writer's next write fail; that
  // must not end the test program.
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  ScratchDir dir_;
};

// ---------------------------------------------------------------- tarnwick output

// The image on a device that is always full: the sector writer's message
// and status 1; the TOC stays as it was written so far.
TEST_F(Faults, TarnwickImageOnFullDevice) {
  write_file(dir_ / "a.mpg", system_stream(kMinRecords));
  fs::create_symlink("/dev/full", dir_ / "vcd_image.bin");
  const RunResult r = run_program(TARNWICK_PATH, {"a.mpg"}, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing to binary MPEG output file\nwrite: " + error_text(ENOSPC) + "\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "vcd_image.bin"));
  EXPECT_EQ(read_file(dir_ / "vcd.toc"), kTocHeader);
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.cue"));
}

// A TOC that cannot be written out at the end is a failure, never a
// success; the image is complete.
TEST_F(Faults, TarnwickTocOnFullDevice) {
  write_file(dir_ / "a.mpg", system_stream(kMinRecords));
  fs::create_symlink("/dev/full", dir_ / "vcd.toc");
  const RunResult r = run_program(TARNWICK_PATH, {"a.mpg"}, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Done with a.mpg, got 151 sectors\n"
            "Can not write VCD toc file vcd.toc\nfclose: " +
                error_text(ENOSPC) + "\n");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir_ / "vcd_image.bin")),
            image_bytes({kMinRecords}) + (300 - kMinRecords - kTrackOverhead) * kSector);
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.cue")) << "a cue sheet without its TOC";
}

// The cue sheet, written last, fails the run when it cannot be written out:
// its message with the failing call, status 1; the image and the TOC are
// complete, the same as a run without the fault writes them.
TEST_F(Faults, TarnwickCueSheetOnFullDevice) {
  write_file(dir_ / "a.mpg", system_stream(kMinRecords));
  fs::create_directory(dir_ / "sound");
  const RunResult sound = run_program(TARNWICK_PATH, {"../a.mpg"}, {.cwd = dir_ / "sound"});
  ASSERT_EQ(sound.status, 0) << sound.err;
  fs::create_directory(dir_ / "full");
  fs::create_symlink("/dev/full", dir_ / "full" / "vcd_image.cue");
  const RunResult r = run_program(TARNWICK_PATH, {"../a.mpg"}, {.cwd = dir_ / "full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Copying file ../a.mpg\n");
  EXPECT_EQ(r.err,
            "Done with ../a.mpg, got 151 sectors\n"
            "Can not write cue sheet vcd_image.cue\nfflush: " +
                error_text(ENOSPC) + "\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "full" / "vcd_image.cue"));
  EXPECT_EQ(read_file(dir_ / "full" / "vcd.toc"), read_file(dir_ / "sound" / "vcd.toc"));
  EXPECT_EQ(fs::file_size(dir_ / "full" / "vcd_image.bin"),
            fs::file_size(dir_ / "sound" / "vcd_image.bin"));
}

TEST_F(Faults, TarnwickOnFullFileSystem) {
  write_file(dir_ / "a.mpg", system_stream(kMinRecords));
  FullFileSystem full(dir_ / "full");
  const RunResult r = run_program(TARNWICK_PATH, {"../a.mpg"}, full.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing to binary MPEG output file\nwrite: " + full.write_error() + "\n");
  // Both files stay, the image with what fitted.
  EXPECT_TRUE(fs::exists(dir_ / "full" / "vcd.toc"));
  ASSERT_TRUE(fs::exists(dir_ / "full" / "vcd_image.bin"));
  EXPECT_LE(static_cast<long long>(fs::file_size(dir_ / "full" / "vcd_image.bin")),
            FullFileSystem::kCapacity);
}

// The image just fits under a file-size limit, and one byte less is a
// write failure: the very last sector's write is checked too.
TEST_F(Faults, TarnwickImageOneByteShort) {
  write_file(dir_ / "a.mpg", system_stream(400));
  const long long size = image_bytes({400});
  for (const long long limit : {size, size - 1}) {
    SCOPED_TRACE(limit);
    const RunResult r =
        run_program(TARNWICK_PATH, {"a.mpg"}, {.cwd = dir_.path(), .file_size_limit = limit});
    if (limit == size) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(static_cast<long long>(fs::file_size(dir_ / "vcd_image.bin")), size);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "Done with a.mpg, got 400 sectors\n"
                "Error writing to binary MPEG output file\nwrite: " +
                    error_text(EFBIG) + "\n");
    }
  }
}

// ---------------------------------------------------------------- fennlode output

TEST_F(Faults, FennlodeOnFullFileSystem) {
  FullFileSystem full(dir_ / "full");
  const RunResult r = run_program(
      FENNLODE_PATH, {samples("sample.m1v"), samples("sample.mp2"), "out.mpg"}, full.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("Can not write to output file\n")) << r.err;
  EXPECT_EQ(r.out.find("Max buffer required"), std::string::npos);
  EXPECT_LE(static_cast<long long>(fs::file_size(dir_ / "full" / "out.mpg")),
            FullFileSystem::kCapacity);
}

// A stream that does not fit completely, even by a single byte of its end
// sector, is reported as a failure.
TEST_F(Faults, FennlodeOutputOneByteShort) {
  const std::vector<std::string> args = {samples("sample.m1v"), samples("sample.mp2"), "out.mpg"};
  const RunResult full = run_program(FENNLODE_PATH, args, {.cwd = dir_.path()});
  ASSERT_EQ(full.status, 0) << full.err;
  const auto size = static_cast<long long>(fs::file_size(dir_ / "out.mpg"));
  ASSERT_EQ(size % kPack, 0);
  fs::remove(dir_ / "out.mpg");
  const RunResult fits =
      run_program(FENNLODE_PATH, args, {.cwd = dir_.path(), .file_size_limit = size});
  EXPECT_EQ(fits.status, 0) << fits.err;
  fs::remove(dir_ / "out.mpg");
  const RunResult short_by_one =
      run_program(FENNLODE_PATH, args, {.cwd = dir_.path(), .file_size_limit = size - 1});
  EXPECT_EQ(short_by_one.status, 1);
  EXPECT_TRUE(short_by_one.err.ends_with("Can not write to output file\n")) << short_by_one.err;
}

// ---------------------------------------------------------------- inputs

enum class BadInput { kDirectory, kMissing, kUnreadable, kReadError };

struct BadInputCase {
  const char* name;
  BadInput kind;
};

const BadInputCase kBadInputs[] = {{"directory", BadInput::kDirectory},
                                   {"missing", BadInput::kMissing},
                                   {"unreadable", BadInput::kUnreadable},
                                   {"read_error", BadInput::kReadError}};

// Makes the bad input and returns its name as the program is given it.
// A read error: /proc/self/mem opens, but reading its first page (never
// mapped) fails with EIO in whichever process reads it.
std::string make_bad_input(const ScratchDir& dir, BadInput kind) {
  switch (kind) {
    case BadInput::kDirectory:
      fs::create_directory(dir / "bad");
      return "bad";
    case BadInput::kMissing:
      return "bad";
    case BadInput::kUnreadable:
      write_file(dir / "bad", system_stream(kMinRecords));
      fs::permissions(dir / "bad", fs::perms::none);
      return "bad";
    case BadInput::kReadError:
      return "/proc/self/mem";
  }
  return {};
}

// tarnwick with a good first file and the bad one second: the message, the
// fatal line, and both outputs removed although the first track was done.
TEST_F(Faults, TarnwickBadInputs) {
  write_file(dir_ / "good.mpg", system_stream(kMinRecords));
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.name);
    const std::string bad = make_bad_input(dir_, c.kind);
    // A cue sheet of an earlier run must not outlive the run that failed.
    write_file(dir_ / "vcd_image.cue", "FILE \"vcd_image.bin\" BINARY\n");
    const RunResult r = run_without_file_override(TARNWICK_PATH, {"good.mpg", bad}, dir_.path());
    std::string message;
    switch (c.kind) {
      case BadInput::kDirectory:
        message = "Can not open file bad\nopen: " + error_text(EISDIR) + "\n";
        break;
      case BadInput::kMissing:
        message = "Can not open file bad\nopen: " + error_text(ENOENT) + "\n";
        break;
      case BadInput::kUnreadable:
        message = "Can not open file bad\nopen: " + error_text(EACCES) + "\n";
        break;
      case BadInput::kReadError:
        message = "... Can not read MPEG file\nread: " + error_text(EIO) + "\n";
        break;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Copying file good.mpg\nCopying file " + bad + "\n");
    EXPECT_EQ(r.err, "Done with good.mpg, got 151 sectors\n" + message + kFatal);
    EXPECT_FALSE(fs::exists(dir_ / "vcd_image.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "vcd.toc"));
    EXPECT_FALSE(fs::exists(dir_ / "vcd_image.cue"));
    fs::remove_all(dir_ / "bad");
  }
}

// fennlode with one bad input and a good other: the reader's refusal,
// status 1, and the output it had already created left empty.
TEST_F(Faults, FennlodeBadInputs) {
  for (const bool bad_video : {true, false}) {
    for (const BadInputCase& c : kBadInputs) {
      SCOPED_TRACE(std::string(bad_video ? "video " : "audio ") + c.name);
      const std::string bad = make_bad_input(dir_, c.kind);
      const std::string video = bad_video ? bad : samples("sample.m1v");
      const std::string audio = bad_video ? samples("sample.mp2") : bad;
      const RunResult r =
          run_without_file_override(FENNLODE_PATH, {video, audio, "out.mpg"}, dir_.path());
      std::string message;
      if (bad_video) {
        switch (c.kind) {
          case BadInput::kMissing:
            message = "Error opening bad\nopen: " + error_text(ENOENT) + "\n";
            break;
          case BadInput::kUnreadable:
            message = "Error opening bad\nopen: " + error_text(EACCES) + "\n";
            break;
          case BadInput::kDirectory:
          case BadInput::kReadError:
            message = "Error reading " + bad + "\n";
            break;
        }
      } else {
        switch (c.kind) {
          case BadInput::kMissing:
            message = "Open audio file: " + error_text(ENOENT) + "\n";
            break;
          case BadInput::kUnreadable:
            message = "Open audio file: " + error_text(EACCES) + "\n";
            break;
          case BadInput::kDirectory:
          case BadInput::kReadError:
            message = "Audio input file is not a 11172-3 Audio stream\n";
            break;
        }
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, message);
      EXPECT_TRUE(fs::is_regular_file(dir_ / "out.mpg"));
      EXPECT_EQ(fs::file_size(dir_ / "out.mpg"), 0u);
      fs::remove(dir_ / "out.mpg");
      fs::remove_all(dir_ / "bad");
    }
  }
}

// An input that ends in the middle of a pack while tarnwick reads it (a
// FIFO whose writer stops there): the reader reports the early end, the
// partial pack is the file's last record, and the run succeeds.
TEST_F(Faults, TarnwickInputTruncatedWhileRead) {
  ASSERT_EQ(mkfifo((dir_ / "cut.mpg").c_str(), 0600), 0);
  const std::string stream = system_stream(200);
  const size_t cut = 160 * kPack + 1000;
  RunResult r;
  {
    FifoWriter writer(dir_ / "cut.mpg", stream.substr(0, cut));
    r = run_program(TARNWICK_PATH, {"cut.mpg"}, {.cwd = dir_.path()});
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "... Unexpected EOF in MPEG file\nDone with cut.mpg, got 161 sectors\n");
  const std::string image = read_file(dir_ / "vcd_image.bin");
  ASSERT_EQ(static_cast<int64_t>(image.size()), image_bytes({161}) + 64 * kSector);
  // The last data sector (address 1050 + 30 + 160) holds the 1000 bytes that
  // arrived of the cut pack: the pack header and the packet as far as it came.
  const std::string last = image.substr((1080 + 160) * static_cast<size_t>(kSector) + 24, kPack);
  EXPECT_EQ(last.substr(0, 1000), stream.substr(160 * kPack, 1000));
  EXPECT_EQ(last.substr(1000), std::string(kPack - 1000, '\0'));
}

// An input removed while it is read is read to its end all the same (the
// open file outlives its name); a later input removed before its turn ends
// the run with the open failure, and both outputs go.
TEST_F(Faults, TarnwickInputRemovedDuringTheRun) {
  ASSERT_EQ(mkfifo((dir_ / "first.mpg").c_str(), 0600), 0);
  write_file(dir_ / "second.mpg", system_stream(kMinRecords));
  RunResult r;
  {
    FifoWriter writer(dir_ / "first.mpg", system_stream(170), [this] {
      fs::remove(dir_ / "first.mpg");
      fs::remove(dir_ / "second.mpg");
    });
    r = run_program(TARNWICK_PATH, {"first.mpg", "second.mpg"}, {.cwd = dir_.path()});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Done with first.mpg, got 170 sectors\nCan not open file second.mpg\nopen: " +
                       error_text(ENOENT) + "\n" + kFatal);
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "vcd.toc"));
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.cue"));
}

// Elementary streams cut short: the video ends inside a picture, the audio
// inside a frame.  The picture being read is dropped, the stream is still
// finished with its last video pack and end sector.
TEST_F(Faults, FennlodeTruncatedInputs) {
  write_file(dir_ / "cut.m1v", read_file(samples("sample.m1v")).substr(0, 500001));
  write_file(dir_ / "cut.mp2", read_file(samples("sample.mp2")).substr(0, 50001));
  const RunResult r =
      run_program(FENNLODE_PATH, {"cut.m1v", "cut.mp2", "out.mpg"}, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Unexpected EOF in MPEG video stream\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("------ Audio EOF at "), std::string::npos);
  const std::string out = read_file(dir_ / "out.mpg");
  ASSERT_EQ(out.size() % kPack, 0u);
  ASSERT_GE(out.size(), 4u * kPack);
  const std::string end_code("\x00\x00\x01\xB9", 4);
  const std::string sequence_end_code("\x00\x00\x01\xB7", 4);
  EXPECT_EQ(out.substr(out.size() - kPack), end_code + std::string(kPack - 4, '\0'));
  // The last video pack, in front of the end sector, closes the video.
  EXPECT_NE(out.substr(out.size() - 2 * kPack, kPack).find(sequence_end_code), std::string::npos);
}

// A pipe cannot be the video input: after its header the reader goes back
// to the first byte, which a FIFO cannot do.  Refused, not hung.
TEST_F(Faults, FennlodeVideoFromFifo) {
  ASSERT_EQ(mkfifo((dir_ / "video.m1v").c_str(), 0600), 0);
  RunResult r;
  {
    FifoWriter writer(dir_ / "video.m1v", read_file(samples("sample.m1v")).substr(0, 100000));
    r = run_program(FENNLODE_PATH, {"video.m1v", samples("sample.mp2"), "out.mpg"},
                    {.cwd = dir_.path()});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error reading video.m1v\n")) << r.err;
}

// ---------------------------------------------------------------- fennlode never touches an
// existing output

enum class Existing { kFile, kEmptyFile, kDirectory, kFifo, kDanglingSymlink, kSymlinkToFile };

struct ExistingCase {
  const char* name;
  Existing kind;
};

// Whatever stands at the output path counts as existing, also a symbolic
// link to nowhere (the output is created exclusively, so a link is never
// followed) and a FIFO (which a program opening it would hang on).
TEST_F(Faults, FennlodeNeverTouchesAnExistingOutput) {
  const ExistingCase cases[] = {{"file", Existing::kFile},
                                {"empty file", Existing::kEmptyFile},
                                {"directory", Existing::kDirectory},
                                {"fifo", Existing::kFifo},
                                {"dangling symlink", Existing::kDanglingSymlink},
                                {"symlink to a file", Existing::kSymlinkToFile}};
  const fs::path out = dir_ / "out.mpg";
  const fs::path target = dir_ / "target";
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.kind) {
      case Existing::kFile:
        write_file(out, std::string("precious bytes\n"));
        break;
      case Existing::kEmptyFile:
        write_file(out, std::string());
        break;
      case Existing::kDirectory:
        fs::create_directory(out);
        break;
      case Existing::kFifo:
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
        break;
      case Existing::kDanglingSymlink:
        fs::create_symlink("target", out);
        break;
      case Existing::kSymlinkToFile:
        write_file(target, std::string("precious bytes\n"));
        fs::create_symlink("target", out);
        break;
    }
    // An old time stamp shows any change, even one within the same second.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, out.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
    struct stat before;
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    const bool is_file = c.kind == Existing::kFile || c.kind == Existing::kEmptyFile;
    const std::string bytes_before = is_file ? read_file(out) : std::string();

    const RunResult r =
        run_program(FENNLODE_PATH, {samples("sample.m1v"), samples("sample.mp2"), "out.mpg"},
                    {.cwd = dir_.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Output file out.mpg already exists - will not delete it!\n"
              "Please delete file by hand and start again\n");
    EXPECT_EQ(r.out, "");

    struct stat after;
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (is_file) {
      EXPECT_EQ(read_file(out), bytes_before);
    }
    if (c.kind == Existing::kDanglingSymlink) {
      EXPECT_FALSE(fs::exists(target));
    }
    if (c.kind == Existing::kSymlinkToFile) {
      EXPECT_EQ(read_file(target), "precious bytes\n");
    }
    fs::remove_all(out);
    fs::remove_all(target);
  }
}

// ---------------------------------------------------------------- the largest discs

// 32 files whose image ends exactly at the last address a disc holds:
// 31 files of 13805 records and one of `last_records`.  With 13795 the
// last tail sector is address 449849 (header 99:59:74); one record more
// would need address 449850.  The inputs are one pack repeated (tarnwick
// copies packs without looking into them), about 32 MB each, and the image
// about 1 GB.
constexpr int kBigRecords = 13805;
constexpr int kLastRecordsThatFit = 13795;
static_assert(kFileSystemSectors + 31 * (kBigRecords + kFileOverhead) + kLastRecordsThatFit +
                  kFileOverhead ==
              kAddressLimit);

std::vector<std::string> largest_disc_inputs(const ScratchDir& dir, int last_records) {
  write_file(dir / "a.mpg", system_stream(kBigRecords, true));
  write_file(dir / "b.mpg", system_stream(last_records, true));
  std::vector<std::string> args(31, "a.mpg");
  args.push_back("b.mpg");
  return args;
}

// The TOC of that disc, computed from the layout: file n starts at
// 1050 + (n - 1) x 14030; its TOC track takes in the next pregap.  The byte
// offsets reach 1,025,424,960, the largest a Video CD image can need: the
// address limit keeps every offset below 2^31 (449850 x 2352 is about
// 1.06e9), so an image past 2 GiB cannot arise and the TOC is checked at
// the limit instead.
std::string largest_disc_toc() {
  std::string toc = kTocHeader;
  for (int n = 1; n <= 32; ++n) {
    const int64_t start = 1050 + int64_t{n - 1} * (kBigRecords + kFileOverhead);
    const int length =
        n < 32 ? kBigRecords + kTrackOverhead + 150 : kLastRecordsThatFit + kTrackOverhead;
    char line[160];
    std::snprintf(line, sizeof line,
                  "// Track %d: MPEG data from %s\nTRACK MODE2_RAW\n"
                  "DATAFILE \"vcd_image.bin\" #%lld %02d:%02d:%02d\n\n",
                  n + 1, n < 32 ? "a.mpg" : "b.mpg", static_cast<long long>(start * kSector),
                  length / 4500, length / 75 % 60, length % 75);
    toc += line;
  }
  return toc;
}

TEST_F(Faults, LargestDiscEndsAtTheLastAddress) {
  const RunResult r = run_program(TARNWICK_PATH, largest_disc_inputs(dir_, kLastRecordsThatFit),
                                  {.cwd = dir_.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "vcd.toc"), largest_disc_toc());
  EXPECT_NE(largest_disc_toc().find("#1025424960 03:04:70\n"), std::string::npos);
  const fs::path image = dir_ / "vcd_image.bin";
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(image)), int64_t{kAddressLimit} * kSector);
  // The last sector's header: address 99:59:74 in BCD, then mode 2.
  std::ifstream in(image, std::ios::binary);
  in.seekg(int64_t{kAddressLimit - 1} * kSector + 12);
  char header[4] = {};
  in.read(header, 4);
  EXPECT_EQ(std::string(header, 4), std::string("\x99\x59\x74\x02", 4));
}

// One record more: the run stops before writing address 449850, with the
// limit's message, and both outputs are removed.  A second name for the
// image file keeps its bytes visible after the removal: nothing was
// written at or beyond that address.
TEST_F(Faults, LargestDiscOneSectorTooMany) {
  const std::vector<std::string> args = largest_disc_inputs(dir_, kLastRecordsThatFit + 1);
  write_file(dir_ / "vcd_image.bin", std::string());
  fs::create_hard_link(dir_ / "vcd_image.bin", dir_ / "kept.bin");
  const RunResult r = run_program(TARNWICK_PATH, args, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with("Done with b.mpg, got 13796 sectors\n"
                      "Image too large: a Video CD holds at most 99:59:74\n" +
                      kFatal))
      << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "vcd.toc"));
  EXPECT_FALSE(fs::exists(dir_ / "vcd_image.cue"));
  EXPECT_LE(static_cast<int64_t>(fs::file_size(dir_ / "kept.bin")),
            int64_t{kAddressLimit} * kSector);
}

}  // namespace
