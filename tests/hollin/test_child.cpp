// Child processes: started without a shell, their standard error's last
// lines kept, their progress pipe read, and stopped by the stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hollin/child.h"
#include "hollin/failure.h"

namespace {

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
  EXPECT_EQ(hollin::run_tool({"sh", "-c", "kill -9 $$"}, "dash").status, 128 + SIGKILL);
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

bool process_exists(pid_t pid) {
  return kill(pid, 0) == 0;
}

// A stop signal during a child's run: the child is stopped and waited for,
// and the run learns of it as Interrupted.  In a process of its own, since
// the stop is for the whole process.
TEST(ChildDeathTest, StopSignalStopsTheChildAndInterrupts) {
  EXPECT_EXIT(
      {
        hollin::install_stop_signals();
        hollin::Child child(hollin::ChildRequest{.argv = {"sh", "-c", "echo $$; exec sleep 30"},
                                                 .package = "dash",
                                                 .capture_stdout = true});
        std::thread signaller([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          kill(getpid(), SIGHUP);
        });
        const auto begin = std::chrono::steady_clock::now();
        child.drain();
        int code = 1;
        try {
          child.wait();
        } catch (const hollin::Interrupted& stop) {
          code = stop.signal_number() == SIGHUP ? 0 : 2;
        }
        signaller.join();
        const pid_t pid = static_cast<pid_t>(std::stol(child.out()));
        if (process_exists(pid)) code = 3;
        if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(5)) code = 4;
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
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
