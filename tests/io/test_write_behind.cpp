// The writing thread: the file must come out as if every block had been
// written when it was handed over, and the first failure must stop it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "io/write_behind.h"
#include "tests/support/run_program.h"

namespace {

using test_support::read_file;
using test_support::ScratchDir;

class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Block `index` of a test: its own byte, `size` times.
size_t fill_block(uint8_t* block, uint64_t index, size_t block_size) {
  const size_t size = 1 + index * 7919 % block_size;
  std::memset(block, static_cast<int>('a' + index % 26), size);
  return size;
}

// Many more blocks than the ring holds, of changing sizes, at the file's
// position: the file is their bytes in the order handed over.
TEST(WriteBehind, BlocksAtTheFilePositionArriveInOrder) {
  ScratchDir dir;
  const std::string path = (dir / "out").string();
  std::string expected;
  {
    OpenFile file(path);
    io::WriteBehind writes(4096, 3);
    uint8_t* block = writes.block();
    for (uint64_t i = 0; i < 500; ++i) {
      const size_t size = fill_block(block, i, writes.block_size());
      expected.append(reinterpret_cast<const char*>(block), size);
      block = writes.hand_over(file.fd(), size, {io::kAtFilePosition});
    }
    EXPECT_EQ(writes.finish(), 0);
  }
  EXPECT_EQ(read_file(path), expected);
}

// Blocks at offsets, some over earlier ones, with the stretch reserved:
// a later block wins, and the reservation does not make the file longer.
TEST(WriteBehind, PlacedBlocksOverwriteInTheOrderHandedOver) {
  ScratchDir dir;
  const std::string path = (dir / "out").string();
  {
    OpenFile file(path);
    io::WriteBehind writes(8, 2);
    const struct {
      const char* bytes;
      off_t offset;
    } blocks[] = {{"AAAAAAAA", 8}, {"BBBB", 0}, {"CC", 2}, {"DDDD", 10}, {"E", 15}};
    for (const auto& b : blocks) {
      std::memcpy(writes.block(), b.bytes, std::strlen(b.bytes));
      writes.hand_over(file.fd(), std::strlen(b.bytes), {b.offset, true});
    }
    EXPECT_EQ(writes.finish(), 0);
  }
  EXPECT_EQ(read_file(path), std::string("BBCC\0\0\0\0AADDDDAE", 16));
}

// What was handed over reaches the file also without finish().
TEST(WriteBehind, EndingWritesWhatWasHandedOver) {
  ScratchDir dir;
  const std::string path = (dir / "out").string();
  {
    OpenFile file(path);
    io::WriteBehind writes(16, 2);
    std::memcpy(writes.block(), "kept", 4);
    writes.hand_over(file.fd(), 4, {io::kAtFilePosition});
  }
  EXPECT_EQ(read_file(path), "kept");
}

// The first failure is the one reported, and nothing handed over after it
// is written, even where a write would work again.
TEST(WriteBehind, FirstFailureStopsTheWrites) {
  ScratchDir dir;
  const std::string path = (dir / "out").string();
  OpenFile file(path);
  io::WriteBehind writes(4, 2);
  std::memcpy(writes.block(), "one", 3);
  writes.hand_over(file.fd(), 3, {io::kAtFilePosition});
  writes.hand_over(file.fd(), 3, {-2});  // no such offset: EINVAL
  std::memcpy(writes.block(), "two", 3);
  writes.hand_over(file.fd(), 3, {0});
  EXPECT_EQ(writes.finish(), EINVAL);
  EXPECT_EQ(writes.error(), EINVAL);
  EXPECT_EQ(read_file(path), "one");
}

TEST(WriteBehind, FullDeviceGivesItsError) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  {
    io::WriteBehind writes(64, 2);
    writes.hand_over(full, 64, {io::kAtFilePosition});
    EXPECT_EQ(writes.finish(), ENOSPC);
  }
  ::close(full);
}

TEST(WriteBehind, RingNeedsTwoBlocks) {
  EXPECT_THROW(io::WriteBehind(64, 1), std::invalid_argument);
  EXPECT_THROW(io::WriteBehind(0, 4), std::invalid_argument);
}

// Signals go to the program's own threads, never to a helper thread.
TEST(QuietThread, RunsWithEverySignalBlocked) {
  bool all_blocked = false;
  std::thread thread = io::start_quiet_thread([&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    all_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                  sigismember(&mask, SIGPIPE) == 1 && sigismember(&mask, SIGXFSZ) == 1;
  });
  thread.join();
  EXPECT_TRUE(all_blocked);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

}  // namespace
