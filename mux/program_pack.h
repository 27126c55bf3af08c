// The packs of the MPEG-2 program stream (ISO/IEC 13818-1) of a Super
// Video CD track: every pack is the 2324 bytes of user data of one Mode 2
// Form 2 sector and carries one PES packet, with padding behind it where
// the packet ends early.
#pragma once

#include <cstdint>

#include "mux/pack.h"
#include "mux/setup.h"

namespace mux {

// Pack header, pack_header() of ISO/IEC 13818-1, bytes 0..13 of every pack:
//
//   0..3    00 00 01 BA
//   4..9    01 SCR base 32..30, 1, 29..15, 1, 14..0, 1, SCR extension (9), 1
//   10..12  program_mux_rate (22 bits, units of 50 bytes/s), 1, 1
//   13      11111 | pack_stuffing_length (3 bits) = F8
inline constexpr int32_t kProgramPackHeaderSize = 14;

// The whole multiplex runs at twice the CD rate: 150 sectors of 2324 bytes
// a second, 2 788 800 bit/s, so that a 2x drive keeps up; a pack then
// takes 600 ticks of the 90 kHz clock to arrive.
inline constexpr int32_t kProgramPacksPerSecond = 150;
inline constexpr int32_t kProgramMuxRate = kProgramPacksPerSecond * kPackSize / kMuxRateUnit;
inline constexpr int64_t kProgramPackTicks = 90000 / kProgramPacksPerSecond;

// PES packet of ISO/IEC 13818-1 as written here:
//
//   0..2   00 00 01                 packet_start_code_prefix
//   3      stream_id
//   4..5   PES_packet_length        bytes that follow the field
//   6      81                       '10', not scrambled, original
//   7      PTS_DTS_flags << 6 | PES_extension_flag
//   8      PES_header_data_length
//   9..    PTS (5), DTS (5), PES extension: 1E and the P-STD buffer field
//          (2: '01', scale, size) in the first packet of each stream,
//          stuffing bytes FF; then the data
inline constexpr int32_t kPesFixedSize = 9;
inline constexpr uint8_t kPesMarkerByte = 0x81;
inline constexpr uint8_t kPesPtsFlag = 0x80;
inline constexpr uint8_t kPesDtsFlag = 0x40;
inline constexpr uint8_t kPesExtensionFlag = 0x01;
inline constexpr uint8_t kPesExtensionPstdOnly = 0x1E;  // P-STD_buffer_flag, reserved 111
inline constexpr int32_t kPesPstdSize = 3;
// A padding packet is at least its start code and length: 00 00 01 BE, length.
inline constexpr int32_t kPaddingPacketHead = 6;

// P-STD buffers: video 230 x 1024 bytes (the 224 KiB VBV buffer and room
// for the system layer), audio 32 x 128 bytes.
inline constexpr int32_t kProgramVideoBufferUnits = 230;  // scale 1: 1024 bytes
inline constexpr int32_t kProgramAudioBufferUnits = 32;   // scale 0: 128 bytes
inline constexpr int64_t kProgramVideoBufferBytes = kProgramVideoBufferUnits * 1024;
inline constexpr int64_t kProgramAudioBufferBytes = kProgramAudioBufferUnits * 128;

// The program_end_code that closes the stream, in the last 4 bytes of the
// last pack.
inline constexpr uint8_t kProgramEndCode[4] = {0x00, 0x00, 0x01, 0xB9};

// The SCR base of the pack header at src.
int64_t read_program_scr(const uint8_t* src);

// Stores the pack header with SCR base `scr` at dst.
void store_program_pack_header(int64_t scr, uint8_t* dst);

// The system header for the video stream `video_id` and `audio_streams`
// audio streams 0xC0.. at dst; returns its length.
int32_t store_program_system_header(uint8_t video_id, int32_t audio_streams, uint8_t* dst);

// A padding packet of exactly n >= kPaddingPacketHead bytes at dst.
void store_padding_packet(int32_t n, uint8_t* dst);

}  // namespace mux
