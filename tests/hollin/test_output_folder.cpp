// Output folders: files appear under their names only once all are
// complete, in an order that never shows a TOC of another image; a run
// that fails leaves the folder as it found it; one hollin at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/output_folder.h"
#include "hollin/work_dir.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(OutputFolder, CommitRenamesEveryFileIntoPlace) {
  test_support::ScratchDir scratch;
  write((scratch / "vcd_image.bin").string(), "old");
  {
    hollin::OutputFolder output(scratch.path().string(), "--output");
    const std::string image = output.stage("vcd_image.bin");
    const std::string second = output.stage("disc2/vcd.toc");
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(fs::path(image).extension(), ".bin");  // kept for the programs that look at it
    write(image, "new");
    write(second, "toc");
    EXPECT_EQ(test_support::read_file(scratch / "vcd_image.bin"), "old");
    output.commit();
  }
  EXPECT_EQ(names_in(scratch.path()),
            (std::vector<std::string>{"disc2", "disc2/vcd.toc", "vcd_image.bin"}));
  EXPECT_EQ(test_support::read_file(scratch / "vcd_image.bin"), "new");
}

TEST(OutputFolder, WithoutCommitNothingIsLeft) {
  test_support::ScratchDir scratch;
  write((scratch / "mine.txt").string(), "kept");
  {
    hollin::OutputFolder output((scratch / "new/deeper").string(), "--output");
    write(output.stage("vcd_image.bin"), "partial");
    write(output.stage("disc1/vcd.toc"), "partial");
    hollin::OutputFolder existing(scratch.path().string(), "--keep");
    write(existing.stage("avseq01.mpg"), "partial");
  }
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"mine.txt"}));
  EXPECT_EQ(test_support::read_file(scratch / "mine.txt"), "kept");
}

TEST(OutputFolder, PathsThatAreNoFolder) {
  test_support::ScratchDir scratch;
  write((scratch / "file").string(), "x");
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string file = (scratch / "file").string();
  const std::vector<Case> cases{
      {file, "hollin: --output " + file + ": is not a folder\n"},
      {file + "/below", "hollin: --output " + file + ": is not a folder\n"},
  };
  for (const auto& c : cases) {
    try {
      hollin::OutputFolder output(c.path, "--output");
      ADD_FAILURE() << c.path << " accepted";
    } catch (const hollin::Failure& failure) {
      EXPECT_EQ(failure.what(), c.message);
    }
  }
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"file"}));
}

TEST(OutputFolder, FolderThatCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
  test_support::ScratchDir scratch;
  const fs::path locked = scratch / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    hollin::OutputFolder output(locked.string(), "--output");
    ADD_FAILURE() << "accepted";
  } catch (const hollin::Failure& failure) {
    EXPECT_EQ(failure.what(),
              "hollin: --output " + locked.string() + ": cannot be written: Permission denied\n");
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// The files of one disc as an earlier or this run made them: each names
// its generation, and the TOC and cue sheet the image they describe.
const std::vector<std::string> kDiscFiles{"vcd_image.bin", "vcd.toc", "vcd_image.cue"};
const std::vector<std::string> kSetFolders{"", "disc2/"};

void write_generation(const fs::path& root, const std::string& generation) {
  for (const auto& folder : kSetFolders) {
    fs::create_directories(root / folder);
    for (const auto& name : kDiscFiles) write((root / (folder + name)).string(), generation);
  }
}

void stage_generation(hollin::OutputFolder& output, const std::string& generation) {
  for (const auto& folder : kSetFolders)
    for (const auto& name : kDiscFiles) write(output.stage(folder + name), generation);
}

// At no moment a TOC or cue sheet beside an image of another generation,
// or without its image.
void expect_every_toc_describes_its_image(const fs::path& root, const std::string& when) {
  for (const auto& folder : kSetFolders) {
    const fs::path image = root / (folder + "vcd_image.bin");
    for (const char* name : {"vcd.toc", "vcd_image.cue"}) {
      const fs::path described = root / (folder + name);
      if (!fs::exists(described)) continue;
      ASSERT_TRUE(fs::exists(image)) << when << ": " << described << " without its image";
      EXPECT_EQ(test_support::read_file(described), test_support::read_file(image))
          << when << ": " << described;
    }
  }
}

std::vector<std::string> generation_names() {
  std::vector<std::string> names{"disc2"};
  for (const auto& folder : kSetFolders)
    for (const auto& name : kDiscFiles) names.push_back(folder + name);
  std::sort(names.begin(), names.end());
  return names;
}

void expect_whole_generation(const fs::path& root, const std::string& generation,
                             const std::string& when) {
  EXPECT_EQ(names_in(root), generation_names()) << when;
  for (const auto& name : generation_names()) {
    if (name == "disc2") continue;
    EXPECT_EQ(test_support::read_file(root / name), generation) << when << ": " << name;
  }
}

// A hollin killed at each step of its commit (simulated by a process that
// ends there): the folder never shows a TOC of another image, and the
// next hollin that takes the folder finishes the commit (once its journal
// is written) or leaves the old discs (before).
TEST(OutputFolder, CommitCutShortAtAnyStepIsFinishedByTheNextRun) {
  for (int cut = 0;; ++cut) {
    test_support::ScratchDir scratch;
    write_generation(scratch.path(), "old");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      hollin::OutputFolder output(scratch.path().string(), "--output");
      stage_generation(output, "new");
      output.commit([cut](int step) {
        if (step == cut) _exit(0);
      });
      _exit(1);  // the commit had fewer steps
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) {
      EXPECT_GT(cut, 10);
      break;
    }
    const std::string when = "cut before step " + std::to_string(cut);
    expect_every_toc_describes_its_image(scratch.path(), when);
    { hollin::OutputFolder next(scratch.path().string(), "--output"); }
    expect_whole_generation(scratch.path(), cut == 0 ? "old" : "new", when);
  }
}

