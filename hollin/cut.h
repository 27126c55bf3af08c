// Cutting one encode of a video into the elementary streams of its parts,
// so that the parts of a disc set play as the whole: no picture lost or
// shown twice, the sound frame for frame.
//
// The video is cut in front of the sequence header of the GOP that begins
// with the cut's picture; that GOP must start with its I-picture
// (temporal_reference 0: no B-picture in front of it that would need the
// GOP before), as the encoder makes it for a key frame it is told to
// start.  Every part but the last gets a sequence end code.
//
//   whole:  | seq GOP I ... part 1 ... | seq GOP I ... part 2 ... | ... end |
//   part 1: | seq GOP I ... part 1 ... | end |
//
// The audio is cut in front of the Layer II frame that begins nearest the
// picture's time, both streams counted from their starts as the
// multiplexer counts them; so each part's sound starts within half an
// audio frame (13 ms) of its first picture, and the sound of all parts
// together is the whole's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hollin/disc_format.h"

namespace hollin {

struct StreamPaths {
  std::string m1v;
  std::string mp2;
};

// Byte offsets of the cuts in the two streams.
struct CutOffsets {
  std::vector<int64_t> video;
  std::vector<int64_t> audio;
};

// Where the streams of `whole` are cut so that the parts begin at the
// pictures `cuts` (the first pictures of parts 2, 3, ..., increasing).
// Throws Failure naming `video_name` when the video has no GOP of its own
// at a cut, or a stream ends before it.
CutOffsets find_cuts(const StreamPaths& whole, const std::vector<int64_t>& cuts,
                     const DiscFormat& format, const std::string& video_name);

// Cuts `whole` into `parts` (cuts.size() + 1 of them, at paths where
// nothing stands yet).  The whole's files are used up: each part is copied
// off their end and they are shortened behind it, so that the parts need
// little more disc space than the whole; the first part is the whole's
// files renamed.
void cut_streams(const StreamPaths& whole, const std::vector<int64_t>& cuts,
                 const std::vector<StreamPaths>& parts, const DiscFormat& format,
                 const std::string& video_name);

// Ends the Layer II stream `mp2` at the frame that begins nearest the end
// of `pictures` pictures, when it runs longer: the sound of a video whose
// pictures ended early (a file cut off) ends with them.
void end_sound_at(const std::string& mp2, int64_t pictures, const DiscFormat& format);

}  // namespace hollin
