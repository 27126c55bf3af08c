// Child processes: started with posix_spawn from an argument vector (never
// a shell), stopped and reaped on every way out, also from the signal path.
#pragma once

#include <string>
#include <vector>

namespace hollin {

struct ToolResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string err_tail;  // the last lines the tool wrote to standard error
};

// Runs argv[0], looked up on PATH, to its end: standard input from the null
// device, standard output discarded, standard error kept.  A tool that is
// not installed throws Failure "<tool> not found: install the <package>
// package".
ToolResult run_tool(const std::vector<std::string>& argv, const char* package);

}  // namespace hollin
