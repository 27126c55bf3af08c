// MPEG-1 video elementary stream reader: the sequence header (checked,
// reported and kept) and the cutting of the stream into picture units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace streams {

inline constexpr int32_t kVideoBufferSize = 524288;  // a unit is shorter
inline constexpr int32_t kVariableBitRate = 0x3FFFF;

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // Opens and checks the stream, prints the report on `out`, and leaves
  // the reader at the first byte of the file.  Every failure throws
  // std::runtime_error whose what() is the exact text for standard error.
  void open_m1v(const char* name, std::FILE* out);

  // Delivers the next picture unit in MPEGvbuff.  0: a unit is there;
  // 1: the stream ended at the sequence end code; -1: the file ended inside
  // a unit ("Unexpected EOF in MPEG video stream\n" was printed on `err`).
  // Fatal conditions (buffer overflow, no first picture) throw.
  int get_m1v_frame(std::FILE* err);

  // Sequence header, fixed once open_m1v returns.
  int32_t FrameRate = 0;
  int32_t VideoBitRate = 0;
  int32_t twofields = 0;
  uint8_t SeqHdr[256] = {};
  int32_t SeqHdrLen = 0;
  uint8_t SeqExt[10] = {};

  // The current picture unit.
  // The unit's bytes, inside the reader's input buffer; valid until the
  // next get_m1v_frame.
  uint8_t* MPEGvbuff;
  int32_t MPEG_frame_len = 0;
  int32_t MPEG_frame_no = 0;
  int32_t MPEG_frame_seq = 0;
  int32_t MPEG_frame_type = 0;
  // Offset in the unit of the start code of the sequence header that
  // travels at its end, in front of the next picture (also one the reader
  // inserted), or -1.  The first unit's own header, in front of its
  // picture, is not counted: it is always at offset 0.
  int32_t MPEG_seqhdr_place = -1;

  // Reader state.
  uint32_t lasttag = 0;
  int32_t frame_no = 0;
  int32_t gop_start_frame = 0;
  int32_t seqhdr_seen = 0;

 private:
  struct Input;

  void read_matrix();
  void read_sequence_extension(std::FILE* out);
  void check_first_picture_structure();
  int store_until(int32_t& len, bool (*wanted)(uint8_t));
  void extend_unit(int32_t& len, std::size_t unit_end);
  void insert_sequence_header(int32_t& len);
  void read_picture_fields(int32_t place, int32_t len);
  static void check_buffer_size(int32_t len);

  Input* mpegin_;
  bool started_ = false;  // the first unit has been begun since open_m1v
};

}  // namespace streams
