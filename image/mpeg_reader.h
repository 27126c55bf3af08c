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
  int read_mpeg_sec(uint8_t* data);

  int32_t tag = kTagUnread;

 private:
  // Puts the record that starts with `tag` into data[0..filled) and
  // returns what read_mpeg_sec returns.
  int fill_record(uint8_t* data, std::size_t& filled);
  // The record that starts with `tag` in one piece, when the buffer holds it
  // as one whole pack of kRecordSize bytes and the next pack start code
  // right behind it; false, with nothing taken, for anything else.
  bool take_whole_pack(uint8_t* data, int& stream_id);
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
  uint8_t buf_[kInputBufferSize] = {};
};

}  // namespace image
