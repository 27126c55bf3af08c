#include "hollin/limits.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace hollin {
namespace {

// Descriptors one encoder needs in hollin at its start: the pipes of its
// standard error and progress (both ends until the child has them) and
// the pipe that reports a failed start.
constexpr long kFilesPerEncoder = 6;
// Descriptors the rest of the run may hold at once: the multiplexer's
// three streams, the image builder's files, the syncs of the commit.
constexpr long kFilesOfTheRun = 8;
// Tasks of one encoder: measured at 26 threads for ffmpeg decoding H.264
// and encoding MPEG-1 video on 15 cores, and a thread of hollin.
constexpr long kTasksPerEncoder = 32;
// Threads of hollin besides the encoders' (the main thread, the writers).
constexpr long kTasksOfTheRun = 4;

long open_files_now() {
  std::error_code error;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  // The listing's own descriptor is closed again.
  return error ? 3 : count - 1;
}

// Tasks (processes and threads) that the user's process limit counts now.
long tasks_of_user() {
  const uid_t user = getuid();
  long tasks = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat status {};
    if (stat(it->path().c_str(), &status) != 0 || status.st_uid != user) continue;
    std::ifstream in(it->path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view kThreads = "Threads:";
      if (!line.starts_with(kThreads)) continue;
      const auto digits = line.find_first_of("0123456789");
      long count = 1;
      if (digits != std::string::npos)
        std::from_chars(line.data() + digits, line.data() + line.size(), count);
      tasks += count;
      break;
    }
  }
  return tasks;
}

bool finite(const rlimit& limit) {
  return limit.rlim_cur != RLIM_INFINITY;
}

std::size_t at_least_one(long count) {
  return static_cast<std::size_t>(std::max(1L, count));
}

}  // namespace

EncoderLimit limit_encoders(std::size_t wanted) {
  EncoderLimit result{wanted, ""};
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && finite(files)) {
    const long room = static_cast<long>(files.rlim_cur) - open_files_now() - kFilesOfTheRun;
    const std::size_t allowed = at_least_one(room / kFilesPerEncoder);
    if (allowed < result.encoders) {
      result.encoders = allowed;
      result.reason = "the open-files limit (ulimit -n " + std::to_string(files.rlim_cur) + ")";
    }
  }
  rlimit tasks{};
  // The superuser's processes are not held to the limit.
  if (getuid() != 0 && getrlimit(RLIMIT_NPROC, &tasks) == 0 && finite(tasks)) {
    const long room = static_cast<long>(tasks.rlim_cur) - tasks_of_user() - kTasksOfTheRun;
    const std::size_t allowed = at_least_one(room / kTasksPerEncoder);
    if (allowed < result.encoders) {
      result.encoders = allowed;
      result.reason = "the process limit (ulimit -u " + std::to_string(tasks.rlim_cur) + ")";
    }
  }
  return result;
}

}  // namespace hollin
