#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "streams/getbits.h"
#include "streams/m1v.h"
#include "streams/m1v_input.h"
#include "streams/start_code_scan.h"

namespace streams {

namespace {

// A unit may be as long as kVideoBufferSize but one byte.
constexpr int32_t kMaxUnitLen = kVideoBufferSize - 1;

// Picture header, bits from the first bit of its start code:
//
//   0             32                   42            45
//   | 00 00 01 00 | temporal_reference | coding_type | vbv_delay ...
constexpr int32_t kTemporalReferenceBit = 32;
constexpr int32_t kCodingTypeBit = 42;
constexpr int32_t kPictureHeadLen = 6;  // bytes holding both fields

constexpr const char* kEofInStream = "Unexpected EOF in MPEG video stream\n";
constexpr const char* kEofBeforeFirst = "Unexpected EOF when searching for 1st frame\n";

bool ends_preamble(uint8_t name) {
  return name == kPictureCode;
}

bool matters_in_unit(uint8_t name) {
  return name == kPictureCode || name == kSequenceEndCode || name == kSequenceHeaderCode ||
         name == kGroupCode;
}

// Index j in [from, end) of the first byte that completes a start code
// accepted by `wanted` (data[j - 3 .. j] = 00 00 01 name), or `end`.
// data[from - 3 .. from - 1] must be valid bytes.
std::size_t find_code(const uint8_t* data, std::size_t from, std::size_t end,
                      bool (*wanted)(uint8_t)) {
  // Candidates for the 0x01 byte: its name byte must lie before end.
  const std::size_t limit = end - 1;
  std::size_t q = from - 1;
  while (q < limit) {
    q = prefix_scan(data, q, limit);
    if (q == limit) break;
    if (wanted(data[q + 1])) return q + 1;
    // data[q] is no zero, so neither q + 1 nor q + 2 can have two zeros before them.
    q += 3;
  }
  return end;
}

}  // namespace

void VideoReader::check_buffer_size(int32_t len) {
  if (len > kMaxUnitLen) {
    throw std::runtime_error("MPEG buffer overflow - is that really a MPEG file?\n");
  }
}

// The unit ends at `unit_end` of the input buffer; its bytes are already
// there.  Taken one at a time, each byte would be followed by a size check;
// the check of the last one covers them all.
void VideoReader::extend_unit(int32_t& len, std::size_t unit_end) {
  const std::size_t n = unit_end - mpegin_->unit;
  check_buffer_size(n > static_cast<std::size_t>(kMaxUnitLen) ? kMaxUnitLen + 1
                                                              : static_cast<int32_t>(n));
  len = static_cast<int32_t>(n);
}

// Shifts the file through the four-byte window, adding each byte that
// leaves it to the unit, until the window holds a start code that `wanted`
// accepts.  That code is left out of the unit, in the window; its last byte
// is returned.  At the end of the file the window's oldest byte joins the
// unit as well (the step whose read failed) and -1 is returned.
int VideoReader::store_until(int32_t& len, bool (*wanted)(uint8_t)) {
  Input& in = *mpegin_;
  for (;;) {
    const std::size_t found = find_code(in.data, in.pos, in.end, wanted);
    in.pos = found < in.end ? found + 1 : in.end;
    extend_unit(len, in.pos - Input::kCarry);
    if (found < in.end) return in.data[found];
    if (!in.refill()) {
      extend_unit(len, in.pos - Input::kCarry + 1);
      return -1;
    }
  }
}

// Every group of pictures must be preceded by a sequence header, so the
// stored one goes in front of a group start code that lacks it.
void VideoReader::insert_sequence_header(int32_t& len) {
  check_buffer_size(len + SeqHdrLen);
  mpegin_->insert(SeqHdr, static_cast<std::size_t>(SeqHdrLen));
  len += SeqHdrLen;
}

// The header fields are taken from the unit's own bytes; a unit that ends
// before them (a start code right behind the picture start code) reads
// the missing bytes as zero.
void VideoReader::read_picture_fields(int32_t place, int32_t len) {
  uint8_t head[kPictureHeadLen] = {};
  const int32_t have = std::min(kPictureHeadLen, len - place);
  std::memcpy(head, MPEGvbuff + place, static_cast<std::size_t>(have));
  MPEG_frame_seq += getbits(head, kTemporalReferenceBit, 10);
  MPEG_frame_type = getbits(head, kCodingTypeBit, 3);
}

int VideoReader::get_m1v_frame(std::FILE* err) {
  Input& in = *mpegin_;
  int32_t len = 0;
  if (!started_) {
    started_ = true;
    for (int i = 0; i < 4; ++i) {
      if (in.next_byte() < 0) throw std::runtime_error(kEofBeforeFirst);
    }
    in.unit = in.pos - Input::kCarry;
    seqhdr_seen = 0;
    if (store_until(len, ends_preamble) < 0) throw std::runtime_error(kEofBeforeFirst);
  } else if (lasttag == start_code(kSequenceEndCode)) {
    return 1;
  } else {
    in.unit = in.pos - Input::kCarry;  // begins with the start code in the window
  }

  const int32_t place = len;
  MPEG_frame_no = frame_no;
  ++frame_no;
  MPEG_frame_seq = gop_start_frame;
  MPEG_seqhdr_place = -1;
  for (;;) {
    const int code = store_until(len, matters_in_unit);
    lasttag = in.window();
    if (code < 0) {
      std::fputs(kEofInStream, err);
      return -1;
    }
    if (code == kPictureCode || code == kSequenceEndCode) break;
    if (code == kSequenceHeaderCode) {
      seqhdr_seen = 1;
      MPEG_seqhdr_place = len;
    } else {
      gop_start_frame = frame_no;
      if (seqhdr_seen == 0) {
        MPEG_seqhdr_place = len;
        insert_sequence_header(len);
      }
      seqhdr_seen = 0;
    }
  }
  MPEGvbuff = in.data + in.unit;
  read_picture_fields(place, len);
  MPEG_frame_len = len;
  return 0;
}

}  // namespace streams
