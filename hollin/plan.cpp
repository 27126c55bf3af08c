#include "hollin/plan.h"

#include <algorithm>

#include "hollin/chd.h"
#include "hollin/menu.h"

namespace hollin {
namespace {

constexpr ToolNeed kFfmpeg{"ffmpeg", "ffmpeg"};

void plan_tracks(RunPlan& plan, const TrackPlaces& places) {
  const SetPlan& set = plan.set;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    const auto& tracks = set.discs[d].tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      PlannedTrack track;
      track.disc = static_cast<int>(d);
      track.number = static_cast<int>(t + 1);
      track.streams.video = plan.sources[static_cast<std::size_t>(tracks[t].video)].path;
      places(set, track.disc, track.number, track.streams);
      plan.tracks.push_back(std::move(track));
    }
  }
}

// The encoder of each video writes the whole video into its first track's
// files, which the cut then shortens to that part.
void plan_encoders(RunPlan& plan, const Options& options) {
  for (std::size_t v = 0; v < plan.sources.size(); ++v) {
    VideoPlan& video = plan.videos[v];
    for (std::size_t t = 0; t < plan.tracks.size(); ++t)
      if (static_cast<std::size_t>(plan.track_plan(plan.tracks[t]).video) == v)
        video.tracks.push_back(t);
    if (video.tracks.empty()) continue;
    video.cuts = video_cuts(plan.set, static_cast<int>(v), plan.format());
    const CopyPlan& copy = plan.copies[v];
    if (copy.copy) {
      video.command.disc_seconds = plan.track_plan(plan.tracks[video.tracks.front()]).disc_seconds;
      video.command.notes.push_back(copy.note);
      continue;
    }
    const TrackStreams& first = plan.tracks[video.tracks.front()].streams;
    const EncodeJob job{.source = plan.sources[v],
                        .arg = options.videos[v],
                        .options = options,
                        .format = plan.format(),
                        .start = 0,
                        .length = -1,
                        .key_frames = video.cuts.key_frames,
                        // The cut needs every part to start with a GOP of its own.
                        .closed_gops = !video.cuts.cuts.empty(),
                        .m1v_path = first.m1v_path,
                        .mp2_path = first.mp2_path,
                        .progress_fd = kProgressFd,
                        .subtitles = video.subtitles,
                        .video_rate = plan.video_rate};
    video.command = encoder_command(job);
    if (!copy.note.empty()) video.command.notes.insert(video.command.notes.begin(), copy.note);
  }
}

// ffmpeg encodes every video that is not copied, and draws the menu.
void plan_needs(RunPlan& plan, const Options& options) {
  const bool encodes = std::any_of(plan.copies.begin(), plan.copies.end(),
                                   [](const CopyPlan& copy) { return !copy.copy; });
  if (encodes || options.menu) plan.tools.push_back(kFfmpeg);
  if (options.chd) plan.tools.push_back(kChdman);
  if (options.menu) plan.fonts = menu_fonts();
}

}  // namespace

RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources,
                 const TrackPlaces& places) {
  RunPlan plan;
  plan.sources = std::move(sources);
  plan.standard = choose_standard(options.standard, plan.sources.front());
  plan.super_video_cd = options.svcd;
  const DiscFormat& format = plan.format();
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    plan.speeds.push_back(playback_speed(plan.sources[i], options, format));
    VideoPlan video;
    video.subtitles = find_subtitles(plan.sources[i], options.videos[i]);
    check_subtitles(video.subtitles, options.videos[i]);
    plan.videos.push_back(std::move(video));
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
  plan_needs(plan, options);
  for (const ToolNeed& tool : plan.tools) check_tool(tool);
  for (const FontNeed& font : plan.fonts) check_font(font);
  plan_tracks(plan, places);
  plan_encoders(plan, options);
  return plan;
}

}  // namespace hollin
