// What the fuzz targets share: inputs held in anonymous memory files (so
// nothing is written to disk and a reader can open them by name), a sink
// for the readers' reports, and the cap on input sizes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Inputs beyond this size are not tried: the readers work in 64 KiB
// blocks, so larger inputs only repeat what smaller ones reach.
inline constexpr size_t kMaxInputSize = 1 << 20;

// Stops the run at once when a target's own check fails, so that the
// engine keeps the input as a crash.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A file in memory, reused from one input to the next.
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    require(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // Replaces the content by `size` bytes and sets the offset to 0.
  void assign(const uint8_t* data, size_t size) {
    require(ftruncate(fd_, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      require(n > 0, "pwrite");
      done += static_cast<size_t>(n);
    }
    require(lseek(fd_, 0, SEEK_SET) == 0, "lseek");
  }

  int fd() const { return fd_; }
  // A name under which open() gives a fresh description of the same file.
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// Reports and warnings of the code under test go here.
inline std::FILE* sink() {
  static std::FILE* null_stream = std::fopen("/dev/null", "w");
  require(null_stream != nullptr, "open /dev/null");
  return null_stream;
}

}  // namespace fuzz
