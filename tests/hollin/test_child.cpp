// Child processes: started without a shell, their standard error's last
// lines kept, their progress pipe read, and stopped by the stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "tests/support/process.h"
#include "tests/support/run_program.h"

namespace {

bool process_exists(pid_t pid) {
  return kill(pid, 0) == 0;
}

TEST(TailLines, KeepsTheLastLinesCut) {
  struct Case {
    std::vector<std::string> writes;
    std::string text;
  };
  const std::string long_line(400, 'x');
  const std::vector<Case> cases{
      {{}, ""},
      {{"one\n"}, "one\n"},
      {{"unfinished"}, "unfinished\n"},
      {{"split ", "across writes\n"}, "split across writes\n"},
      {{"frame=1\rframe=2\rframe=3\n"}, "frame=1\nframe=2\nframe=3\n"},
      {{"\n\n\r\n"}, ""},
      {{"1\n2\n3\n4\n5\n6\n7\n"}, "3\n4\n5\n6\n7\n"},
      {{"1\n2\n3\n4\n5\n6"}, "2\n3\n4\n5\n6\n"},
      {{long_line + "\n"}, std::string(300, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    hollin::TailLines tail;
    for (const auto& bytes : c.writes) tail.add(bytes);
    EXPECT_EQ(tail.text(), c.text);
  }
}

TEST(RunTool, StatusAndStandardError) {
  const hollin::ToolResult result =
      hollin::run_tool({"sh", "-c", "echo to-out; echo first >&2; echo last >&2; exit 3"}, "dash");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err_tail, "first\nlast\n");
}

// The tools name a file as it was handed to them; the user reads the path.
TEST(RunTool, FilesHandedOverShowByTheirPathsInTheToolsWords) {
  const hollin::ToolResult result =
      hollin::run_tool({"sh", "-c", "echo \"$1: Invalid data; again $1\" >&2", "sh",
                        hollin::file_argument("my clip.mp4")},
                       "dash");
  EXPECT_EQ(result.err_tail, "my clip.mp4: Invalid data; again my clip.mp4\n");
}

TEST(RunTool, KilledChildGivesTheSignalsStatus) {
  const hollin::ToolResult killed = hollin::run_tool({"sh", "-c", "kill -9 $$"}, "dash");
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(killed.failure_text("sh"), "sh was killed by signal 9 (SIGKILL)");
  const hollin::ToolResult failed = hollin::run_tool({"sh", "-c", "exit 137"}, "dash");
  EXPECT_EQ(failed.failure_text("sh"), "sh failed (exit status 137)");
}

TEST(RunTool, ArgumentsReachTheToolUnchanged) {
  // No shell between us and the tool: quotes, blanks and $ stay as they are.
  const hollin::ToolResult result = hollin::run_tool(
      {"sh", "-c", "printf '%s|' \"$@\" >&2", "sh", "a b", "$HOME", "'q'"}, "dash");
  EXPECT_EQ(result.err_tail, "a b|$HOME|'q'|\n");
}

TEST(RunTool, MissingToolNamesItsPackage) {
  try {
    hollin::run_tool({"hollin-no-such-tool", "-v"}, "mame-tools");
    FAIL() << "no failure";
  } catch (const hollin::Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "hollin: hollin-no-such-tool not found: install the mame-tools package\n");
  }
}

// A file that is there and may be run but is no program: the system's
// reason, not "not found".
TEST(RunTool, ToolThatCannotStartSaysWhy) {
  test_support::ScratchDir scratch;
  const auto tool = scratch / "not-a-program";
  test_support::write_file(tool, std::string("\x01\x02garbage", 9));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  try {
    hollin::run_tool({tool.string()}, "none");
    FAIL() << "no failure";
  } catch (const hollin::Failure& failure) {
    EXPECT_EQ(failure.what(), "hollin: cannot run " + tool.string() + ": Exec format error\n");
  }
}

TEST(Child, CapturesStandardOutputAndProgressLines) {
  hollin::Child child(hollin::ChildRequest{
      .argv =
          {"sh", "-c",
           "echo '{\"a\": 1}'; printf 'out_time_us=5\\nprogress=continue\\nprogress=end\\n' >&3"},
      .package = "dash",
      .capture_stdout = true,
      .progress_fd = 3});
  std::vector<std::string> lines;
  child.drain([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(child.out(), "{\"a\": 1}\n");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"out_time_us=5", "progress=continue", "progress=end"}));
}

TEST(Child, StandardInputIsTheNullDevice) {
  hollin::Child child(hollin::ChildRequest{
      .argv = {"sh", "-c", "cat; echo done"}, .package = "dash", .capture_stdout = true});
  child.drain();
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(child.out(), "done\n");
}

