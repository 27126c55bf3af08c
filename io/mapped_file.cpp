#include "io/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace io {

namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappedFile::~MappedFile() {
  close();
}

void MappedFile::close() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  released_ = 0;
}

void MappedFile::release_before(std::size_t offset) const {
  offset = std::min(offset, size_);
  if (offset < released_) released_ = offset & ~(page_size() - 1);
  // A reader at the end has done with the whole file.
  if (offset - released_ < kReleaseStep && offset < size_) return;
  const std::size_t end = offset == size_ ? size_ : offset & ~(page_size() - 1);
  if (end == released_) return;
  // Dropping the pages of a private mapping that was never written loses
  // nothing: a later touch maps the file's bytes again.
  ::madvise(const_cast<uint8_t*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

bool MappedFile::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ > 0) {
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      size_ = 0;
      errno = error;
      return false;
    }
    ::madvise(at, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const uint8_t*>(at);
  }
  ::close(fd);
  return true;
}

}  // namespace io
