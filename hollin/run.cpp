#include "hollin/run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "hollin/chd.h"
#include "hollin/child.h"
#include "hollin/cut.h"
#include "hollin/encode.h"
#include "hollin/failure.h"
#include "hollin/menu.h"
#include "hollin/output_folder.h"
#include "hollin/probe.h"
#include "hollin/progress.h"
#include "hollin/subtitles.h"
#include "hollin/summary.h"
#include "hollin/times.h"
#include "hollin/track_build.h"
#include "hollin/work_dir.h"
#include "image/disc_job.h"

namespace hollin {
namespace {

// The CHD image beside the three disc files (--chd).
constexpr char kChdName[] = "vcd_image.chd";

// Cores one encoder keeps busy: ffmpeg decodes with threads of its own,
// but its MPEG-1 encoder runs on one core; measured on 720p H.264 sources,
// one encoder uses 1.1 to 1.6 cores.
constexpr unsigned kCoresPerEncoder = 2;

// One track of one disc, from its streams to its multiplexed stream.
struct TrackTask {
  int disc = 0;    // 0-based
  int number = 0;  // 1-based on its disc
  const TrackPlan* plan = nullptr;
  TrackBuild build;
  // As encoded: the video's last part ends where its pictures did, and
  // keeps the chapters that lie inside it.
  double seconds = 0;
  std::vector<double> chapters;
};

// One video: encoded once, its streams then cut into its tracks (the parts
// of a disc set) and multiplexed.
struct VideoTask {
  int video = 0;
  VideoEncode encode_plan;            // key frames and cuts
  EncodePlan encode;                  // the encoder's command
  std::vector<std::size_t> parts;     // its tracks, indexes into the track tasks, in order
  int row = -1;                       // its row in the progress meter
  std::vector<std::string> warnings;  // what its encoder found wrong with the file
};

// A video whose pictures end this much earlier than its probed length is
// cut off or damaged; less is the rounding of the containers' times.
constexpr double kShortfallSeconds = 1;

std::string two_digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// "disc2/" in a set of discs, "" for a single disc.
std::string disc_prefix(const SetPlan& set, int disc) {
  return set.discs.size() > 1 ? "disc" + std::to_string(disc + 1) + "/" : "";
}

// avseqNN.m1v, .mp2 and .mpg of a track (NN its number on its disc).
std::string track_file(const SetPlan& set, int disc, int number, const std::string& ext) {
  return disc_prefix(set, disc) + "avseq" + two_digits(number) + ext;
}

constexpr std::array<const char*, 3> kTrackFileExtensions{".m1v", ".mp2", ".mpg"};

// The names the kept streams of every track get below --keep.
std::vector<std::string> kept_names(const SetPlan& set) {
  std::vector<std::string> names;
  for (std::size_t d = 0; d < set.discs.size(); ++d)
    for (std::size_t t = 0; t < set.discs[d].tracks.size(); ++t)
      for (const char* ext : kTrackFileExtensions)
        names.push_back(track_file(set, static_cast<int>(d), static_cast<int>(t + 1), ext));
  return names;
}

// The names every disc's files get below --output.
std::vector<std::string> disc_names(const SetPlan& set, bool chd) {
  std::vector<std::string> names;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    const std::string prefix = disc_prefix(set, static_cast<int>(d));
    for (const char* name : {image::kImageName, image::kTocName, image::kCueName})
      names.push_back(prefix + name);
    if (chd) names.push_back(prefix + kChdName);
  }
  return names;
}

// Before any work: no file the run writes may replace one it reads.
void check_inputs_kept(const Options& options, const RunPlan& plan, const OutputFolder& output,
                       const OutputFolder* keep) {
  const std::vector<std::string> written = disc_names(plan.set, options.chd);
  const std::vector<std::string> kept = keep ? kept_names(plan.set) : std::vector<std::string>{};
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

std::string track_name(const TrackPlan& track, const SourceInfo& source) {
  std::string name = source.path;
  if (track.parts > 1)
    name += " (part " + std::to_string(track.part) + " of " + std::to_string(track.parts) + ")";
  return name;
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

// --strict: a warning about the input stops the run, before any disc file
// is written.
void refuse_warnings(const Options& options, const std::vector<std::string>& warnings) {
  if (!options.strict || warnings.empty()) return;
  std::string text;
  for (const auto& warning : warnings) text += "hollin: --strict: " + warning + "\n";
  throw Failure(text);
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
  void encode_one(VideoTask& video);
  void take_decoded_length(VideoTask& video, const EncoderOutcome& outcome);
  void worker(std::atomic<std::size_t>& next);
  SummaryDisc build_one(int disc, OutputFolder& output);
  void write_summary(const std::vector<SummaryDisc>& discs) const;

  const Options& options_;
  const RunPlan& plan_;
  std::FILE* out_;
  WorkDir work_;
  ProgressMeter meter_;
  std::vector<TrackTask> tracks_;
  std::vector<VideoTask> videos_;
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
      TrackTask task;
      task.disc = static_cast<int>(d);
      task.number = static_cast<int>(t + 1);
      task.plan = &tracks[t];
      task.seconds = tracks[t].disc_seconds;
      task.chapters = tracks[t].chapters;
      TrackBuild& build = task.build;
      build.video = plan_.sources[static_cast<std::size_t>(tracks[t].video)].path;
      auto place = [&](const std::string& ext) {
        return keep ? keep->stage(track_file(set, task.disc, task.number, ext))
                    : work_.file("disc" + std::to_string(d + 1) + "-avseq" +
                                 two_digits(task.number) + ext);
      };
      build.m1v_path = place(".m1v");
      build.mp2_path = place(".mp2");
      build.mpg_path = place(".mpg");
      tracks_.push_back(std::move(task));
    }
  }
}

// The plan of each video's encoder, made before any encoder starts.  The
// whole video is encoded into its first track's files, which the cut then
// shortens to that part.
void Runner::make_videos() {
  for (std::size_t v = 0; v < plan_.sources.size(); ++v) {
    VideoTask task;
    task.video = static_cast<int>(v);
    for (std::size_t t = 0; t < tracks_.size(); ++t)
      if (static_cast<std::size_t>(tracks_[t].plan->video) == v) task.parts.push_back(t);
    if (task.parts.empty()) continue;
    task.encode_plan = video_encode(plan_.set, task.video, plan_.format());
    const TrackBuild& first = tracks_[task.parts.front()].build;
    const EncodeJob job{.source = plan_.sources[v],
                        .arg = options_.videos[v],
                        .options = options_,
                        .format = plan_.format(),
                        .start = 0,
                        .length = -1,
                        .key_frames = task.encode_plan.key_frames,
                        // The cut needs every part to start with a GOP of its own.
                        .closed_gops = !task.encode_plan.cuts.empty(),
                        .m1v_path = first.m1v_path,
                        .mp2_path = first.mp2_path,
                        .progress_fd = kProgressFd};
    task.encode = plan_encode(job);
    task.row = meter_.add_row(plan_.sources[v].path, task.encode.disc_seconds);
    videos_.push_back(std::move(task));
  }
}

// The length of a video is what its encoder decoded, not what its
// container claims: a file cut off or damaged ends early.  Its last part
// then ends with its pictures, the sound is cut there, and the chapters
// past them (or within a GOP of the new end) are dropped.
void Runner::take_decoded_length(VideoTask& video, const EncoderOutcome& outcome) {
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  const DiscFormat& format = plan_.format();
  if (outcome.error_lines > 0) {
    const std::size_t n = outcome.error_lines;
    video.warnings.push_back(source.path + ": ffmpeg reported " + std::to_string(n) +
                             (n == 1 ? " error" : " errors") + " while decoding it (" +
                             outcome.first_error + "); the file may be cut off or damaged");
  }
  if (outcome.pictures <= 0) return;
  const double decoded = static_cast<double>(outcome.pictures) / format.frame_rate.value();
  const double probed = video.encode.disc_seconds;
  if (decoded >= probed - kShortfallSeconds) return;
  const std::vector<std::string> times = clock_texts({decoded, probed});
  video.warnings.push_back(source.path + ": only " + times[0] + " of its " + times[1] +
                           " decoded; the file may be cut off or damaged");
  end_sound_at(tracks_[video.parts.front()].build.mp2_path, outcome.pictures, format);
  TrackTask& last = tracks_[video.parts.back()];
  const double start = static_cast<double>(last.plan->first_picture) / format.frame_rate.value();
  last.seconds = std::max(0.0, decoded - start);
  const double gop =
      static_cast<double>(gop_pictures(options_, format)) / format.frame_rate.value();
  std::erase_if(last.chapters, [&](double at) { return at > last.seconds - gop + 1e-9; });
}

void Runner::encode_one(VideoTask& video) {
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  const EncoderOutcome outcome = run_encoder(video.encode, source.path, video.row, meter_);
  take_decoded_length(video, outcome);
  const TrackBuild& first = tracks_[video.parts.front()].build;
  append_sequence_end_code(first.m1v_path);
  if (!video.encode_plan.cuts.empty()) {
    std::vector<StreamPaths> parts;
    for (std::size_t t : video.parts)
      parts.push_back({tracks_[t].build.m1v_path, tracks_[t].build.mp2_path});
    cut_streams({first.m1v_path, first.mp2_path}, video.encode_plan.cuts, parts, plan_.format(),
                source.path);
  }
  for (std::size_t t : video.parts) multiplex(tracks_[t].build, mux_lock_);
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
  throw_if_stopped();
  const SetPlan& set = plan_.set;
  const DiscPlan& plan = set.discs[static_cast<std::size_t>(disc)];
  const std::string prefix = disc_prefix(set, disc);
  image::DiscJob job;
  SummaryDisc summary;
  // The folder as a full path: the burn command is run there.
  std::error_code ignored;
  const auto folder = std::filesystem::weakly_canonical(output.path(), ignored);
  summary.folder = (folder.empty() ? output.path() : folder.string()) +
                   (prefix.empty() ? "" : "/" + prefix.substr(0, prefix.size() - 1));
  for (const auto& task : tracks_) {
    if (task.disc != disc) continue;
    job.inputs.push_back(task.build.mpg_path);
    job.shown_names.push_back("avseq" + two_digits(task.number) + ".mpg");
    TrackPlan encoded = *task.plan;
    encoded.chapters = task.chapters;
    std::vector<int32_t> records;
    std::vector<double> chapters;
    for (const EntryPoint& entry : entry_points(encoded, task.build.marks, plan_.format())) {
      records.push_back(entry.record);
      chapters.push_back(entry.seconds);
    }
    job.entry_records.push_back(std::move(records));
    const SourceInfo& source = plan_.sources[static_cast<std::size_t>(task.plan->video)];
    const auto video = std::find_if(videos_.begin(), videos_.end(), [&](const VideoTask& v) {
      return v.video == task.plan->video;
    });
    summary.tracks.push_back(
        {track_name(*task.plan, source), task.seconds, std::move(chapters), video->encode.notes});
  }
  job.image_path = output.stage(prefix + image::kImageName);
  job.toc_path = output.stage(prefix + image::kTocName);
  job.cue_path = output.stage(prefix + image::kCueName);
  job.date = options_.source_date;
  job.volume_count = static_cast<uint16_t>(set.discs.size());
  job.volume_number = static_cast<uint16_t>(disc + 1);
  job.album_id = set.album_id;
  const ScopedFile reports = open_null_device();
  CapturedStream words;  // the reader's words around a failure
  job.out = reports.get();
  job.err = words.get();
  if (options_.menu) {
    const std::string menu_dir = work_.file("menu" + std::to_string(disc + 1));
    std::filesystem::create_directory(menu_dir);
    add_menu(MenuJob{plan, plan_.sources, options_, plan_.format(), disc + 1,
                     static_cast<int>(set.discs.size()), menu_dir},
             job);
  }
  try {
    summary.sectors = image::build_disc(job).total_sectors;
  } catch (const std::runtime_error& error) {
    // The reader's last words say where the stream went wrong.
    TailLines tail;
    tail.add(words.text());
    throw Failure(std::string("hollin: the image builder stopped: ") + error.what() + tail.text());
  }
  if (options_.chd) {
    write_staged_chd(job.cue_path, job.image_path, work_.file("chd" + std::to_string(disc + 1)),
                     output.stage(prefix + kChdName));
  }
  return summary;
}

void Runner::write_summary(const std::vector<SummaryDisc>& discs) const {
  std::vector<std::string> warnings = plan_.warnings;
  for (const auto& video : videos_)
    warnings.insert(warnings.end(), video.warnings.begin(), video.warnings.end());
  for (const auto& task : tracks_) {
    std::size_t from = 0;
    const std::string& text = task.build.mux_warnings;
    while (from < text.size()) {
      const auto end = text.find('\n', from);
      const auto line = text.substr(from, end == std::string::npos ? end : end - from);
      if (!line.empty()) warnings.push_back(task.build.video + ": " + line);
      from = end == std::string::npos ? text.size() : end + 1;
    }
  }
  const std::string text = summary_text(discs, options_, plan_.format().name, warnings);
  std::fputs(text.c_str(), out_);
}

void Runner::run(OutputFolder& output, OutputFolder* keep) {
  make_tracks(keep);
  make_videos();
  encode_all();
  std::vector<std::string> warnings;
  for (const auto& video : videos_)
    warnings.insert(warnings.end(), video.warnings.begin(), video.warnings.end());
  refuse_warnings(options_, warnings);
  std::vector<SummaryDisc> discs;
  for (std::size_t d = 0; d < plan_.set.discs.size(); ++d)
    discs.push_back(build_one(static_cast<int>(d), output));
  throw_if_stopped();
  output.commit();
  if (keep) keep->commit();
  if (!options_.quiet) write_summary(discs);
}

std::vector<SourceInfo> probe_all(const Options& options) {
  std::vector<SourceInfo> sources;
  for (const auto& video : options.videos) {
    throw_if_stopped();
    sources.push_back(probe(video.path));
  }
  return sources;
}

}  // namespace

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

void run(const Options& options, std::FILE* out, std::FILE* err) {
  OutputFolder output(options.output_dir, "--output");
  std::optional<OutputFolder> keep;
  if (!options.keep_dir.empty()) keep.emplace(options.keep_dir, "--keep");
  const RunPlan plan = plan_run(options, probe_all(options));
  check_inputs_kept(options, plan, output, keep ? &*keep : nullptr);
  refuse_warnings(options, plan.warnings);
  if (plan.set.discs.size() > 1 && !options.quiet)
    std::fprintf(err, "%s\n", describe_plan(plan.set, plan.sources).c_str());
  Runner runner(options, plan, out, err);
  runner.run(output, keep ? &*keep : nullptr);
}

}  // namespace hollin
