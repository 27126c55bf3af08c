/*
 * Looks for programs along PATH and for font files on disk, and turns a missing one into a Failure
 * that names the package to install.
 */
#include "hollin/needs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "hollin/failure.h"

namespace hollin {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current folder: "/usr/bin::/bin" tries "./" before "/bin/".
    const std::string candidate =
        (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    // The last entry has no colon, and npos + 1 would wrap to 0 and scan the same text forever, so
    // that case empties `dirs` instead.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return false;
}

void check_tool(const ToolNeed& need) {
  if (on_path(need.program)) return;
  const std::string for_option =
      need.option != nullptr ? std::string(" (for ") + need.option + ")" : "";
  throw Failure(std::string("hollin: ") + need.program + " not found" + for_option +
                ": install the " + need.package + " package\n");
}

void check_font(const FontNeed& need) {
  struct stat info;
  if (::stat(need.path.c_str(), &info) == 0) return;
  throw Failure(std::string("hollin: ") + need.option + " needs " + need.fonts + ": install the " +
                need.package + " package\n");
}

}  // namespace hollin
