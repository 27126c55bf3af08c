// The image builder's Super Video CD mode: the same three files as a Video
// CD run (image, TOC, cue sheet), with the disc of isofs/svcd.h.
//
// Disc layout (sector addresses):
//
//   | track 1 | pregap | MPEG track 1: one sector a pack | pregap | MPEG track 2 | ... | post-gap |
//   |  >= 300 |  150   |              P1                 |  150   |      P2      |     |   150    |
//
// No margins: the first pack of a track is its first sector (the TOC track
// and cue sheet INDEX 01 begin there), its last pack ends the file.  Each
// TOC track takes in the gap behind it; the last one is at least 300
// sectors long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/segment_area.h"
#include "isofs/pbc.h"

namespace image {

struct DiscJob;
struct DiscResult;

// What makes a disc job a Super Video CD (the front-end's choice; tarnwick
// never makes one).  The inputs are MPEG-2 program streams of 2324-byte
// packs with MPEG-2 video of 480x576 at 25 Hz or 480x480 at 29.97 Hz; the
// tracks' entry points are given as times (TrackInput::entry_seconds).
struct SvcdJob {
  // Segment play items (SEGMENT/ITEMnnnn.MPG), program streams as well;
  // whether each is PAL is read from its stream.
  std::vector<SegmentInput> segments;
  std::optional<isofs::Pbc> pbc;  // playback control: LOT.SVD and PSD.SVD
};

// build_disc for a job whose `svcd` is set.
DiscResult build_svcd(const DiscJob& job);

// The sectors of a Super Video CD whose MPEG tracks have these pack counts
// and playing times (seconds), with a PSD.SVD of `psd_bytes` and
// `segments` 150-sector segments: what build_disc writes for such streams,
// for a plan made before they exist.
int64_t svcd_disc_sectors(const std::vector<int64_t>& packs, const std::vector<double>& seconds,
                          std::size_t psd_bytes = 0, int32_t segments = 0);

}  // namespace image
