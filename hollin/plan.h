// The planning stage: everything the run will do, decided from the probes
// as plain data before any child process starts.
#pragma once

#include <vector>

#include "hollin/copy.h"
#include "hollin/disc_format.h"
#include "hollin/disc_plan.h"
#include "hollin/options.h"
#include "hollin/source.h"

namespace hollin {

struct RunPlan {
  std::vector<SourceInfo> sources;  // one per video, in order
  Standard standard = Standard::Pal;
  std::vector<double> speeds;  // playback_speed of each video
  SetPlan set;
  std::vector<CopyPlan> copies;  // per video: copied as it is, or encoded, and why
  bool super_video_cd = false;
  int64_t video_rate = 0;  // Super Video CD: the average video rate, bit/s
  const DiscFormat& format() const { return disc_format(standard, super_video_cd); }
};

// Everything decided before any work, from the probes; throws Failure for
// what cannot be made (too long, too many entry points, bad subtitles).
RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources);

}  // namespace hollin
