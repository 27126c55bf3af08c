// Child processes: started with fork and exec from an argument vector
// (never a shell), stopped and reaped on every way out, also from the signal path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollin {

// Every path goes to ffmpeg and ffprobe as "file:PATH", behind
// -protocol_whitelist file: no name ("concat:...", "http://...") can make
// them open anything but that local file.
inline constexpr std::string_view kFilePrefix = "file:";
inline std::string file_argument(const std::string& path) {
  return std::string(kFilePrefix) + path;
}

struct ToolResult {
  int status = -1;            // exit status, or 128 + signal number
  int signal = 0;             // the signal that killed the tool, or 0
  std::string err_tail;       // the last lines the tool wrote to standard error
  std::size_t err_lines = 0;  // lines it wrote there in all
  std::string err_first;      // the first of them

  // "exit status 1", "killed by signal 9 (SIGKILL)".
  std::string ended_text() const;
  // "ffmpeg failed (exit status 1)", "ffmpeg was killed by signal 9
  // (SIGKILL)".
  std::string failure_text(const std::string& tool) const;
};

// Thrown once a stop signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE and the
// other signals that would end hollin) has arrived, where the run notices
// it: the stack unwinds (removing the work folder and every partial
// output) and main ends with 128 + the signal's number.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal_number) : signal_number_(signal_number) {}
  int signal_number() const { return signal_number_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_number_;
};

// Installs the handler of the stop signals: it records the signal and
// sends SIGTERM (and SIGCONT, for a stopped child) to every running
// child, whose end the run then notices; a child still running 2 s later
// gets SIGKILL.  A second signal changes nothing.
void install_stop_signals();

// The stop signal that arrived, or 0.
int stop_signal();

// Throws Interrupted when a stop signal has arrived.
void throw_if_stopped();

// Ends every running child as a stop signal does (the run failed
// elsewhere: the other encoders stop too).
void stop_children();

// Runs `job` for each index below `count` on `workers` threads (this one
// among them), each taking the next index as it ends one.  The first job
// that throws stops the others' children and the taking of more; once
// every thread has ended, a stop signal throws Interrupted, else that
// job's exception is thrown again.
void run_on_workers(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& job);

// The last lines a child wrote to a stream (carriage returns end lines
// too, as in ffmpeg's statistics), each cut to a length, for messages.
class TailLines {
 public:
  static constexpr std::size_t kLines = 5;
  static constexpr std::size_t kLineLength = 300;

  void add(std::string_view bytes);
  // The lines kept, each ending in a line feed, the unfinished one too.
  std::string text() const;
  // Lines so far (the unfinished one too), and the first of them.
  std::size_t count() const { return count_ + (current_.empty() ? 0 : 1); }
  const std::string& first() const { return count_ > 0 ? first_ : current_; }

 private:
  void end_line();

  std::deque<std::string> lines_;
  std::string current_;
  std::size_t count_ = 0;
  std::string first_;
};

struct ChildRequest {
  std::vector<std::string> argv;  // argv[0] looked up on PATH
  const char* package = nullptr;  // that provides argv[0], for the message
  bool capture_stdout = false;    // else standard output goes to the null device
  int progress_fd = -1;           // >= 3: a pipe at this descriptor of the child
};

// One running child: its pipes, its pid, its registration with the signal
// handler.  The destructor stops (SIGTERM, then SIGKILL after 2 s) and
// reaps a child that is still running.  The child is started with fork
// and exec so that it dies with hollin whatever ends hollin (the parent's
// death signal, set before exec).  That signal follows the thread that
// started the child: a Child lives and dies within one thread.
class Child {
 public:
  // Throws Failure "hollin: <tool> not found: install the <package>
  // package" when argv[0] is not installed.
  explicit Child(const ChildRequest& request);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads the child's pipes until all of them end; each complete line of
  // the progress pipe goes to `on_progress_line`.
  void drain(const std::function<void(std::string_view)>& on_progress_line = {});

  // Reaps the child (after drain).  Throws Interrupted when a stop signal
  // has arrived, whatever the child's status.  In the lines of standard
  // error kept, a path handed over as "file:PATH" reads PATH.
  ToolResult wait();

  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  struct Pipe {
    int fd = -1;
    std::string* sink = nullptr;  // standard output
    bool err = false;             // standard error, to the tail
    bool progress = false;
  };
  bool read_pipe(Pipe& pipe, const std::function<void(std::string_view)>& on_progress_line);
  void close_pipes();
  bool ending() const;  // told to end since it started
  bool has_ended(bool block);
  void end_within(std::chrono::steady_clock::time_point deadline);
  std::chrono::steady_clock::time_point end_deadline();
  int reap();  // the wait status

  pid_t pid_ = -1;
  unsigned end_requests_ = 0;  // the requests to end before it started
  std::optional<std::chrono::steady_clock::time_point> ending_since_;
  // The arguments that name files as "file:PATH": in the tool's messages
  // they are shown as the user wrote them.
  std::vector<std::string> file_arguments_;
  std::vector<Pipe> pipes_;
  std::string out_;
  std::string progress_line_;
  TailLines err_;
};

// Runs argv[0], looked up on PATH, to its end: standard input from the null
// device, standard output discarded, standard error kept.  A tool that is
// not installed throws Failure "hollin: <tool> not found: install the
// <package> package"; a stop signal throws Interrupted.
ToolResult run_tool(const std::vector<std::string>& argv, const char* package);

}  // namespace hollin
