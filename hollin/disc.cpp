/*
 * Turns a disc's multiplexed tracks into one job for the image builder and, side by side with it,
 * the disc's summary. Each track is added to both lists in the same pass, so an index means the
 * same track in the job, the builder's result and the summary. A Super Video CD hands its chapters
 * over as times and learns their places from the result; otherwise the entry records are worked
 * out beforehand from the stream's marks. The menu joins the job before the build, and the CHD is
 * made after it from the cue sheet and image.
 */
#include "hollin/disc.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "hollin/captured_stream.h"
#include "hollin/chd.h"
#include "hollin/child.h"
#include "hollin/failure.h"
#include "hollin/menu.h"
#include "hollin/output_names.h"
#include "image/disc_job.h"

namespace hollin {
namespace {

// The image builder's note of each track it has laid out ("Done with
// avseq01.mpg, got 151 sectors").
constexpr std::string_view kFinishedTrackNote = "Done with ";

// The source's path, with the part added when the video is split, as in "film.avi (part 2 of 3)".
std::string track_name(const TrackPlan& track, const SourceInfo& source) {
  std::string name = source.path;
  if (track.parts > 1)
    name += " (part " + std::to_string(track.part) + " of " + std::to_string(track.parts) + ")";
  return name;
}

// Units add up over the tracks, while a peak is the highest of any one track, since each track has
// its own buffer run. The capacities are those of the track added last.
void add_buffers(SummaryDisc& summary, const mux::TrackBuffers& buffers) {
  summary.pictures += buffers.video.units;
  summary.sound_frames += buffers.audio.units;
  summary.video_peak = std::max(summary.video_peak, buffers.video.peak_bytes);
  summary.audio_peak = std::max(summary.audio_peak, buffers.audio.peak_bytes);
  summary.video_capacity = buffers.video.capacity;
  summary.audio_capacity = buffers.audio.capacity;
}

}  // namespace

SummaryDisc build_disc(const RunPlan& plan, const Options& options, int disc,
                       const std::vector<DiscTrack>& tracks, OutputFolder& output,
                       const WorkDir& work) {
  throw_if_stopped();
  const SetPlan& set = plan.set;
  const DiscPlan& disc_plan = set.discs[static_cast<std::size_t>(disc)];
  const std::string prefix = disc_prefix(set, disc);
  image::DiscJob job;
  SummaryDisc summary;
  // The folder as a full path: the burn command is run there.
  std::error_code ignored;
  // The error code form does not throw; on failure it returns an empty path, and the folder is
  // then shown as it was given.
  const auto folder = std::filesystem::weakly_canonical(output.path(), ignored);
  // The prefix's last character, its separator, is dropped: "disc1/" adds "/disc1" to the folder.
  summary.folder = (folder.empty() ? output.path() : folder.string()) +
                   (prefix.empty() ? "" : "/" + prefix.substr(0, prefix.size() - 1));
  // Setting this member is what selects the Super Video CD branches below.
  if (plan.super_video_cd) job.svcd = image::SvcdJob{};
  for (const DiscTrack& track : tracks) {
    image::TrackInput input{.path = track.streams.mpg_path,
                            .shown_name = "avseq" + two_digits(track.number) + ".mpg"};
    const SourceInfo& source = plan.sources[static_cast<std::size_t>(track.plan.video)];
    const std::string name = track_name(track.plan, source);
    const std::string on_disc = set.discs.size() > 1 ? " of disc " + std::to_string(disc + 1) : "";
    // The label tells the tracks of a set apart, as in "track 2 of disc 1 (film.avi)"; a single
    // disc leaves out the disc.
    check_buffers(track.streams,
                  "track " + std::to_string(track.number) + on_disc + " (" + name + ")");
    add_buffers(summary, track.streams.buffers);
    if (job.svcd) {
      // The image builder puts each chapter at the access point nearest
      // to it; the summary shows where they went.
      input.entry_seconds = track.plan.chapters;
      job.tracks.push_back(std::move(input));
      // The chapter list stays empty here and is filled from the build result.
      summary.tracks.push_back({name, track.plan.disc_seconds, {}, track.notes});
      continue;
    }
    // The summary shows each entry at the picture it starts with (a copied
    // stream's chapters fall on the sequence headers it has).
    std::vector<double> chapters;
    input.entry_records =
        entry_records(track.plan, track.streams.marks, plan.format(),
                      track.copied ? EntryRule::Nearest : EntryRule::AtOrAfter, &chapters);
    job.tracks.push_back(std::move(input));
    // The chapters are those entry_records() reported, not the planned ones.
    summary.tracks.push_back({name, track.plan.disc_seconds, chapters, track.notes});
  }
  job.image_path = output.stage(prefix + image::kImageName);
  job.toc_path = output.stage(prefix + image::kTocName);
  job.cue_path = output.stage(prefix + image::kCueName);
  job.date = options.source_date;
  // The volume number counts from 1 while `disc` counts from 0: disc 0 of three becomes volume 1
  // of 3.
  job.volume_count = static_cast<uint16_t>(set.discs.size());
  job.volume_number = static_cast<uint16_t>(disc + 1);
  // Without a label the job keeps the volume_id it was made with.
  if (!options.volume_label.empty()) job.volume_id = options.volume_label;
  job.album_id = set.album_id;
  // The job holds plain pointers to both streams, so they must live until the build is over.
  // Ordinary output is thrown away; error output is kept for the message below.
  const ScopedFile reports = open_null_device();
  CapturedStream words;  // the reader's words around a failure
  job.out = reports.get();
  job.err = words.get();
  if (options.menu) {
    const std::string menu_dir = work.file("menu" + std::to_string(disc + 1));
    std::filesystem::create_directory(menu_dir);
    // Needs the job's track list complete and must come before the build, which reads the job as
    // it then stands.
    const MenuReport menu =
        add_menu(MenuJob{disc_plan, plan.sources, options, plan.format(), disc + 1,
                         static_cast<int>(set.discs.size()), menu_dir},
                 job);
    if (job.svcd) {
      summary.menu_pages = menu.pages;
      summary.still_pictures = menu.still_pictures;
      summary.still_size =
          std::to_string(menu.still_width) + "x" + std::to_string(menu.still_height);
    }
  }
  try {
    const image::DiscResult result = image::build_disc(job);
    summary.sectors = result.total_sectors;
    // Replaces the planned chapters and lengths with those on the disc. When the result lists no
    // chapters, the summary keeps what the loop over the tracks put there.
    for (std::size_t t = 0; t < result.chapter_seconds.size(); ++t) {
      summary.tracks[t].chapters = result.chapter_seconds[t];
      summary.tracks[t].seconds = result.playing_seconds[t];
    }
  } catch (const std::runtime_error& error) {
    // The reader's last words say where the stream went wrong; its notes
    // of the tracks it finished are not among them.
    TailLines tail;
    const std::string text = words.text();
    // Splits the text at its newlines. A last line without one ends at the size of the text, and
    // stepping past it ends the loop: "a\nb" gives "a" and "b", and empty text gives nothing.
    for (std::size_t from = 0; from < text.size();) {
      const auto end = std::min(text.find('\n', from), text.size());
      const std::string_view line(text.data() + from, end - from);
      if (!line.starts_with(kFinishedTrackNote)) tail.add(std::string(line) + "\n");
      from = end + 1;
    }
    throw Failure(std::string("hollin: the image builder stopped: ") + error.what() + tail.text());
  }
  // Must follow the build, as it works from the cue sheet and image written there.
  if (options.chd) {
    write_staged_chd(job.cue_path, job.image_path, work.file("chd" + std::to_string(disc + 1)),
                     output.stage(prefix + kChdName));
  }
  return summary;
}

}  // namespace hollin
