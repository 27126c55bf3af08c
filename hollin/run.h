// The whole run of hollin, the plan apart from the doing: probe every
// video, compute the disc plan (standard, tracks, discs, entry points) as
// plain data, then encode, multiplex and build each disc, and put the
// finished files into place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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
  std::vector<std::string> warnings;  // found before any work, for the summary
  const DiscFormat& format() const { return disc_format(standard); }
};

// Everything decided before any work, from the probes; throws Failure for
// what cannot be made (too long, too many entry points, bad subtitles).
RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources);

// Probes every video, plans, and makes the discs.  Progress goes to `err`,
// the summary to `out`.  Throws Failure or Interrupted.
void run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace hollin
