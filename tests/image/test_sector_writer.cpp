// The sector writer on real files: gap filling, replacement, the fixed
// Form 1 subheader, 64-bit byte offsets, held-back runs and failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/sector_writer.h"
#include "sector/edc_ecc.h"
#include "tests/support/run_program.h"

namespace {

using Sector = std::array<uint8_t, sector::kSectorSize>;
// Kept as long long so that address times sector size is computed in 64 bits; 1000000 * 2352 would
// overflow a 32-bit int.
constexpr long long kSectorBytes = sector::kSectorSize;

// Spelled out here so that expect_header checks the sync bytes without relying on the encoder.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The i >> 8 term moves the sequence on by one after 256 bytes, so data displaced by 256 bytes
// does not compare equal. The seed counts modulo 256: seeds 0 to 255 give different bytes, while
// 1000 gives the same bytes as 232.
std::vector<uint8_t> pattern(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<size_t>(seed) * 31 + i * 7 + (i >> 8));
  return bytes;
}

// The tests compare the message whole, line breaks included. Callers pass strerror of the errno
// they expect, so the wording follows the platform.
std::string write_error(const char* system_error) {
  return std::string("Error writing to binary MPEG output file\nwrite: ") + system_error + "\n";
}

// Each test starts with an empty image behind fd_. A writer made in a test body is destroyed
// before TearDown closes fd_, so sectors written out by its destructor still meet an open
// descriptor.
class SectorWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (scratch_ / "vcd_image.bin").string();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Goes by the path, so it sees what has reached the file and not what a writer still holds back.
  // If stat fails, the test is marked failed and the result is 0.
  long long file_size() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return static_cast<long long>(st.st_size);
  }

  // fd_ is write-only, so reading needs a descriptor of its own. ASSERT cannot be used in a
  // function that returns a value; after a failed or short read the caller gets a sector whose
  // unread bytes are zero.
  Sector read_sector(long long address) const {
    Sector s{};
    const int fd = ::open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, s.data(), s.size(), static_cast<off_t>(address * kSectorBytes)),
              static_cast<ssize_t>(s.size()))
        << "sector " << address;
    ::close(fd);
    return s;
  }

  // The three address bytes are binary-coded decimal, so callers write them in hex. Address 900
  // plus 150 is 1050 frames, which is 14 seconds at 75 frames a second, stored as 0x14.
  static void expect_header(const Sector& s, uint8_t m, uint8_t sec, uint8_t f, uint8_t mode) {
    EXPECT_EQ(0, std::memcmp(s.data(), kSync, sizeof kSync));
    EXPECT_EQ(s[12], m);
    EXPECT_EQ(s[13], sec);
    EXPECT_EQ(s[14], f);
    EXPECT_EQ(s[15], mode);
  }

  // A filler sector: sync, header of address + 150 with mode 0, zero rest.
  void expect_filler(long long address) const {
    const Sector s = read_sector(address);
    Sector expected{};
    sector::do_encode_L2(expected.data(), sector::kMode0, static_cast<uint32_t>(address + 150));
    EXPECT_EQ(s, expected) << "sector " << address;
    // The comparison above takes the encoder's result for the whole sector; this loop requires the
    // zeros after the 16 header bytes in their own right. ASSERT stops at the first wrong byte
    // instead of reporting each one.
    for (size_t i = 16; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "sector " << address;
  }

  // The values 1, 0 and 0x0F must stay the same as those form2 passes. The bytes behind the
  // payload are not compared.
  void expect_form2(long long address, int seed, uint8_t submode) const {
    const Sector s = read_sector(address);
    EXPECT_EQ(s[15], 2) << "sector " << address;
    const uint8_t subheader[8] = {1, 0, submode, 0x0F, 1, 0, submode, 0x0F};
    EXPECT_EQ(0, std::memcmp(s.data() + 16, subheader, 8)) << "sector " << address;
    const auto payload = pattern(sector::kForm2DataSize, seed);
    EXPECT_EQ(0, std::memcmp(s.data() + 24, payload.data(), payload.size()))
        << "sector " << address;
  }

  // output_form1 is given no subheader, so these eight bytes are the writer's own. The check ends
  // with the user data; Form1SectorIsCompletelyEncoded compares the rest.
  void expect_form1(long long address, int seed) const {
    const Sector s = read_sector(address);
    EXPECT_EQ(s[15], 2) << "sector " << address;
    const uint8_t subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    EXPECT_EQ(0, std::memcmp(s.data() + 16, subheader, 8)) << "sector " << address;
    const auto data = pattern(sector::kForm1DataSize, seed);
    EXPECT_EQ(0, std::memcmp(s.data() + 24, data.data(), data.size())) << "sector " << address;
  }

  // The payload vector is gone when this returns, though the sector may still be held back. The
  // later checks therefore pass only if the writer no longer needs the caller's buffer by then.
  void form2(image::SectorWriter& w, int32_t address, int seed, int submode = 0x62) {
    const auto payload = pattern(sector::kForm2DataSize, seed);
    w.output_form2(address, 1, 0, submode, 0x0F, payload.data());
  }

  void form1(image::SectorWriter& w, int32_t address, int seed) {
    const auto data = pattern(sector::kForm1DataSize, seed);
    w.output_form1(address, data.data());
  }

  test_support::ScratchDir scratch_;
  std::string path_;
  // Stays negative when open fails, which keeps TearDown from closing a descriptor that was never
  // opened.
  int fd_ = -1;
};

