#include "hollin/output_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "hollin/failure.h"
#include "hollin/work_dir.h"

namespace hollin {
namespace {

// Every name hollin leaves in an output folder for a moment begins so.
constexpr std::string_view kTemporaryPrefix = ".hollin-";
constexpr char kLockName[] = ".hollin-lock";
constexpr char kJournalName[] = "commit";
constexpr char kOldMark[] = "old-";
constexpr char kJournalHeader[] = "hollin commit";
constexpr std::string_view kDiscFolderPrefix = "disc";

bool is_folder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string error_text() {
  return std::strerror(errno);
}

// ".hollin-PID-" for the process `pid`.
std::string temporary_prefix(long pid) {
  return std::string(kTemporaryPrefix) + std::to_string(pid) + "-";
}

// The name of `final_path`'s file while it is staged ("" mark) or while
// the file it replaces is moved aside ("old-" mark), for the process `pid`.
std::string beside(const std::string& final_path, long pid, const char* mark) {
  return parent_of(final_path) + "/" + temporary_prefix(pid) + mark + base_of(final_path);
}

// A TOC or cue sheet names the image beside it: it is never in place
// without its own image.
bool describes_an_image(const std::string& name) {
  return name.ends_with(".toc") || name.ends_with(".cue");
}

// "discN" with N a number from 1.
int disc_folder_number(std::string_view name) {
  if (!name.starts_with(kDiscFolderPrefix)) return 0;
  name.remove_prefix(kDiscFolderPrefix.size());
  int number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || number <= 0 || name[0] == '0')
    return 0;
  return number;
}

void sync_path(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw Failure("hollin: cannot write " + path + ": " + std::strerror(error) + "\n");
  }
  close(fd);
}

// One step of a commit: a rename, or (no `to`) the removal of `from`.
struct Step {
  std::string from;
  std::string to;
};

// The steps that put the staged files of `finals` (full final paths) of
// the process `pid` into place, from where the folder stands now: taken
// again after any of them, the steps left are the same, so a commit cut
// short is finished by the same steps.
std::vector<Step> commit_steps(const std::vector<std::string>& finals, long pid) {
  std::vector<std::string> ordered = finals;
  // Images and other files before the TOCs and cue sheets that name them.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const std::string& name) { return !describes_an_image(name); });
  std::vector<Step> steps;
  // The old files move aside, the ones that describe an image first.
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    const std::string staged = beside(*it, pid, "");
    const std::string old = beside(*it, pid, kOldMark);
    if (exists(staged) && exists(*it) && !exists(old)) steps.push_back({*it, old});
  }
  for (const auto& final_path : ordered) {
    const std::string staged = beside(final_path, pid, "");
    if (exists(staged)) steps.push_back({staged, final_path});
  }
  for (const auto& final_path : finals) steps.push_back({beside(final_path, pid, kOldMark), ""});
  return steps;
}

bool take_step(const Step& step) {
  if (step.to.empty()) return unlink(step.from.c_str()) == 0 || errno == ENOENT;
  return std::rename(step.from.c_str(), step.to.c_str()) == 0;
}

std::vector<std::string> read_journal(const std::string& path, const std::string& root) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> finals;
  if (!std::getline(in, line) || line != kJournalHeader) return finals;
  while (std::getline(in, line)) {
    // Only names below the folder, as a commit writes them.
    if (line.empty() || line.front() == '/' || line.find("..") != std::string::npos) continue;
    finals.push_back(root + "/" + line);
  }
  return finals;
}

void write_journal(const std::string& path, const std::vector<std::string>& names) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const auto& name : names) text += name + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool done = fd >= 0;
  int error = errno;
  if (done) {
    done =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    error = errno;
    close(fd);
  }
  if (!done) {
    unlink(path.c_str());
    throw Failure("hollin: cannot write " + path + ": " + std::strerror(error) + "\n");
  }
}

}  // namespace

OutputFolder::OutputFolder(std::string path, std::string option, Lock lock)
    : path_(std::move(path)), option_(std::move(option)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  make_folder(path_);
  try {
    if (lock == Lock::Take) {
      take_lock();
      clean_up_after_others();
    }
    // Writable: a file can be made in it (also under permissions that
    // access() does not see, such as a read-only mount).
    std::string probe = path_ + "/.hollin-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
      throw Failure("hollin: " + option_ + " " + path_ + ": cannot be written: " + error_text() +
                    "\n");
    close(fd);
    unlink(probe.c_str());
  } catch (...) {
    release_lock();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
    throw;
  }
}

