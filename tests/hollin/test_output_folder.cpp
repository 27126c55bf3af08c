// Output folders: files appear under their names only once all are
// complete; a run that fails leaves the folder as it found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
