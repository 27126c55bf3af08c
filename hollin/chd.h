// The disc image for emulators and retro hardware: a compressed CHD image
// made from the cue sheet by chdman (Debian's mame-tools).
#pragma once

#include <string>

#include "hollin/needs.h"

namespace hollin {

inline constexpr ToolNeed kChdman{"chdman", "mame-tools", "--chd"};

// Writes `chd_path` from the cue sheet at `cue_path`, whose FILE line
// names the image beside it; an existing file there is replaced.  Throws
// Failure when chdman is not installed or fails.
void write_chd(const std::string& cue_path, const std::string& chd_path);

// The same for an image whose files still carry temporary names while the
// cue sheet's FILE line names the final one: the empty folder `folder`
// receives a copy of the cue sheet and, under the name the FILE line
// gives, a link to `image_path`.
void write_staged_chd(const std::string& cue_path, const std::string& image_path,
                      const std::string& folder, const std::string& chd_path);

}  // namespace hollin