TEST_F(SectorWriterTest, FirstSectorBeyondEmptyImageFillsTheGap) {
  image::SectorWriter w(fd_);
  // Address 5 in an empty image leaves sectors 0 to 4 to be filled and puts maxrec at 6, one past
  // the highest sector. In the header, 5 + 150 = 155 frames is 2 seconds and 5 frames.
  form2(w, 5, 5);
  w.flush();
  EXPECT_EQ(w.maxrec, 6);
  EXPECT_EQ(file_size(), 6 * kSectorBytes);
  for (int i = 0; i < 5; ++i) expect_filler(i);
  expect_form2(5, 5, 0x62);
  expect_header(read_sector(5), 0x00, 0x02, 0x05, 2);
}

TEST_F(SectorWriterTest, SectorBelowMaxrecReplacesOnlyItself) {
  image::SectorWriter w(fd_);
  for (int i = 0; i < 10; ++i) form2(w, i, i);
  // The replacement changes the form as well as the data, so a leftover of the old sector would
  // show in the subheader. maxrec must stay at 10 although the last address written is 3.
  form1(w, 3, 100);
  w.flush();
  EXPECT_EQ(w.maxrec, 10);
  EXPECT_EQ(file_size(), 10 * kSectorBytes);
  for (int i = 0; i < 10; ++i) {
    if (i == 3) {
      expect_form1(3, 100);
    } else {
      expect_form2(i, i, 0x62);
    }
  }
}

TEST_F(SectorWriterTest, SameSectorTwiceKeepsTheSecond) {
  image::SectorWriter w(fd_);
  form2(w, 2, 1, 0x62);
  // Both seed and submode differ from the first call, so payload and subheader must each come from
  // the second.
  form2(w, 2, 2, 0x64);
  w.flush();
  EXPECT_EQ(w.maxrec, 3);
  EXPECT_EQ(file_size(), 3 * kSectorBytes);
  expect_form2(2, 2, 0x64);
}

TEST_F(SectorWriterTest, HeaderAddressesOfSector0And900) {
  image::SectorWriter w(fd_);
  // The high address goes first, so sector 0 starts as a filler and is then replaced, while 1 to
  // 899 must remain fillers.
  form1(w, 900, 9);
  form1(w, 0, 7);
  w.flush();
  EXPECT_EQ(w.maxrec, 901);
  expect_header(read_sector(0), 0x00, 0x02, 0x00, 2);
  expect_header(read_sector(900), 0x00, 0x14, 0x00, 2);
  expect_form1(0, 7);
  expect_form1(900, 9);
  for (int i = 1; i < 900; ++i) expect_filler(i);
}

