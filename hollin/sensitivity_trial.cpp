#include "hollin/sensitivity_trial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "hollin/child.h"
#include "hollin/limits.h"
#include "hollin/plan.h"
#include "hollin/segments.h"

namespace hollin {
namespace {

// The value after `flag` in `args` becomes `value`, where the flag is
// there (a command that writes only sound has none).
void replace_value(std::vector<std::string>& args, const std::string& flag, int value) {
  const auto it = std::find(args.begin(), args.end(), flag);
  if (it != args.end() && it + 1 != args.end()) *(it + 1) = std::to_string(value);
}

struct TrialRun {
  std::size_t video = 0;
  std::size_t trial = 0;
  double psnr = -1;
};

}  // namespace

std::vector<SensitivityTrial> plan_sensitivity_trials(const EncodeJob& whole, double disc_seconds) {
  const Options& options = whole.options;
  if (!tries_b_sensitivity(options.quality, options.compat, whole.format.super_video_cd)) return {};
  const double rate = whole.format.frame_rate.value();
  const auto pictures = static_cast<int64_t>(std::floor(disc_seconds * rate));
  if (pictures <= 0) return {};
  const int64_t window = std::min<int64_t>(pictures, std::llround(kTrialSeconds * rate));
  EncodeJob job = whole;
  job.outputs = EncodeJob::Outputs::Video;
  job.trial = true;
  job.progress_fd = kProgressFd;
  // Sought like a segment, and encoded like one: one slice thread, its
  // rate control starting from the segments' level.
  job.first_picture = (pictures - window) / 2;
  job.pictures = window;
  job.slice_threads = 1;
  job.start_buffer_bits = segment_start_bits(whole.format);
  job.closed_gops = false;
  job.key_frames.clear();
  std::vector<SensitivityTrial> trials;
  for (int sensitivity : {kLowBSensitivity, kHighBSensitivity}) {
    job.b_sensitivity = sensitivity;
    trials.push_back({sensitivity, encoder_command(job)});
  }
  return trials;
}

int choose_b_sensitivity(double low_psnr, double high_psnr) {
  return low_psnr >= 0 && high_psnr > low_psnr ? kHighBSensitivity : kLowBSensitivity;
}

void set_b_sensitivity(VideoPlan& video, int b_sensitivity) {
  replace_value(video.command.args, "-b_sensitivity", b_sensitivity);
  for (SegmentPlan& segment : video.segments) {
    segment.job.b_sensitivity = b_sensitivity;
    replace_value(segment.command.args, "-b_sensitivity", b_sensitivity);
  }
}

void run_sensitivity_trials(RunPlan& plan) {
  std::vector<TrialRun> runs;
  for (std::size_t v = 0; v < plan.videos.size(); ++v)
    for (std::size_t t = 0; t < plan.videos[v].trials.size(); ++t) runs.push_back({v, t});
  if (runs.empty()) return;
  // Within the process's limits, as the encoders after them (which say
  // so when the limits hold them back).
  const std::size_t workers =
      limit_encoders(std::clamp<std::size_t>(plan.encoders, 1, runs.size())).encoders;
  run_on_workers(runs.size(), workers, [&](std::size_t index) {
    TrialRun& run = runs[index];
    const SensitivityTrial& trial = plan.videos[run.video].trials[run.trial];
    run.psnr = run_encoder(trial.command, plan.sources[run.video].path, {}).psnr;
  });
  // Each video's two trials, the low first.
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
    VideoPlan& video = plan.videos[runs[i].video];
    set_b_sensitivity(video, choose_b_sensitivity(runs[i].psnr, runs[i + 1].psnr));
  }
}

}  // namespace hollin
