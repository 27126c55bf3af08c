// The probing stage: ffprobe's JSON description of each video turned
// into a SourceInfo.
#pragma once

#include <string>
#include <vector>

#include "hollin/options.h"
#include "hollin/source.h"

namespace hollin {

// The facts of ffprobe's `-of json -show_format -show_streams
// -show_chapters` output for `path`; throws Failure for JSON that does not
// describe a video.
SourceInfo parse_probe_json(const std::string& path, const std::string& json);

// Runs ffprobe on `path` and parses its answer; a missing, unreadable or
// unusable file throws Failure naming it.
SourceInfo probe(const std::string& path);

// probe() of every video of the command line, in order; a stop signal
// between two throws Interrupted.
std::vector<SourceInfo> probe_all(const Options& options);

}  // namespace hollin
