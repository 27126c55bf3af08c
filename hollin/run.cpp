#include "hollin/run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "hollin/child.h"
#include "hollin/cut.h"
#include "hollin/disc.h"
#include "hollin/disc_plan.h"
#include "hollin/encode.h"
#include "hollin/failure.h"
#include "hollin/limits.h"
#include "hollin/mux.h"
#include "hollin/output_folder.h"
#include "hollin/output_names.h"
#include "hollin/plan.h"
#include "hollin/probe.h"
#include "hollin/progress.h"
#include "hollin/segments.h"
#include "hollin/sensitivity_trial.h"
#include "hollin/subtitles.h"
#include "hollin/summary.h"
#include "hollin/times.h"
#include "hollin/work_dir.h"

namespace hollin {
namespace {

// A video whose pictures end this much earlier than its probed length is
// cut off or damaged; less is the rounding of the containers' times.
constexpr double kShortfallSeconds = 1;

// --strict: a warning about the input stops the run, before any disc file
// is written.
void refuse_warnings(const Options& options, const std::vector<std::string>& warnings) {
  if (!options.strict || warnings.empty()) return;
  std::string text;
  for (const auto& warning : warnings) text += "hollin: --strict: " + warning + "\n";
  throw Failure(text);
}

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
    const Subtitles& subtitles = plan.videos[v].subtitles;
    if (subtitles.kind == Subtitles::Kind::File) check(subtitles.path, "the subtitles");
  }
}

// Before any work: every file the run writes can be put into place; the
// discs of an earlier, larger set in the output folder are named (they
// stay as they are: this run did not make them).
void check_targets(const Options& options, const RunPlan& plan, const OutputFolder& output,
                   const OutputFolder* keep, std::FILE* err) {
  const std::vector<std::string> written = disc_names(plan.set, options.chd);
  output.check_targets(written);
  if (keep) keep->check_targets(kept_names(plan.set, plan.format().video_extension));
  const std::vector<std::string> others = output.other_discs(written);
  if (others.empty() || options.quiet) return;
  std::string list;
  for (const auto& name : others) list += (list.empty() ? "" : ", ") + name;
  const bool one = others.size() == 1;
  std::fprintf(err, "hollin: warning: %s in %s %s not part of this %s; left as %s\n", list.c_str(),
               output.path().c_str(), one ? "is" : "are",
               plan.set.discs.size() > 1 ? "set of discs" : "disc", one ? "it is" : "they are");
}

ProgressMeter::Mode meter_mode(const Options& options, std::FILE* err) {
  if (options.quiet) return ProgressMeter::Mode::Quiet;
  return isatty(fileno(err)) ? ProgressMeter::Mode::Terminal : ProgressMeter::Mode::Lines;
}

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

// One run of an encoder: a whole video (or its copy), the sound of a
// video in segments (segment < 0), or one of its segments.
struct EncoderJob {
  std::size_t video = 0;
  int segment = -1;
};

// What the encoders of a video in segments have found, gathered until the
// last of them ends.
struct SegmentsRun {
  std::unique_ptr<SharedRow> progress;
  std::atomic<std::size_t> jobs_left{0};
  std::mutex lock;
  std::vector<EncoderOutcome> outcomes;  // per segment
  EncoderOutcome sound;
};

class Runner {
 public:
  Runner(const Options& options, const RunPlan& plan, const WorkDir& work, std::FILE* out,
         std::FILE* err);

  void run(OutputFolder& output, OutputFolder* keep);

 private:
  void encode_all();
  void run_job(const EncoderJob& job);
  void join_segments(std::size_t video);
  void finish_video(std::size_t video, const EncoderOutcome& outcome);
  void take_decoded_length(std::size_t video, const EncoderOutcome& outcome);
  std::vector<std::string> warnings() const;
  SummaryDisc build_one(int disc, OutputFolder& output);
  void check_encoded_length(int disc, const SummaryDisc& summary) const;
  void write_summary(const std::vector<SummaryDisc>& discs) const;
  void report_mux_warnings() const;

  const Options& options_;
  const RunPlan& plan_;
  std::FILE* out_;
  std::FILE* err_;
  const WorkDir& work_;
  ProgressMeter meter_;
  std::vector<TrackStreams> streams_;  // per planned track, with the multiplexer's results
  std::vector<std::size_t> encodes_;   // the videos that have tracks
  std::vector<EncoderJob> jobs_;       // every encoder's run, in order
  std::vector<std::unique_ptr<SegmentsRun>> segments_;  // per video in segments
  std::vector<int> rows_;                               // per video, its row in the progress meter
  // Per planned track, the plan as encoded: the video's last part ends
  // where its pictures did, and keeps the chapters that lie inside it.
  std::vector<TrackPlan> encoded_;
  std::vector<std::vector<std::string>> warnings_;  // per video, what its encoder found wrong
  std::mutex mux_lock_;
};

