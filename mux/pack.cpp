/*
 * Builds MPEG-1 packs in place in the output's buffer. make_pack_header fetches the space and sets
 * npb behind the pack header, the append calls move npb on, and write_pack_packet completes the
 * pack. system_clock and MuxRate are read at the moment a header is stored, so they must be set
 * before it.
 */
#include "mux/pack.h"

#include <cstring>
#include <stdexcept>

#include "mux/sysout.h"

namespace mux {

namespace {

constexpr uint8_t kStartCodePrefix[3] = {0x00, 0x00, 0x01};

// Bytes 9..14 of the system header after rate_bound, and the stream entry.
constexpr uint8_t kAudioSystemTail[6] = {0x04, 0x20, 0xFF, kAudioStreamId, 0xC0, 0x20};
constexpr uint8_t kVideoSystemTail[6] = {0x00, 0x21, 0xFF, kVideoStreamId, 0xE0, 0x2E};
constexpr int kSystemTailStreamId = 3;

// Within this range the callers' casts to uint32_t lose nothing.
void check_time(int64_t time) {
  if (time < 0 || time > kMaxTicks) throw std::runtime_error(kInputTooLong);
}

}  // namespace

// Each group of bits is shifted to lie just above its marker bit. Time 90000 with prefix 2 gives
// 21 00 05 BF 21.
void buffer_timecode(uint32_t time, int prefix, uint8_t* dst) {
  dst[0] = static_cast<uint8_t>(((prefix & 0x0F) << 4) | ((time >> 29) & 0x06) | 0x01);
  dst[1] = static_cast<uint8_t>(time >> 22);
  dst[2] = static_cast<uint8_t>(((time >> 14) & 0xFE) | 0x01);
  dst[3] = static_cast<uint8_t>(time >> 7);
  dst[4] = static_cast<uint8_t>(((time << 1) & 0xFE) | 0x01);
}

// Shifts out the marker bits and masks off the prefix: 21 00 05 BF 21 gives 65536 + 24448 + 16 =
// 90000.
int64_t read_time_stamp(const uint8_t* field) {
  return (int64_t{field[0]} >> 1 & 0x07) << 30 | int64_t{field[1]} << 22 |
         (int64_t{field[2]} >> 1) << 15 | int64_t{field[3]} << 7 | int64_t{field[4]} >> 1;
}

Packs::Packs(Sysout& out) : packet(out.pack_space()), sysout(out) {}

// 22 bits between two marker bits: rate 3486, which is 75 packs a second, gives 80 1B 3D.
void Packs::store_mux_rate(uint8_t* dst) const {
  const auto rate = static_cast<uint32_t>(MuxRate);
  dst[0] = static_cast<uint8_t>(0x80 | (rate >> 15));
  dst[1] = static_cast<uint8_t>((rate >> 7) & 0xFF);
  dst[2] = static_cast<uint8_t>(((rate << 1) | 1) & 0xFF);
}

void Packs::make_pack_header() {
  check_time(system_clock);
  // pack_space can change buffers when a block is full, so the pointer from the previous pack must
  // not be reused.
  packet = sysout.pack_space();
  std::memcpy(packet, kStartCodePrefix, sizeof kStartCodePrefix);
  packet[3] = kPackStartCode;
  buffer_timecode(static_cast<uint32_t>(system_clock), kPrefixScr, packet + kScrOffset);
  store_mux_rate(packet + kScrOffset + kTimeStampSize);
  npb = kPackHeaderSize;
}

void Packs::make_system_header(int audio) {
  append_system_header(audio != 0 ? kAudioSystemTail : kVideoSystemTail);
}

void Packs::make_still_system_header() {
  uint8_t tail[sizeof kVideoSystemTail];
  std::memcpy(tail, kVideoSystemTail, sizeof tail);
  // Only the stream id differs; the bounds and the buffer size stay those of the video entry.
  tail[kSystemTailStreamId] = kStillVideoStreamId;
  append_system_header(tail);
}

void Packs::append_system_header(const uint8_t* tail) {
  uint8_t header[kSystemHeaderSize];
  std::memcpy(header, kStartCodePrefix, sizeof kStartCodePrefix);
  header[3] = kSystemHeaderStartCode;
  header[4] = 0;
  header[5] = kSystemHeaderLength;
  store_mux_rate(header + 6);
  std::memcpy(header + 9, tail, sizeof kAudioSystemTail);
  append(header, kSystemHeaderSize);
}

void Packs::append(uint8_t byte) {
  if (npb >= 0 && npb < kPackSize) packet[npb] = byte;
  ++npb;
}

// With npb at 2320, seven bytes store four and leave npb at 2327, which write_pack_packet then
// rejects.
void Packs::append(const uint8_t* bytes, int32_t n) {
  const int32_t stored = n < room() ? n : room();
  if (stored > 0) std::memcpy(packet + npb, bytes, static_cast<size_t>(stored));
  npb += n;
}

void Packs::append_time_stamp(int64_t time, int prefix) {
  check_time(time);
  uint8_t field[kTimeStampSize];
  buffer_timecode(static_cast<uint32_t>(time), prefix, field);
  append(field, kTimeStampSize);
}

}  // namespace mux
