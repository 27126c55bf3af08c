/*
 * Codes the MPEG-2 pack header, system header and padding packet straight into memory the caller
 * provides, and reads the SCR base back from a pack header. The functions share no state; each
 * writes at dst, and the caller places the next item by the known or returned length.
 */
#include "mux/program_pack.h"

#include <cstring>

namespace mux {

namespace {

constexpr uint8_t kPackStuffingNone = 0xF8;
constexpr uint8_t kAudioVideoLocks = 0xE1;  // audio_lock, video_lock, marker, video_bound 1
constexpr uint8_t kReservedByte = 0xFF;
constexpr int32_t kSystemHeaderFixed = 12;
constexpr int32_t kSystemHeaderEntry = 3;

void store_prefix(uint8_t name, uint8_t* dst) {
  dst[0] = 0x00;
  dst[1] = 0x00;
  dst[2] = 0x01;
  dst[3] = name;
}

void store_be16(int32_t value, uint8_t* dst) {
  dst[0] = static_cast<uint8_t>(value >> 8);
  dst[1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

// Skips the marker bits between the groups; the last shift also drops the top two extension bits.
int64_t read_program_scr(const uint8_t* src) {
  const uint8_t* f = src + kScrOffset;
  return (int64_t{(f[0] >> 3) & 0x07} << 30) | (int64_t{f[0] & 0x03} << 28) |
         (int64_t{f[1]} << 20) | (int64_t{f[2] >> 3} << 15) | (int64_t{f[2] & 0x03} << 13) |
         (int64_t{f[3]} << 5) | (f[4] >> 3);
}

void store_program_pack_header(int64_t scr, uint8_t* dst) {
  const auto t = static_cast<uint64_t>(scr);
  store_prefix(kPackStartCode, dst);
  // 0x44 holds the leading '01' and the first marker bit, which splits SCR bits 32..30 from
  // 29..28. SCR 600, one pack after 0, gives bytes 44 00 04 12 C4 01.
  dst[4] = static_cast<uint8_t>(0x44 | ((t >> 27) & 0x38) | ((t >> 28) & 0x03));
  dst[5] = static_cast<uint8_t>(t >> 20);
  dst[6] = static_cast<uint8_t>(((t >> 12) & 0xF8) | 0x04 | ((t >> 13) & 0x03));
  dst[7] = static_cast<uint8_t>(t >> 5);
  dst[8] = static_cast<uint8_t>(((t << 3) & 0xF8) | 0x04);  // extension 8..7 = 0
  dst[9] = 0x01;                                            // extension 6..0 = 0, marker
  constexpr auto rate = static_cast<uint32_t>(kProgramMuxRate);
  // The rate fills the top 22 bits, with both marker bits at the end: 6972 gives 00 6C F3.
  dst[10] = static_cast<uint8_t>(rate >> 14);
  dst[11] = static_cast<uint8_t>(rate >> 6);
  dst[12] = static_cast<uint8_t>(((rate << 2) & 0xFC) | 0x03);
  dst[13] = kPackStuffingNone;
}

int32_t store_program_system_header(uint8_t video_id, int32_t audio_streams, uint8_t* dst) {
  const int32_t length = kSystemHeaderFixed + kSystemHeaderEntry * (1 + audio_streams);
  store_prefix(kSystemHeaderStartCode, dst);
  // The length field leaves out the start code and itself: two audio streams make 21 bytes and
  // store 15.
  store_be16(length - 6, dst + 4);
  constexpr auto rate = static_cast<uint32_t>(kProgramMuxRate);
  // The same rate as in the pack header, but between two marker bits: 6972 gives 80 36 79.
  dst[6] = static_cast<uint8_t>(0x80 | (rate >> 15));
  dst[7] = static_cast<uint8_t>(rate >> 7);
  dst[8] = static_cast<uint8_t>((rate << 1) | 1);
  dst[9] = static_cast<uint8_t>(audio_streams << 2);  // fixed_flag 0, CSPS_flag 0
  dst[10] = kAudioVideoLocks;
  dst[11] = kReservedByte;
  uint8_t* entry = dst + kSystemHeaderFixed;
  entry[0] = video_id;
  // 0xE0 is '11' and scale 1, so 230 units become E0 E6; the audio entries use 0xC0 for scale 0.
  entry[1] = static_cast<uint8_t>(0xE0 | (kProgramVideoBufferUnits >> 8));
  entry[2] = static_cast<uint8_t>(kProgramVideoBufferUnits & 0xFF);
  for (int32_t k = 0; k < audio_streams; ++k) {
    entry += kSystemHeaderEntry;
    entry[0] = static_cast<uint8_t>(kAudioStreamId + k);
    entry[1] = static_cast<uint8_t>(0xC0 | (kProgramAudioBufferUnits >> 8));
    entry[2] = static_cast<uint8_t>(kProgramAudioBufferUnits & 0xFF);
  }
  return length;
}

// Unlike the MPEG-1 padding packet, this has no 0F byte before the filling. With n = 6 the length
// is 0 and no FF follows; a smaller n would make the memset size wrap.
void store_padding_packet(int32_t n, uint8_t* dst) {
  store_prefix(kPaddingStreamId, dst);
  store_be16(n - kPaddingPacketHead, dst + 4);
  std::memset(dst + kPaddingPacketHead, 0xFF, static_cast<size_t>(n - kPaddingPacketHead));
}

}  // namespace mux
