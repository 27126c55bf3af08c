/*
 * Passes filled blocks from the calling thread to one writing thread through a fixed ring. Two
 * counters that only grow, handed_ and written_, carry the state: their difference is the number
 * of blocks still queued, and each modulo the block count gives a slot. hand_over raises the first
 * and waits for a free slot, write_jobs raises the second after each block, and finish waits until
 * they meet. The mutex guards both counters and the job list, but is not held during a write.
 */
#include "io/write_behind.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace io {

namespace {

// Blocks start at multiples of 64 bytes, a cache line.
constexpr size_t kBlockAlignment = 64;

size_t block_stride(size_t block_size) {
  return (block_size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// `block_count` blocks of `block_size` bytes, zeroed, so that no byte
// written depends on what the memory held.
std::unique_ptr<uint8_t, void (*)(void*)> allocate_blocks(size_t block_size, int block_count) {
  if (block_count < 2 || block_size == 0) {
    throw std::invalid_argument("a ring of at least two blocks of at least one byte");
  }
  // The stride keeps the total a multiple of the alignment, as aligned_alloc expects.
  const size_t total = block_stride(block_size) * static_cast<size_t>(block_count);
  void* storage = std::aligned_alloc(kBlockAlignment, total);
  if (storage == nullptr) throw std::bad_alloc();
  std::memset(storage, 0, total);
  return {static_cast<uint8_t*>(storage), std::free};
}

void reserve(int fd, size_t size, off_t offset) {
#ifdef FALLOC_FL_KEEP_SIZE
  // KEEP_SIZE leaves the file's length alone. The result is dropped because a refused reservation
  // does not stop the write, which reports its own error.
  static_cast<void>(::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size)));
#endif
}

// Writes all `size` bytes; a short write is followed up, so that a full
// disc or a file-size limit shows its own error.  Returns 0 or the error.
int write_all(int fd, const uint8_t* bytes, size_t size, Placement where) {
  if (where.reserve && where.offset >= 0) reserve(fd, size, where.offset);
  off_t offset = where.offset;
  while (size > 0) {
    const ssize_t n =
        offset == kAtFilePosition ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of nothing sets no errno and would repeat this loop for ever, so it gets an error
    // number here.
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<size_t>(n);
    if (offset != kAtFilePosition) offset += n;
  }
  return 0;
}

}  // namespace

WriteBehind::WriteBehind(size_t block_size, int block_count)
    : block_size_(block_size),
      block_count_(block_count),
      storage_(allocate_blocks(block_size, block_count)),
      jobs_(static_cast<size_t>(block_count)),
      current_(storage_.get()) {}

WriteBehind::~WriteBehind() {
  finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that the writing thread cannot miss it between testing its condition
    // and going to sleep.
    stopping_ = true;
  }
  job_ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

uint8_t* WriteBehind::block_at(uint64_t index) const {
  const auto slot = static_cast<size_t>(index % static_cast<uint64_t>(block_count_));
  return storage_.get() + slot * block_stride(block_size_);
}

uint8_t* WriteBehind::hand_over(int fd, size_t size, Placement where) {
  // The thread starts with the first block, so an object that is never handed one has none to
  // join.
  if (!thread_.joinable()) thread_ = start_quiet_thread([this] { write_jobs(); });
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_[static_cast<size_t>(handed_ % static_cast<uint64_t>(block_count_))] = {fd, size, where};
  ++handed_;
  job_ready_.notify_one();
  // The next block was last handed over block_count_ blocks ago.
  const auto count = static_cast<uint64_t>(block_count_);
  // With 3 blocks, handing over the third makes handed_ 3, and slot 0 comes next: the wait lasts
  // until written_ is at least 1.
  job_done_.wait(lock, [&] { return handed_ - written_ < count; });
  current_ = block_at(handed_);
  return current_;
}

int WriteBehind::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  job_done_.wait(lock, [&] { return written_ == handed_; });
  return error_.load();
}

int WriteBehind::error() const {
  return error_.load(std::memory_order_acquire);
}

void WriteBehind::write_jobs() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    job_ready_.wait(lock, [&] { return written_ < handed_ || stopping_; });
    // Stopping alone does not end the loop; blocks still queued are written first.
    if (written_ == handed_) return;
    const Job job = jobs_[static_cast<size_t>(written_ % static_cast<uint64_t>(block_count_))];
    const uint8_t* bytes = block_at(written_);
    lock.unlock();
    // After a failure the remaining blocks are skipped but still counted below, otherwise finish
    // and hand_over would wait for ever.
    if (error_.load() == 0) {
      const int failure = write_all(job.fd, bytes, job.size, job.where);
      if (failure != 0) error_.store(failure, std::memory_order_release);
    }
    lock.lock();
    // This frees the block for refilling, so it must come after the last read of its bytes.
    ++written_;
    job_done_.notify_all();
  }
}

std::thread start_quiet_thread(std::function<void()> work) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace io
