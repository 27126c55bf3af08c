#include "hollin/chd.h"

#include "hollin/child.h"
#include "hollin/failure.h"

namespace hollin {

void write_chd(const std::string& cue_path, const std::string& chd_path) {
  const ToolResult result =
      run_tool({"chdman", "createcd", "-f", "-i", cue_path, "-o", chd_path}, "mame-tools");
  if (result.status != 0) {
    throw Failure("hollin: chdman could not write vcd_image.chd (status " +
                  std::to_string(result.status) + ")\n" + result.err_tail);
  }
}

}  // namespace hollin
