// The run's private temporary folder below TMPDIR: encoder outputs,
// multiplexed tracks and the menu's files live there, and it is removed
// on every way out (its destructor runs on failures and, through the
// unwinding that a stop signal starts, on signals too).
#pragma once

#include <string>

namespace hollin {

class WorkDir {
 public:
  // Throws Failure when TMPDIR (or /tmp) has no room for a folder.
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace hollin
