#include "hollin/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "hollin/failure.h"

extern char** environ;

namespace hollin {
namespace {

// The one piece of process-wide state: a signal handler can reach nothing
// else.  The slots hold the pids of the running children, lock-free so
// that the handler may read them at any moment.
constexpr std::size_t kChildSlots = 128;
std::array<std::atomic<pid_t>, kChildSlots> g_children{};
std::atomic<int> g_stop_signal{0};
// Counts the requests to end the running children (a stop signal, or a
// failure elsewhere in the run): a child that was running when one came
// gets kEndGrace to end, then SIGKILL.
std::atomic<unsigned> g_end_requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// Signals that end hollin, each handled alike: the children are ended,
// the stack unwinds (removing the work folder and every partial output),
// and main ends with 128 + the signal's number.  SIGPIPE is the usual one
// of the others: a reader of hollin's output (| head) that went away.
constexpr std::array kStopSignals{SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE,   SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSTKFLT, SIGPWR};

// How long a child has to end after SIGTERM before it gets SIGKILL.
constexpr auto kEndGrace = std::chrono::seconds(2);

// SIGTERM, and SIGCONT after it: a stopped child (SIGSTOP, or Ctrl-Z of
// the child alone) would keep its SIGTERM pending for ever.
void end_process(pid_t pid) {
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
}

void terminate_children() {
  g_end_requests.fetch_add(1);
  for (auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) end_process(pid);
  }
}

// How often a thread that waits on its child looks whether the child is to
// end: a signal interrupts the wait of one thread only.
constexpr int kWatchMilliseconds = 100;

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
  terminate_children();
  errno = saved_errno;
}