void OutputFolder::make_folder(const std::string& path) {
  if (is_folder(path)) return;
  if (exists(path)) throw Failure("hollin: " + option_ + " " + path + ": is not a folder\n");
  const std::string parent = parent_of(path);
  if (parent != path) make_folder(parent);
  if (mkdir(path.c_str(), 0777) != 0) {
    // Made at this moment by another program: there it is.
    if (errno == EEXIST && is_folder(path)) return;
    throw Failure("hollin: " + option_ + " " + path + ": cannot be made: " + error_text() + "\n");
  }
  made_.push_back(path);
}

// The lock is a file that holds the PID of its hollin, locked with flock
// for the process's life: the kernel lets it go however the process ends,
// so a lock file whose process is gone is simply locked anew.
void OutputFolder::take_lock() {
  const std::string lock_path = path_ + "/" + kLockName;
  using namespace std::chrono_literals;
  for (int attempt = 0;; ++attempt) {
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      throw Failure("hollin: " + option_ + " " + path_ + ": cannot be written: " + error_text() +
                    "\n");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      // The other hollin writes its PID just after it has the lock.
      std::string holder;
      for (int tries = 0; tries < 50 && holder.empty(); ++tries) {
        char text[32] = {};
        const ssize_t got = pread(fd, text, sizeof text - 1, 0);
        if (got > 0) holder.assign(text, static_cast<std::size_t>(got));
        while (!holder.empty() && (holder.back() == '\n')) holder.pop_back();
        if (holder.empty()) std::this_thread::sleep_for(2ms);
      }
      close(fd);
      if (error != EWOULDBLOCK)
        throw Failure("hollin: " + option_ + " " + path_ +
                      ": cannot be locked: " + std::strerror(error) + "\n");
      throw Failure("hollin: " + path_ + " is in use by another hollin (process " +
                    (holder.empty() ? std::string("unknown") : holder) + ")\n");
    }
    // The file locked must still be the one under the name: a hollin
    // that ended removes its lock file while it still holds it.
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
      if (ftruncate(fd, 0) != 0 ||
          pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        unlink(lock_path.c_str());
        close(fd);
        throw Failure("hollin: " + option_ + " " + path_ +
                      ": cannot be written: " + std::strerror(error) + "\n");
      }
      lock_fd_ = fd;
      return;
    }
    close(fd);
    if (attempt > 100) throw Failure("hollin: " + option_ + " " + path_ + ": cannot be locked\n");
  }
}

void OutputFolder::release_lock() {
  if (lock_fd_ < 0) return;
  unlink((path_ + "/" + kLockName).c_str());
  close(lock_fd_);
  lock_fd_ = -1;
}

// What hollins that no longer run left here: a commit cut short is
// finished from its journal; files staged for a commit that never began
// are removed, and an old file moved aside goes back where its new one
// never came.
void OutputFolder::clean_up_after_others() {
  std::vector<std::string> folders{path_};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    if (disc_folder_number(entry.path().filename().string()) > 0 && is_folder(entry.path()))
      folders.push_back(entry.path().string());
  }
  auto stale_names = [](const std::string& folder) {
    std::vector<std::pair<std::string, long>> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      const long pid = pid_in_name(name, kTemporaryPrefix);
      if (pid != 0 && process_gone(pid)) names.emplace_back(name, pid);
    }
    return names;
  };
  for (const auto& [name, pid] : stale_names(path_)) {
    if (name != temporary_prefix(pid) + kJournalName) continue;
    const std::string journal = path_ + "/" + name;
    bool done = true;
    for (const Step& step : commit_steps(read_journal(journal, path_), pid))
      done = take_step(step) && done;
    if (done) unlink(journal.c_str());
  }
  for (const auto& folder : folders) {
    for (const auto& [name, pid] : stale_names(folder)) {
      const std::string full = folder + "/" + name;
      if (name == temporary_prefix(pid) + kJournalName) continue;
      const std::string old_prefix = temporary_prefix(pid) + kOldMark;
      if (name.starts_with(old_prefix)) {
        const std::string final_path = folder + "/" + name.substr(old_prefix.size());
        if (!exists(final_path) && std::rename(full.c_str(), final_path.c_str()) == 0) continue;
      }
      unlink(full.c_str());
    }
  }
}

OutputFolder::~OutputFolder() {
  if (!committed_) {
    for (const auto& file : files_) unlink(file.first.c_str());
  }
  release_lock();
  if (committed_) return;
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
}

