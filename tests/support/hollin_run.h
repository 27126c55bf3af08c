// Running hollin as a user does, in a sandbox of its own: a scratch folder
// with a private TMPDIR (so that a test sees whatever a run leaves behind
// there) and an output folder that does not exist before the run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace test_support {

// The date every test image is stamped with, so that two runs compare.
inline constexpr const char* kTestSourceDate = "SOURCE_DATE_EPOCH=1700000000";

class HollinSandbox {
 public:
  HollinSandbox();
  HollinSandbox(const HollinSandbox&) = delete;
  HollinSandbox& operator=(const HollinSandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }  // the run's TMPDIR
  std::filesystem::path out() const { return dir_ / "out"; }  // for -o; not made yet

  // hollin `args`, run in dir() with TMPDIR=tmp() and kTestSourceDate, then
  // the changes of `env` (RunOptions::env).
  RunResult run(const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const;

  // The same options for a run of one's own (a BackgroundRun).
  RunOptions options(const std::vector<std::string>& env = {}) const;

  // What is left below tmp().
  std::vector<std::string> left_in_tmp() const;

 private:
  ScratchDir dir_;
};

// The three files of a finished disc, as folder_listing shows them.
const std::vector<std::string>& disc_files();

}  // namespace test_support