TEST_F(SectorWriterTest, Form1SectorIsCompletelyEncoded) {
  image::SectorWriter w(fd_);
  form1(w, 0, 3);
  w.flush();
  Sector expected{};
  const uint8_t subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
  // Subheader and data must be in place before the encoder runs, because the error detection and
  // correction codes are computed from them. The 150 passed below is address 0 plus the usual
  // offset.
  std::memcpy(expected.data() + 16, subheader, 8);
  const auto data = pattern(sector::kForm1DataSize, 3);
  std::memcpy(expected.data() + 24, data.data(), data.size());
  sector::do_encode_L2(expected.data(), sector::kMode2Form1, 150);
  EXPECT_EQ(read_sector(0), expected);
}

TEST_F(SectorWriterTest, SubheaderValuesKeepTheirLow8Bits) {
  image::SectorWriter w(fd_);
  const auto payload = pattern(sector::kForm2DataSize, 0);
  // Each argument has bits set above the low eight: 0x1E1, for example, must be stored as 0xE1, in
  // both copies of the subheader.
  w.output_form2(0, 0x101, 0x203, 0x1E1, 0x30F, payload.data());
  w.flush();
  const Sector s = read_sector(0);
  const uint8_t subheader[8] = {0x01, 0x03, 0xE1, 0x0F, 0x01, 0x03, 0xE1, 0x0F};
  EXPECT_EQ(0, std::memcmp(s.data() + 16, subheader, 8));
  EXPECT_EQ(s[15], 2);
}

TEST_F(SectorWriterTest, LongRunsAndReplacementsLandAtTheirPlaces) {
  // More sequential sectors than the writer holds back, replacements in
  // the middle of and below the run, and a gap at the end.
  const int run = 3 * image::SectorWriter::kHeldSectors + 5;
  {
    image::SectorWriter w(fd_);
    for (int i = 0; i < run; ++i) form2(w, i, i);
    // The checks below need 70 and 71 to lie inside the run, so run must exceed 71, which takes a
    // kHeldSectors of at least 23.
    for (int i : {3, 4, 5, run - 1, 70, 71}) form1(w, i, 1000 + i);
    form2(w, run + 10, 77);
    w.flush();
    EXPECT_EQ(w.maxrec, run + 11);
  }
  EXPECT_EQ(file_size(), (run + 11) * kSectorBytes);
  for (int i = 0; i < run; ++i) {
    if (i == 3 || i == 4 || i == 5 || i == run - 1 || i == 70 || i == 71) {
      expect_form1(i, 1000 + i);
    } else {
      expect_form2(i, i, 0x62);
    }
  }
  for (int i = run; i < run + 10; ++i) expect_filler(i);
  expect_form2(run + 10, 77, 0x62);
}

