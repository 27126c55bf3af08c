// A reader of Super Video CD control files for the tests, written from the
// format description, not from the writer: TRACKS.SVD, SEARCH.DAT,
// EXT/SCANDATA.DAT and INFO.SVD field by field, and a finder of access
// points that looks at a sector's bytes only.  ENTRIES.SVD has the layout
// of ENTRIES.VCD (vcd_checks.h); the files are found with vcd20_reader.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// TRACKS.SVD: "TRACKSVD", version, 0, N, N playing times (BCD mm:ss:ff),
// N content bytes.
struct TracksSvd {
  std::string id;
  int version = 0;
  std::vector<int32_t> frames;  // playing times in 1/75 s
  std::vector<int> content;
};
TracksSvd parse_tracks_svd(const std::string& block);

// SEARCH.DAT: "SEARCHSV", version, 0, N (2), interval, N disc times.
struct SearchDat {
  std::string id;
  int version = 0;
  int interval = 0;
  std::vector<int32_t> sectors;  // disc time less 150
};
SearchDat parse_search_dat(const std::string& bytes);

// SCANDATA.DAT version 1: "SCAN_VCD", version, 0, count (2), T (2),
// S (2), T cumulative times, S run indexes, start index (2), T x (track,
// offset (2)), the points; offsets count from the byte after the start
// index.
struct ScandataDat {
  std::string id;
  int version = 0;
  int count = 0;
  std::vector<int32_t> cumulative_frames;
  int start_index = 0;
  // Per track: its CD track number and its points (disc time less 150).
  std::vector<std::pair<int, std::vector<int32_t>>> tracks;
};
// `points_per_track`: how many points each track has.
ScandataDat parse_scandata(const std::string& bytes, const std::vector<int>& points_per_track);

// INFO.SVD: the INFO.VCD fields with the PAL flags least significant bit
// first.
struct InfoSvd {
  std::string id;
  int version = 0;
  int profile = 0;
  int volumes = 0;
  int volume = 0;
  std::vector<bool> pal;  // 104 flags, MPEG track 1 first
  uint32_t psd_size = 0;
  int32_t first_segment = -1;  // sector address; -1 for 00:00:00
  int multiplier = 0;
  int highest_list = 0;
  int segments = 0;
  std::vector<int> content;  // the first `segments` content bytes
};
InfoSvd parse_info_svd(const std::string& block);

// Whether a sector's 2324 payload bytes hold the start of a sequence
// header (00 00 01 B3), then of a group of pictures header (00 00 01 B8),
// then of an I-picture's header (00 00 01 00, picture_coding_type 1), with
// no other picture start between them.
bool is_access_point(const std::string& payload);

// The program stream of MPEG track `n` (1 = AVSEQ01) as a player reads it
// from a raw image: the Form 2 payloads of the sectors that
// MPEG2/AVSEQnn.MPG;1 names in the ISO 9660 volume.  Throws when the file
// is not there.
std::string svcd_track_stream(const std::string& image, int n);

}  // namespace test_support
