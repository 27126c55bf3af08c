// The mapped input file: a reader that releases the pages behind it must
// still see every byte of the file, across release steps, when it goes
// back, and at the end of the file; and the released pages must leave the
// mapping's resident set, all of them once the reader reaches the end.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "io/mapped_file.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ScratchDir;
using test_support::write_file;

constexpr std::size_t kStep = io::MappedFile::kReleaseStep;

// Byte i of a test file: no period that a page or a step would hide.
uint8_t byte_at(std::size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i >> 9);
}

std::string test_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(byte_at(i));
  return bytes;
}

// Reads [from, to) in pieces of `piece` bytes, releasing behind each piece
// as a forward reader does; the first wrong byte's offset, or -1.
int64_t walk(const io::MappedFile& file, std::size_t from, std::size_t to, std::size_t piece) {
  for (std::size_t at = from; at < to; at += piece) {
    file.release_before(at);
    const std::size_t end = std::min(to, at + piece);
    for (std::size_t i = at; i < end; ++i) {
      if (file.data()[i] != byte_at(i)) return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Resident kilobytes of the mapping that holds `address`, from the
// kernel's table of this process's mappings.
int64_t resident_kib(const void* address) {
  std::ifstream maps("/proc/self/smaps");
  const auto where = reinterpret_cast<uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = where >= begin && where < end;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stoll(line.substr(4));
    }
  }
  return -1;
}

TEST(MappedFile, ReleasingReaderSeesEveryByte) {
  const ScratchDir dir;
  // Three steps and an odd tail, so that the last step is cut short.
  const std::size_t size = 3 * kStep + 12345;
  write_file(dir.path() / "in", test_bytes(size));
  io::MappedFile file;
  ASSERT_TRUE(file.open((dir.path() / "in").string()));
  ASSERT_EQ(file.size(), size);
  struct Pass {
    std::size_t from, to, piece;
  };
  // Pieces that end exactly on steps, that straddle them, that are
  // larger than a step; then passes that start again behind released
  // pages, as a second reader of the same file does.
  const Pass passes[] = {
      {0, size, 4096},         {0, size, 100003},         {0, size, kStep + 1},
      {kStep - 7, size, 2324}, {0, 2 * kStep + 1, 65536}, {kStep / 2, size, 1},
  };
  for (const Pass& pass : passes) {
    EXPECT_EQ(walk(file, pass.from, pass.to, pass.piece), -1)
        << "from " << pass.from << " in pieces of " << pass.piece;
  }
}

TEST(MappedFile, PagesBehindTheReaderLeaveTheResidentSet) {
  const ScratchDir dir;
  const std::size_t size = 4 * kStep;
  write_file(dir.path() / "in", test_bytes(size));
  io::MappedFile file;
  ASSERT_TRUE(file.open((dir.path() / "in").string()));
  ASSERT_EQ(walk(file, 0, size, 65536), -1);
  const int64_t kib = resident_kib(file.data());
  ASSERT_GE(kib, 0) << "no mapping found";
  // What is still resident is the last step the reader walked, not the
  // three released before it.
  EXPECT_LE(kib * 1024, static_cast<int64_t>(2 * kStep));
  // A reader at the end has done with all of it; the bytes stay readable.
  file.release_before(size);
  EXPECT_EQ(resident_kib(file.data()), 0);
  EXPECT_EQ(walk(file, size - 5000, size, 999), -1);
}

TEST(MappedFile, ReleaseAtAndPastTheEnd) {
  const ScratchDir dir;
  write_file(dir.path() / "empty", std::string());
  write_file(dir.path() / "small", test_bytes(1000));
  io::MappedFile empty;
  ASSERT_TRUE(empty.open((dir.path() / "empty").string()));
  empty.release_before(0);
  empty.release_before(kStep * 3);
  EXPECT_EQ(empty.size(), 0u);
  io::MappedFile small;
  ASSERT_TRUE(small.open((dir.path() / "small").string()));
  small.release_before(kStep * 3);
  EXPECT_EQ(walk(small, 0, 1000, 7), -1);
}

}  // namespace