Runner::Runner(const Options& options, const RunPlan& plan, const WorkDir& work, std::FILE* out,
               std::FILE* err)
    : options_(options),
      plan_(plan),
      out_(out),
      err_(err),
      work_(work),
      meter_(err, meter_mode(options, err)) {
  for (const PlannedTrack& track : plan_.tracks) {
    streams_.push_back(track.streams);
    encoded_.push_back(plan_.track_plan(track));
  }
  warnings_.resize(plan_.videos.size());
  rows_.assign(plan_.videos.size(), -1);
  for (std::size_t v = 0; v < plan_.videos.size(); ++v) {
    if (plan_.videos[v].tracks.empty()) continue;
    encodes_.push_back(v);
    rows_[v] = meter_.add_row(plan_.sources[v].path, plan_.videos[v].command.disc_seconds);
  }
  segments_.resize(plan_.videos.size());
  for (std::size_t v : encodes_) {
    jobs_.push_back({v, -1});
    const auto& segments = plan_.videos[v].segments;
    if (segments.empty()) continue;
    auto run = std::make_unique<SegmentsRun>();
    run->progress = std::make_unique<SharedRow>(meter_, rows_[v], segments.size());
    run->jobs_left = segments.size() + 1;
    run->outcomes.resize(segments.size());
    segments_[v] = std::move(run);
    for (std::size_t s = 0; s < segments.size(); ++s) jobs_.push_back({v, static_cast<int>(s)});
  }
}

// The length of a video is what its encoder decoded, not what its
// container claims: a file cut off or damaged ends early.  Its last part
// then ends with its pictures, the sound is cut there, and the chapters
// past them (or within a GOP of the new end) are dropped.
void Runner::take_decoded_length(std::size_t v, const EncoderOutcome& outcome) {
  const VideoPlan& video = plan_.videos[v];
  const SourceInfo& source = plan_.sources[v];
  const DiscFormat& format = plan_.format();
  std::vector<std::string>& warnings = warnings_[v];
  if (outcome.error_lines > 0) {
    const std::size_t n = outcome.error_lines;
    warnings.push_back(source.path + ": ffmpeg reported " + std::to_string(n) +
                       (n == 1 ? " error" : " errors") + " while decoding it (" +
                       outcome.first_error + "); the file may be cut off or damaged");
  }
  if (outcome.pictures <= 0) return;
  const double rate = format.frame_rate.value();
  const double decoded = static_cast<double>(outcome.pictures) / rate;
  const double probed = video.command.disc_seconds;
  if (decoded >= probed - kShortfallSeconds) return;
  const std::vector<std::string> times = clock_texts({decoded, probed});
  warnings.push_back(source.path + ": only " + times[0] + " of its " + times[1] +
                     " decoded; the file may be cut off or damaged");
  end_sound_at(streams_[video.tracks.front()].mp2_path, outcome.pictures, format);
  TrackPlan& last = encoded_[video.tracks.back()];
  last.disc_seconds = std::max(0.0, decoded - static_cast<double>(last.first_picture) / rate);
  last.pictures = std::max<int64_t>(0, outcome.pictures - last.first_picture);
  const double gop = static_cast<double>(gop_pictures(options_, format)) / rate;
  std::erase_if(last.chapters, [&](double at) { return at > last.disc_seconds - gop + 1e-9; });
}

// What the encoders found wrong with the videos.
std::vector<std::string> Runner::warnings() const {
  std::vector<std::string> all;
  for (const auto& video : warnings_) all.insert(all.end(), video.begin(), video.end());
  return all;
}

