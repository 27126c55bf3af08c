/*
 * Builds the report of a finished run as one string, and the message for a disc image that exceeds
 * its capacity. summary_text goes through the discs in order, giving each a heading, its tracks,
 * any menu and its disc time, then adds the lines that hold for the whole set: video rate,
 * options, buffer figures, warnings and the burn command. The text builders only read the
 * SummaryDisc and Options values passed in; output happens in write_out alone, which turns a
 * failed write into a Failure. A positive svcd_video_rate, in bit/s, is what selects the Super
 * Video CD wording.
 */
#include "hollin/summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hollin/disc_format.h"
#include "hollin/failure.h"
#include "hollin/times.h"

namespace hollin {
namespace {

constexpr char kBurnCommand[] = "cdrdao write --device /dev/srN vcd_image.cue";

std::string track_lines(int number, const SummaryTrack& track) {
  char head[32];
  // For track numbers up to 99 this head is 12 characters wide, the same as the indent below, so
  // chapters and notes line up under the track's name.
  std::snprintf(head, sizeof head, "  track %2d  ", number);
  std::string text = head + track.name + "  " + clock_text(track.seconds) + "\n";
  const std::string indent(12, ' ');
  if (!track.chapters.empty()) {
    text += indent + "chapters at";
    // The chapters are formatted as one list, because a single pair that would read alike puts
    // them all in tenths; formatting them one by one would lose that.
    for (const std::string& time : clock_texts(track.chapters)) text += " " + time;
    text += "\n";
  }
  for (const auto& note : track.notes) text += indent + note + "\n";
  return text;
}

// What the check of every track's stream in the player's buffer model
// found; a track that failed it stopped the run.
std::string buffers_sentence(const std::vector<SummaryDisc>& discs) {
  // Counts add up over the discs, while each peak is the largest of any disc: 30000 and 40000
  // bytes read as 40000. The capacities are not combined; those of the last disc stand for all, so
  // the sentence relies on every disc having the same buffers.
  SummaryDisc all;
  for (const SummaryDisc& disc : discs) {
    all.pictures += disc.pictures;
    all.sound_frames += disc.sound_frames;
    all.video_peak = std::max(all.video_peak, disc.video_peak);
    all.audio_peak = std::max(all.audio_peak, disc.audio_peak);
    all.video_capacity = disc.video_capacity;
    all.audio_capacity = disc.audio_capacity;
  }
  return "Measured in the player's buffer model: all " + std::to_string(all.pictures) +
         " pictures and " + std::to_string(all.sound_frames) + " sound frames on time, at most " +
         std::to_string(all.video_peak) + " of " + std::to_string(all.video_capacity) +
         " bytes in the video buffer and " + std::to_string(all.audio_peak) + " of " +
         std::to_string(all.audio_capacity) + " in the audio buffer.\n";
}

}  // namespace

std::string options_in_force(const Options& options, Standard standard) {
  std::string text;
  std::vector<std::string> added;
  // Each option once, however many videos it was given for.
  auto add = [&](const std::string& word) {
    // The option is compared together with its value: two videos with "--subtitles auto" give one
    // entry, two with different files give two.
    if (std::find(added.begin(), added.end(), word) != added.end()) return;
    added.push_back(word);
    text += (text.empty() ? "" : " ") + word;
  };
  if (options.fill) add("--fill");
  if (options.chapters == ChapterMode::None) add("--no-chapters");
  if (options.chapters == ChapterMode::Every) {
    char value[32];
    // %g drops trailing zeros, so 5.0 reads "5" and 2.5 reads "2.5".
    std::snprintf(value, sizeof value, "%g", options.chapter_every);
    add(std::string("--chapter-every ") + value);
  }
  if (options.split) add("--split");
  for (const auto& video : options.videos) {
    if (!video.subtitles.empty()) add("--subtitles " + video.subtitles);
    if (!video.subtitles_charset.empty()) add("--subtitles-charset " + video.subtitles_charset);
  }
  // Film on an NTSC disc keeps its speed whatever is asked.
  if (options.keep_speed && standard != Standard::Ntsc) add("--keep-speed");
  if (options.safe_area != 100) add("--safe-area " + std::to_string(options.safe_area));
  if (options.compat) add("--compat");
  if (options.audio_delay_ms != 0) add("--audio-delay " + std::to_string(options.audio_delay_ms));
  if (options.chd) add("--chd");
  if (options.reencode) add("--reencode");
  if (options.menu) add("--menu");
  if (!options.volume_label.empty()) add("--volume-label " + options.volume_label);
  if (options.svcd) add("--svcd");
  if (options.video_rate_kbit > 0) add("--video-rate " + std::to_string(options.video_rate_kbit));
  return text;
}

void write_out(std::FILE* out, const std::string& text) {
  // Cleared so that a value found after fwrite comes from this write, and saved before fflush,
  // which can set errno again.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  int error = errno;
  // The flush runs even after a short write, and matters after a full one: the text may still sit
  // in the stream's buffer, so a full disc can show only here. The reason from fwrite comes first,
  // then that of fflush, and EIO when neither left one.
  if (std::fflush(out) != 0 || !written) {
    if (error == 0) error = errno;
    throw Failure(std::string("hollin: cannot write to standard output: ") +
                  std::strerror(error != 0 ? error : EIO) + "\n");
  }
}

namespace {

// How hollin chose a Super Video CD's video rate.
std::string chosen_rate(std::size_t discs) {
  if (discs == 1) return "chosen to fill the disc";
  return "chosen to fill the " + std::to_string(discs) + " discs, as few as hold the videos at " +
         std::to_string(kSvcdVideoFloor / 1000) + " kbit/s";
}

std::string disc_kind(const Options& options, int64_t svcd_video_rate) {
  // The kind follows the rate passed in, not options.svcd, so a caller must pass a positive rate
  // for every Super Video CD set.
  if (svcd_video_rate > 0)
    return options.menu ? ", Super Video CD with a menu" : ", Super Video CD";
  return options.menu ? ", Video CD 2.0 with a menu" : ", Video CD 1.1";
}

// The menu of a Super Video CD as it was multiplexed: one selection list
// and one still a page.
std::string menu_line(const SummaryDisc& disc) {
  const std::string pages =
      std::to_string(disc.menu_pages) + (disc.menu_pages == 1 ? " page" : " pages");
  const std::string pictures =
      std::to_string(disc.still_pictures) + (disc.still_pictures == 1 ? " picture" : " pictures");
  if (disc.menu_pages == 1)
    return "  menu: 1 page, one selection list; its still holds " + pictures + " of " +
           disc.still_size + "\n";
  return "  menu: " + pages + ", one selection list each; each still holds " + pictures + " of " +
         disc.still_size + "\n";
}

}  // namespace

std::string summary_text(const std::vector<SummaryDisc>& discs, const Options& options,
                         const std::string& format_name, const std::vector<std::string>& warnings,
                         int64_t svcd_video_rate) {
  std::string text;
  for (std::size_t i = 0; i < discs.size(); ++i) {
    const SummaryDisc& disc = discs[i];
    text += "Disc " + std::to_string(i + 1) + " of " + std::to_string(discs.size()) + " (" +
            format_name + disc_kind(options, svcd_video_rate) + "), in " + disc.folder + ":\n";
    for (std::size_t t = 0; t < disc.tracks.size(); ++t)
      text += track_lines(static_cast<int>(t + 1), disc.tracks[t]);
    if (disc.menu_pages > 0) text += menu_line(disc);
    // The cast comes before the division so that fractions of a second survive; disc_time_text
    // needs them to tell a time just over the capacity from the capacity.
    text += "  disc time " +
            disc_time_text(static_cast<double>(disc.sectors) / kSectorsPerSecond,
                           options.disc_minutes) +
            "\n";
  }
  if (svcd_video_rate > 0) {
    text += "Video rate " + std::to_string(svcd_video_rate / 1000) + " kbit/s on average (" +
            (options.video_rate_kbit > 0 ? "--video-rate" : chosen_rate(discs.size())) + ")\n";
  }
  // Any name other than that of kNtsc counts as PAL. The standard decides only whether
  // --keep-speed is listed.
  const std::string in_force =
      options_in_force(options, format_name == kNtsc.name ? Standard::Ntsc : Standard::Pal);
  if (!in_force.empty()) text += "Options in force: " + in_force + "\n";
  text += buffers_sentence(discs);
  for (const auto& warning : warnings) text += "Warning: " + warning + "\n";
  text += std::string("Burn ") + (discs.size() > 1 ? "each disc" : "it") +
          ", in its folder, with: " + kBurnCommand + "\n";
  return text;
}

std::string overfull_disc_message(int disc, int discs, const SummaryDisc& summary,
                                  int64_t planned_pictures, int disc_minutes,
                                  int64_t svcd_video_rate) {
  // Widened to 64 bits before multiplying, so the product is not limited to the range of int.
  const int64_t capacity = int64_t{disc_minutes} * 60 * kSectorsPerSecond;
  // An image of exactly the capacity still fits. The empty string is the caller's sign that there
  // is no failure.
  if (summary.sectors <= capacity) return "";
  const std::string which = discs > 1 ? "disc " + std::to_string(disc + 1) : "the disc";
  std::string text =
      "hollin: " + which + " needs disc time " +
      disc_time_text(static_cast<double>(summary.sectors) / kSectorsPerSecond, disc_minutes) +
      " (--disc-minutes " + std::to_string(disc_minutes) + "): ";
  // The plan counts a video's last part from its probed length: a second
  // of pictures more is rounding, not growth.
  constexpr int64_t kPictureSlack = 30;
  // The picture count separates the two causes. With 1000 pictures planned, up to 1030 blames the
  // encoder's rate and 1031 a video that grew. Without a Super Video CD rate the growth message is
  // given whatever the count.
  if (svcd_video_rate > 0 && summary.pictures <= planned_pictures + kPictureSlack) {
    text += "the encoder gave " + std::string(discs > 1 ? "this part of the video" : "the videos") +
            " more than the average " + std::to_string(svcd_video_rate / 1000) +
            " kbit/s; use a lower --video-rate\n";
  } else {
    text += "a video grew while it was encoded; run hollin again when it is complete\n";
  }
  return text;
}

}  // namespace hollin
