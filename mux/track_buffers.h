// What a player's input buffers go through on a stream of 2324-byte packs,
// as the multiplexer wrote it, read back from the file: the system target
// decoder of ISO/IEC 11172-1 for the system stream of a Video CD track,
// and the same model of ISO/IEC 13818-1 for the program stream of a Super
// Video CD track (told apart by the first bits after each pack start code).
//
//   - Every data byte of a packet enters its stream's buffer at the time
//     its pack gives it: the SCR is the time of byte 8 of the pack (the
//     byte that ends the SCR base in both forms; the SCR extension of the
//     program stream, always 0 from our multiplexer, is left out), and each
//     later byte of the pack follows at the mux rate, mux_rate x 50 bytes a
//     second.
//   - A unit leaves the buffer at once at its decoding time.  Video units
//     are pictures, each with the sequence and group headers in front of
//     it (the first also with all bytes before it); audio units are
//     Layer II frames.  A unit that is the first to begin in a packet with
//     time stamps is decoded at its DTS (its PTS where there is no DTS);
//     any other one picture (or frame) period after the unit in front of
//     it.
//   - A unit whose last byte comes after its decoding time is late.
//   - The buffers a player has: on a Video CD the 47104 bytes of video and
//     4096 of audio buffer that every Video CD stream declares; on a Super
//     Video CD the VBV buffer that the video's sequence header and
//     sequence extension declare (224 KiB from our encoder settings), and
//     the audio buffer that the P-STD fields of the audio packets declare
//     (else the system header's entry for the audio stream).
#pragma once

#include <cstdint>
#include <string>

namespace mux {

struct BufferUse {
  int32_t units = 0;       // pictures, or audio frames
  int32_t late_units = 0;  // not complete by their decoding time
  int64_t worst_late = 0;  // most ticks that a unit's last byte came after that time
  int64_t peak_bytes = 0;  // largest occupancy, just before a unit leaves
  int64_t capacity = 0;    // bytes the player's buffer holds
};

struct TrackBuffers {
  BufferUse video;  // stream E0
  BufferUse audio;  // stream C0
};

// The buffers of the stream in the file at `path`.  A file that is no such
// stream (or a program stream whose video declares no VBV buffer) throws
// std::runtime_error.
TrackBuffers measure_track_buffers(const std::string& path);

}  // namespace mux
