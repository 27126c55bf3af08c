// The player's video buffer as the bounded schedule fills it: the bytes of
// every picture stay in it from the SCR of their pack until the picture's
// decoding time (DTS, or PTS where the packet carries no DTS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mux/pack.h"

namespace mux {

// The sequence and group headers that end a picture unit are decoded with
// the picture that follows them, so they are counted as that picture's
// bytes from the moment they are sent, before its decoding time is known.
class VideoBuffer {
 public:
  // Pictures decoded by `time` leave the buffer.  A pack's bytes arrive
  // after its SCR, so a picture due at the SCR leaves before any of them.
  // When the latest picture begun leaves, the bytes of it that are still
  // sent later pass straight through: the decoder has already taken it.
  void decode_by(int64_t time);
  // Bytes sent of the latest picture begun, and of the headers in front of
  // the picture after it.
  void add_current(int32_t n);
  void add_next(int32_t n);
  // The next picture begins: it is decoded at `decode_time`, later than
  // every picture before it, and the header bytes in front of it are its
  // own.  `own_bytes` are the bytes of its unit that belong to it: with the
  // header bytes they make its size.
  void begin_picture(int64_t decode_time, int32_t own_bytes);

  int64_t fullness() const { return held_; }
  // All bytes of the latest picture begun.
  int32_t current_size() const { return current_size_; }
  // Room to record one more picture.
  bool can_begin_picture() const { return count_ < kMaxPictures; }

 private:
  struct Picture {
    int64_t decode_time;
    int64_t bytes;  // sent so far and not yet decoded
  };
  // More pictures than this are never held at once: the schedule waits.
  static constexpr size_t kMaxPictures = 256;

  std::array<Picture, kMaxPictures> ring_{};
  size_t first_ = 0;
  size_t count_ = 0;
  bool current_held_ = false;  // the latest picture begun has not been decoded
  int64_t next_bytes_ = 0;     // headers in front of the picture not yet begun
  int64_t held_ = 0;           // all bytes in the buffer
  int32_t current_size_ = 0;
};

}  // namespace mux
