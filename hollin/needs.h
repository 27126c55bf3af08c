// What a run needs of the machine beyond its inputs: the programs it
// starts and the font files it draws with, each with the Debian package
// that has it, so that the plan can refuse a run that would fail for want
// of one before any work.
#pragma once

#include <string>

namespace hollin {

struct ToolNeed {
  const char* program;  // looked up on PATH
  const char* package;
  const char* option = nullptr;  // the option that needs it; null: every run
};

struct FontNeed {
  std::string path;
  const char* package;
  const char* option;  // the option that needs it
  const char* fonts;   // the fonts' name in the message ("the DejaVu fonts")
};

// True when `program` is an executable file in a folder of PATH.
bool on_path(const std::string& program);

// Throw Failure "hollin: chdman not found (for --chd): install the
// mame-tools package" or "hollin: --menu needs the DejaVu fonts: install
// the fonts-dejavu-core package" when the program or the file is missing.
void check_tool(const ToolNeed& need);
void check_font(const FontNeed& need);

}  // namespace hollin
