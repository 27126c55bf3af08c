#include "hollin/run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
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
#include "hollin/segments.h"
#include "hollin/subtitles.h"
#include "hollin/summary.h"
#include "hollin/track_build.h"
#include "hollin/work_dir.h"
#include "image/disc_job.h"

namespace hollin {
namespace {

// The CHD image beside the three disc files (--chd).
constexpr char kChdName[] = "vcd_image.chd";

// Cores one encoder of a whole video keeps busy: ffmpeg decodes with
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

// One track of one disc, from its streams to its multiplexed stream.
struct TrackTask {
  int disc = 0;    // 0-based
  int number = 0;  // 1-based on its disc
  const TrackPlan* plan = nullptr;
  TrackBuild build;
};

// The progress of a video that several encoders make at once: the sum of
// the output time each has written.
class SharedRow {
 public:
  SharedRow(ProgressMeter& meter, int row, std::size_t parts)
      : meter_(meter), row_(row), done_(parts, 0.0) {}
  void update(std::size_t part, double seconds) {
    std::lock_guard lock(mutex_);
    if (!started_) meter_.start(row_, wall_seconds());
    started_ = true;
    done_[part] = seconds;
    double sum = 0;
    for (double d : done_) sum += d;
    meter_.update(row_, sum, wall_seconds());
  }

 private:
  ProgressMeter& meter_;
  int row_;
  std::mutex mutex_;
  bool started_ = false;
  std::vector<double> done_;
};

// One segment of a video: its encoder's plan and where the pictures go.
struct SegmentTask {
  Segment segment;
  EncodeJob job;
  EncodePlan encode;
};

// One video: encoded whole by one encoder, or in segments by several with
// its sound by one more; its streams then cut into its tracks (the parts
// of a disc set) and multiplexed.
struct VideoTask {
  int video = 0;
  VideoEncode encode_plan;            // key frames and cuts
  EncodePlan encode;                  // the whole video's command (the sound's when in segments)
  std::vector<SegmentTask> segments;  // empty: encoded whole
  std::vector<std::size_t> parts;     // its tracks, indexes into the track tasks, in order
  int row = -1;                       // its row in the progress meter
  std::unique_ptr<SharedRow> progress;
  std::unique_ptr<std::atomic<std::size_t>> jobs_left;
};

// One run of an encoder: a whole video, the sound of a video in segments
// (segment < 0), or one of its segments.
struct EncoderJob {
  std::size_t video = 0;
  int segment = -1;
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

class Runner {
 public:
  Runner(const Options& options, const RunPlan& plan, std::FILE* out, std::FILE* err)
      : options_(options), plan_(plan), out_(out), meter_(err, meter_mode(options, err)) {}

  void run(OutputFolder& output, OutputFolder* keep);

