// The packs of the system stream (ISO/IEC 11172-1): every pack is exactly
// the 2324 bytes of user data of one Mode 2 Form 2 CD sector.  The pack under
// construction, its header, the system header and the 90 kHz time stamps.
#pragma once

#include <cstdint>

namespace mux {

class Sysout;

// One pack fills the user data of one Form 2 sector.
inline constexpr int32_t kPackSize = 2324;

// Pack header, pack() of ISO/IEC 11172-1, bytes 0..11 of every pack:
//
//   0..3   00 00 01 BA           pack_start_code
//   4..8   SCR                   time stamp field, prefix 0010
//   9      1 | mux_rate 21..15   marker bit first
//   10     mux_rate 14..7
//   11     mux_rate 6..0 | 1     marker bit last
inline constexpr int32_t kPackHeaderSize = 12;
inline constexpr int32_t kScrOffset = 4;
inline constexpr uint8_t kPackStartCode = 0xBA;

// System header with one stream entry, system_header(), bytes 12..26:
//
//   0..3   00 00 01 BB           system_header_start_code
//   4..5   00 09                 header_length
//   6..8   rate_bound            coded like pack header bytes 9..11
//   9      audio_bound(6) fixed_flag CSPS_flag           04 audio, 00 video
//   10     audio_lock video_lock 1 video_bound(5)         20 audio, 21 video
//   11     FF                    reserved
//   12     stream_id                                      C0 audio, E0 video
//   13     11 bound_scale size_bound 12..8                C0 audio, E0 video
//   14     size_bound 7..0                                20 audio, 2E video
//
// 32 units of 128 bytes make the 4096-byte audio buffer, 46 units of 1024
// bytes the 47104-byte video buffer.
inline constexpr int32_t kSystemHeaderSize = 15;
inline constexpr uint8_t kSystemHeaderStartCode = 0xBB;
inline constexpr int32_t kSystemHeaderLength = 9;

// Stream ids of the packets.
inline constexpr uint8_t kAudioStreamId = 0xC0;
inline constexpr uint8_t kVideoStreamId = 0xE0;
inline constexpr uint8_t kStillVideoStreamId = 0xE1;  // a still picture
inline constexpr uint8_t kPaddingStreamId = 0xBE;

// Every packet of a pack begins at byte 12 (or follows the system header):
//
//   0..2   00 00 01              packet_start_code_prefix
//   3      stream_id
//   4..5   packet_length         bytes that follow the length field
//   6..    header fields, then data
//
// The packet at byte 12 has its length at bytes 16..17 and its header
// fields from byte 18 on.
inline constexpr int32_t kPacketLengthOffset = 16;
inline constexpr int32_t kPacketBodyOffset = 18;

// Packet header fields.
inline constexpr uint8_t kAudioStd[2] = {0x40, 0x20};  // '01', scale 0, 32 x 128 bytes
inline constexpr uint8_t kVideoStd[2] = {0x60, 0x2E};  // '01', scale 1, 46 x 1024 bytes
inline constexpr uint8_t kNoTimeStamps = 0x0F;         // '0000 1111'
// The buffers that kVideoStd and kAudioStd declare.
inline constexpr int32_t kVideoBufferBytes = 46 * 1024;
inline constexpr int32_t kAudioBufferBytes = 32 * 128;

// The sequence_end_code that closes a video stream.
inline constexpr uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};

// Time stamp field (SCR, PTS, DTS), a 4-bit prefix and 33 bits of time:
//
//   byte 0   prefix(4) | time 32..30 (3) | 1
//   byte 1   time 29..22
//   byte 2   time 21..15 (7) | 1
//   byte 3   time 14..7
//   byte 4   time 6..0 (7) | 1
//
// Times below 2^32 keep bit 32 at 0.
inline constexpr int32_t kTimeStampSize = 5;
inline constexpr int kPrefixScr = 2;
inline constexpr int kPrefixPtsAlone = 2;
inline constexpr int kPrefixPtsBeforeDts = 3;
inline constexpr int kPrefixDts = 1;

// The largest time written: later times would leave the signed 32-bit tick
// range the players count in.
inline constexpr int64_t kMaxTicks = 0x7FFFFFFF;
inline constexpr const char* kInputTooLong =
    "Input too long: time stamps would exceed the 32-bit range\n";

// Stores the 5-byte time stamp field for `time` (90 kHz ticks) at dst.
void buffer_timecode(uint32_t time, int prefix, uint8_t* dst);
// The 33-bit time of the time stamp field at `field`, whatever its prefix.
int64_t read_time_stamp(const uint8_t* field);

// The pack under construction and the clock of the stream.
class Packs {
 public:
  // `packet` points at the output's space for the first pack.
  explicit Packs(Sysout& out);
  Packs(const Packs&) = delete;
  Packs& operator=(const Packs&) = delete;

  // Starts a new pack in the output's space for it (which can write out a
  // full block of the output first): stores the pack header with the SCR
  // `system_clock` at `packet` and sets `npb` to 12.  The rest of the space
  // still holds older bytes until write_pack_packet.  An SCR beyond
  // kMaxTicks throws kInputTooLong.
  void make_pack_header();
  // Appends the system header for the audio stream (audio non-zero) or the
  // video stream.
  void make_system_header(int audio);
  // Appends the system header for the still picture stream 0xE1, whose
  // buffer is that of the video stream.
  void make_still_system_header();
  // Completes the pack (packet_length, and a padding packet when `padding`
  // is non-zero and 8 bytes are free, else zeros behind `npb`) and hands it
  // to the output.  `packet` keeps showing the pack until the next
  // make_pack_header.
  void write_pack_packet(int padding);

  // Appending at `npb`.  Bytes that would not fit into the pack are not
  // stored, but `npb` still counts them, so write_pack_packet refuses the
  // pack instead of anything being written past its end.
  void append(uint8_t byte);
  void append(const uint8_t* bytes, int32_t n);
  // A time stamp field at `npb`; a time beyond kMaxTicks throws
  // kInputTooLong.
  void append_time_stamp(int64_t time, int prefix);
  // Free bytes left in the pack.
  int32_t room() const { return npb < kPackSize ? kPackSize - npb : 0; }

  uint8_t* packet;  // kPackSize bytes, built in place in the output's buffer
  int32_t npb = 0;
  int64_t system_clock = 0;  // SCR of the pack under construction, ticks
  int32_t MuxRate = 0;       // units of 50 bytes per second
  Sysout& sysout;

 private:
  void store_mux_rate(uint8_t* dst) const;
  void append_system_header(const uint8_t* tail);
};

}  // namespace mux
