#include "hollin/plan.h"

#include "hollin/encode.h"

namespace hollin {

RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources) {
  RunPlan plan;
  plan.sources = std::move(sources);
  plan.standard = choose_standard(options.standard, plan.sources.front());
  plan.super_video_cd = options.svcd;
  const DiscFormat& format = plan.format();
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    plan.speeds.push_back(playback_speed(plan.sources[i], options, format));
    check_encode_inputs(plan.sources[i], options.videos[i], options);
  }
  plan.set = plan_set(plan.sources, plan.speeds, options, format);
  if (plan.super_video_cd) plan.video_rate = choose_video_rate(plan.set, options, format);
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    // A Super Video CD's video is MPEG-2: nothing of a source is copied.
    if (plan.super_video_cd) {
      plan.copies.emplace_back();
      continue;
    }
    int parts = 0;
    for (const DiscPlan& disc : plan.set.discs)
      for (const TrackPlan& track : disc.tracks) parts += track.video == static_cast<int>(i);
    plan.copies.push_back(
        plan_copy(CopyContext{plan.sources[i], options.videos[i], options, format, parts == 1}));
  }
  return plan;
}

}  // namespace hollin
