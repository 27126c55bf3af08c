// Probing: ffprobe's JSON description of a video turned into a SourceInfo.
#pragma once

#include <string>

#include "hollin/source.h"

namespace hollin {

// The facts of ffprobe's `-of json -show_format -show_streams
// -show_chapters` output for `path`; throws Failure for JSON that does not
// describe a video.
SourceInfo parse_probe_json(const std::string& path, const std::string& json);

// Runs ffprobe on `path` and parses its answer; a missing, unreadable or
// unusable file throws Failure naming it.
SourceInfo probe(const std::string& path);

}  // namespace hollin
