// The streams hollin hands the in-process libraries (multiplexer, image
// builder) for their reports: the null device for what hollin does not
// show, a stream into memory for what it shows in part.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace hollin {

// A stream closed when it goes out of scope.
using ScopedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The null device, for the reports of the libraries that hollin does not
// show; throws Failure when it cannot be opened.
ScopedFile open_null_device();

// A stream into memory, for what a library writes that hollin shows only
// in part (warnings, the words around a failure).
class CapturedStream {
 public:
  CapturedStream();
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* get() const { return file_; }
  std::string text();  // everything written so far

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace hollin
