#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "streams/getbits.h"
#include "streams/m1v.h"
#include "streams/m1v_fields.h"
#include "streams/m1v_input.h"

namespace streams {

namespace {

constexpr int32_t kMatrixLen = 64;
constexpr int32_t kLoadIntraByte = 11;
constexpr uint8_t kLoadIntraMask = 0x02;
constexpr uint8_t kLoadNonIntraMask = 0x01;

// Sequence extension as kept (its start code and the six bytes after it):
//
//   0             32       36              44   45
//   | 00 00 01 B5 | ext id | profile_level | ps | ... (to bit 80)
//
// ps = progressive_sequence.
constexpr int32_t kSeqExtLen = 10;
constexpr int32_t kProgressiveBit = 44;

// Picture coding extension, bits after its start code:
//
//   0        4                        20    22    24
//   | id = 8 | f_code[0][0..1], [1][0..1] | dc | ps |
//
// ps = picture_structure: 1 top field, 2 bottom field, 3 frame picture.
constexpr int32_t kPictureCodingExtId = 8;
constexpr int32_t kPictureExtHeadLen = 3;
constexpr int32_t kPictureStructureBit = 22;
constexpr int32_t kFramePicture = 3;

// Pictures per second by picture_rate code; only the report uses them.
constexpr double rates[16] = {0.0,  23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94,
                              60.0, 0.0,    0.0,  0.0,  0.0,   0.0,  0.0,  0.0};

std::string named(const char* before, const char* name, const char* after) {
  return std::string(before) + name + after;
}

std::string system_error(const char* prefix) {
  return std::string(prefix) + ": " + std::strerror(errno) + "\n";
}

constexpr const char* kEofInHeader = "Unexpected EOF in header\n";

bool is_picture_or_extension(uint8_t name) {
  return name == kPictureCode || name == kExtensionCode;
}

bool is_picture(uint8_t name) {
  return name == kPictureCode;
}

void print_report(std::FILE* out, const uint8_t* hdr) {
  const SequenceFields f = sequence_fields(hdr);
  std::fprintf(out, "Horizontal size: %5d\n", f.horizontal_size);
  std::fprintf(out, "Vertical size:   %5d\n", f.vertical_size);
  std::fprintf(out, "Aspect ratio:    %5d\n", f.pel_aspect_ratio);
  std::fprintf(out, "Frame rate:      %5d = %.3f Pictures/sec\n", f.picture_rate,
               rates[f.picture_rate]);
  std::fprintf(out, "bitrate:         %5d = %d bits/sec\n", f.bit_rate, f.bit_rate * kBitRateUnit);
  if (f.bit_rate == kVariableBitRate) std::fputs("*** This is variable bitrate ***\n", out);
  std::fprintf(out, "marker bit:      %5d\n", f.marker_bit);
  std::fprintf(out, "VBV buffer size: %5d\n", f.vbv_buffer_size);
  std::fprintf(out, "CSPF:            %5d\n", f.constrained_parameters_flag);
}

}  // namespace

// Before the first unit MPEGvbuff shows an empty unit at the buffer's front.
VideoReader::VideoReader() : mpegin_(new Input) {
  MPEGvbuff = mpegin_->data;
}

VideoReader::~VideoReader() {
  delete mpegin_;
}

void VideoReader::open_m1v(const char* name, std::FILE* out) {
  Input& in = *mpegin_;
  if (!in.open(name)) {
    throw std::runtime_error(named("Error opening ", name, "\n") + system_error("open"));
  }
  if (!in.read(SeqHdr, kSeqHdrFixedLen)) {
    throw std::runtime_error(named("Error reading ", name, "\n"));
  }
  if (SeqHdr[0] != 0x00 || SeqHdr[1] != 0x00 || SeqHdr[2] != 0x01 ||
      SeqHdr[3] != kSequenceHeaderCode) {
    throw std::runtime_error(named("Error: File ", name, " is not a MPEG 1 video stream\n"));
  }
  std::fprintf(out, "Opened MPEG 1 file %s\n\n", name);
  const SequenceFields fields = sequence_fields(SeqHdr);
  FrameRate = fields.picture_rate;
  VideoBitRate = fields.bit_rate;
  print_report(out, SeqHdr);

  SeqHdrLen = kSeqHdrFixedLen;
  if ((SeqHdr[kLoadIntraByte] & kLoadIntraMask) != 0) read_matrix();
  if ((SeqHdr[SeqHdrLen - 1] & kLoadNonIntraMask) != 0) read_matrix();

  lasttag = 0;
  gop_start_frame = 0;
  frame_no = 0;
  MPEG_frame_len = 0;
  started_ = false;
  twofields = 0;

  const int code = in.scan_to(is_picture_or_extension);
  if (code < 0) throw std::runtime_error(kEofInHeader);
  if (code == kExtensionCode) {
    read_sequence_extension(out);
    if (twofields != 0) check_first_picture_structure();
  }
  if (!in.rewind()) {
    throw std::runtime_error(named("Error reading ", name, "\n") + system_error("seek"));
  }
}

// A file that ends inside a matrix ends the header scan that follows at
// once, so it is refused here with that scan's message.
void VideoReader::read_matrix() {
  if (!mpegin_->read(SeqHdr + SeqHdrLen, kMatrixLen)) {
    throw std::runtime_error(kEofInHeader);
  }
  SeqHdrLen += kMatrixLen;
}

void VideoReader::read_sequence_extension(std::FILE* out) {
  std::fputs("*** this is a MPEG-2 stream ***\n", out);
  SeqExt[0] = 0x00;
  SeqExt[1] = 0x00;
  SeqExt[2] = 0x01;
  SeqExt[3] = kExtensionCode;
  if (!mpegin_->read(SeqExt + 4, kSeqExtLen - 4)) throw std::runtime_error(kEofInHeader);
  const int32_t progressive = getbits(SeqExt, kProgressiveBit, 1);
  std::fprintf(out, "Progressive:     %5d\n", progressive);
  twofields = progressive == 0 ? 1 : 0;
  std::memcpy(SeqHdr + SeqHdrLen, SeqExt, kSeqExtLen);
  SeqHdrLen += kSeqExtLen;
}

// An interlaced sequence plays one picture per field period only when it
// is coded as field pictures.  Frame pictures (picture_structure 3 in the
// first picture coding extension of the first picture) carry two fields
// each, so their period is the whole frame period.  A stream that ends or
// reaches its second picture before such an extension keeps two fields.
void VideoReader::check_first_picture_structure() {
  Input& in = *mpegin_;
  if (in.scan_to(is_picture) < 0) return;
  for (;;) {
    const int code = in.scan_to(is_picture_or_extension);
    if (code != kExtensionCode) return;
    const int id_byte = in.next_byte();
    if (id_byte < 0) return;
    if ((id_byte >> 4) != kPictureCodingExtId) continue;
    uint8_t head[kPictureExtHeadLen] = {static_cast<uint8_t>(id_byte)};
    if (!in.read(head + 1, kPictureExtHeadLen - 1)) return;
    if (getbits(head, kPictureStructureBit, 2) == kFramePicture) twofields = 0;
    return;
  }
}

SequenceFields sequence_fields(const uint8_t* hdr) {
  return {getbits(hdr, kHorizontalSizeBit, 12), getbits(hdr, kVerticalSizeBit, 12),
          getbits(hdr, kAspectBit, 4),          getbits(hdr, kPictureRateBit, 4),
          getbits(hdr, kBitRateBit, 18),        getbits(hdr, kMarkerBit, 1),
          getbits(hdr, kVbvSizeBit, 10),        getbits(hdr, kConstrainedBit, 1)};
}

}  // namespace streams