// A commit that fails at any step (a rename refused, simulated by a throw)
// undoes what it did: the old discs, nothing else.
TEST(OutputFolder, FailingCommitUndoesItself) {
  for (int fail_at = 0;; ++fail_at) {
    test_support::ScratchDir scratch;
    write_generation(scratch.path(), "old");
    bool failed = false;
    {
      hollin::OutputFolder output(scratch.path().string(), "--output");
      stage_generation(output, "new");
      try {
        output.commit([fail_at](int step) {
          if (step == fail_at) throw hollin::Failure("hollin: cut\n");
        });
      } catch (const hollin::Failure&) {
        failed = true;
      }
    }
    const std::string when = "failure at step " + std::to_string(fail_at);
    if (!failed) break;
    // Once every new file is in place the commit is done: a failure in
    // its removals leaves the new discs.
    const bool done = test_support::read_file(scratch / "disc2/vcd.toc") == "new";
    expect_whole_generation(scratch.path(), done ? "new" : "old", when);
  }
}

// A name that has become a folder by the commit: refused before any file
// moves.
TEST(OutputFolder, RenameRefusedAtTheCommitLeavesTheOldDiscs) {
  test_support::ScratchDir scratch;
  write_generation(scratch.path(), "old");
  {
    hollin::OutputFolder output(scratch.path().string(), "--output");
    stage_generation(output, "new");
    fs::remove(scratch / "disc2/vcd_image.cue");
    fs::create_directories(scratch / "disc2/vcd_image.cue/inside");
    EXPECT_THROW(output.commit(), hollin::Failure);
  }
  for (const auto& name : {"vcd_image.bin", "vcd.toc", "vcd_image.cue", "disc2/vcd.toc"})
    EXPECT_EQ(test_support::read_file(scratch / name), "old") << name;
  EXPECT_TRUE(fs::is_directory(scratch / "disc2/vcd_image.cue/inside"));
  for (const auto& name : names_in(scratch.path()))
    EXPECT_EQ(name.find(".hollin"), std::string::npos) << name;
}

// Before any work: a name the run would write that is a folder, or a
// disc's folder that is a file.
TEST(OutputFolder, TargetsCheckedBeforeAnyWork) {
  struct Case {
    const char* folder;  // made where a file or folder goes
    const char* file;
    std::string message;
  };
  const std::vector<Case> cases{
      {"vcd_image.cue", nullptr, "vcd_image.cue is a folder; the run would put a file there"},
      {"disc2/vcd.toc", nullptr, "disc2/vcd.toc is a folder; the run would put a file there"},
      {nullptr, "disc2", "disc2 is not a folder"},
  };
  for (const auto& c : cases) {
    test_support::ScratchDir scratch;
    if (c.folder) fs::create_directories(scratch / c.folder);
    if (c.file) write((scratch / c.file).string(), "x");
    const auto before = names_in(scratch.path());
    hollin::OutputFolder output(scratch.path().string(), "--output");
    try {
      output.check_targets({"vcd_image.bin", "vcd.toc", "vcd_image.cue", "disc2/vcd_image.bin",
                            "disc2/vcd.toc", "disc2/vcd_image.cue"});
      ADD_FAILURE() << "accepted " << (c.folder ? c.folder : c.file);
    } catch (const hollin::Failure& failure) {
      EXPECT_EQ(failure.what(),
                "hollin: --output " + scratch.path().string() + ": " + c.message + "\n");
    }
  }
}

