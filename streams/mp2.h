// MPEG-1 Layer II audio stream: the first frame header, checked against
// what the multiplexer can carry and against the Video CD audio format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/mapped_file.h"

namespace streams {

class AudioReader {
 public:
  AudioReader() = default;
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Opens the file, prints the header report on `out` and the warnings on
  // `err`, and leaves the stream at its first byte.  Refusals throw
  // std::runtime_error whose what() is the exact text for standard error.
  void open_mp2(const char* name, std::FILE* out, std::FILE* err);

  // Reads up to n bytes of the stream (block read); fewer at its end or on
  // a read error.
  std::size_t read(uint8_t* dst, std::size_t n);

  int32_t AudioBitRate = 0;  // kbit/s

  // The stream is read from the file in blocks of this size; each audio
  // packet then takes its bytes from memory.
  static constexpr std::size_t kBlock = 65536;

 private:
  std::FILE* audioin_ = nullptr;
  char block_[kBlock];  // the stdio buffer of audioin_
};

}  // namespace streams

namespace streams {

// A Layer II stream at 44.1 kHz as a Super Video CD carries it, cut into
// its frames (1152 samples each); the bit rate may change from frame to
// frame.
class Mpeg1AudioFrames {
 public:
  // Maps and reads the whole stream; refusals (no Layer II, another
  // sampling frequency, a damaged frame header) throw std::runtime_error
  // naming `path`.  A last frame cut short keeps the bytes it has.
  void open(const std::string& path);

  // The mapped stream; a reader releases what it has read (see io::MappedFile).
  const io::MappedFile& file() const { return file_; }
  int64_t size() const { return static_cast<int64_t>(file_.size()); }
  // Offsets of the frame headers, in order.
  const std::vector<int64_t>& frames() const { return frames_; }
  int32_t max_kbps() const { return max_kbps_; }

  static constexpr int32_t kSamplingHz = 44100;

 private:
  [[noreturn]] void refuse(const std::string& what) const;

  std::string path_;
  io::MappedFile file_;
  std::vector<int64_t> frames_;
  int32_t max_kbps_ = 0;
};

}  // namespace streams
