// The Super Video CD mode of the multiplexer, as a library call: an MPEG-2
// video elementary stream and one or two MPEG-1 Layer II audio streams
// become an MPEG-2 program stream of 2324-byte packs, one per Mode 2 Form 2
// sector of the track, with the scan information of every picture filled
// in.  What a disc needs of the track comes back in the report.
//
// The stream:
//   - pack 0: pack header, system header, padding (no elementary data);
//   - then one PES packet per pack (video 0xE0, audio 0xC0 and 0xC1),
//     padded to the full 2324 bytes where the data ends early;
//   - at most 150 packs in any second of SCR time (2 788 800 bit/s in all,
//     the mux rate written); packs are left out where nothing is due, not
//     padded (the stream is variable in rate);
//   - the video buffer never holds more than the VBV buffer the video
//     declares (at most the 230 KiB P-STD buffer written), the audio
//     buffers at most 4 KiB, and every unit is in by its decoding time;
//   - every sequence header + group header + I-picture begins a new pack,
//     which makes that pack an access point sector;
//   - the last pack ends with the program end code 00 00 01 B9.
// An I-picture that carries no scan information block gets one, inserted
// in front of its first slice (the warning says how many).
//
// With `still` the stream is a segment play item's still picture instead:
// one MPEG-2 I-picture of the same sizes under the still picture stream id
// 0xE1, no audio, its sequence end code (00 00 01 B7) added where the
// picture lacks it, so that a player shows the picture as soon as it is in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mux {

struct ProgramStreamJob {
  std::string video_path;                // MPEG-2 video, 480x576 25 Hz or 480x480 29.97 Hz
  std::vector<std::string> audio_paths;  // 1 or 2 Layer II streams, 44.1 kHz: 0xC0, 0xC1
  std::string output_path;               // must not exist
  std::FILE* err = stderr;               // warnings (e.g. scan information inserted)
  bool still = false;                    // a still picture: no audio_paths
};

// A sector in which a sequence header, a group header and an I-picture all
// begin, in that order: where a chapter, a search point or a scan target
// may point.
struct AccessPoint {
  int32_t sector;  // 0-based index of the pack in the track's stream
  int64_t pts;     // 90 kHz PTS of its I-picture, as written in the stream
};

// Where a picture's 14-byte scan information block went, and what was
// written into it.
struct ScanInfoPlace {
  int32_t picture_sector;  // pack in which the picture's start code begins
  int32_t first_sector;    // pack holding the block's first byte (tag 0x10)
  int32_t last_sector;     // pack holding its last byte: differs when split
  // The four targets written, track-relative sector numbers; -1 = none
  // (written as FF FF FF): previous, next, backward (about 10 s), forward.
  int32_t previous;
  int32_t next;
  int32_t backward;
  int32_t forward;
};

struct ProgramStreamReport {
  int32_t sectors = 0;  // packs in the stream = the track's length in sectors
  // Picture format of the video, for the disc's content bytes.
  int32_t width = 0;
  int32_t height = 0;
  bool pal = false;                        // 25 Hz (480x576); else 29.97 Hz (480x480)
  int32_t aspect_code = 0;                 // aspect_ratio_information: 2 = 4:3, 3 = 16:9
  int32_t audio_streams = 0;               // 1 or 2 (0 for a still)
  int32_t pictures = 0;                    // pictures of the video
  int64_t first_pts = 0;                   // 90 kHz: PTS of the first picture shown
  int64_t end_pts = 0;                     // the end of the last picture shown
  std::vector<AccessPoint> access_points;  // in sector order
  std::vector<ScanInfoPlace> scan_info;    // one per block, in stream order
  int32_t scan_blocks_inserted = 0;        // I-pictures that had none
};

// Reads and checks every input before the output is made: a refused input
// throws std::runtime_error whose what() names the file and what is wrong,
// and nothing is written.  Messages are one line without its line end (the
// caller's manual lists them: they are no words of fennlode's).
void check_program_stream_inputs(const ProgramStreamJob& job);

// The whole run: checks, multiplexes, fills the scan information, closes
// the output.  Failures throw std::runtime_error with such a message; a
// failed run leaves no output file behind.
ProgramStreamReport run_program_stream_mux(const ProgramStreamJob& job);

}  // namespace mux
