// A whole input file mapped read-only into memory: its bytes are read by
// the kernel as they are first touched, and a pass over them costs no copy.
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

 private:
  void close();

  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace io
