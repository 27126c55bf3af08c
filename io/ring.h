// The pieces of a helper thread that works through a ring of blocks: the
// ring's memory, and a thread that leaves signals to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace io {

using BlockStorage = std::unique_ptr<uint8_t, void (*)(void*)>;

// Blocks start at multiples of 64 bytes, a cache line.
size_t block_stride(size_t block_size);
// `block_count` blocks of `block_size` bytes, zeroed, so that no byte
// written depends on what the memory held.  Throws std::invalid_argument
// for fewer than two blocks or empty ones.
BlockStorage allocate_blocks(size_t block_size, int block_count);
// Block `index` of the ring, counting on round the ring.
inline uint8_t* ring_block(const BlockStorage& storage, size_t block_size, int block_count,
                           uint64_t index) {
  const auto slot = static_cast<size_t>(index % static_cast<uint64_t>(block_count));
  return storage.get() + slot * block_stride(block_size);
}

// Runs `work` on a new thread with every signal blocked: signals stay with
// the threads of the program that expects them, and no read or write of the
// thread is cut short by one.
std::thread start_quiet_thread(std::function<void()> work);

}  // namespace io
