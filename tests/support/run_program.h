// Runs a built program the way a user does: in a folder of its own, with
// its output streams captured, and optionally under a file-size limit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  std::filesystem::path cwd;       // working folder; empty = the test's own
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1 = unlimited
  // Changes to the program's environment, in order: "NAME=VALUE" sets or
  // replaces a variable, "NAME" alone removes it.
  std::vector<std::string> env = {};
};

// argv[0] is `program` itself.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A fresh, empty folder below the system's temporary folder, removed again
// when the object goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// True when `name` is found on PATH.
bool have_program(const std::string& name);

// The full path of `name` on PATH, or an empty string.
std::string find_program(const std::string& name);

}  // namespace test_support
