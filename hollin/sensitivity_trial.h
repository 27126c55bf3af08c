// The B-picture sensitivity of a video chosen by a trial: the video's own
// encoder settings run twice on a few seconds from its middle, once with
// each sensitivity, one thread each and the stream thrown away; the
// encoder's PSNR of its pictures against its input decides.  The trial is
// deterministic (one thread, a fixed window), so the same source gives
// the same disc.
#pragma once

#include <vector>

#include "hollin/encode.h"

namespace hollin {

struct RunPlan;
struct VideoPlan;

// The length of the trial's window, centred in the video.
inline constexpr double kTrialSeconds = 4;

// One trial: the sensitivity it tries and the encoder that measures it.
struct SensitivityTrial {
  int b_sensitivity = kLowBSensitivity;
  EncoderCommand command;
};

// The trials of the video that `whole` encodes, `disc_seconds` long on the
// disc: one per sensitivity, the low first; none where the level does not
// choose (tries_b_sensitivity) or the video has no picture.
std::vector<SensitivityTrial> plan_sensitivity_trials(const EncodeJob& whole, double disc_seconds);

// The sensitivity whose trial measured the higher PSNR (dB); a tie, or a
// trial that reported none (< 0), keeps the low one.
int choose_b_sensitivity(double low_psnr, double high_psnr);

// Every encoder of `video` (the whole video's, or each segment's and the
// job it is encoded again from) gets `b_sensitivity`.
void set_b_sensitivity(VideoPlan& video, int b_sensitivity);

// Runs the trials of every video of `plan`, as many at once as it has
// encoders, and gives each video the sensitivity its trials chose.
// Throws Failure where a trial's encoder failed.
void run_sensitivity_trials(RunPlan& plan);

}  // namespace hollin
