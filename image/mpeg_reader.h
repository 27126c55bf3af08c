// Cuts an MPEG-1 system stream into records of one Form 2 payload each: one
// record per pack, holding the pack header and every packet of the pack.
// Only start codes and packet lengths are interpreted; everything else is
// copied as read.
//
// Record (2324 bytes), filled from the front and zero to the end:
//
//   | pack start code | rest of pack header | packet | packet | ... | [end code] | 0 ... 0 |
//   |        4        |          8          |  6 + L |  6 + L |     |  [4]       |         |
//
//   packet: | start code (4) | length L (2, most significant first) | L body bytes |
//
// Zero bytes that stand in the file in front of a start code are not copied,
// so the packets lie back to back in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sector/edc_ecc.h"

namespace image {

inline constexpr int kRecordSize = sector::kForm2DataSize;  // 2324
inline constexpr int kStartCodeSize = 4;
inline constexpr int kPackHeaderSize = 12;  // start code + 8 bytes
inline constexpr int kPacketLengthSize = 2;
inline constexpr int kPacketHeadSize = kStartCodeSize + kPacketLengthSize;  // 6

inline constexpr int32_t kEndCode = 0x000001B9;
inline constexpr int32_t kPackStartCode = 0x000001BA;
inline constexpr int32_t kSystemHeaderCode = 0x000001BB;
inline constexpr int32_t kFirstStreamCode = 0x000001C0;  // audio 0xC0..0xDF, video 0xE0..0xEF
inline constexpr int32_t kLastStreamCode = 0x000001FF;

// A system header of this length names exactly one stream; its stream id is
// the body byte at kSystemHeaderStreamIdOffset.
inline constexpr int kSingleStreamSystemHeaderLength = 9;
inline constexpr int kSystemHeaderStreamIdOffset = 6;

// Special values of MpegReader::tag.
inline constexpr int32_t kTagUnread = 0;     // nothing read from the file yet
inline constexpr int32_t kTagFinished = -1;  // the record returned last was the file's last

inline constexpr std::size_t kInputBufferSize = 64 * 1024;

// The places a caller may offer for the records after the current one lie
// kPlaceStride bytes apart, as the payloads of consecutive raw sectors do:
//
//   | record k | 28 other bytes | record k + 1 | 28 other bytes | ...
//   |<------- kPlaceStride ---->|
//
// At most kMaxPlacesAhead of them are read into at once: with the rest of
// the record being read, they and the rest of the read still fit into the
// input buffer, where they go when the records turn out not to be whole
// packs at their places.
inline constexpr std::size_t kPlaceStride = sector::kSectorSize;
inline constexpr int kMaxPlacesAhead = 27;

class MpegReader {
 public:
  // Messages about the input go to `err`.
  explicit MpegReader(std::FILE* err) : err_(err) {}
  MpegReader(const MpegReader&) = delete;
  MpegReader& operator=(const MpegReader&) = delete;

  // Starts reading the open file `fd` from its current position; the caller
  // keeps ownership of the descriptor and sets `tag` to kTagUnread.
  void attach(int fd);

  // Skips zero bytes and assembles the next start code in `tag`: reads
  // until at least four bytes were read and the upper 24 bits of the last
  // four are not all zero.  Returns 0, or -1 when the input ends first.
  int read_tag();

  // Stores `tag` at p[0..3], most significant byte first.
  void copy_tag(uint8_t* p) const;

  // Fills `data` (kRecordSize bytes) with the next record and returns its
  // stream id (0..255), or -1 when the input cannot be used.  Afterwards
  // `tag` is kTagFinished when this record was the file's last.
  //
  // `places` counts `data` and the places kPlaceStride bytes apart behind
  // it where the caller puts the next records, in the next calls, if they
  // come: data + kPlaceStride for the next one, and so on.  The reader may
  // read the file straight into them; until the caller has passed each
  // such place to a call of its own, the caller leaves the place's bytes
  // alone.  A call with another place, or with 1, is always right: the
  // bytes read ahead are then taken from where they are.
  int read_mpeg_sec(uint8_t* data, int places = 1);

  int32_t tag = kTagUnread;

 private:
  // Puts the record that starts with `tag` into data[0..filled) and
  // returns what read_mpeg_sec returns.
  int fill_record(uint8_t* data, int places, std::size_t& filled);
  // The record that starts with `tag` in one piece, when it is one whole
  // pack of kRecordSize bytes with the next pack start code right behind
  // it, in the buffer or (read there first if need be) at `data`; false,
  // with nothing more taken, for anything else.
  bool take_whole_pack(uint8_t* data, int places, int& stream_id);
  bool take_from_buffer(uint8_t* data, int& stream_id);
  bool take_in_place(uint8_t* data, int& stream_id);
  // Moves the rest of the buffer to data[4..) and reads the file on into
  // the rest of the record and the places behind it, then the buffer.
  void read_into_places(uint8_t* data, int places);
  // Moves the bytes read ahead into places, and not taken, into the buffer
  // in front of its bytes.
  void spill();
  bool fill();
  std::size_t read_bytes(uint8_t* dst, std::size_t count);
  int end_record(const char* message, int stream_id);
  int terminate_file(int stream_id);
  int report_read_error();

  std::FILE* err_;
  int fd_ = -1;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  int read_errno_ = 0;
  // Bytes read ahead into places: byte i of them is at
  // ahead_[(i / kRecordSize) * kPlaceStride + i % kRecordSize]; the first
  // ahead_taken_ are taken.  They come before the buffer's bytes.
  uint8_t* ahead_ = nullptr;
  std::size_t ahead_taken_ = 0;
  std::size_t ahead_size_ = 0;
  uint8_t buf_[kInputBufferSize] = {};
};

}  // namespace image
