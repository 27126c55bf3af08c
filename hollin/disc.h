// The disc stage: one disc of the plan built in-process from its tracks'
// system streams (image, TOC, cue sheet; the menu and the CHD image when
// asked), its files staged in the output folder.
#pragma once

#include <string>
#include <vector>

#include "hollin/disc_plan.h"
#include "hollin/mux.h"
#include "hollin/options.h"
#include "hollin/output_folder.h"
#include "hollin/plan.h"
#include "hollin/summary.h"
#include "hollin/work_dir.h"

namespace hollin {

// One track of the disc, multiplexed.
struct DiscTrack {
  const TrackPlan& plan;  // as encoded: its length and chapters those of the pictures made
  int number = 1;         // on its disc
  const TrackStreams& streams;
  const std::vector<std::string>& notes;  // what the encoder command does, for the summary
  // Copied as it was: its chapters are at the sequence headers it has.
  bool copied = false;
};

// Builds disc `disc` (0-based) of `plan` from `tracks`, in their order;
// its files are staged in `output`, the menu's and the CHD's helpers made
// in `work`.  Throws Failure with the image builder's last words.
SummaryDisc build_disc(const RunPlan& plan, const Options& options, int disc,
                       const std::vector<DiscTrack>& tracks, OutputFolder& output,
                       const WorkDir& work);

}  // namespace hollin
