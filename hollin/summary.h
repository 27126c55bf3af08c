// The summary that a run ends with, on standard output: each disc's
// tracks with their lengths, chapters and what was done to them, the disc
// time used of the capacity, where the files are and how to burn them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hollin/options.h"

namespace hollin {

struct SummaryTrack {
  std::string name;                // the video (and its part in a set)
  double seconds = 0;              // as played on the disc
  std::vector<double> chapters;    // track times of its entry points after its start
  std::vector<std::string> notes;  // what the encoding plan did
};

struct SummaryDisc {
  std::string folder;   // where its three files are
  int32_t sectors = 0;  // the whole image
  std::vector<SummaryTrack> tracks;
  // The player's buffers as measured on its tracks, all units on time:
  // pictures and sound frames, the most bytes each buffer held, and the
  // bytes each buffer holds (the same for every track of a disc).
  int64_t pictures = 0;
  int64_t sound_frames = 0;
  int64_t video_peak = 0;
  int64_t audio_peak = 0;
  int64_t video_capacity = 0;
  int64_t audio_capacity = 0;
  // A Super Video CD's menu: its pages, and the most pictures any still's
  // stream held, of this size ("480x576"), as the multiplexer read them.
  int menu_pages = 0;
  int still_pictures = 0;
  std::string still_size{};
};

// The options in force that change the picture, sound or disc, as typed
// ("--fill --safe-area 90"); empty when there are none.
std::string options_in_force(const Options& options, Standard standard = Standard::Auto);

// Writes `text` to standard output (`out`) and flushes it; throws Failure
// "hollin: cannot write to standard output: REASON" when it does not get
// there (a full disc, a closed descriptor).
void write_out(std::FILE* out, const std::string& text);

// `svcd_video_rate` > 0: the discs are Super Video CDs whose video has
// that average rate (bit/s).
std::string summary_text(const std::vector<SummaryDisc>& discs, const Options& options,
                         const std::string& format_name, const std::vector<std::string>& warnings,
                         int64_t svcd_video_rate = 0);

// The failure of disc `disc` (0-based) of `discs` whose image came out over
// the capacity of --disc-minutes, or "" when it fits.  More pictures than
// the plan's `planned_pictures` mean a video grew while it was encoded (a
// recording still being written); otherwise a Super Video CD's encoder,
// whose rate varies with the picture, gave that part of the video more
// than the average rate `svcd_video_rate` (bit/s) over the whole video.
std::string overfull_disc_message(int disc, int discs, const SummaryDisc& summary,
                                  int64_t planned_pictures, int disc_minutes,
                                  int64_t svcd_video_rate);

}  // namespace hollin
