#include "hollin/plan.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "hollin/chd.h"
#include "hollin/fonts.h"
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

// The video's segments, each encoded by an encoder of its own into
// `prefix`-segmentN.m1v (.m2v on a Super Video CD), and its sound by one
// more (its command); a video too short for two stays whole.
void plan_video_segments(VideoPlan& video, const EncodeJob& whole, unsigned encoders,
                         const std::string& prefix) {
  const DiscFormat& format = whole.format;
  const double rate = format.frame_rate.value();
  const auto pictures = static_cast<int64_t>(std::floor(video.command.disc_seconds * rate));
  std::vector<int64_t> chapters;
  for (double t : video.cuts.key_frames) chapters.push_back(std::llround(t * rate));
  const std::vector<Segment> segments =
      plan_segments(pictures, static_cast<int>(encoders), video.cuts.cuts, chapters, format);
  if (segments.size() < 2) return;
  EncodeJob sound = whole;
  sound.outputs = EncodeJob::Outputs::Sound;
  sound.progress_fd = -1;
  std::vector<std::string> notes = std::move(video.command.notes);
  video.command = encoder_command(sound);
  video.command.notes = std::move(notes);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    EncodeJob job = whole;
    job.outputs = EncodeJob::Outputs::Video;
    job.first_picture = segment.first_picture;
    job.pictures = segment.pictures;
    job.slice_threads = 1;
    // Every segment's rate control starts from one known level, which the
    // join then checks against what the segments before it leave.
    job.start_buffer_bits = segment_start_bits(format);
    // A cut begins a segment: its GOP is the segment's first.
    job.closed_gops = job.options.compat;
    job.key_frames.clear();
    const int64_t end = segment.pictures < 0 ? INT64_MAX : segment.first_picture + segment.pictures;
    for (int64_t chapter : chapters)
      if (chapter > segment.first_picture && chapter < end)
        job.key_frames.push_back(static_cast<double>(chapter - segment.first_picture) / rate);
    if (format.super_video_cd)
      job.rate_tolerance_bits = segment_rate_tolerance(segment, pictures, whole.video_rate, format);
    job.m1v_path = prefix + "-segment" + std::to_string(s + 1) + format.video_extension;
    EncoderCommand command = encoder_command(job);
    video.segments.push_back(SegmentPlan{segment, std::move(job), std::move(command)});
  }
}

// The encoder of each video writes the whole video into its first track's
// files, which the cut then shortens to that part.
void plan_encoders(RunPlan& plan, const Options& options,
                   const std::function<std::string(const std::string&)>& work_file) {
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
    video.trials = plan_sensitivity_trials(job, video.command.disc_seconds);
    if (segmentable(plan.sources[v], options, plan.format()))
      plan_video_segments(video, job, plan.encoders, work_file("video" + std::to_string(v + 1)));
  }
}

// Cores an encoder of a whole video keeps busy: ffmpeg decodes with
// threads of its own, and its MPEG-1 encoder splits each picture among a
// few slice threads; measured on 720p H.264 sources, one such encoder uses
// 1.1 to 1.6 cores.
constexpr unsigned kCoresPerEncoder = 2;

// An encoder of a segment uses one thread for the pictures (slices cost
// picture quality) and a little more for decoding: three encoders for
// every four cores.
unsigned segment_encoders(unsigned cores) {
  return std::max(1u, (cores * 3 + 3) / 4);
}

// ffmpeg encodes every video that is not copied, and draws the menu.
void plan_needs(RunPlan& plan, const Options& options) {
  const bool encodes = std::any_of(plan.copies.begin(), plan.copies.end(),
                                   [](const CopyPlan& copy) { return !copy.copy; });
  if (encodes || options.menu) plan.tools.push_back(kFfmpeg);
  if (options.chd) plan.tools.push_back(kChdman);
  if (options.menu) plan.fonts = menu_fonts();
}

// The menu's words: its title, the videos' titles and names.
void warn_of_missing_characters(RunPlan& plan, const Options& options,
                                const InstalledFonts& fonts) {
  std::vector<std::string> texts;
  if (options.menu_title) texts.push_back(*options.menu_title);
  for (const SourceInfo& source : plan.sources) {
    texts.push_back(source.title);
    texts.push_back(std::filesystem::path(source.path).stem().string());
  }
  for (const std::string& text : texts) {
    if (const auto missing = fonts.first_missing(text)) {
      plan.warnings.push_back("--menu: no installed font has the character " +
                              character_name(*missing) + " of \"" + text +
                              "\"; it shows as an empty box");
      return;
    }
  }
}

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

RunPlan plan_run(const Options& options, std::vector<SourceInfo> sources, const TrackPlaces& places,
                 const std::function<std::string(const std::string&)>& work_file) {
  RunPlan plan;
  const unsigned cores = usable_cores();
  plan.encoders = segment_encoders(cores);
  plan.sources = std::move(sources);
  plan.standard = choose_standard(options.standard, plan.sources.front());
  plan.super_video_cd = options.svcd;
  const DiscFormat& format = plan.format();
  const InstalledFonts fonts;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    plan.speeds.push_back(playback_speed(plan.sources[i], options, format));
    VideoPlan video;
    video.subtitles = find_subtitles(plan.sources[i], options.videos[i]);
    const std::string text = check_subtitles(video.subtitles, options.videos[i]);
    if (const auto missing = fonts.first_missing(text)) {
      plan.warnings.push_back(video.subtitles.path + ": no installed font has the character " +
                              character_name(*missing) + "; it shows as an empty box");
    }
    if (options.videos[i].subtitles == "auto" && video.subtitles.kind == Subtitles::Kind::None) {
      plan.warnings.push_back(plan.sources[i].path + ": --subtitles auto found no subtitles " +
                              "(no subtitle file of its name beside it, no text subtitle " +
                              "stream in it)");
    }
    plan.videos.push_back(std::move(video));
  }
  if (options.menu) warn_of_missing_characters(plan, options, fonts);
  if (options.keep_speed && plan.standard == Standard::Ntsc) {
    plan.warnings.push_back(
        "--keep-speed has no effect on an NTSC disc: film keeps its speed there (3:2 pulldown)");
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
  plan_encoders(plan, options, work_file);
  const bool segments = std::any_of(plan.videos.begin(), plan.videos.end(),
                                    [](const VideoPlan& video) { return !video.segments.empty(); });
  if (!segments) plan.encoders = std::max(1u, cores / kCoresPerEncoder);
  return plan;
}

}  // namespace hollin
