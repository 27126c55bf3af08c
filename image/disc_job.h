// The image builder as a library call: the same disc that tarnwick writes,
// with the output paths, the volume date, extra entry points and the
// album numbering as parameters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "image/driver.h"
#include "image/segment_area.h"
#include "image/svcd_disc.h"

namespace image {

// One MPEG track of the disc.
struct TrackInput {
  std::string path;  // its system stream (a program stream on a Super Video CD)
  // The name the TOC's track comment and the reports give it; empty: the
  // path, as tarnwick shows it.  A caller that reads its streams from a
  // private folder names them here, so that the TOC does not show where
  // they were made.
  std::string shown_name{};
  // Video CD: record indexes (0-based position of the pack in the stream,
  // increasing, > 0) of entry points after the track's own.  An entry's
  // sector is the track's first data sector (track start + 30) + index.
  // At most 500 entries in all; an index must lie inside the track's
  // records.
  std::vector<int32_t> entry_records{};
  // Super Video CD: times in seconds from the track's first picture of
  // entry points after its own; each goes to the access point nearest it.
  std::vector<double> entry_seconds{};
};

struct DiscJob {
  std::vector<TrackInput> tracks;  // 1..32
  // Where the three files go; their contents always name the image
  // "vcd_image.bin".
  std::string image_path = kImageName;
  std::string toc_path = kTocName;
  std::string cue_path = kCueName;
  std::optional<std::time_t> date;  // every volume date; unset: the clock
  uint16_t volume_count = 1;        // INFO.VCD: volumes in the album
  uint16_t volume_number = 1;       // and the number of this one
  std::string album_id = "1";       // blank-padded to 16 bytes
  // The ISO 9660 volume identifier; unset: the default of the disc's kind.
  std::optional<std::string> volume_id;
  // A Video CD 2.0 disc with playback control when set (the front-end's
  // menu; tarnwick never sets it).
  std::optional<Vcd20Job> vcd20;
  // A Super Video CD instead when set; then the tracks' entry_records and
  // vcd20 stay empty.
  std::optional<SvcdJob> svcd;
  std::FILE* out = stdout;  // progress and reports
  std::FILE* err = stderr;
};

struct DiscResult {
  std::vector<int32_t> track_start;
  std::vector<int32_t> track_length;
  int32_t total_sectors = 0;
  // Super Video CD only: each track's playing time in seconds, the sectors
  // of all entry points in disc order, and per track the times (seconds
  // from its first picture) of the access points its chapters went to.
  std::vector<double> playing_seconds;
  std::vector<int32_t> entry_sectors;
  std::vector<std::vector<double>> chapter_seconds;
};

// The name the reports and the TOC give the track.
inline const std::string& shown_name(const TrackInput& track) {
  return track.shown_name.empty() ? track.path : track.shown_name;
}

// The whole run of tarnwick for `job`: the same image, TOC and cue sheet
// that tarnwick writes for the same inputs and date.  Failures throw the
// messages that tarnwick prints; every output of the job is removed then.
DiscResult build_disc(const DiscJob& job);

// SOURCE_DATE_EPOCH's value checked and converted; a value that is not a
// plain decimal count of seconds, or a time the volume's dates cannot hold,
// throws std::runtime_error with the one-line message tarnwick prints.
std::time_t parse_source_date_epoch(const char* value);

}  // namespace image