void Runner::run_job(const EncoderJob& job) {
  const std::size_t v = job.video;
  const VideoPlan& video = plan_.videos[v];
  const SourceInfo& source = plan_.sources[v];
  const TrackStreams& first = streams_[video.tracks.front()];
  const CopyPlan& copy = plan_.copies[v];
  if (copy.copy) {
    throw_if_stopped();
    meter_.start(rows_[v], wall_seconds());
    const std::string warning = copy_streams(source.path, copy, first.m1v_path, first.mp2_path);
    if (!warning.empty()) warnings_[v].push_back(source.path + ": " + warning);
    meter_.finish(rows_[v], wall_seconds());
    finish_video(v, {});
    return;
  }
  if (video.segments.empty()) {
    finish_video(v, run_encoder(video.command, source.path, rows_[v], meter_));
    return;
  }
  SegmentsRun& run = *segments_[v];
  if (job.segment < 0) {
    const EncoderOutcome sound = run_encoder(video.command, source.path, {});
    std::lock_guard lock(run.lock);
    run.sound = sound;
  } else {
    const auto s = static_cast<std::size_t>(job.segment);
    SharedRow& row = *run.progress;
    const EncoderOutcome outcome =
        run_encoder(video.segments[s].command, source.path,
                    [&row, s](double seconds) { row.update(s, seconds); });
    std::lock_guard lock(run.lock);
    run.outcomes[s] = outcome;
  }
  if (--run.jobs_left > 0) return;
  // The last of the video's encoders: what they found together is the
  // whole video's.
  EncoderOutcome whole = run.sound;
  for (const EncoderOutcome& outcome : run.outcomes) {
    whole.pictures += outcome.pictures;
    if (whole.error_lines == 0) whole.first_error = outcome.first_error;
    whole.error_lines += outcome.error_lines;
  }
  join_segments(v);
  meter_.finish(rows_[v], wall_seconds());
  finish_video(v, whole);
}

// The segments joined, in order, into the video's first track's file.  A
// segment whose encoder assumed a fuller video buffer than the segments
// before it leave, and that would then run it dry, is encoded again from
// the level it gets.
void Runner::join_segments(std::size_t v) {
  const VideoPlan& video = plan_.videos[v];
  const SourceInfo& source = plan_.sources[v];
  std::vector<JoinPart> parts;
  for (const SegmentPlan& segment : video.segments)
    parts.push_back(
        {segment.job.m1v_path, segment.segment.pictures, segment.job.start_buffer_bits});
  const auto reencode = [&](std::size_t s, int64_t level) {
    EncodeJob again = video.segments[s].job;
    again.start_buffer_bits = level;
    run_encoder(encoder_command(again), source.path, {});
  };
  hollin::join_segments(parts, streams_[video.tracks.front()].m1v_path, plan_.format(), source.path,
                        reencode);
}

// A video's streams, once its last encoder has ended: its decoded length
// taken, the video stream ended, cut into its tracks and multiplexed.
void Runner::finish_video(std::size_t v, const EncoderOutcome& outcome) {
  const VideoPlan& video = plan_.videos[v];
  const SourceInfo& source = plan_.sources[v];
  const TrackStreams& first = streams_[video.tracks.front()];
  if (!plan_.copies[v].copy) {
    take_decoded_length(v, outcome);
    append_sequence_end_code(first.m1v_path);
  }
  if (!video.cuts.cuts.empty()) {
    std::vector<StreamPaths> parts;
    for (std::size_t t : video.tracks)
      parts.push_back({streams_[t].m1v_path, streams_[t].mp2_path});
    cut_streams({first.m1v_path, first.mp2_path}, video.cuts.cuts, parts, plan_.format(),
                source.path);
  }
  for (std::size_t t : video.tracks) {
    if (plan_.super_video_cd) {
      multiplex_program_stream(streams_[t], mux_lock_);
    } else {
      multiplex(streams_[t], mux_lock_);
    }
  }
}

// Several encoders at once: the segments of a video, or several videos,
// each with the threads ffmpeg gives it; each video's tracks are
// multiplexed as soon as its last encoder ends.
void Runner::encode_all() {
  const auto wanted = std::min<std::size_t>(plan_.encoders, jobs_.size());
  const EncoderLimit limit = limit_encoders(wanted);
  const std::size_t workers = limit.encoders;
  if (workers < wanted && !options_.quiet) {
    std::fprintf(err_, "hollin: %d encoder%s at a time, not %d: %s allows no more\n",
                 static_cast<int>(workers), workers == 1 ? "" : "s", static_cast<int>(wanted),
                 limit.reason.c_str());
  }
  run_on_workers(jobs_.size(), workers, [&](std::size_t index) { run_job(jobs_[index]); });
}

SummaryDisc Runner::build_one(int disc, OutputFolder& output) {
  std::vector<DiscTrack> tracks;
  for (std::size_t t = 0; t < plan_.tracks.size(); ++t) {
    const PlannedTrack& track = plan_.tracks[t];
    if (track.disc != disc) continue;
    const TrackPlan& track_plan = plan_.track_plan(track);
    const VideoPlan& video = plan_.videos[static_cast<std::size_t>(track_plan.video)];
    tracks.push_back({encoded_[t], track.number, streams_[t], video.command.notes,
                      plan_.copies[static_cast<std::size_t>(track_plan.video)].copy});
  }
  return build_disc(plan_, options_, disc, tracks, output, work_);
}

