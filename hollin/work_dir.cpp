/*
 * Makes a private folder for one run and deletes it with the WorkDir object. The constructor first
 * sweeps the base folder for leftovers: the PID is read back out of each name, and a folder goes
 * only when that process is gone and the effective user owns it. Then mkdtemp makes the new one.
 */
#include "hollin/work_dir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hollin/failure.h"

namespace hollin {
namespace {

constexpr std::string_view kWorkPrefix = "hollin-";

// Removes below `base` the work folders, owned by this user, of hollins
// that no longer run.  A folder whose PID now belongs to another process
// stays: that is never wrong, only untidy.
void remove_stale_work_folders(const std::string& base) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    const long pid = pid_in_name(name, kWorkPrefix);
    if (pid == 0 || pid == getpid() || !process_gone(pid)) continue;
    struct stat status {};
    // lstat does not follow a symbolic link, so a link with a matching name is left alone.
    if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid())
      continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

long pid_in_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // A dash must follow the digits directly: "hollin-123-ab" gives 123, "hollin-123" gives 0.
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() ||
      *end != '-' || pid <= 0)
    return 0;
  return pid;
}

bool process_gone(long pid) {
  // Signal 0 only tests for the process; EPERM means it exists under another user, so only ESRCH
  // counts.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

WorkDir::WorkDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  remove_stale_work_folders(base);
  std::string pattern = base + "/" + std::string(kWorkPrefix) +
                        std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw Failure("hollin: cannot make a work folder in " + base + ": " + std::strerror(errno) +
                  "\n");
  path_ = name.data();
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace hollin
