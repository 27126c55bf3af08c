#include "hollin/chd.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "image/driver.h"

namespace hollin {

namespace {

constexpr const char* kChdman = "chdman";
constexpr const char* kChdmanPackage = "mame-tools";

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return false;
}

}  // namespace

void check_chdman() {
  if (!on_path(kChdman)) {
    throw Failure(std::string("hollin: ") + kChdman + " not found (for --chd): install the " +
                  kChdmanPackage + " package\n");
  }
}

void write_chd(const std::string& cue_path, const std::string& chd_path) {
  const ToolResult result =
      run_tool({kChdman, "createcd", "-f", "-i", cue_path, "-o", chd_path}, kChdmanPackage);
  if (result.status != 0) {
    throw Failure("hollin: chdman could not write vcd_image.chd (" + result.ended_text() + ")\n" +
                  result.err_tail);
  }
}

void write_staged_chd(const std::string& cue_path, const std::string& image_path,
                      const std::string& folder, const std::string& chd_path) {
  namespace fs = std::filesystem;
  const fs::path dir(folder);
  std::error_code error;
  fs::create_directories(dir, error);
  if (!error) fs::copy_file(cue_path, dir / image::kCueName, error);
  if (!error) fs::create_symlink(fs::absolute(image_path), dir / image::kImageName, error);
  if (error) {
    throw Failure("hollin: cannot prepare the image for chdman in " + folder + ": " +
                  error.message() + "\n");
  }
  write_chd((dir / image::kCueName).string(), chd_path);
}

}  // namespace hollin
