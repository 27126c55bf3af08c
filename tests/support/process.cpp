/*
 * Runs a program in the background with its output going to unnamed temporary files, and looks up
 * processes in /proc. The output can be read while the program runs, and wait() collects the final
 * status and text. has_ended, wait and the destructor share reaped_ and wstatus_: once waitpid has
 * collected the child, its pid may be given to another process, so it must not be signalled or
 * waited for again.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

// pread keeps its own position. The child's descriptors share one file offset with `fd`, so a
// plain read or seek here would move the place where the child writes next. Each call starts at 0
// and returns the whole text so far.
std::string read_all(int fd) {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

int capture_file() {
  char name[] = "/tmp/vcd-test-capture-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The file lives on through its descriptors and goes away when the last one closes, even after a
  // crash. Unlike a pipe, it never fills up and blocks a child nobody is reading from.
  unlink(name);
  return fd;
}

std::string variable_name(const std::string& setting) {
  return setting.substr(0, setting.find('='));
}

// This process's environment with `changes` applied.
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = variable_name(change);
    // The old value is removed first, so no name appears twice; a change without '=' only removes.
    std::erase_if(env, [&name](const std::string& s) { return variable_name(s) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers lead into `words`, which must outlive the list and stay unchanged. execve needs the
// closing null.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  for (std::string& w : words) list.push_back(w.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options)
    : out_fd_(capture_file()), err_fd_(capture_file()) {
  // All of this is built before the fork, so that the child need not allocate: in a process with
  // threads, another thread may have held the heap's lock at the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = environment(options.env);
  std::vector<char*> argv = pointers(words);
  std::vector<char*> envp = pointers(env);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd_, 1);
    dup2(err_fd_, 2);
    // _exit skips the exit handlers and unflushed stdio buffers that the child inherited. As in a
    // shell, 126 and 127 mark a program that could not be started.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // A negative limit means none. The limit survives execve and applies to the capture files as
    // well.
    if (options.file_size_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
      limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // execve does not search PATH, and a relative path is taken from the new working folder.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

BackgroundRun::~BackgroundRun() {
  if (!reaped_ && pid_ > 0) {
    // SIGKILL cannot be caught, so the wait below ends, and it leaves no zombie behind.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
    }
  }
  close(out_fd_);
  close(err_fd_);
}

std::string BackgroundRun::out_so_far() const {
  return read_all(out_fd_);
}

std::string BackgroundRun::err_so_far() const {
  return read_all(err_fd_);
}

void BackgroundRun::send(int signal) const {
  if (!reaped_) kill(pid_, signal);
}

bool BackgroundRun::has_ended() {
  if (reaped_) return true;
  // With WNOHANG the result is 0 while the child still runs.
  const pid_t done = waitpid(pid_, &wstatus_, WNOHANG);
  reaped_ = done == pid_;
  return reaped_;
}

void BackgroundRun::pause_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool BackgroundRun::wait_for(std::chrono::milliseconds timeout) {
  return wait_until([this] { return has_ended(); }, timeout);
}

RunResult BackgroundRun::wait() {
  while (!reaped_) {
    if (waitpid(pid_, &wstatus_, 0) == pid_)
      reaped_ = true;
    else if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  // A death by signal is reported as shells do it: SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128 + WTERMSIG(wstatus_);
  result.out = out_so_far();
  result.err = err_so_far();
  return result;
}

// /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields are read after the last ')'.
namespace {

// A small file of /proc read with the system's calls: a stream's read of a
// process that ends meanwhile (ESRCH) throws.
std::string proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[1024];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool stat_fields(pid_t pid, char* state, pid_t* parent) {
  const std::string text = proc_file(pid, "stat");
  // For "12 (a) b) S 1" the last ')' leaves " S 1", while the first would leave " b) S 1".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  long long ppid = 0;
  rest >> *state >> ppid;
  *parent = static_cast<pid_t>(ppid);
  return static_cast<bool>(rest);
}

}  // namespace

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long value = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not purely a number, such as "self".
    if (end == entry->d_name || *end != '\0') continue;
    char state = 0;
    pid_t ppid = 0;
    const auto pid = static_cast<pid_t>(value);
    // A process that ended since readdir listed it has no stat to read and is passed over.
    if (stat_fields(pid, &state, &ppid) && ppid == parent) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

std::string process_name(pid_t pid) {
  const std::string text = proc_file(pid, "comm");
  return text.substr(0, text.find('\n'));
}

// A zombie keeps its /proc entry until its parent collects it, so the entry alone does not mean
// that it runs.
bool process_running(pid_t pid) {
  char state = 0;
  pid_t ppid = 0;
  return stat_fields(pid, &state, &ppid) && state != 'Z' && state != 'X';
}

// From here on, orphaned descendants are handed to this process instead of init, so
// child_processes can find them under its pid.
void become_subreaper() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("PR_SET_CHILD_SUBREAPER");
}

}  // namespace test_support
