#include "hollin/child.h"

#include "hollin/failure.h"

namespace hollin {

ToolResult run_tool(const std::vector<std::string>&, const char*) {
  throw Failure("run_tool: not built yet\n");
}

}  // namespace hollin