TEST(OutputFolder, OtherDiscsAreTheDiscFoldersThisSetDoesNotWrite) {
  test_support::ScratchDir scratch;
  for (const char* folder : {"disc1", "disc2", "disc3", "disc10", "disc0", "disc02", "discs"})
    fs::create_directory(scratch / folder);
  write((scratch / "disc4").string(), "a file");
  hollin::OutputFolder output(scratch.path().string(), "--output");
  EXPECT_EQ(output.other_discs({"disc1/vcd_image.bin", "disc2/vcd.toc"}),
            (std::vector<std::string>{"disc3", "disc10"}));
  EXPECT_EQ(output.other_discs({"vcd_image.bin"}),
            (std::vector<std::string>{"disc1", "disc2", "disc3", "disc10"}));
}

// The PID of a process that has ended.
pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A second hollin on a folder in use is refused at once, naming the
// holder; a lock left by a hollin that is gone is taken over, and the
// folder is left without it.
TEST(OutputFolder, OneHollinAtATime) {
  test_support::ScratchDir scratch;
  const std::string path = scratch.path().string();
  {
    hollin::OutputFolder first(path, "--output");
    try {
      hollin::OutputFolder second(path, "--keep");
      ADD_FAILURE() << "a second lock";
    } catch (const hollin::Failure& failure) {
      EXPECT_EQ(failure.what(), "hollin: " + path + " is in use by another hollin (process " +
                                    std::to_string(getpid()) + ")\n");
    }
    hollin::OutputFolder shared(path, "--keep", hollin::OutputFolder::Lock::HeldAlready);
  }
  EXPECT_TRUE(names_in(scratch.path()).empty());
  write((scratch / ".hollin-lock").string(), std::to_string(ended_process()) + "\n");
  { hollin::OutputFolder taken(path, "--output"); }
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

// What a hollin killed before its commit left: its staged files go, an old
// file moved aside comes back where no new one replaced it; the files of
// a hollin that still runs stay.
TEST(OutputFolder, LeftoversOfHollinsThatAreGoneAreCleared) {
  test_support::ScratchDir scratch;
  const std::string gone = std::to_string(ended_process());
  const std::string running = std::to_string(getppid());
  fs::create_directory(scratch / "disc2");
  write((scratch / (".hollin-" + gone + "-vcd_image.bin")).string(), "partial");
  write((scratch / ("disc2/.hollin-" + gone + "-vcd.toc")).string(), "partial");
  write((scratch / ("disc2/.hollin-" + gone + "-old-vcd_image.bin")).string(), "old");
  write((scratch / (".hollin-" + running + "-vcd.toc")).string(), "running");
  write((scratch / "mine.txt").string(), "kept");
  { hollin::OutputFolder output(scratch.path().string(), "--output"); }
  EXPECT_EQ(names_in(scratch.path()),
            (std::vector<std::string>{".hollin-" + running + "-vcd.toc", "disc2",
                                      "disc2/vcd_image.bin", "mine.txt"}));
  EXPECT_EQ(test_support::read_file(scratch / "disc2/vcd_image.bin"), "old");
}

TEST(WorkDir, BelowTmpdirAndRemovedWithItsContents) {
  test_support::ScratchDir scratch;
  setenv("TMPDIR", scratch.path().c_str(), 1);
  std::string path;
  {
    hollin::WorkDir work;
    path = work.path();
    EXPECT_EQ(fs::path(path).parent_path(), scratch.path());
    fs::create_directory(work.file("menu1"));
    write(work.file("menu1/still.mpg"), "x");
    write(work.file("avseq01.m1v"), "x");
  }
  unsetenv("TMPDIR");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

// The folder of a hollin that was killed outright (its PID in the name,
// that process gone) is removed by the next run; others stay.
TEST(WorkDir, RemovesTheFoldersOfHollinsThatAreGone) {
  test_support::ScratchDir scratch;
  const std::string gone = "hollin-" + std::to_string(ended_process()) + "-Ab12Cd";
  const std::string running = "hollin-" + std::to_string(getppid()) + "-Ab12Cd";
  for (const auto& name : {gone, running, std::string("hollin-Xy12Zz"), std::string("other")}) {
    fs::create_directory(scratch / name);
    write((scratch / name / "avseq01.m1v").string(), "x");
  }
  setenv("TMPDIR", scratch.path().c_str(), 1);
  {
    hollin::WorkDir work;
    EXPECT_EQ(fs::path(work.path())
                  .filename()
                  .string()
                  .rfind("hollin-" + std::to_string(getpid()) + "-", 0),
              0u);
    EXPECT_FALSE(fs::exists(scratch / gone));
    EXPECT_TRUE(fs::exists(scratch / running / "avseq01.m1v"));
    EXPECT_TRUE(fs::exists(scratch / "hollin-Xy12Zz"));
    EXPECT_TRUE(fs::exists(scratch / "other"));
  }
  unsetenv("TMPDIR");
}

}  // namespace
