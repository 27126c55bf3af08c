// Every way a hollin run can fail ends with status 1 and one clear line on
// standard error (an option's line may be followed by the --help hint, a
// tool's failure by its last words) naming what is at fault, and leaves
// nothing behind: the output folder as it was, nothing below TMPDIR.  A
// signal during encoding stops the encoder and ends the run the same way,
// with 128 + the signal's number.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hollin/menu.h"
#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/process.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

constexpr char kOldFile[] = "notes.txt";
constexpr char kOldText[] = "a file that was there before\n";

test_support::ClipRecipe short_clip() {
  test_support::ClipRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = 2;
  recipe.container = "mp4";
  return recipe;
}

// Longer than the 43 s a one-minute disc holds, and long enough to be
// still encoding when a signal comes.
test_support::ClipRecipe long_clip() {
  test_support::ClipRecipe recipe;
  recipe.width = 640;
  recipe.height = 360;
  recipe.seconds = 60;
  return recipe;
}

struct FailureCase {
  const char* name;
  // Words of the arguments: {clip}, {long} are clips; {missing}, {text},
  // {cut}, {sound}, {folder}, {unreadable} bad videos; {out} the output
  // folder (it holds one old file), {file} a plain file, {locked} a folder
  // that cannot be written, {new} a folder not there before.
  std::vector<std::string> args;
  // PATH for the run: "" the test's own; "none" a folder without ffmpeg and
  // ffprobe; "ffmpeg" / "ffprobe" a folder with only that one;
  // "crashing-ffprobe" ffmpeg and an ffprobe that dies of SIGSEGV.
  std::string path;
  std::vector<std::string> words;  // in the first line, placeholders replaced
  std::size_t max_lines;           // of standard error
  bool needs_permissions = false;  // a test that root's powers would defeat
};

const std::vector<FailureCase>& failure_cases() {
  static const std::vector<FailureCase> cases = {
      {"MissingVideo", {"-o", "{out}", "{missing}"}, "", {"{missing}"}, 1},
      {"VideoIsAFolder", {"-o", "{out}", "{folder}"}, "", {"{folder}"}, 1},
      {"UnreadableVideo", {"-o", "{out}", "{unreadable}"}, "", {"{unreadable}"}, 1, true},
      {"TextFile", {"-o", "{out}", "{text}"}, "", {"{text}"}, 6},
      {"CutOffMp4", {"-o", "{out}", "{cut}"}, "", {"{cut}"}, 6},
      {"NoVideoStream", {"-o", "{out}", "{sound}"}, "", {"{sound}", "video"}, 1},
      {"FailedRunRemovesTheFolderItMade", {"-o", "{new}", "{text}"}, "", {"{text}"}, 6},
      {"OutputIsAFile", {"-o", "{file}", "{clip}"}, "", {"--output", "{file}"}, 1},
      {"OutputCannotBeWritten", {"-o", "{locked}", "{clip}"}, "", {"--output", "{locked}"}, 1},
      {"NoFfmpegAtAll", {"-o", "{out}", "{clip}"}, "none", {"install the ffmpeg package"}, 1},
      {"NoFfprobe",
       {"-o", "{out}", "{clip}"},
       "ffmpeg",
       {"ffprobe", "install the ffmpeg package"},
       1},
      {"NoFfmpeg",
       {"-o", "{out}", "{clip}"},
       "ffprobe",
       {"ffmpeg", "install the ffmpeg package"},
       1},
      {"FfprobeCrashes",
       {"-o", "{out}", "{clip}"},
       "crashing-ffprobe",
       {"{clip}", "ffprobe was killed by signal 11 (SIGSEGV)"},
       1},
      // Option errors: each one's words are checked in-process (test_options.cpp);
      // one goes through the program to its status and its clean folder.
      {"UnknownOption", {"-o", "{out}", "--frobnicate", "{clip}"}, "", {"--frobnicate"}, 2},
      {"TooLongForTheDisc",
       {"-o", "{out}", "--disc-minutes", "1", "{long}"},
       "",
       {"--disc-minutes", "--split"},
       1},
  };
  return cases;
}

// A folder holding symbolic links to the named programs of PATH only.
fs::path path_with(const fs::path& dir, const std::vector<std::string>& programs) {
  fs::create_directories(dir);
  for (const std::string& name : programs) {
    fs::create_symlink(test_support::find_program(name), dir / name);
  }
  return dir;
}

