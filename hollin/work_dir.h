// The run's private temporary folder below TMPDIR: encoder outputs,
// multiplexed tracks and the menu's files live there, and it is removed
// on every way out (its destructor runs on failures and, through the
// unwinding that a stop signal starts, on signals too).  Its name holds
// the run's PID ("hollin-PID-XXXXXX"), so that the folder of a hollin
// that was killed outright is found and removed by the next run.
#pragma once

#include <string>
#include <string_view>

namespace hollin {

class WorkDir {
 public:
  // Removes the work folders of hollins that no longer run; throws
  // Failure when TMPDIR (or /tmp) has no room for a folder.
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The PID in a name "PREFIX<digits>-...", or 0 when the name is not one.
long pid_in_name(std::string_view name, std::string_view prefix);

// True when no process `pid` exists any more.
bool process_gone(long pid);

}  // namespace hollin