// The summary goes out before the disc files are put into place: a
// summary that cannot be written fails the run with the folder as it was.
void Runner::write_summary(const std::vector<SummaryDisc>& discs) const {
  std::vector<std::string> warnings = plan_.warnings;
  for (const std::string& warning : this->warnings()) warnings.push_back(warning);
  const std::string text = summary_text(discs, options_, plan_.format().name, warnings,
                                        plan_.super_video_cd ? plan_.video_rate : 0);
  write_out(out_, text);
}

// The multiplexer's warnings, one line a track on standard error: standard
// output holds the summary.
void Runner::report_mux_warnings() const {
  if (options_.quiet) return;
  for (const TrackStreams& track : streams_) {
    const std::string line = mux_warnings_line(track);
    if (!line.empty()) std::fputs(line.c_str(), err_);
  }
}

void Runner::run(OutputFolder& output, OutputFolder* keep) {
  encode_all();
  refuse_warnings(options_, warnings());
  report_mux_warnings();
  std::vector<SummaryDisc> discs;
  for (std::size_t d = 0; d < plan_.set.discs.size(); ++d)
    discs.push_back(build_one(static_cast<int>(d), output));
  throw_if_stopped();
  for (std::size_t d = 0; d < discs.size(); ++d)
    check_encoded_length(static_cast<int>(d), discs[d]);
  if (!options_.quiet) write_summary(discs);
  throw_if_stopped();
  if (keep) keep->commit();
  output.commit();
}

// The plan's disc time is an upper bound from the probes and the rate; a
// disc over the capacity all the same fails the run, saying why.
void Runner::check_encoded_length(int disc, const SummaryDisc& summary) const {
  int64_t planned = 0;
  for (const TrackPlan& track : plan_.set.discs[static_cast<std::size_t>(disc)].tracks)
    planned += track.pictures;
  const std::string failure =
      overfull_disc_message(disc, static_cast<int>(plan_.set.discs.size()), summary, planned,
                            options_.disc_minutes, plan_.super_video_cd ? plan_.video_rate : 0);
  if (!failure.empty()) throw Failure(failure);
}

}  // namespace

void run(const Options& options, std::FILE* out, std::FILE* err) {
  OutputFolder output(options.output_dir, "--output");
  std::optional<OutputFolder> keep;
  if (!options.keep_dir.empty()) {
    std::error_code ignored;
    const bool same = std::filesystem::equivalent(options.keep_dir, output.path(), ignored);
    keep.emplace(options.keep_dir, "--keep",
                 same ? OutputFolder::Lock::HeldAlready : OutputFolder::Lock::Take);
  }
  std::vector<SourceInfo> sources = probe_all(options);
  const WorkDir work;
  // The streams of each track: below --keep under their own names, else
  // in the work folder.
  auto places = [&](const SetPlan& set, int disc, int number, TrackStreams& streams) {
    auto place = [&](const std::string& ext) {
      return keep ? keep->stage(track_file(set, disc, number, ext))
                  : work.file("disc" + std::to_string(disc + 1) + "-avseq" + two_digits(number) +
                              ext);
    };
    streams.place = keep ? "the folder of --keep" : "the work folder in TMPDIR";
    // The video stream: MPEG-1 (.m1v) on a Video CD, MPEG-2 (.m2v) on a
    // Super Video CD.
    streams.m1v_path = place(disc_format(options.standard, options.svcd).video_extension);
    streams.mp2_path = place(".mp2");
    streams.mpg_path = place(".mpg");
  };
  RunPlan plan = plan_run(options, std::move(sources), places,
                          [&](const std::string& name) { return work.file(name); });
  check_inputs_kept(options, plan, output, keep ? &*keep : nullptr);
  check_targets(options, plan, output, keep ? &*keep : nullptr, err);
  refuse_warnings(options, plan.warnings);
  if (plan.set.discs.size() > 1 && !options.quiet)
    std::fprintf(err, "%s\n", describe_plan(plan.set, plan.sources).c_str());
  run_sensitivity_trials(plan);
  Runner runner(options, plan, work, out, err);
  runner.run(output, keep ? &*keep : nullptr);
}

}  // namespace hollin
