// The output stream of the multiplexer: packs are built in place in a large
// buffer, and the file is written in few big writes, on a thread of their
// own while the next packs are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "io/write_behind.h"
#include "mux/pack.h"

namespace mux {

inline constexpr const char* kWriteFailed = "Can not write to output file\n";

// The failure of a write or close of the output: the message is always
// kWriteFailed, the error number says why (for callers that name it).
class WriteFailed : public std::runtime_error {
 public:
  explicit WriteFailed(int error) : std::runtime_error(kWriteFailed), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

// The file is written in blocks of kSysoutBlockSize bytes, each one at an
// offset that is a multiple of its size.  The page cache takes such writes
// in large pieces; writes of a few packs each, at offsets that follow the
// 2324-byte packs, cost it far more time per byte.  64 KiB is large enough
// for that and small enough that a block being built stays in the
// processor's second-level cache with the video input it is built from.
inline constexpr size_t kSysoutBlockSize = 64 * 1024;

// A buffer holds one block and the part of the last pack that crossed its
// end; that part moves to the front of the next buffer once the block is
// handed to the writing thread:
//
//   | block ........................................... | spill        |
//   0                                     kSysoutBlockSize    + kPackSize
inline constexpr size_t kSysoutBufferSize = kSysoutBlockSize + kPackSize;
// Buffers in the ring: one being filled, the others written or waiting.
// A write takes from a few to several hundred microseconds, as the page
// cache finds its pages; with a megabyte in the ring the packs go on being
// built through the slow ones (four buffers ran about a third slower).
inline constexpr int kSysoutBuffers = 16;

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
  // The error number of the first failed write seen so far, or 0.
  int write_error() const { return writer_.error(); }
  // Waits for the writes handed over so far; true when one of them failed.
  // A run that fails on its input asks this first: a write that failed
  // before the input failure came to light is the failure to report.
  bool write_failed();

 private:
  // Hands the full block to the writing thread and moves the spill to the
  // front of the next buffer.
  void write_block();
  void check_usable() const;

  int fd_;
  size_t fill_ = 0;
  // The buffers, on the heap: they are too much for the stack frame that
  // holds the Sysout.  Their pages are touched only as packs fill them.
  io::WriteBehind writer_;
  uint8_t* buffer_;
};

}  // namespace mux
