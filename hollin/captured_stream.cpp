/*
 * Opens the report streams, turning a failed open into a Failure with errno's text.
 */
#include "hollin/captured_stream.h"

#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hollin/failure.h"

namespace hollin {
namespace {

ScopedFile checked(std::FILE* file) {
  if (file == nullptr)
    throw Failure(std::string("hollin: cannot open a stream: ") + std::strerror(errno) + "\n");
  return ScopedFile(file, &std::fclose);
}

}  // namespace

CapturedStream::CapturedStream() : file_(open_memstream(&buffer_, &size_)) {
  if (file_ == nullptr)
    throw Failure(std::string("hollin: cannot open a stream: ") + std::strerror(errno) + "\n");
}

CapturedStream::~CapturedStream() {
  // The stream may still write to the buffer until it is closed, so the free comes second.
  std::fclose(file_);
  std::free(buffer_);
}

std::string CapturedStream::text() {
  // `buffer_` and `size_` are current only after a flush or close.
  std::fflush(file_);
  return std::string(buffer_ ? buffer_ : "", size_);
}

ScopedFile open_null_device() {
  return checked(std::fopen("/dev/null", "w"));
}

}  // namespace hollin
