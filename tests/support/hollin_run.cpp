/*
 * Runs hollin through run_program in a scratch folder, with TMPDIR pointing to a subfolder that
 * the constructor makes and left_in_tmp lists afterwards.
 */
#include "tests/support/hollin_run.h"

#include "tests/support/vcd_checks.h"

namespace test_support {

HollinSandbox::HollinSandbox() {
  std::filesystem::create_directory(tmp());
}

RunOptions HollinSandbox::options(const std::vector<std::string>& env) const {
  RunOptions run_options;
  run_options.cwd = dir();
  run_options.env = {"TMPDIR=" + tmp().string(), kTestSourceDate};
  // The caller's settings go last; changes are applied in order, so a test can replace or remove
  // TMPDIR or the date.
  run_options.env.insert(run_options.env.end(), env.begin(), env.end());
  return run_options;
}

RunResult HollinSandbox::run(const std::vector<std::string>& args,
                             const std::vector<std::string>& env) const {
  return run_program(HOLLIN_PATH, args, options(env));
}

std::vector<std::string> HollinSandbox::left_in_tmp() const {
  return folder_listing(tmp());
}

const std::vector<std::string>& disc_files() {
  static const std::vector<std::string> files = {"vcd.toc", "vcd_image.bin", "vcd_image.cue"};
  return files;
}

}  // namespace test_support
