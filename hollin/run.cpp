#include "hollin/run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "hollin/child.h"
#include "hollin/cut.h"
#include "hollin/disc.h"
#include "hollin/encode.h"
#include "hollin/mux.h"
#include "hollin/output_folder.h"
#include "hollin/output_names.h"
#include "hollin/plan.h"
#include "hollin/probe.h"
#include "hollin/progress.h"
#include "hollin/subtitles.h"
#include "hollin/summary.h"
#include "hollin/work_dir.h"

namespace hollin {
namespace {

// Cores one encoder keeps busy: ffmpeg decodes with threads of its own,
// but its MPEG-1 encoder runs on one core; measured on 720p H.264 sources,
// one encoder uses 1.1 to 1.6 cores.
constexpr unsigned kCoresPerEncoder = 2;

// One track of one disc, from its streams to its multiplexed stream.
struct TrackRun {
  int disc = 0;    // 0-based
  int number = 0;  // 1-based on its disc
  const TrackPlan* plan = nullptr;
  TrackStreams streams;
};

// One video: encoded once, its streams then cut into its tracks (the parts
// of a disc set) and multiplexed.
struct VideoRun {
  int video = 0;
  VideoCuts cuts;                   // key frames and cuts
  EncoderCommand command;           // the encoder's command
  std::vector<std::size_t> tracks;  // indexes into the track runs, in order
  int row = -1;                     // its row in the progress meter
  const CopyPlan* copy = nullptr;   // its streams, when they go onto the disc as they are
};

// Before any work: no file the run writes may replace one it reads.
void check_inputs_kept(const Options& options, const RunPlan& plan, const OutputFolder& output,
                       const OutputFolder* keep) {
  const std::vector<std::string> written = disc_names(plan.set, options.chd);
  const std::vector<std::string> kept =
      keep ? kept_names(plan.set, plan.format().video_extension) : std::vector<std::string>{};
  auto check = [&](const std::string& input, const std::string& what) {
    output.check_spares(written, input, what);
    if (keep) keep->check_spares(kept, input, what);
  };
  for (std::size_t v = 0; v < plan.sources.size(); ++v) {
    check(options.videos[v].path, "the video");
    const Subtitles subtitles = find_subtitles(plan.sources[v], options.videos[v]);
    if (subtitles.kind == Subtitles::Kind::File) check(subtitles.path, "the subtitles");
  }
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

ProgressMeter::Mode meter_mode(const Options& options, std::FILE* err) {
  if (options.quiet) return ProgressMeter::Mode::Quiet;
  return isatty(fileno(err)) ? ProgressMeter::Mode::Terminal : ProgressMeter::Mode::Lines;
}

class Runner {
 public:
  Runner(const Options& options, const RunPlan& plan, std::FILE* out, std::FILE* err)
      : options_(options), plan_(plan), out_(out), meter_(err, meter_mode(options, err)) {}

  void run(OutputFolder& output, OutputFolder* keep);

 private:
  void make_tracks(OutputFolder* keep);
  void make_videos();
  void encode_all();
  void encode_one(const VideoRun& video);
  void worker(std::atomic<std::size_t>& next);
  SummaryDisc build_one(int disc, OutputFolder& output);
  void write_summary(const std::vector<SummaryDisc>& discs) const;

  const Options& options_;
  const RunPlan& plan_;
  std::FILE* out_;
  WorkDir work_;
  ProgressMeter meter_;
  std::vector<TrackRun> tracks_;
  std::vector<VideoRun> videos_;
  std::mutex mux_lock_;
  std::mutex error_lock_;
  std::exception_ptr first_error_;
  std::atomic<bool> failed_{false};
};

void Runner::make_tracks(OutputFolder* keep) {
  const SetPlan& set = plan_.set;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    const auto& tracks = set.discs[d].tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      TrackRun track;
      track.disc = static_cast<int>(d);
      track.number = static_cast<int>(t + 1);
      track.plan = &tracks[t];
      TrackStreams& streams = track.streams;
      streams.video = plan_.sources[static_cast<std::size_t>(tracks[t].video)].path;
      auto place = [&](const std::string& ext) {
        return keep ? keep->stage(track_file(set, track.disc, track.number, ext))
                    : work_.file("disc" + std::to_string(d + 1) + "-avseq" +
                                 two_digits(track.number) + ext);
      };
      streams.m1v_path = place(plan_.format().video_extension);
      streams.mp2_path = place(".mp2");
      streams.mpg_path = place(".mpg");
      tracks_.push_back(std::move(track));
    }
  }
}

// The plan of each video's encoder, made before any encoder starts.  The
// whole video is encoded into its first track's files, which the cut then
// shortens to that part.
void Runner::make_videos() {
  for (std::size_t v = 0; v < plan_.sources.size(); ++v) {
    VideoRun run;
    run.video = static_cast<int>(v);
    for (std::size_t t = 0; t < tracks_.size(); ++t)
      if (static_cast<std::size_t>(tracks_[t].plan->video) == v) run.tracks.push_back(t);
    if (run.tracks.empty()) continue;
    run.cuts = video_cuts(plan_.set, run.video, plan_.format());
    const CopyPlan& copy = plan_.copies[v];
    if (copy.copy) {
      run.copy = &copy;
      run.command.disc_seconds = tracks_[run.tracks.front()].plan->disc_seconds;
      run.command.notes.push_back(copy.note);
      run.row = meter_.add_row(plan_.sources[v].path, run.command.disc_seconds);
      videos_.push_back(std::move(run));
      continue;
    }
    const TrackStreams& first = tracks_[run.tracks.front()].streams;
    const EncodeJob job{.source = plan_.sources[v],
                        .arg = options_.videos[v],
                        .options = options_,
                        .format = plan_.format(),
                        .start = 0,
                        .length = -1,
                        .key_frames = run.cuts.key_frames,
                        // The cut needs every part to start with a GOP of its own.
                        .closed_gops = !run.cuts.cuts.empty(),
                        .m1v_path = first.m1v_path,
                        .mp2_path = first.mp2_path,
                        .progress_fd = kProgressFd,
                        .video_rate = plan_.video_rate};
    run.command = encoder_command(job);
    if (!copy.note.empty()) run.command.notes.insert(run.command.notes.begin(), copy.note);
    run.row = meter_.add_row(plan_.sources[v].path, run.command.disc_seconds);
    videos_.push_back(std::move(run));
  }
}

void Runner::encode_one(const VideoRun& video) {
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  const TrackStreams& first = tracks_[video.tracks.front()].streams;
  if (video.copy != nullptr) {
    throw_if_stopped();
    meter_.start(video.row, wall_seconds());
    copy_streams(source.path, *video.copy, first.m1v_path, first.mp2_path);
    meter_.finish(video.row, wall_seconds());
  } else {
    run_encoder(video.command, source.path, video.row, meter_);
    append_sequence_end_code(first.m1v_path);
  }
  if (!video.cuts.cuts.empty()) {
    std::vector<StreamPaths> parts;
    for (std::size_t t : video.tracks)
      parts.push_back({tracks_[t].streams.m1v_path, tracks_[t].streams.mp2_path});
    cut_streams({first.m1v_path, first.mp2_path}, video.cuts.cuts, parts, plan_.format(),
                source.path);
  }
  for (std::size_t t : video.tracks) {
    if (plan_.super_video_cd) {
      multiplex_program_stream(tracks_[t].streams, mux_lock_);
    } else {
      multiplex(tracks_[t].streams, mux_lock_);
    }
  }
}

void Runner::worker(std::atomic<std::size_t>& next) {
  for (;;) {
    const std::size_t index = next++;
    if (index >= videos_.size() || failed_ || stop_signal() != 0) return;
    try {
      encode_one(videos_[index]);
    } catch (...) {
      std::lock_guard lock(error_lock_);
      if (!failed_.exchange(true)) {
        first_error_ = std::current_exception();
        stop_children();
      }
      return;
    }
  }
}

// Several encoders at once where there are several videos, each with the
// threads ffmpeg gives it; each video's tracks are multiplexed as soon as
// its encoder ends.
void Runner::encode_all() {
  const unsigned cores = usable_cores();
  const auto wanted = std::max(1u, cores / kCoresPerEncoder);
  const auto workers = std::min<std::size_t>(wanted, videos_.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([&] { worker(next); });
  worker(next);
  for (auto& thread : threads) thread.join();
  throw_if_stopped();
  if (first_error_) std::rethrow_exception(first_error_);
}

SummaryDisc Runner::build_one(int disc, OutputFolder& output) {
  std::vector<DiscTrack> tracks;
  for (const TrackRun& track : tracks_) {
    if (track.disc != disc) continue;
    const auto video = std::find_if(videos_.begin(), videos_.end(), [&](const VideoRun& v) {
      return v.video == track.plan->video;
    });
    tracks.push_back(
        {*track.plan, track.number, track.streams, video->command.notes, video->copy != nullptr});
  }
  return build_disc(plan_, options_, disc, tracks, output, work_);
}

void Runner::write_summary(const std::vector<SummaryDisc>& discs) const {
  std::vector<std::string> warnings;
  for (const TrackRun& track : tracks_) {
    std::size_t from = 0;
    const std::string& text = track.streams.mux_warnings;
    while (from < text.size()) {
      const auto end = text.find('\n', from);
      const auto line = text.substr(from, end == std::string::npos ? end : end - from);
      if (!line.empty()) warnings.push_back(track.streams.video + ": " + line);
      from = end == std::string::npos ? text.size() : end + 1;
    }
  }
  const std::string text = summary_text(discs, options_, plan_.format().name, warnings,
                                        plan_.super_video_cd ? plan_.video_rate : 0);
  std::fputs(text.c_str(), out_);
}

void Runner::run(OutputFolder& output, OutputFolder* keep) {
  make_tracks(keep);
  make_videos();
  encode_all();
  std::vector<SummaryDisc> discs;
  for (std::size_t d = 0; d < plan_.set.discs.size(); ++d)
    discs.push_back(build_one(static_cast<int>(d), output));
  throw_if_stopped();
  output.commit();
  if (keep) keep->commit();
  if (!options_.quiet) write_summary(discs);
}

}  // namespace

void run(const Options& options, std::FILE* out, std::FILE* err) {
  OutputFolder output(options.output_dir, "--output");
  std::optional<OutputFolder> keep;
  if (!options.keep_dir.empty()) keep.emplace(options.keep_dir, "--keep");
  const RunPlan plan = plan_run(options, probe_all(options));
  check_inputs_kept(options, plan, output, keep ? &*keep : nullptr);
  if (plan.set.discs.size() > 1 && !options.quiet)
    std::fprintf(err, "%s\n", describe_plan(plan.set, plan.sources).c_str());
  Runner runner(options, plan, out, err);
  runner.run(output, keep ? &*keep : nullptr);
}

}  // namespace hollin
