// The disc image for emulators and retro hardware: a compressed CHD image
// made from the cue sheet by chdman (Debian's mame-tools).
#pragma once

#include <string>

namespace hollin {

// Writes `chd_path` from the cue sheet at `cue_path` (whose FILE line
// names the image beside it); an existing file there is replaced.  Throws
// Failure when chdman is not installed or fails.
void write_chd(const std::string& cue_path, const std::string& chd_path);

}  // namespace hollin
