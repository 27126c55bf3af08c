// One video encoded in segments by several encoders at once: where it is
// cut, the sizes of the segments' pictures, the decoder's video buffer over
// the joined stream, and the join itself.
//
// Segments begin at GOP boundaries: at every cut of a disc set, at
// chapters where one is near, else on the grid of whole GOPs from the
// video's start.
//
// Each segment starts with a sequence header and a GOP whose I-picture
// comes first in display order (nothing in it refers to the segment
// before), and no segment ends in a sequence end code, so the joined
// stream is the segments' bytes one after the other.
//
// The video buffer (VBV): it fills at the stream's rate (a Video CD's
// constant 1152 kbit/s; a Super Video CD's variable-rate video at its peak
// rate, the most the buffer is ever given), up to its size, where the
// input stops until there is room; at each picture's decoding time, one
// picture period after the one before, all bits of the picture (with the
// headers in front of it) leave at once, and must all be there.  This is
// the model the encoder's rate control keeps its stream within, from the
// level it starts at.  A segment whose encoder assumed more than the
// segments before it leave may not hold to it, and is encoded again from
// the level it gets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hollin/disc_format.h"

namespace hollin {

// The video buffer of a disc's stream, in bits: its size, and the rate it
// fills at.
struct VideoBuffer {
  int64_t bits = 0;
  int64_t rate = 0;  // bit/s
};
VideoBuffer video_buffer(const DiscFormat& format);

// The video buffer level, in bits, every segment's encoder starts from:
// the three quarters of the buffer an encoder starts a whole stream with.
// The first segment then starts as the whole video would, and every later
// one where the buffer of a stream well below its peak rate mostly is.
int64_t segment_start_bits(const DiscFormat& format);

struct Segment {
  int64_t first_picture = 0;
  int64_t pictures = -1;  // < 0: to the video's end (the last segment)
};

// No segment is shorter than this (but a video's only one): each encoder
// decodes some of the source before its first picture, and starts anew.
inline constexpr double kMinSegmentSeconds = 6;

// The segments of a video of about `pictures` pictures for `encoders`
// encoders: at most that many (more where the disc set's cuts, `cuts`,
// need them: each cut begins a segment), each at least
// kMinSegmentSeconds but the one that ends at a cut, the last one
// beginning that long before the estimated end.  Segments begin at a
// `chapters` picture within a quarter of a segment of where they would,
// else at a multiple of the longest GOP.  Both lists increasing.
std::vector<Segment> plan_segments(int64_t pictures, int encoders, const std::vector<int64_t>& cuts,
                                   const std::vector<int64_t>& chapters, const DiscFormat& format);

// The bytes of each picture of an MPEG-1 or MPEG-2 video stream in coded
// order, the sequence and group headers in front of a picture counted as
// its own.
// Throws Failure for a file that cannot be read.
std::vector<int32_t> picture_sizes(const std::string& m1v_path);

struct VbvRun {
  int64_t end_level = 0;       // bits in the buffer when the picture after the last is due
  int64_t lowest = 0;          // the fewest bits left after a picture left
  int64_t first_missing = -1;  // the first picture not all there at its time, or -1
};

// The buffer over `sizes` (bytes) from `start_level` bits at the first
// picture's decoding time, with the disc's video buffer.
VbvRun run_vbv(int64_t start_level, const std::vector<int32_t>& sizes, const DiscFormat& format);

// Appends the bytes of `from` to the file `to`; throws Failure.
void append_file(const std::string& from, const std::string& to);

// One encoded segment as the join sees it.
struct JoinPart {
  std::string path;          // its video stream, removed once joined
  int64_t pictures = -1;     // the pictures planned, < 0: to the video's end
  int64_t assumed_bits = 0;  // the buffer level its encoder started from
};

// Encodes part `index` again into its file, its encoder starting from
// `level` bits.
using Reencode = std::function<void(std::size_t index, int64_t level)>;

// Appends the parts' streams, in order, to the file `joined`, the first
// starting at segment_start_bits().  A part that would run the buffer dry from
// the level the parts before it leave, and whose encoder assumed a fuller
// buffer, is first encoded again from that level.  Returns the buffer over
// the joined stream.  Throws Failure (`video` names it) when a part holds
// pictures after one that came short, where the source ended.
VbvRun join_segments(const std::vector<JoinPart>& parts, const std::string& joined,
                     const DiscFormat& format, const std::string& video, const Reencode& reencode);

}  // namespace hollin
