// The output stream of the multiplexer: packs collect in a large buffer and
// reach the file in few big writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mux/pack.h"

namespace mux {

inline constexpr const char* kWriteFailed = "Can not write to output file\n";

// 32 packs, a little more than 64 KiB.
inline constexpr size_t kSysoutBufferSize = 32 * static_cast<size_t>(kPackSize);

class Sysout {
 public:
  // Takes over the open descriptor `fd`.
  explicit Sysout(int fd) : fd_(fd) {}
  // Without a successful close() (a run that ends on a failure) the packs
  // collected so far still go to the file, so it keeps everything written
  // before the failure; errors are not reported then.
  ~Sysout();
  Sysout(const Sysout&) = delete;
  Sysout& operator=(const Sysout&) = delete;

  // Appends n bytes to the stream.  A failed write throws kWriteFailed.
  void write(const uint8_t* bytes, size_t n);
  // Writes out everything collected and closes the file; a failure of
  // either throws kWriteFailed.
  void close();

 private:
  // Hands the collected bytes to the file; false when a write fails.
  bool write_out();
  void flush();

  int fd_;
  bool failed_ = false;
  size_t fill_ = 0;
  uint8_t buffer_[kSysoutBufferSize];
};

}  // namespace mux
