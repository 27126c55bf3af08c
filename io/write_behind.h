// Writes an output file on a thread of its own while the caller builds the
// next bytes.
//
// Building an output costs the caller's thread its reads and its own work;
// the kernel's copy of every written byte into the page cache costs about
// as much again.  Handed to a second thread, the writes overlap with the
// building instead of following it.
//
// The bytes go through a ring of `block_count` blocks of `block_size`
// bytes, allocated once: the caller fills the current block and hands it
// over, the writing thread writes the blocks handed over in the order they
// came, and a block comes back into the ring once its write is done.  The
// file thus ends up exactly as if every block had been written at the
// moment it was handed over.
//
// A failed write is reported by error() and finish() from then on; the
// blocks handed over after it are not written, as a writer that stops at
// its first failure would not have written them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace io {

// Where a block handed over goes in the file.
struct Placement {
  // The byte offset of the block, or kAtFilePosition: a plain write at the
  // descriptor's position.
  off_t offset;
  // Reserves the block's stretch of the file with fallocate first (it is
  // left out where the file cannot do it).
  bool reserve = false;
};

inline constexpr off_t kAtFilePosition = -1;

// Runs `work` on a new thread with every signal blocked: signals stay with
// the threads of the program that expects them, and no write of the thread
// is cut short by one.
std::thread start_quiet_thread(std::function<void()> work);

class WriteBehind {
 public:
  // At least two blocks: one being filled while another is written.
  WriteBehind(size_t block_size, int block_count);
  // Waits for every write handed over, then ends the writing thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  size_t block_size() const { return block_size_; }
  // The block being filled: block_size() bytes, 64-byte aligned.
  uint8_t* block() const { return current_; }

  // Hands the first `size` bytes of the current block to the writing thread
  // for the open descriptor `fd` and makes the next block of the ring the
  // current one, waiting while its previous write is still going on.  The
  // block handed over must not be changed until it comes round again; its
  // bytes behind `size` may still be read.  Returns the new current block.
  uint8_t* hand_over(int fd, size_t size, Placement where);

  // Waits until every block handed over is written.  Returns 0, or the
  // error number of the first failed write (EIO for a write that wrote
  // nothing).
  int finish();
  // The error number of the first failed write seen so far, 0 while none
  // failed; it does not wait.
  int error() const;

 private:
  struct Job {
    int fd;
    size_t size;
    Placement where;
  };

  uint8_t* block_at(uint64_t index) const;
  void write_jobs();

  size_t block_size_;
  int block_count_;
  std::unique_ptr<uint8_t, void (*)(void*)> storage_;
  std::vector<Job> jobs_;  // jobs_[i % block_count_] is the job of block i
  uint8_t* current_;

  mutable std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable job_done_;
  uint64_t handed_ = 0;   // blocks handed over so far
  uint64_t written_ = 0;  // of those, the ones whose write is done
  std::atomic<int> error_{0};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace io
