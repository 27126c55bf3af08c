#include "hollin/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

void terminate_children() {
  for (auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGTERM);
  }
}

extern "C" void on_stop_signal(int signal_number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
  terminate_children();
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

// Descriptors of our pipes sit above the ones the child is given, so that
// no dup2 in the child maps a descriptor onto itself.
constexpr int kFirstPipeFd = 10;

// ffmpeg's progress lines are short key=value pairs; longer ones are cut.
constexpr std::size_t kMaxProgressLine = 1024;

int lift(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPipeFd);
  const int error = errno;
  close(fd);
  if (high < 0)
    throw Failure(std::string("hollin: cannot make a pipe: ") + std::strerror(error) + "\n");
  return high;
}

// A close-on-exec pipe: {read end, write end}.
std::array<int, 2> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw Failure(std::string("hollin: cannot make a pipe: ") + std::strerror(errno) + "\n");
  return {lift(ends[0]), lift(ends[1])};
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Frees the spawn attributes and file actions on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // The child starts with no signal blocked and the stop signals (and
    // SIGPIPE) at their defaults, whatever hollin does with them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : kStopSignals) sigaddset(&defaults, signal_number);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void null_device(int child_fd, int flags) {
    posix_spawn_file_actions_addopen(&actions_, child_fd, "/dev/null", flags, 0);
  }
  void give(int fd, int child_fd) { posix_spawn_file_actions_adddup2(&actions_, fd, child_fd); }

  int spawn(pid_t& pid, const std::vector<std::string>& argv) {
    std::vector<char*> words;
    for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    return posix_spawnp(&pid, words[0], &actions_, &attr_, words.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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
  SpawnSetup setup;
  std::vector<int> child_ends;
  auto add_pipe = [&](int child_fd, Pipe pipe) {
    const auto ends = make_pipe();
    pipe.fd = ends[0];
    pipes_.push_back(pipe);
    child_ends.push_back(ends[1]);
    setup.give(ends[1], child_fd);
  };
  setup.null_device(STDIN_FILENO, O_RDONLY);
  if (request.capture_stdout) {
    add_pipe(STDOUT_FILENO, Pipe{-1, &out_, false, false});
  } else {
    setup.null_device(STDOUT_FILENO, O_WRONLY);
  }
  add_pipe(STDERR_FILENO, Pipe{-1, nullptr, true, false});
  if (request.progress_fd >= 0) add_pipe(request.progress_fd, Pipe{-1, nullptr, false, true});

  for (const auto& word : request.argv) {
    if (word.starts_with(kFilePrefix)) file_arguments_.push_back(word);
  }
  const int error = setup.spawn(pid_, request.argv);
  for (int fd : child_ends) close(fd);
  if (error != 0) {
    pid_ = -1;
    close_pipes();
    const std::string tool = request.argv.empty() ? "" : request.argv[0];
    if (error == ENOENT)
      throw Failure("hollin: " + tool + " not found: install the " +
                    (request.package ? request.package : tool.c_str()) + " package\n");
    throw Failure("hollin: cannot run " + tool + ": " + std::strerror(error) + "\n");
  }
  register_child(pid_);
  // A signal that came between the spawn and the registration.
  if (stop_signal() != 0) kill(pid_, SIGTERM);
}

Child::~Child() {
  close_pipes();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!has_ended(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      has_ended(true);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  reap();
}

// Whether the child has ended, without reaping it, so that the signal
// handler never sends SIGTERM to a pid that has been reaped and reused.
bool Child::has_ended(bool block) {
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, flags) == 0) return info.si_pid == pid_;
    if (errno != EINTR) return true;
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
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(std::string("hollin: poll: ") + std::strerror(errno) + "\n");
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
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
  has_ended(true);
  const int wait_status = reap();
  throw_if_stopped();
  return {status_of(wait_status), without_file_prefixes(err_.text(), file_arguments_)};
}

ToolResult run_tool(const std::vector<std::string>& argv, const char* package) {
  Child child(ChildRequest{.argv = argv, .package = package});
  child.drain();
  return child.wait();
}

}  // namespace hollin
