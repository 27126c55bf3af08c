// A program started in the background, for tests that act on it while it
// runs: wait until it has printed something, look at the processes it
// started, send it a signal, then collect its status and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace test_support {

class BackgroundRun {
 public:
  // Starts `program` (argv[0] is `program` itself) with standard input from
  // /dev/null and both output streams captured.
  BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options = {});
  // A program still running is killed (SIGKILL) and reaped.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }

  // What the program has written so far.
  std::string out_so_far() const;
  std::string err_so_far() const;

  // Polls until `pred` is true or the program has ended or `timeout` has
  // passed; returns whether `pred` came true.
  template <typename Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      if (has_ended()) return pred();
      pause_briefly();
    }
    return pred();
  }

  void send(int signal) const;

  // Waits for the end; status is the exit status or 128 + signal number.
  RunResult wait();

  // Waits at most `timeout`; false if the program still runs then.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  bool has_ended();
  static void pause_briefly();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int wstatus_ = 0;
};

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> child_processes(pid_t parent);

// The command name of a process (/proc/PID/comm), "" when it is gone.
std::string process_name(pid_t pid);

// True while the process exists and is not a zombie.
bool process_running(pid_t pid);

// Makes this process the reaper of its orphaned descendants, so that a
// grandchild left behind by a program under test stays visible (as a child
// of the test) instead of moving to init.
void become_subreaper();

}  // namespace test_support
