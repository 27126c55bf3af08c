// A model of a player's input buffers, run over an MPEG-1 system stream or
// an MPEG-2 program stream (ISO/IEC 13818-1, told apart by each pack
// header's first bits) as a checker of what a multiplexer wrote: every data byte of a packet enters
// its stream's buffer at the time its pack's SCR and the mux rate give it,
// and each access unit leaves at once at its decoding time.
//
//   - Arrival: the SCR is the time of the byte that ends the SCR field
//     (byte 8 of the pack in both forms; the MPEG-2 SCR extension is left
//     out); every later byte of the pack follows at the mux rate, mux_rate
//     x 50 bytes per second.
//   - Video access units: a picture, with the sequence and group headers
//     right in front of it (the first also with everything before it, the
//     last with the sequence end code).  It leaves at its DTS, or its PTS
//     where the packet carries no DTS; a packet's time stamps belong to the
//     first picture whose start code begins in it.  A picture without them
//     leaves one picture period (from the sequence header's picture_rate)
//     after the one before it.  Frame pictures only.
//   - Audio access units: Layer II frames, found by their headers.  A
//     frame leaves at the PTS of the packet it begins in, when it is the
//     first to begin there, else one frame (1152 samples) after the one
//     before it.
//   - A unit whose last byte comes after its decoding time is late; its
//     later bytes pass through the buffer without being held.
//
// The figures are for the test programs of every part of the system, so it
// reads the stream with nothing from the multiplexer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

struct BufferFigures {
  int64_t max_bytes = 0;     // largest occupancy, just before a unit leaves
  int64_t max_at = -1;       // the 90 kHz time at which it was reached
  int64_t declared = 0;      // the largest STD buffer size its packets declare (else its
                             // system header entry), bytes
  int32_t units = 0;         // access units that left the buffer
  int32_t late_units = 0;    // units not complete at their decoding time
  int64_t worst_late = 0;    // most ticks by which the last byte of a unit arrived after
                             // its decoding time
  int32_t out_of_order = 0;  // units due before the unit in front of them
  int64_t end_time = -1;     // one unit period after the latest decoding time
};

struct StreamBuffers {
  BufferFigures video;  // the first video stream (ids E0..EF)
  BufferFigures audio;  // the first audio stream (ids C0..DF)
  int32_t packs = 0;
  bool mpeg2 = false;  // the packs are MPEG-2 program stream packs
  // The most packs whose SCR lies in one second [t, t + 90000): with the
  // pack size, the highest rate of the multiplex over any second.
  int32_t most_packs_in_a_second = 0;
  int64_t first_scr = -1;
};

// Throws std::runtime_error for a stream it cannot read (no pack headers,
// a packet beyond the end).
StreamBuffers check_buffers(const std::vector<uint8_t>& stream);
StreamBuffers check_buffers(const std::filesystem::path& path);

}  // namespace test_support