TEST_F(SectorWriterTest, PayloadPutInPlaceGivesTheSameSectors) {
  // The same sectors once through output_form2 with a payload of its own
  // and once with the payload put where form2_payload says: a gap in front,
  // a run longer than the writer holds, a replacement below maxrec, a gap
  // behind.
  struct Put {
    int32_t address;
    int seed;
  };
  const int run = image::SectorWriter::kHeldSectors + 3;
  // Leaves four fillers behind the run, from 5 + run to last - 1.
  const int32_t last = 5 + run + 4;
  std::vector<Put> puts;
  for (int i = 5; i < 5 + run; ++i) puts.push_back({i, i});
  puts.push_back({7, 1000});
  puts.push_back({last, last});
  {
    image::SectorWriter w(fd_);
    for (const Put& put : puts) {
      const auto payload = pattern(sector::kForm2DataSize, put.seed);
      // The place is asked for anew for each sector, with the address that output_form2 then gets,
      // and is filled before that call.
      uint8_t* place = w.form2_payload(put.address);
      std::memcpy(place, payload.data(), payload.size());
      w.output_form2(put.address, 1, 0, 0x62, 0x0F, place);
    }
    w.flush();
    EXPECT_EQ(w.maxrec, last + 1);
  }
  const std::string copied_path = (scratch_ / "copied.bin").string();
  const int copied_fd = ::open(copied_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(copied_fd, 0);
  {
    image::SectorWriter w(copied_fd);
    for (const Put& put : puts) form2(w, put.address, put.seed);
    w.flush();
  }
  ::close(copied_fd);
  EXPECT_EQ(file_size(), (last + 1) * kSectorBytes);
  // Two equal files could still be wrong in the same way, so the sectors are also checked against
  // their expected contents.
  EXPECT_EQ(test_support::read_file(path_), test_support::read_file(copied_path));
  for (int i = 0; i < 5; ++i) expect_filler(i);
  for (int i = 5; i < 5 + run; ++i) expect_form2(i, i == 7 ? 1000 : i, 0x62);
  for (int i = 5 + run; i < last; ++i) expect_filler(i);
  expect_form2(last, last, 0x62);
}

TEST_F(SectorWriterTest, DestructorWritesOutHeldSectors) {
  {
    // No flush here: the destructor at the end of this block has to write both sectors before the
    // size is read.
    image::SectorWriter w(fd_);
    form2(w, 0, 1);
    form2(w, 1, 2);
  }
  EXPECT_EQ(file_size(), 2 * kSectorBytes);
  expect_form2(0, 1, 0x62);
  expect_form2(1, 2, 0x62);
}

TEST_F(SectorWriterTest, ByteOffsetPastTwoGibibytes) {
  // Sector 1000000 starts at 2352000000 bytes, beyond what 32 bits hold.
  constexpr int32_t kFar = 1000000;
  image::SectorWriter w(fd_);
  const auto bytes = pattern(sector::kSectorSize, 42);
  // These bytes have no valid sync or header, so finding them unchanged shows that write_record
  // stores outrec as it is, without encoding it.
  std::memcpy(w.outrec, bytes.data(), bytes.size());
  w.write_record(kFar);
  w.flush();
  EXPECT_EQ(file_size(), (kFar + 1LL) * kSectorBytes);
  const Sector s = read_sector(kFar);
  EXPECT_EQ(0, std::memcmp(s.data(), bytes.data(), bytes.size()));
}

TEST_F(SectorWriterTest, FailedWriteReportsTheSystemError) {
  const int read_only = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  image::SectorWriter w(read_only);
  try {
    // A held-back sector may not be written until flush, so both calls stand inside the try.
    form2(w, 0, 0);
    w.flush();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), write_error(std::strerror(EBADF)));
  }
  ::close(read_only);
}

TEST_F(SectorWriterTest, FullDeviceReportsNoSpace) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  image::SectorWriter w(full);
  std::memset(w.outrec, 0x55, sizeof w.outrec);
  try {
    w.write_record(0);
    w.flush();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), write_error(std::strerror(ENOSPC)));
  }
  ::close(full);
}

TEST_F(SectorWriterTest, ShortWriteUnderFileSizeLimitReportsTheLimit) {
  // In a child process, so the limit binds nothing else.  Sectors 0 to 2
  // fit, sector 3 only in part; the file keeps what fitted.
  constexpr long long kLimit = 3 * kSectorBytes + 100;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write at the limit fails with EFBIG instead of killing the child.
    const rlimit limit{static_cast<rlim_t>(kLimit), static_cast<rlim_t>(kLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Test failures recorded in the child would not reach the parent, so the message travels
    // through the pipe. _exit then skips the destructors and exit handlers that the child
    // inherited.
    std::string message = "no error";
    try {
      image::SectorWriter w(fd_);
      for (int i = 0; i < 10; ++i) form2(w, i, i);
      w.flush();
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    const ssize_t n = ::write(pipe_fds[1], message.data(), message.size());
    ::_exit(n == static_cast<ssize_t>(message.size()) ? 0 : 2);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[256];
  // read returns 0 once both processes have closed the write end. Draining the pipe before waitpid
  // means the child cannot block on a full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    message.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(message, write_error(std::strerror(EFBIG)));
  // The limit is 3 * 2352 + 100 = 7156 bytes, so 100 bytes of sector 3 stay in the file.
  EXPECT_EQ(file_size(), kLimit);
  for (int i = 0; i < 3; ++i) expect_form2(i, i, 0x62);
}

}  // namespace
