/*
 * Provides the parts of a block ring: zeroed memory whose blocks lie one aligned stride apart, and
 * a helper thread started with its signals masked.
 */
#include "io/ring.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace io {

namespace {

constexpr size_t kBlockAlignment = 64;

}  // namespace

size_t block_stride(size_t block_size) {
  // Rounds up to a multiple of 64: a 2352-byte block gives 2415 / 64 = 37, so a stride of 2368.
  return (block_size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

BlockStorage allocate_blocks(size_t block_size, int block_count) {
  if (block_count < 2 || block_size == 0) {
    throw std::invalid_argument("a ring of at least two blocks of at least one byte");
  }
  const size_t total = block_stride(block_size) * static_cast<size_t>(block_count);
  void* storage = std::aligned_alloc(kBlockAlignment, total);
  if (storage == nullptr) throw std::bad_alloc();
  std::memset(storage, 0, total);
  return BlockStorage(static_cast<uint8_t*>(storage), std::free);
}

std::thread start_quiet_thread(std::function<void()> work) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the signals are blocked before it starts and the
  // caller's mask is restored on both ways out.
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
