#include "hollin/run.h"

#include <sched.h>
#include <unistd.h>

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
#include "hollin/summary.h"
#include "hollin/track_build.h"
#include "hollin/work_dir.h"
#include "image/disc_job.h"

namespace hollin {
namespace {

// Cores one encoder keeps busy: ffmpeg decodes with threads of its own,
// while the MPEG-1 encoder and the scaler run on one core each.
constexpr unsigned kCoresPerEncoder = 2;

// One track of one disc, from its plan to its multiplexed stream.
struct TrackTask {
  int disc = 0;    // 0-based
  int number = 0;  // 1-based on its disc
  const TrackPlan* plan = nullptr;
  TrackBuild build;
  EncodePlan encode;
};

std::string two_digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// "disc2/" in a set of discs, "" for a single disc.
std::string disc_prefix(const SetPlan& set, int disc) {
  return set.discs.size() > 1 ? "disc" + std::to_string(disc + 1) + "/" : "";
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

class Runner {
 public:
  Runner(const Options& options, const RunPlan& plan, std::FILE* out, std::FILE* err)
      : options_(options), plan_(plan), out_(out), meter_(err, meter_mode(options, err)) {}

  void run(OutputFolder& output, OutputFolder* keep);

 private:
  void make_tasks(OutputFolder* keep);
  void encode_all();
  void encode_one(TrackTask& task);
  void encode_parts(const std::vector<std::size_t>& unit);
  void worker(std::atomic<std::size_t>& next);
  SummaryDisc build_one(int disc, OutputFolder& output);
  void write_summary(const std::vector<SummaryDisc>& discs) const;

  const Options& options_;
  const RunPlan& plan_;
  std::FILE* out_;
  WorkDir work_;
  ProgressMeter meter_;
  std::vector<TrackTask> tasks_;
  // What one encoder run makes: the index of a track's task, or those of
  // all the parts of a video.
  std::vector<std::vector<std::size_t>> units_;
  std::mutex mux_lock_;
  std::mutex error_lock_;
  std::exception_ptr first_error_;
  std::atomic<bool> failed_{false};
};

void Runner::make_tasks(OutputFolder* keep) {
  const SetPlan& set = plan_.set;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    const auto& tracks = set.discs[d].tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      TrackTask task;
      task.disc = static_cast<int>(d);
      task.number = static_cast<int>(t + 1);
      task.plan = &tracks[t];
      const SourceInfo& source = plan_.sources[static_cast<std::size_t>(tracks[t].video)];
      TrackBuild& build = task.build;
      build.video = source.path;
      const std::string stem = disc_prefix(set, task.disc) + "avseq" + two_digits(task.number);
      auto place = [&](const std::string& ext) {
        return keep ? keep->stage(stem + ext)
                    : work_.file("disc" + std::to_string(d + 1) + "-" +
                                 stem.substr(stem.rfind('/') + 1) + ext);
      };
      build.m1v_path = place(".m1v");
      build.mp2_path = place(".mp2");
      build.mpg_path = place(".mpg");
      if (tracks[t].parts == 1) {
        std::string row_name = track_name(tracks[t], source);
        if (set.discs.size() > 1) row_name = "disc " + std::to_string(d + 1) + ": " + row_name;
        build.row = meter_.add_row(row_name, tracks[t].disc_seconds);
        units_.push_back({tasks_.size()});
      } else if (tracks[t].part == 1) {
        // A video cut into parts is encoded once, in one row.
        const std::string row_name =
            source.path + " (" + std::to_string(tracks[t].parts) + " parts)";
        build.row = meter_.add_row(row_name, source.duration / plan_.speeds[tracks[t].video]);
        units_.push_back({tasks_.size()});
      } else {
        units_.back().push_back(tasks_.size());
      }
      tasks_.push_back(std::move(task));
    }
  }
}

void Runner::encode_one(TrackTask& task) {
  const TrackPlan& track = *task.plan;
  const auto video = static_cast<std::size_t>(track.video);
  const EncodeJob job{.source = plan_.sources[video],
                      .arg = options_.videos[video],
                      .options = options_,
                      .format = plan_.format(),
                      .start = track.start,
                      .length = track.length,
                      .key_frames = track.chapters,
                      .m1v_path = task.build.m1v_path,
                      .mp2_path = task.build.mp2_path,
                      .progress_fd = kProgressFd};
  task.encode = plan_encode(job);
  run_encoder(task.encode, task.build, meter_);
  append_sequence_end_code(task.build.m1v_path);
  multiplex(task.build, mux_lock_);
}

// The parts of a disc set play as their video: it is encoded once, with
// closed GOPs that begin at every cut, and its streams are cut there into
// the parts' streams.
void Runner::encode_parts(const std::vector<std::size_t>& unit) {
  TrackTask& first = tasks_[unit.front()];
  const auto video = static_cast<std::size_t>(first.plan->video);
  const VideoEncode cuts = video_encode(plan_.set, first.plan->video, plan_.format());
  const std::string stem = work_.file("video" + two_digits(static_cast<int>(video + 1)));
  const StreamPaths whole{stem + ".m1v", stem + ".mp2"};
  const EncodeJob job{.source = plan_.sources[video],
                      .arg = options_.videos[video],
                      .options = options_,
                      .format = plan_.format(),
                      .key_frames = cuts.key_frames,
                      .closed_gops = true,
                      .m1v_path = whole.m1v,
                      .mp2_path = whole.mp2,
                      .progress_fd = kProgressFd};
  const EncodePlan encode = plan_encode(job);
  run_encoder(encode, first.build, meter_);
  append_sequence_end_code(whole.m1v);
  std::vector<StreamPaths> parts;
  for (const std::size_t index : unit) {
    parts.push_back({tasks_[index].build.m1v_path, tasks_[index].build.mp2_path});
  }
  cut_streams(whole, cuts.cuts, parts, plan_.format(), first.build.video);
  for (const std::size_t index : unit) {
    TrackTask& task = tasks_[index];
    task.encode = encode;
    task.encode.disc_seconds = task.plan->disc_seconds;
    multiplex(task.build, mux_lock_);
  }
}

void Runner::worker(std::atomic<std::size_t>& next) {
  for (;;) {
    const std::size_t index = next++;
    if (index >= units_.size() || failed_ || stop_signal() != 0) return;
    try {
      const std::vector<std::size_t>& unit = units_[index];
      if (tasks_[unit.front()].plan->parts > 1) {
        encode_parts(unit);
      } else {
        encode_one(tasks_[unit.front()]);
      }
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

// Several encoders at once where there are several tracks, each with the
// threads ffmpeg gives it; the multiplexer runs on each track as soon as
// its encoder ends.
void Runner::encode_all() {
  const unsigned cores = usable_cores();
  const auto wanted = std::max(1u, cores / kCoresPerEncoder);
  const auto workers = std::min<std::size_t>(wanted, units_.size());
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
  for (const auto& task : tasks_) {
    if (task.disc != disc) continue;
    job.inputs.push_back(task.build.mpg_path);
    job.entry_records.push_back(entry_records(*task.plan, task.build.marks, plan_.format()));
    const SourceInfo& source = plan_.sources[static_cast<std::size_t>(task.plan->video)];
    summary.tracks.push_back({track_name(*task.plan, source), task.encode.disc_seconds,
                              task.plan->chapters, task.encode.notes});
  }
  job.image_path = output.stage(prefix + image::kImageName);
  job.toc_path = output.stage(prefix + image::kTocName);
  job.cue_path = output.stage(prefix + image::kCueName);
  job.date = options_.source_date;
  job.volume_count = static_cast<uint16_t>(set.discs.size());
  job.volume_number = static_cast<uint16_t>(disc + 1);
  job.album_id = set.album_id;
  const ScopedFile reports = open_null_device();
  job.out = reports.get();
  job.err = reports.get();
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
    throw Failure(std::string("hollin: the image builder stopped: ") + error.what());
  }
  if (options_.chd) {
    write_staged_chd(job.cue_path, job.image_path, work_.file("chd" + std::to_string(disc + 1)),
                     output.stage(prefix + "vcd_image.chd"));
  }
  return summary;
}

void Runner::write_summary(const std::vector<SummaryDisc>& discs) const {
  std::vector<std::string> warnings;
  for (const auto& task : tasks_) {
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
  make_tasks(keep);
  encode_all();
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
  if (plan.set.discs.size() > 1 && !options.quiet)
    std::fprintf(err, "%s\n", describe_plan(plan.set, plan.sources).c_str());
  Runner runner(options, plan, out, err);
  runner.run(output, keep ? &*keep : nullptr);
}

}  // namespace hollin