void OutputFolder::check_targets(const std::vector<std::string>& names) const {
  std::set<std::string> folders_checked;
  for (const auto& name : names) {
    // The folders on the way, below this one.
    std::string relative;
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      relative = name.substr(0, slash);
      if (!folders_checked.insert(relative).second) continue;
      const std::string full = path_ + "/" + relative;
      if (!exists(full)) continue;
      if (!is_folder(full))
        throw Failure("hollin: " + option_ + " " + path_ + ": " + relative + " is not a folder\n");
      if (access(full.c_str(), W_OK | X_OK) != 0)
        throw Failure("hollin: " + option_ + " " + path_ + ": " + relative +
                      " cannot be written: " + error_text() + "\n");
    }
    const std::string full = path_ + "/" + name;
    struct stat status {};
    if (lstat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      throw Failure("hollin: " + option_ + " " + path_ + ": " + name +
                    " is a folder; the run would put a file there\n");
  }
}

std::vector<std::string> OutputFolder::other_discs(const std::vector<std::string>& names) const {
  std::set<std::string> ours;
  for (const auto& name : names) {
    const auto slash = name.find('/');
    if (slash != std::string::npos) ours.insert(name.substr(0, slash));
  }
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    const std::string name = entry.path().filename().string();
    const int number = disc_folder_number(name);
    if (number > 0 && !ours.contains(name) && is_folder(entry.path()))
      found.emplace_back(number, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> discs;
  for (const auto& [number, name] : found) discs.push_back(name);
  return discs;
}

std::string OutputFolder::stage(const std::string& name) {
  const std::string final_path = path_ + "/" + name;
  const std::string folder = parent_of(final_path);
  make_folder(folder);
  // Hidden, and with the final name's extension kept at its end.
  const std::string temporary = beside(final_path, getpid(), "");
  files_.emplace_back(temporary, final_path);
  return temporary;
}

void OutputFolder::check_spares(const std::vector<std::string>& names, const std::string& input,
                                const std::string& what) const {
  for (const auto& name : names) {
    std::error_code error;
    if (!std::filesystem::equivalent(path_ + "/" + name, input, error)) continue;
    throw Failure("hollin: " + option_ + " " + path_ + ": " + name + " would replace " + what +
                  " " + input + "\n");
  }
}

void OutputFolder::commit(const std::function<void(int)>& before_step) {
  int step_number = 0;
  auto next_step = [&] {
    if (before_step) before_step(step_number);
    ++step_number;
  };
  // Every file's bytes on the disc before any name changes.
  std::set<std::string> folders{path_};
  std::vector<std::string> finals;
  std::vector<std::string> names;
  for (const auto& [temporary, final_path] : files_) {
    // A folder that came where a file goes since the check: nothing moves.
    if (is_folder(final_path) && !std::filesystem::is_symlink(final_path))
      throw Failure("hollin: cannot rename " + temporary + " to " + final_path + ": " +
                    std::strerror(EISDIR) + "\n");
    sync_path(temporary, O_RDONLY);
    folders.insert(parent_of(final_path));
    finals.push_back(final_path);
    names.push_back(final_path.substr(path_.size() + 1));
  }
  for (const auto& folder : folders) sync_path(folder, O_RDONLY | O_DIRECTORY);
  const std::string journal = path_ + "/" + temporary_prefix(getpid()) + kJournalName;
  next_step();
  write_journal(journal, names);
  sync_path(path_, O_RDONLY | O_DIRECTORY);

  const std::vector<Step> steps = commit_steps(finals, getpid());
  std::size_t taken = 0;
  try {
    for (; taken < steps.size(); ++taken) {
      next_step();
      const Step& step = steps[taken];
      if (step.to.empty()) {
        unlink(step.from.c_str());  // an old file left is removed by the next run
        continue;
      }
      if (!take_step(step))
        throw Failure("hollin: cannot rename " + step.from + " to " + step.to + ": " +
                      error_text() + "\n");
    }
    next_step();
  } catch (...) {
    const auto first_removal =
        std::find_if(steps.begin(), steps.end(), [](const Step& step) { return step.to.empty(); });
    if (taken >= static_cast<std::size_t>(first_removal - steps.begin())) {
      // Every new file is in place: the commit is done but for the
      // removals, which cannot fail in a way that matters.
      for (; taken < steps.size(); ++taken) take_step(steps[taken]);
      unlink(journal.c_str());
      committed_ = true;
      throw;
    }
    // Back as it was: each rename taken is undone, the last first.
    while (taken-- > 0) {
      const Step& step = steps[taken];
      if (!step.to.empty()) std::rename(step.to.c_str(), step.from.c_str());
    }
    unlink(journal.c_str());
    throw;
  }
  unlink(journal.c_str());
  for (const auto& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  committed_ = true;
}

}  // namespace hollin
