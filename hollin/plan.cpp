#include "hollin/plan.h"

#include "hollin/encode.h"

namespace hollin {

RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources) {
  RunPlan plan;
  plan.sources = std::move(sources);
  plan.standard = choose_standard(options.standard, plan.sources.front());
  const DiscFormat& format = plan.format();
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    plan.speeds.push_back(playback_speed(plan.sources[i], options, format));
    check_encode_inputs(plan.sources[i], options.videos[i], options);
  }
  plan.set = plan_set(plan.sources, plan.speeds, options, format);
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    int parts = 0;
    for (const DiscPlan& disc : plan.set.discs)
      for (const TrackPlan& track : disc.tracks) parts += track.video == static_cast<int>(i);
    plan.copies.push_back(
        plan_copy(CopyContext{plan.sources[i], options.videos[i], options, format, parts == 1}));
  }
  return plan;
}

}  // namespace hollin