void register_child(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void unregister_child(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// ffmpeg's progress lines are short key=value pairs; longer ones are cut.
constexpr std::size_t kMaxProgressLine = 1024;

Failure pipe_failure(int error) {
  return Failure(std::string("hollin: cannot make a pipe: ") + std::strerror(error) + "\n");
}

// A close-on-exec pipe: {read end, write end}.
std::array<int, 2> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw pipe_failure(errno);
  return {ends[0], ends[1]};
}

std::string signal_text(int signal_number) {
  const char* abbreviation = sigabbrev_np(signal_number);
  return std::to_string(signal_number) +
         (abbreviation ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

// The file that `name` runs, found on PATH as the shell finds it; empty
// when there is none.
std::string find_on_path(const std::string& name) {
  auto runnable = [](const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    const auto colon = std::min(dirs.find(':', from), dirs.size());
    const std::string dir(dirs.substr(from, colon - from));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (runnable(candidate)) return candidate;
    from = colon + 1;
  }
  return {};
}

// Everything the child does between fork and exec, made ready before the
// fork: in a process with threads the child may only make calls that are
// safe in a signal handler until it runs the tool.
struct ExecPlan {
  std::string program;                     // the file to run
  std::vector<std::string> words;          // its argument vector
  std::vector<std::pair<int, int>> gives;  // {descriptor here, descriptor in the child}
  std::vector<std::pair<int, int>> nulls;  // {descriptor in the child, open flags}
  pid_t parent = 0;
};

// In the child: reports `error` on the error pipe and ends.
[[noreturn]] void fail_in_child(int error_fd, int error) {
  [[maybe_unused]] const ssize_t ignored = write(error_fd, &error, sizeof error);
  _exit(127);
}

// In the child, after fork: only calls that are safe in a signal handler.
[[noreturn]] void exec_in_child(const ExecPlan& plan, char* const* argv, int error_fd) {
  // The child dies with hollin however hollin ends, SIGKILL too; should
  // hollin have ended before this line, the child ends at once.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(error_fd, errno);
  if (getppid() != plan.parent) _exit(127);
  // The stop signals (and SIGPIPE) at their defaults, nothing blocked,
  // whatever hollin does with them.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal_number : kStopSignals) sigaction(signal_number, &defaults, nullptr);
  // A descriptor that is to be moved and lies where the child's
  // descriptors go first moves above them, so that no dup2 below lands on
  // one still to be moved.  (Usually none does: hollin's own standard
  // streams are open, and its pipes lie above them.)
  int above = STDERR_FILENO;
  for (const auto& give : plan.gives) above = std::max(above, give.second);
  for (const auto& null : plan.nulls) above = std::max(above, null.first);
  ++above;
  auto lift = [&](int fd) {
    if (fd >= above) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, above);
    if (high < 0) fail_in_child(error_fd, errno);
    return high;
  };
  error_fd = lift(error_fd);
  std::array<int, 4> sources{};
  for (std::size_t i = 0; i < plan.gives.size(); ++i) sources[i] = lift(plan.gives[i].first);
  for (std::size_t i = 0; i < plan.gives.size(); ++i) {
    if (dup2(sources[i], plan.gives[i].second) < 0) fail_in_child(error_fd, errno);
  }
  for (const auto& null : plan.nulls) {
    const int fd = open("/dev/null", null.second);
    if (fd < 0) fail_in_child(error_fd, errno);
    if (fd == null.first) continue;
    if (dup2(fd, null.first) < 0) fail_in_child(error_fd, errno);
    close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program.c_str(), argv, environ);
  fail_in_child(error_fd, errno);
}

// Starts the child of `plan`; returns its pid, or throws the error that
// kept it from running (as errno: fork's, or the child's before exec).
pid_t fork_exec(const ExecPlan& plan, int& error) {
  std::vector<char*> argv;
  for (const auto& word : plan.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw pipe_failure(errno);
  // No signal handler runs in the child before its signals are reset.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    exec_in_child(plan, argv.data(), report[1]);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  error = 0;
  if (pid < 0) {
    error = fork_error;
  } else {
    int reported = 0;
    ssize_t got;
    do {
      got = read(report[0], &reported, sizeof reported);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof reported) {
      error = reported;
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(report[0]);
  return error == 0 ? pid : -1;
}

// The tools name a file by the argument it came in, so "file:PATH" shows
// in their messages; the user knows the file as PATH.
std::string without_file_prefixes(std::string text, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    const std::string path = argument.substr(kFilePrefix.size());
    for (auto at = text.find(argument); at != std::string::npos;
         at = text.find(argument, at + path.size())) {
      text.replace(at, argument.size(), path);
    }
  }
  return text;
}

}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll returns
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

int stop_signal() {
  return g_stop_signal.load();
}

void throw_if_stopped() {
  if (const int signal_number = stop_signal()) throw Interrupted(signal_number);
}

void stop_children() {
  terminate_children();
}

std::string ToolResult::ended_text() const {
  if (signal != 0) return "killed by signal " + signal_text(signal);
  return "exit status " + std::to_string(status);
}

std::string ToolResult::failure_text(const std::string& tool) const {
  if (signal != 0) return tool + " was " + ended_text();
  return tool + " failed (" + ended_text() + ")";
}

void TailLines::add(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n' || c == '\r') {
      end_line();
    } else if (current_.size() < kLineLength) {
      current_ += c;
    }
  }
}

void TailLines::end_line() {
  if (current_.empty()) return;
  ++count_;
  if (count_ == 1) first_ = current_;
  lines_.push_back(std::move(current_));
  current_.clear();
  if (lines_.size() > kLines) lines_.pop_front();
}

std::string TailLines::text() const {
  std::string text;
  std::size_t skip = current_.empty() || lines_.size() < kLines ? 0 : 1;
  for (const auto& line : lines_) {
    if (skip > 0) {
      --skip;
      continue;
    }
    text += line + "\n";
  }
  if (!current_.empty()) text += current_ + "\n";
  return text;
}

Child::Child(const ChildRequest& request) {
  const std::string tool = request.argv.empty() ? "" : request.argv[0];
  ExecPlan plan;
  plan.program = find_on_path(tool);
  if (plan.program.empty())
    throw Failure("hollin: " + tool + " not found: install the " +
                  (request.package ? request.package : tool.c_str()) + " package\n");
  plan.words = request.argv;
  plan.parent = getpid();
  end_requests_ = g_end_requests.load();
  std::vector<int> child_ends;
  auto add_pipe = [&](int child_fd, Pipe pipe) {
    const auto ends = make_pipe();
    pipe.fd = ends[0];
    pipes_.push_back(pipe);
    child_ends.push_back(ends[1]);
    plan.gives.emplace_back(ends[1], child_fd);
  };
  plan.nulls.emplace_back(STDIN_FILENO, O_RDONLY);
  try {
    if (request.capture_stdout) {
      add_pipe(STDOUT_FILENO, Pipe{-1, &out_, false, false});
    } else {
      plan.nulls.emplace_back(STDOUT_FILENO, O_WRONLY);
    }
    add_pipe(STDERR_FILENO, Pipe{-1, nullptr, true, false});
    if (request.progress_fd >= 0) add_pipe(request.progress_fd, Pipe{-1, nullptr, false, true});
  } catch (...) {
    for (int fd : child_ends) close(fd);
    close_pipes();
    throw;
  }

  for (const auto& word : request.argv) {
    if (word.starts_with(kFilePrefix)) file_arguments_.push_back(word);
  }
  int error = 0;
  try {
    pid_ = fork_exec(plan, error);
  } catch (...) {
    for (int fd : child_ends) close(fd);
    close_pipes();
    throw;
  }
  for (int fd : child_ends) close(fd);
  if (error != 0) {
    pid_ = -1;
    close_pipes();
    if (error == ENOENT)
      throw Failure("hollin: " + tool + " not found: install the " +
                    (request.package ? request.package : tool.c_str()) + " package\n");
    throw Failure("hollin: cannot run " + tool + ": " + std::strerror(error) + "\n");
  }
  register_child(pid_);
  // A signal (or a failure elsewhere) that came between the fork and the
  // registration.
  if (ending()) end_process(pid_);
}

Child::~Child() {
  close_pipes();
  if (pid_ <= 0) return;
  end_process(pid_);
  end_within(std::chrono::steady_clock::now() + kEndGrace);
  reap();
}

// Waits for the child's end until `deadline`, then kills it.
void Child::end_within(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono_literals;
  while (!has_ended(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      has_ended(true);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// When the children are being ended: the moment this child has to be
// gone by, counted from when it was first seen.
std::chrono::steady_clock::time_point Child::end_deadline() {
  if (!ending_since_) ending_since_ = std::chrono::steady_clock::now();
  return *ending_since_ + kEndGrace;
}

// A stop signal ends every child, also one started after it.
bool Child::ending() const {
  return g_end_requests.load() != end_requests_ || stop_signal() != 0;
}

// Whether the child has ended, without reaping it, so that the signal
// handler never sends SIGTERM to a pid that has been reaped and reused.
bool Child::has_ended(bool block) {
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, flags) == 0) return info.si_pid == pid_;
    if (errno != EINTR) return true;
    if (block && ending()) {
      end_within(end_deadline());
      return true;
    }
  }
}

int Child::reap() {
  unregister_child(pid_);
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return wait_status;
}

void Child::close_pipes() {
  for (auto& pipe : pipes_) {
    if (pipe.fd >= 0) close(pipe.fd);
    pipe.fd = -1;
  }
}

bool Child::read_pipe(Pipe& pipe, const std::function<void(std::string_view)>& on_progress_line) {
  char buffer[4096];
  const ssize_t count = read(pipe.fd, buffer, sizeof buffer);
  if (count < 0) return errno == EINTR || errno == EAGAIN;
  if (count == 0) return false;
  const std::string_view bytes(buffer, static_cast<std::size_t>(count));
  if (pipe.sink) pipe.sink->append(bytes);
  if (pipe.err) err_.add(bytes);
  if (pipe.progress) {
    for (char c : bytes) {
      if (c != '\n') {
        if (progress_line_.size() < kMaxProgressLine) progress_line_ += c;
        continue;
      }
      if (on_progress_line) on_progress_line(progress_line_);
      progress_line_.clear();
    }
  }
  return true;
}

void Child::drain(const std::function<void(std::string_view)>& on_progress_line) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Pipe*> owners;
    for (auto& pipe : pipes_) {
      if (pipe.fd < 0) continue;
      waiting.push_back({pipe.fd, POLLIN, 0});
      owners.push_back(&pipe);
    }
    if (waiting.empty()) return;
    int timeout = kWatchMilliseconds;
    if (ending()) {
      // The child has been told to end: it gets its grace, then SIGKILL.
      const auto left = end_deadline() - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        kill(pid_, SIGKILL);
        timeout = -1;
      } else {
        timeout = std::min(
            timeout, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      }
    }
    if (poll(waiting.data(), waiting.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      throw Failure(std::string("hollin: poll: ") + std::strerror(errno) + "\n");
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      if (!read_pipe(*owners[i], on_progress_line)) {
        close(owners[i]->fd);
        owners[i]->fd = -1;
      }
    }
  }
}

ToolResult Child::wait() {
  close_pipes();
  if (ending()) {
    end_within(end_deadline());
  } else {
    has_ended(true);
  }
  const int wait_status = reap();
  throw_if_stopped();
  ToolResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
    result.status = 128 + result.signal;
  }
  result.err_tail = without_file_prefixes(err_.text(), file_arguments_);
  result.err_lines = err_.count();
  result.err_first = without_file_prefixes(err_.first(), file_arguments_);
  return result;
}

ToolResult run_tool(const std::vector<std::string>& argv, const char* package) {
  Child child(ChildRequest{.argv = argv, .package = package});
  child.drain();
  return child.wait();
}

void run_on_workers(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::exception_ptr first_error;
  const auto work = [&] {
    for (;;) {
      const std::size_t index = next++;
      if (index >= count || failed || stop_signal() != 0) return;
      try {
        job(index);
      } catch (...) {
        std::lock_guard lock(error_lock);
        if (!failed.exchange(true)) {
          first_error = std::current_exception();
          stop_children();
        }
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  throw_if_stopped();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace hollin
