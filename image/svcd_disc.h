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
  std::string volume_id = "SUPERVCD";
};

// build_disc for a job whose `svcd` is set.
DiscResult build_svcd(const DiscJob& job);

}  // namespace image