// The bad inputs and odd output folders of the table, made once.
class FailureInputs {
 public:
  FailureInputs() {
    const fs::path& d = dir_.path();
    words_["{clip}"] = test_support::clip(short_clip()).string();
    words_["{long}"] = test_support::clip(long_clip()).string();
    words_["{missing}"] = (d / "no-such-video.mkv").string();
    fs::create_directory(d / "a-folder.mp4");
    words_["{folder}"] = (d / "a-folder.mp4").string();
    write_file(d / "unreadable.mp4", read_file(words_["{clip}"]));
    fs::permissions(d / "unreadable.mp4", fs::perms::none);
    words_["{unreadable}"] = (d / "unreadable.mp4").string();
    write_file(d / "notes.mp4", "These are my notes, not a film.\n");
    words_["{text}"] = (d / "notes.mp4").string();
    // An MP4 whose end (with the index of its samples) never arrived.
    const std::string whole = read_file(words_["{clip}"]);
    write_file(d / "cut.mp4", whole.substr(0, whole.size() / 2));
    words_["{cut}"] = (d / "cut.mp4").string();
    words_["{sound}"] = make_sound_only(d / "sound.m4a");
    path_["none"] = path_with(d / "bin-none", {}).string();
    path_["ffmpeg"] = path_with(d / "bin-ffmpeg", {"ffmpeg"}).string();
    path_["ffprobe"] = path_with(d / "bin-ffprobe", {"ffprobe"}).string();
    const fs::path crashing = path_with(d / "bin-crashing", {"ffmpeg"});
    write_file(crashing / "ffprobe", "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(crashing / "ffprobe", fs::perms::owner_all);
    path_["crashing-ffprobe"] = crashing.string() + ":/usr/bin:/bin";
  }

  const std::string& word(const std::string& key) const { return words_.at(key); }
  const std::string& path(const std::string& key) const { return path_.at(key); }
  bool has(const std::string& key) const { return words_.count(key) != 0; }

 private:
  static std::string make_sound_only(const fs::path& out) {
    fs::copy_file(test_support::shared_clips().made(
                      {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"}, "m4a"),
                  out);
    return out.string();
  }

  test_support::ScratchDir dir_;
  std::map<std::string, std::string> words_;
  std::map<std::string, std::string> path_;
};

const FailureInputs& inputs() {
  static const FailureInputs made;
  return made;
}

// A folder that cannot be written even by root: sysfs takes no new files.
// For other users a folder without write permission does.
fs::path locked_folder(const fs::path& scratch) {
  if (geteuid() == 0) return "/sys";
  const fs::path locked = scratch / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  return locked;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Test names and failure reports show the case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class HollinFails : public testing::TestWithParam<FailureCase> {};

TEST_P(HollinFails, WithOneLineAndNothingLeftBehind) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const FailureCase& c = GetParam();
  if (c.needs_permissions && geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test_support::HollinSandbox box;
  fs::create_directory(box.out());
  write_file(box.out() / kOldFile, kOldText);
  const fs::path file = box.dir() / "plain-file";
  write_file(file, kOldText);
  std::map<std::string, std::string> words = {
      {"{out}", box.out().string()},
      {"{file}", file.string()},
      {"{locked}", locked_folder(box.dir()).string()},
      {"{new}", (box.dir() / "new" / "disc").string()},
  };
  auto replaced = [&](const std::string& word) {
    if (words.count(word) != 0) return words[word];
    return inputs().has(word) ? inputs().word(word) : word;
  };
  std::vector<std::string> args;
  for (const std::string& word : c.args) args.push_back(replaced(word));
  std::vector<std::string> env;
  if (!c.path.empty()) env.push_back("PATH=" + inputs().path(c.path));

  const test_support::RunResult run = box.run(args, env);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), c.max_lines) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(lines[0].rfind("hollin: ", 0), 0u) << lines[0];
  for (const std::string& word : c.words) {
    EXPECT_NE(lines[0].find(replaced(word)), std::string::npos)
        << "\"" << replaced(word) << "\" is not named in: " << lines[0];
  }
  EXPECT_EQ(test_support::folder_listing(box.out()), std::vector<std::string>{kOldFile});
  EXPECT_EQ(read_file(box.out() / kOldFile), kOldText);
  EXPECT_EQ(read_file(file), kOldText);
  EXPECT_FALSE(fs::exists(box.dir() / "new")) << "a failed run left the folder it made";
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, HollinFails, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// A program that logs its arguments to `log`, then runs the real ffmpeg.
void write_logging_ffmpeg(const fs::path& path, const fs::path& log) {
  write_file(path, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexec '" +
                       test_support::find_program("ffmpeg") + "' \"$@\"\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The menu's fonts hidden (an empty folder mounted over each of their
// folders, in a mount namespace of the run's own) and every run of ffmpeg
// logged: the plan refuses the run before any encoder starts, not after
// the encodes when the menu is drawn.
TEST(HollinNeeds, MissingMenuFontIsRefusedBeforeTheFirstEncode) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string unshare = test_support::find_program("unshare");
  const std::string sh = test_support::find_program("sh");
  const std::string mount = test_support::find_program("mount");
  test_support::HollinSandbox box;
  const fs::path empty = box.dir() / "no-fonts";
  fs::create_directory(empty);
  const std::string bind = "'" + mount + "' --bind '" + empty.string() + "' ";
  if (unshare.empty() ||
      test_support::run_program(unshare, {"-m", sh, "-c", bind + "'" + empty.string() + "'"})
              .status != 0) {
    GTEST_SKIP() << "no mount namespace for this test here";
  }
  std::set<std::string> font_folders;
  for (const hollin::FontNeed& font : hollin::menu_fonts())
    font_folders.insert(fs::path(font.path).parent_path().string());
  std::string script = "set -e\n";
  for (const std::string& folder : font_folders) script += bind + "'" + folder + "'\n";
  script += "exec \"$@\"\n";
  const fs::path bin = path_with(box.dir() / "bin", {"ffprobe"});
  const fs::path log = box.dir() / "ffmpeg-runs.txt";
  write_logging_ffmpeg(bin / "ffmpeg", log);

  const test_support::RunResult run =
      test_support::run_program(unshare,
                                {"-m", sh, "-c", script, "sh", HOLLIN_PATH, "-o",
                                 box.out().string(), "--menu", inputs().word("{clip}")},
                                box.options({"PATH=" + bin.string()}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err,
            "hollin: --menu needs the DejaVu fonts: install the fonts-dejavu-core package\n");
  EXPECT_FALSE(fs::exists(log)) << "ffmpeg ran before the refusal: " << read_file(log);
  EXPECT_FALSE(fs::exists(box.out()));
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// The ffmpeg processes running among a process's children.
std::vector<pid_t> encoders_of(pid_t parent) {
  std::vector<pid_t> found;
  for (pid_t child : test_support::child_processes(parent)) {
    if (test_support::process_name(child) == "ffmpeg" && test_support::process_running(child)) {
      found.push_back(child);
    }
  }
  return found;
}

// Reaps what this test process inherited as the subreaper of its orphans.
void reap_orphans() {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

class HollinSignal : public testing::TestWithParam<int> {};

TEST_P(HollinSignal, StopsTheEncoderAndLeavesNothing) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int signal_number = GetParam();
  // An encoder that hollin leaves behind becomes this process's child, so
  // the check below sees it.
  test_support::become_subreaper();
  const std::string video = inputs().word("{long}");
  test_support::HollinSandbox box;
  fs::create_directory(box.out());
  write_file(box.out() / kOldFile, kOldText);

  test_support::BackgroundRun run(HOLLIN_PATH, {"-o", box.out().string(), video}, box.options());
  std::vector<pid_t> encoders;
  ASSERT_TRUE(run.wait_until(
      [&] {
        encoders = encoders_of(run.pid());
        return !encoders.empty();
      },
      std::chrono::seconds(120)))
      << "hollin never started ffmpeg: " << run.err_so_far();
  // Let it encode a little, then stop it.
  run.wait_for(std::chrono::milliseconds(500));
  run.send(signal_number);
  ASSERT_TRUE(run.wait_for(std::chrono::seconds(10))) << "still running 10 s after the signal";
  const test_support::RunResult result = run.wait();
  EXPECT_EQ(result.status, 128 + signal_number) << result.err;
  for (pid_t encoder : encoders) {
    EXPECT_FALSE(test_support::process_running(encoder)) << "ffmpeg " << encoder << " still runs";
  }
  EXPECT_EQ(encoders_of(getpid()), std::vector<pid_t>{}) << "an orphaned ffmpeg came to the test";
  reap_orphans();
  EXPECT_EQ(test_support::folder_listing(box.out()), std::vector<std::string>{kOldFile});
  EXPECT_EQ(read_file(box.out() / kOldFile), kOldText);
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, HollinSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
                                         SIGALRM),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// hollin started on the long clip, with its encoder seen running.
class EncodingRun {
 public:
  explicit EncodingRun(const test_support::HollinSandbox& box,
                       const std::vector<std::string>& more = {})
      : run_(HOLLIN_PATH, arguments(box, more), box.options()) {
    EXPECT_TRUE(run_.wait_until(
        [&] {
          encoders_ = encoders_of(run_.pid());
          return !encoders_.empty();
        },
        std::chrono::seconds(120)))
        << "hollin never started ffmpeg: " << run_.err_so_far();
  }

  test_support::BackgroundRun& run() { return run_; }
  const std::vector<pid_t>& encoders() const { return encoders_; }

  // True when none of the encoders runs within `timeout`.
  bool encoders_gone_within(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool running = false;
      for (pid_t encoder : encoders_) running = running || test_support::process_running(encoder);
      if (!running) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static std::vector<std::string> arguments(const test_support::HollinSandbox& box,
                                            const std::vector<std::string>& more) {
    std::vector<std::string> args{"-o", box.out().string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(inputs().word("{long}"));
    return args;
  }

  test_support::BackgroundRun run_;
  std::vector<pid_t> encoders_;
};

// An encoder stopped (SIGSTOP, or Ctrl-Z of the child alone) when SIGTERM
// comes: hollin still ends, and so does the encoder.
TEST(HollinStops, WithItsEncoderStopped) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::become_subreaper();
  test_support::HollinSandbox box;
  EncodingRun encoding(box);
  ASSERT_FALSE(encoding.encoders().empty());
  for (pid_t encoder : encoding.encoders()) kill(encoder, SIGSTOP);
  encoding.run().send(SIGTERM);
  ASSERT_TRUE(encoding.run().wait_for(std::chrono::seconds(5))) << "hollin hangs";
  EXPECT_EQ(encoding.run().wait().status, 128 + SIGTERM);
  EXPECT_TRUE(encoding.encoders_gone_within(std::chrono::seconds(1)));
  reap_orphans();
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// SIGKILL of hollin (the OOM killer, kill -9): its encoder ends with it
// within 2 s, and the work folder it leaves is removed by the next run.
TEST(HollinStops, KilledOutrightLeavesNoEncoderAndTheNextRunTidiesUp) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::become_subreaper();
  test_support::HollinSandbox box;
  {
    EncodingRun encoding(box);
    ASSERT_FALSE(encoding.encoders().empty());
    encoding.run().send(SIGKILL);
    EXPECT_EQ(encoding.run().wait().status, 128 + SIGKILL);
    EXPECT_TRUE(encoding.encoders_gone_within(std::chrono::seconds(2)))
        << "an encoder outlived hollin";
  }
  reap_orphans();
  ASSERT_EQ(box.left_in_tmp().size(), 1u) << "the killed hollin's work folder";
  const test_support::RunResult next =
      box.run({"-o", (box.dir() / "next").string(), inputs().word("{clip}")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// `hollin ... 2>&1 | head -c 10`: the reader goes away, hollin ends on
// SIGPIPE (141) as on any stop signal, with nothing left behind.
TEST(HollinStops, ClosedPipeEndsTheRunCleanly) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::become_subreaper();
  test_support::HollinSandbox box;
  const test_support::RunResult run = test_support::run_program(
      "/bin/bash",
      {"-c", "set -o pipefail; \"$@\" 2>&1 | head -c 10 >/dev/null", "bash", HOLLIN_PATH, "-o",
       box.out().string(), inputs().word("{clip}")},
      box.options());
  EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
  EXPECT_EQ(encoders_of(getpid()), std::vector<pid_t>{}) << "an orphaned ffmpeg";
  reap_orphans();
  EXPECT_FALSE(fs::exists(box.out())) << "the folder the run made";
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// A second hollin into a folder that one is writing: refused at once,
// naming the one that writes there, which goes on undisturbed.
TEST(HollinStops, OneHollinAtATimeInAFolder) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  EncodingRun first(box);
  const test_support::RunResult second =
      box.run({"-o", box.out().string(), inputs().word("{clip}")});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "hollin: " + box.out().string() + " is in use by another hollin (process " +
                            std::to_string(first.run().pid()) + ")\n");
  EXPECT_TRUE(test_support::process_running(first.run().pid()));
  first.run().send(SIGTERM);
  EXPECT_EQ(first.run().wait().status, 128 + SIGTERM);
}

// --keep into the output folder itself: one folder, one lock, not a
// hollin in its own way.
TEST(HollinStops, KeptStreamsBesideTheDiscShareItsLock) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  const test_support::RunResult run = box.run({"-q", "-o", box.out().string(), "--keep",
                                               box.out().string() + "/.", inputs().word("{clip}")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::folder_listing(box.out()),
            (std::vector<std::string>{"avseq01.m1v", "avseq01.mp2", "avseq01.mpg", "vcd.toc",
                                      "vcd_image.bin", "vcd_image.cue"}));
}

// An encoder killed by a signal is named as such, not as a status.
TEST(HollinStops, EncoderKilledBySignalIsSaidSo) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  EncodingRun encoding(box);
  ASSERT_FALSE(encoding.encoders().empty());
  for (pid_t encoder : encoding.encoders()) kill(encoder, SIGKILL);
  const test_support::RunResult result = encoding.run().wait();
  EXPECT_EQ(result.status, 1);
  // After the progress lines, if any.
  const std::vector<std::string> lines = lines_of(result.err);
  const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("hollin: ", 0) == 0;
  });
  ASSERT_NE(failure, lines.end()) << result.err;
  EXPECT_EQ(*failure,
            "hollin: " + inputs().word("{long}") + ": ffmpeg was killed by signal 9 (SIGKILL)");
  EXPECT_FALSE(fs::exists(box.out()));
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// Standard output that cannot take the summary (full, closed): a failure
// with a message, and the disc files not put into place; the same for the
// help.
TEST(HollinStops, SummaryThatCannotBeWrittenKeepsTheOldDisc) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* redirect;
    std::vector<std::string> args;  // after -o OUT, or alone when no video
    std::string reason;
  };
  const std::vector<Case> cases{
      {">/dev/full", {inputs().word("{clip}")}, "No space left on device"},
      {">&-", {inputs().word("{clip}")}, "Bad file descriptor"},
      {">/dev/full", {"--help"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.redirect) + " " + c.args.front());
    test_support::HollinSandbox box;
    fs::create_directory(box.out());
    write_file(box.out() / kOldFile, kOldText);
    std::vector<std::string> args{
        "-c", std::string("\"$@\" ") + c.redirect, "bash", HOLLIN_PATH, "-o", box.out().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test_support::RunResult run = test_support::run_program("/bin/bash", args, box.options());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err).back(), "hollin: cannot write to standard output: " + c.reason);
    EXPECT_EQ(test_support::folder_listing(box.out()), std::vector<std::string>{kOldFile});
    EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
  }
}

// A disc file name that is a folder, in a single disc or in a set:
// refused before any work, the old discs untouched.
TEST(HollinStops, BlockedTargetRefusedBeforeAnyWork) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  fs::create_directory(box.out());
  write_file(box.out() / "vcd_image.bin", "old image");
  write_file(box.out() / "vcd.toc", "old toc");
  fs::create_directory(box.out() / "vcd_image.cue");
  const auto before = test_support::folder_listing(box.out());
  const test_support::RunResult run = box.run({"-o", box.out().string(), inputs().word("{clip}")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hollin: --output " + box.out().string() +
                         ": vcd_image.cue is a folder; the run would put a file there\n");
  EXPECT_EQ(test_support::folder_listing(box.out()), before);
  EXPECT_EQ(read_file(box.out() / "vcd_image.bin"), "old image");
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

// Discs of an earlier, larger set: named in a warning, left as they are.
TEST(HollinStops, DiscsOfAnEarlierSetAreNamedAndKept) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  fs::create_directories(box.out() / "disc3");
  write_file(box.out() / "disc3" / "vcd_image.bin", "old image");
  const test_support::RunResult run = box.run({"-o", box.out().string(), inputs().word("{clip}")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("hollin: warning: disc3 in " + box.out().string() +
                         " is not part of this disc; left as it is\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(box.out() / "disc3" / "vcd_image.bin"), "old image");
}

// Under a low open-files limit two videos still make a disc: fewer
// encoders run at once, and hollin says that the limit decided.
TEST(HollinStops, OpenFilesLimitDecidesHowManyEncodersRun) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::HollinSandbox box;
  const std::string clip = inputs().word("{clip}");
  const test_support::RunResult run = test_support::run_program(
      "/bin/bash",
      // As from a shell: only the standard streams open, not what the test
      // program holds.
      {"-c",
       "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; "
       "ulimit -n 16 && exec \"$@\"",
       "bash", HOLLIN_PATH, "-o", box.out().string(), clip, clip},
      box.options());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::folder_listing(box.out()), test_support::disc_files());
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  // Two encoders are wanted from four cores on.
  if (CPU_COUNT(&cores) >= 4) {
    EXPECT_NE(run.err.find("hollin: 1 encoder at a time, not 2: the open-files limit (ulimit -n "
                           "16) allows no more\n"),
              std::string::npos)
        << run.err;
  }
}

// A recording still being written grows while it is encoded: the disc
// time is checked again on what was encoded, and the run fails rather
// than make a disc over its capacity.
TEST(HollinStops, VideoThatGrowsWhileEncodedIsRefused) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test_support::ClipRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = 90;
  recipe.container = "mpg";
  const std::string whole = read_file(test_support::clip(recipe));
  test_support::HollinSandbox box;
  const fs::path growing = box.dir() / "recording.mpg";
  // A third of it probes as about 30 s, which a one-minute disc holds.
  write_file(growing, whole.substr(0, whole.size() / 3));
  test_support::BackgroundRun run(
      HOLLIN_PATH, {"-o", box.out().string(), "--disc-minutes", "1", growing.string()},
      box.options());
  ASSERT_TRUE(
      run.wait_until([&] { return !encoders_of(run.pid()).empty(); }, std::chrono::seconds(60)))
      << run.err_so_far();
  {
    std::ofstream rest(growing, std::ios::binary | std::ios::app);
    rest << whole.substr(whole.size() / 3);
  }
  const test_support::RunResult result = run.wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("a video grew while it was encoded"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(box.out()));
}

// Writes that fail for a file-size limit in the middle of the run: the
// multiplexer's names the file, the reason and the work folder; the image
// builder's failure carries no note of the tracks it had finished.  In
// each case a single line names the fault, the folder stays as it was.
TEST(HollinStops, WriteFailuresSayWhereAndWhy) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* name;
    long long limit;   // bytes: above a track's .m1v (about 350 kB) ...
    std::string line;  // the first line, from its start
  };
  const std::vector<Case> cases{
      // ... below its .mpg (about 490 kB)
      {"multiplexer", 420000,
       "hollin: " + inputs().word("{clip}") + ": the multiplexer cannot write "},
      // ... below the image of two tracks (about 4.2 MB), above its first
      {"image", 3800000, "hollin: the image builder stopped: "},
  };
  const std::string clip = inputs().word("{clip}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HollinSandbox box;
    test_support::RunOptions options = box.options();
    options.file_size_limit = c.limit;
    const test_support::RunResult run =
        test_support::run_program(HOLLIN_PATH, {"-o", box.out().string(), clip, clip}, options);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_FALSE(lines.empty());
    // The failure follows the progress lines.
    std::size_t at = 0;
    while (at < lines.size() && lines[at].rfind("hollin: ", 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << run.err;
    EXPECT_EQ(lines[at].rfind(c.line, 0), 0u) << lines[at];
    if (std::string(c.name) == "multiplexer") {
      EXPECT_NE(lines[at].find(": File too large (the work folder in TMPDIR)"), std::string::npos)
          << lines[at];
    }
    for (std::size_t k = at; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].find("Done with"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(box.out()));
    EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
  }
}

}  // namespace
