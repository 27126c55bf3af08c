// A whole input file mapped read-only into memory: its bytes are read by
// the kernel as they are first touched, and a pass over them costs no copy.
// A reader that walks the file forward tells where it is (release_before),
// and the pages behind it leave the process's resident set in steps of
// kReleaseStep bytes, so that a pass over a long file holds a few steps of
// it, not the whole file.  The bytes stay readable: pages touched again
// are read back from the file (the kernel's page cache), only slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace io {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps `path`; false with errno set when it cannot be opened or mapped.
  // An empty file maps to size 0.
  bool open(const std::string& path);

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // The reader needs no byte before `offset` for now: once they make
  // kReleaseStep bytes or more past the last release, or `offset` is the
  // end of the file, the pages before `offset` are dropped from the
  // resident set.  A reader that starts again from an earlier byte calls
  // it from there on as before.
  // The contents seen through data() do not change, hence const.
  void release_before(std::size_t offset) const;

  // Large enough that the releases cost nothing beside the reading, small
  // enough that a few of them stay well inside a small program's memory.
  static constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

 private:
  void close();

  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // The bytes before it are released; it follows a reader that goes back.
  mutable std::size_t released_ = 0;
};

}  // namespace io
