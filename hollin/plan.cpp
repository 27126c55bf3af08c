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
  return plan;
}

}  // namespace hollin
