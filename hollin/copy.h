// Videos that already are Video CD streams: MPEG-1 video at the disc's
// picture size and rate within its bit rate and buffer, with Layer II
// sound at 44.1 kHz, stereo, 224 kbit/s.  Their elementary streams go onto
// the disc as they are, multiplexed anew with the disc's schedule, instead
// of a second generation of encoding.
//
// A video is such a stream when it is
//   - an MPEG-1 system stream (.mpg, .dat, ...), its first video and first
//     audio stream taken;
//   - a Form 2 file as a disc reader shows it (AVSEQnn.DAT: RIFF/CDXA with
//     raw sectors);
//   - an elementary stream pair: the VIDEO named is the .m1v and the sound
//     is the file of the same name with the extension .mp2 beside it.
// What is checked comes from the streams' own headers: the first sequence
// header and the first audio frame header.
#pragma once

#include <cstdint>
#include <string>

#include "hollin/disc_format.h"
#include "hollin/options.h"
#include "hollin/source.h"

namespace hollin {

enum class CopyKind { None, SystemStream, RiffCdxa, StreamPair };

// How one video goes onto the disc: copied, or encoded, and why.
struct CopyPlan {
  CopyKind kind = CopyKind::None;
  bool copy = false;
  std::string note;              // "copied: ..." or "encoded: ...", for the summary
  std::string audio_path;        // a pair's .mp2 ("" otherwise)
  int64_t audio_skip = 0;        // bytes of whole audio frames in front of the first picture
  bool append_end_code = false;  // the video stream lacks its sequence end code
};

// Inputs to the choice besides the stream itself.
struct CopyContext {
  const SourceInfo& source;
  const VideoArg& arg;
  const Options& options;
  const DiscFormat& format;
  bool one_track = true;  // the video is not cut into parts of a disc set
};

// Reads the heads of the video's streams and decides.  Input that cannot
// be read as what it claims to be is encoded, the reason in the note.
CopyPlan plan_copy(const CopyContext& context);

// The .mp2 beside an .m1v ("" when `video` is no .m1v).
std::string pair_audio_path(const std::string& video);

// Writes the copied elementary streams of `source` (as `plan` says) to
// `m1v_path` and `mp2_path`; throws Failure naming the video when a stream
// cannot be read or written.  Returns a warning for the summary, or "".
std::string copy_streams(const std::string& source, const CopyPlan& plan,
                         const std::string& m1v_path, const std::string& mp2_path);

}  // namespace hollin