// A stop signal during a child's run: the child is stopped and waited for,
// and the run learns of it as Interrupted.  Also children that SIGTERM
// alone does not end: one stopped (SIGSTOP, as by Ctrl-Z of the child
// alone) gets SIGCONT with it; one that ignores it gets SIGKILL after the
// grace of 2 s.  In a process of its own, since the stop is for the whole
// process.
TEST(ChildDeathTest, StopSignalEndsTheChildAndInterrupts) {
  struct Case {
    const char* name;
    const char* script;
    bool stop_first;
    int signal;
  };
  const std::vector<Case> cases{
      {"running", "exec sleep 30", false, SIGHUP},
      {"stopped", "exec sleep 30", true, SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; exec sleep 30", false, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          hollin::install_stop_signals();
          hollin::Child child(
              hollin::ChildRequest{.argv = {"sh", "-c", c.script}, .package = "dash"});
          const pid_t pid = child.pid();
          // Until the shell has set its trap, SIGTERM would still end it.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (c.stop_first) kill(pid, SIGSTOP);
          std::thread signaller([&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), c.signal);
          });
          const auto begin = std::chrono::steady_clock::now();
          child.drain();
          int code = 1;
          try {
            child.wait();
          } catch (const hollin::Interrupted& stop) {
            code = stop.signal_number() == c.signal ? 0 : 2;
          }
          signaller.join();
          if (process_exists(pid)) code = 3;
          if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(4)) code = 4;
          std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Whatever ends the process that started a child, SIGKILL too, the child
// ends with it.
TEST(Child, DiesWithItsParent) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(report[0]);
    hollin::Child child(hollin::ChildRequest{.argv = {"sleep", "30"}, .package = "coreutils"});
    const pid_t pid = child.pid();
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t orphan = 0;
  ASSERT_EQ(read(report[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(report[0]);
  ASSERT_TRUE(test_support::process_running(orphan));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (test_support::process_running(orphan) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(test_support::process_running(orphan)) << "sleep " << orphan << " outlived hollin";
}

// The open-files limit under which exactly `spare` new descriptors can be
// opened: new descriptors take the lowest free numbers below the limit.
rlim_t limit_leaving(int spare) {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.insert(std::stoi(entry.path().filename().string()));
  // The listing's own descriptor, the lowest free number then, is closed
  // again by now.
  const int lowest_free = dup(STDIN_FILENO);
  close(lowest_free);
  open.erase(lowest_free);
  int number = 0;
  for (int free = 0; free < spare; ++number) {
    if (!open.contains(number)) ++free;
  }
  return static_cast<rlim_t>(number);
}

// What run_tool gives under an open-files limit that leaves `spare`
// descriptors beyond those open: "ran", or the failure's message.
std::string run_with_spare_descriptors(int spare) {
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  const rlimit limit{limit_leaving(spare), before.rlim_max};
  setrlimit(RLIMIT_NOFILE, &limit);
  std::string result;
  try {
    result = hollin::run_tool({"sh", "-c", "exit 0"}, "dash").status == 0 ? "ran" : "status";
    setrlimit(RLIMIT_NOFILE, &before);
  } catch (const hollin::Failure& failure) {
    // The sanitizers' checks of the exception need descriptors of their own.
    setrlimit(RLIMIT_NOFILE, &before);
    result = failure.what();
  }
  return result;
}

// A tool run needs four descriptors of hollin at its start (the pipe of its
// standard error and the one that reports its start), whatever their
// numbers; one fewer is a pipe that cannot be made.
TEST(ChildDeathTest, OpenFilesLimitNamedForWhatItIs) {
  struct Case {
    int spare;  // descriptors the limit leaves beyond those open
    std::string result;
  };
  const std::vector<Case> cases{
      {4, "ran"},
      {3, "hollin: cannot make a pipe: Too many open files\n"},
      {1, "hollin: cannot make a pipe: Too many open files\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spare);
    EXPECT_EXIT(std::exit(run_with_spare_descriptors(c.spare) == c.result ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
}

// A failure elsewhere in the run ends the children running then; a child
// started later runs to its end.
TEST(Child, EndingTheRunningChildrenSparesLaterOnes) {
  hollin::Child first(hollin::ChildRequest{.argv = {"sleep", "30"}, .package = "coreutils"});
  hollin::stop_children();
  first.drain();
  EXPECT_EQ(first.wait().signal, SIGTERM);
  EXPECT_EQ(hollin::run_tool({"sh", "-c", "sleep 0.3; exit 4"}, "dash").status, 4);
}

TEST(Child, DestructorStopsAndReapsARunningChild) {
  pid_t pid = 0;
  const auto begin = std::chrono::steady_clock::now();
  {
    hollin::Child child(hollin::ChildRequest{.argv = {"sleep", "30"}, .package = "coreutils"});
    pid = child.pid();
    ASSERT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid));  // neither running nor a zombie
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
