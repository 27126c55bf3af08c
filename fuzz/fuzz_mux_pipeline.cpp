// The whole multiplexer on one input split in two: the first four bytes
// (least significant first) choose where the video stream ends and the
// audio stream begins.  The output goes to a fresh file in a private
// temporary folder and must be a stream of whole packs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mux/pack.h"
#include "mux/setup.h"

namespace {

// Every picture of the video costs a pack of output or more, so the input
// is kept small enough that one run stays quick.
constexpr size_t kMaxPipelineInput = 64 * 1024;
constexpr size_t kSplitBytes = 4;
constexpr size_t kPack = static_cast<size_t>(mux::kPackSize);

class OutputFolder {
 public:
  OutputFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-mux-XXXXXX").string();
    fuzz::require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    folder_ = pattern;
    output_ = folder_ + "/out.mpg";
  }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& output() const { return output_; }

 private:
  std::string folder_;
  std::string output_;
};

// The stream written, finished or cut short by a failure, is made of whole
// packs that begin with a pack start code; a finished one ends with the
// end sector.
void check_output(const std::string& path, bool finished) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuzz::require(!finished, "a finished run leaves its output");
    return;
  }
  struct stat info;
  fuzz::require(fstat(fd, &info) == 0, "fstat");
  const auto size = static_cast<size_t>(info.st_size);
  fuzz::require(size % kPack == 0, "whole packs");
  const size_t units = size / kPack;
  fuzz::require(!finished || units >= 4, "two system header packs, a video pack, the end");
  for (size_t i = 0; i < units; ++i) {
    uint8_t code[4];
    fuzz::require(pread(fd, code, sizeof code, static_cast<off_t>(i * kPack)) == 4, "pread");
    const bool end_sector = finished && i + 1 == units;
    fuzz::require(
        code[0] == 0 && code[1] == 0 && code[2] == 1 && code[3] == (end_sector ? 0xB9 : 0xBA),
        "pack start code / end code");
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSplitBytes || size > kMaxPipelineInput) return 0;
  static fuzz::MemFile video("m1v");
  static fuzz::MemFile audio("mp2");
  static OutputFolder folder;

  const size_t rest = size - kSplitBytes;
  const uint32_t split_code = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                              uint32_t{data[3]} << 24;
  const size_t split = split_code % (rest + 1);
  video.assign(data + kSplitBytes, split);
  audio.assign(data + kSplitBytes + split, rest - split);

  unlink(folder.output().c_str());
  std::string words[] = {"fennlode", video.path(), audio.path(), folder.output()};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
  bool finished = false;
  try {
    finished = mux::run_fennlode(4, argv, fuzz::sink(), fuzz::sink()) == 0;
  } catch (const std::runtime_error&) {
    // Refused or cut short: the message is what the program prints.
  }
  check_output(folder.output(), finished);
  unlink(folder.output().c_str());
  return 0;
}
