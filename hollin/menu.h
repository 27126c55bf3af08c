// The Video CD 2.0 menu: a still picture drawn and encoded with ffmpeg and
// the playback control that offers every track of a disc.
#pragma once

#include <string>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/disc_plan.h"
#include "hollin/options.h"
#include "hollin/source.h"
#include "image/disc_job.h"

namespace hollin {

struct MenuJob {
  const DiscPlan& disc;
  const std::vector<SourceInfo>& sources;
  const Options& options;
  const DiscFormat& format;
  int disc_number = 1;  // of disc_count, for the title line of a set
  int disc_count = 1;
  std::string work_dir;  // private folder for the still's files
};

// Draws and encodes the menu of `job.disc` and adds its segment and
// playback control to `disc` (a Video CD 2.0 disc from then on).
void add_menu(const MenuJob& job, image::DiscJob& disc);

}  // namespace hollin
