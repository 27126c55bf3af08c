// The output stream of the multiplexer: packs are built in place in a large
// buffer, and the file is written in few big writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mux/pack.h"

namespace mux {

inline constexpr const char* kWriteFailed = "Can not write to output file\n";

// The file is written in blocks of kSysoutBlockSize bytes, each one at an
// offset that is a multiple of its size.  The page cache takes such writes
// in large pieces; writes of a few packs each, at offsets that follow the
// 2324-byte packs, cost it far more time per byte.  64 KiB is large enough
// for that and small enough that the block, the video input and the page
// cache pages of one write stay in the processor's second-level cache
// together: the packs are then built in cache lines that are still there.
inline constexpr size_t kSysoutBlockSize = 64 * 1024;

// The buffer holds one block and the part of the last pack that crossed
// its end; that part moves to the front once the block is written:
//
//   | block ........................................... | spill        |
//   0                                     kSysoutBlockSize    + kPackSize
inline constexpr size_t kSysoutBufferSize = kSysoutBlockSize + kPackSize;

class Sysout {
 public:
  // Takes over the open descriptor `fd`.
  explicit Sysout(int fd);
  // Without a successful close() (a run that ends on a failure) the packs
  // collected so far still go to the file, so it keeps everything written
  // before the failure; errors are not reported then.
  ~Sysout();
  Sysout(const Sysout&) = delete;
  Sysout& operator=(const Sysout&) = delete;

  // The kPackSize bytes where the next pack is built, behind everything
  // collected so far.  They stay in place until commit_pack() or write();
  // writing out a full block first can throw kWriteFailed.
  uint8_t* pack_space();
  // The pack built at pack_space() joins the stream.  Throws kWriteFailed
  // after a failed write or close.
  void commit_pack();
  // Appends n bytes to the stream.  A failed write throws kWriteFailed.
  void write(const uint8_t* bytes, size_t n);
  // Writes out everything collected and closes the file; a failure of
  // either throws kWriteFailed.
  void close();

 private:
  // Hands the first n collected bytes to the file; false when a write fails.
  bool write_out(size_t n);
  // Writes the full block and moves the spill to the front.
  void write_block();
  void check_usable() const;

  int fd_;
  bool failed_ = false;
  size_t fill_ = 0;
  // On the heap: a block is too much for the stack frame that holds the
  // Sysout.  Its pages are touched only as packs fill them.
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace mux
