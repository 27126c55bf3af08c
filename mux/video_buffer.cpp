/*
 * Undecoded pictures wait in a ring, oldest first, while held_ totals their bytes plus the headers
 * sent ahead.
 */
#include "mux/video_buffer.h"

namespace mux {

void VideoBuffer::decode_by(int64_t time) {
  while (count_ > 0 && ring_[first_].decode_time <= time) {
    held_ -= ring_[first_].bytes;
    first_ = (first_ + 1) % kMaxPictures;
    --count_;
    if (count_ == 0) current_held_ = false;
  }
}

void VideoBuffer::add_current(int32_t n) {
  if (!current_held_) return;
  // current_held_ implies count_ is at least 1, so the index cannot underflow.
  ring_[(first_ + count_ - 1) % kMaxPictures].bytes += n;
  held_ += n;
}

void VideoBuffer::add_next(int32_t n) {
  next_bytes_ += n;
  held_ += n;
}

void VideoBuffer::begin_picture(int64_t decode_time, int32_t own_bytes) {
  current_size_ = static_cast<int32_t>(next_bytes_ + own_bytes);
  // held_ stays unchanged because add_next already counted these header bytes; own_bytes only sets
  // the size.
  ring_[(first_ + count_) % kMaxPictures] = {decode_time, next_bytes_};
  ++count_;
  next_bytes_ = 0;
  current_held_ = true;
}

}  // namespace mux