 private:
  void make_tracks(OutputFolder* keep);
  void make_videos();
  void make_segments(VideoTask& task, const EncodeJob& whole, unsigned encoders);
  void encode_all();
  void run_job(const EncoderJob& job);
  void join_segments(const VideoTask& video);
  void finish_video(const VideoTask& video);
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
  std::vector<EncoderJob> jobs_;
  unsigned workers_ = 1;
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

// The plan of each video's encoders, made before any encoder starts.  The
// whole video is encoded into its first track's files, which the cut then
// shortens to that part; a video in segments is joined there first.
void Runner::make_videos() {
  const unsigned cores = usable_cores();
  bool any_segments = false;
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
    if (segmentable(plan_.sources[v], options_, plan_.format()))
      make_segments(task, job, segment_encoders(cores));
    any_segments = any_segments || !task.segments.empty();
    videos_.push_back(std::move(task));
  }
  for (std::size_t v = 0; v < videos_.size(); ++v) {
    VideoTask& task = videos_[v];
    jobs_.push_back({v, -1});
    for (std::size_t s = 0; s < task.segments.size(); ++s)
      jobs_.push_back({v, static_cast<int>(s)});
    task.jobs_left = std::make_unique<std::atomic<std::size_t>>(task.segments.size() + 1);
  }
  workers_ = any_segments ? segment_encoders(cores) : std::max(1u, cores / kCoresPerEncoder);
}

// The video's segments, each encoded by an encoder of its own, and the
// sound by one more; a video too short for two stays whole.
void Runner::make_segments(VideoTask& task, const EncodeJob& whole, unsigned encoders) {
  const DiscFormat& format = plan_.format();
  const double rate = format.frame_rate.value();
  const auto pictures = static_cast<int64_t>(std::floor(task.encode.disc_seconds * rate));
  std::vector<int64_t> chapters;
  for (double t : task.encode_plan.key_frames) chapters.push_back(std::llround(t * rate));
  const std::vector<Segment> segments =
      plan_segments(pictures, static_cast<int>(encoders), task.encode_plan.cuts, chapters, format);
  if (segments.size() < 2) return;
  EncodeJob sound = whole;
  sound.outputs = EncodeJob::Outputs::Sound;
  sound.progress_fd = -1;
  task.encode = plan_encode(sound);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    EncodeJob job = whole;
    job.outputs = EncodeJob::Outputs::Video;
    job.first_picture = segment.first_picture;
    job.pictures = segment.pictures;
    job.slice_threads = 1;
    // Every segment's rate control starts from one known level, which the
    // join then checks against what the segments before it leave.
    job.start_buffer_bits = kSegmentStartBits;
    // A cut begins a segment: its GOP is the segment's first.
    job.closed_gops = false;
    job.key_frames.clear();
    const int64_t end = segment.pictures < 0 ? INT64_MAX : segment.first_picture + segment.pictures;
    for (int64_t chapter : chapters)
      if (chapter > segment.first_picture && chapter < end)
        job.key_frames.push_back(static_cast<double>(chapter - segment.first_picture) / rate);
    job.m1v_path = work_.file("video" + std::to_string(task.video + 1) + "-segment" +
                              std::to_string(s + 1) + ".m1v");
    SegmentTask segment_task{segment, job, plan_encode(job)};
    task.segments.push_back(std::move(segment_task));
  }
  task.progress = std::make_unique<SharedRow>(meter_, task.row, segments.size());
}

void Runner::run_job(const EncoderJob& job) {
  VideoTask& video = videos_[job.video];
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  if (video.segments.empty()) {
    run_encoder(video.encode, source.path, video.row, meter_);
  } else if (job.segment < 0) {
    run_encoder(video.encode, source.path, {});
  } else {
    const auto s = static_cast<std::size_t>(job.segment);
    SharedRow& row = *video.progress;
    run_encoder(video.segments[s].encode, source.path,
                [&row, s](double seconds) { row.update(s, seconds); });
  }
  if (--*video.jobs_left == 0) finish_video(video);
}

// The segments joined, in order, into the video's first track's file.  A
// segment whose encoder assumed a fuller video buffer than the segments
// before it leave, and that would then run it dry, is encoded again from
// the level it gets.
void Runner::join_segments(const VideoTask& video) {
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  const std::string& joined = tracks_[video.parts.front()].build.m1v_path;
  int64_t level = kSegmentStartBits;
  bool ended = false;  // a segment came short: the source ended in it
  for (std::size_t s = 0; s < video.segments.size(); ++s) {
    const SegmentTask& task = video.segments[s];
    std::vector<int32_t> sizes = picture_sizes(task.job.m1v_path);
    if (ended && !sizes.empty())
      throw Failure("hollin: " + source.path + ": the encoders' segments do not join: pictures " +
                    "after the end of segment " + std::to_string(s) + "\n");
    const auto wanted = task.segment.pictures;
    ended = wanted >= 0 && static_cast<int64_t>(sizes.size()) < wanted;
    VbvRun vbv = run_vbv(level, sizes, plan_.format());
    if (vbv.first_missing >= 0 && level < task.job.start_buffer_bits) {
      EncodeJob again = task.job;
      again.start_buffer_bits = level;
      run_encoder(plan_encode(again), source.path, {});
      sizes = picture_sizes(task.job.m1v_path);
      vbv = run_vbv(level, sizes, plan_.format());
    }
    level = vbv.end_level;
    append_file(task.job.m1v_path, joined);
    std::filesystem::remove(task.job.m1v_path);
  }
}

void Runner::finish_video(const VideoTask& video) {
  const SourceInfo& source = plan_.sources[static_cast<std::size_t>(video.video)];
  if (!video.segments.empty()) {
    join_segments(video);
    meter_.finish(video.row, wall_seconds());
  }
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
    if (index >= jobs_.size() || failed_ || stop_signal() != 0) return;
    try {
      run_job(jobs_[index]);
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

// Several encoders at once: the segments of a video, or several videos,
// each with the threads ffmpeg gives it; each video's tracks are
// multiplexed as soon as its last encoder ends.
void Runner::encode_all() {
  const auto workers = std::min<std::size_t>(workers_, jobs_.size());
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
    job.entry_records.push_back(entry_records(*task.plan, task.build.marks, plan_.format()));
    const SourceInfo& source = plan_.sources[static_cast<std::size_t>(task.plan->video)];
    const auto video = std::find_if(videos_.begin(), videos_.end(), [&](const VideoTask& v) {
      return v.video == task.plan->video;
    });
    summary.tracks.push_back({track_name(*task.plan, source), task.plan->disc_seconds,
                              task.plan->chapters, video->encode.notes});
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
  std::vector<std::string> warnings;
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
  if (plan.set.discs.size() > 1 && !options.quiet)
    std::fprintf(err, "%s\n", describe_plan(plan.set, plan.sources).c_str());
  Runner runner(options, plan, out, err);
  runner.run(output, keep ? &*keep : nullptr);
}

}  // namespace hollin
