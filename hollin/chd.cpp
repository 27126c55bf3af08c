/*
 * Runs chdman on a cue sheet, directly or from a staging folder laid out so that the sheet's FILE
 * line resolves.
 */
#include "hollin/chd.h"

#include <filesystem>
#include <system_error>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "image/disc_layout.h"

namespace hollin {

void write_chd(const std::string& cue_path, const std::string& chd_path) {
  const ToolResult result = run_tool(
      {kChdman.program, "createcd", "-f", "-i", cue_path, "-o", chd_path}, kChdman.package);
  // A chdman killed by a signal fails here too: its status is 128 plus the signal, 137 for
  // SIGKILL.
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
  // Each step runs only while `error` is clear, so the first failure is the one reported.
  if (!error) fs::copy_file(cue_path, dir / image::kCueName, error);
  // Absolute, because a relative link target would be resolved from `folder`.
  if (!error) fs::create_symlink(fs::absolute(image_path), dir / image::kImageName, error);
  if (error) {
    throw Failure("hollin: cannot prepare the image for chdman in " + folder + ": " +
                  error.message() + "\n");
  }
  write_chd((dir / image::kCueName).string(), chd_path);
}

}  // namespace hollin
