// MPEG-1 Layer II audio stream: the first frame header, checked against
// what the multiplexer can carry and against the Video CD audio format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
