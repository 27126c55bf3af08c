#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "streams/getbits.h"
#include "streams/m1v.h"
#include "streams/m1v_input.h"

namespace streams {

namespace {

// Fixed part of the sequence header, bit offsets from the first bit of its
// start code (most significant bit of each byte first):
//
//   0             32       44       56       60      64        82  83        93   94   95
//   | 00 00 01 B3 | h_size | v_size | aspect | rate | bit_rate | m | vbv_size | c | li | ln |
//
// li (load_intra_quantizer_matrix) set: a 512-bit intra matrix follows from
// bit 95, and ln (load_non_intra_quantizer_matrix) moves to its end, bit 607.
// ln set: a byte-aligned 512-bit non-intra matrix follows.  Either way the
// header ends on a byte boundary and ln is the low bit of the byte before.
constexpr int32_t kSeqHdrFixedLen = 12;
constexpr int32_t kMatrixLen = 64;
constexpr int32_t kHorizontalSizeBit = 32;
constexpr int32_t kVerticalSizeBit = 44;
constexpr int32_t kAspectBit = 56;
constexpr int32_t kPictureRateBit = 60;
constexpr int32_t kBitRateBit = 64;
constexpr int32_t kMarkerBit = 82;
constexpr int32_t kVbvSizeBit = 83;
constexpr int32_t kConstrainedBit = 93;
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

void print_report(std::FILE* out, const uint8_t* hdr, int32_t frame_rate, int32_t bit_rate) {
  std::fprintf(out, "Horizontal size: %5d\n", getbits(hdr, kHorizontalSizeBit, 12));
  std::fprintf(out, "Vertical size:   %5d\n", getbits(hdr, kVerticalSizeBit, 12));
  std::fprintf(out, "Aspect ratio:    %5d\n", getbits(hdr, kAspectBit, 4));
  std::fprintf(out, "Frame rate:      %5d = %.3f Pictures/sec\n", frame_rate, rates[frame_rate]);
  std::fprintf(out, "bitrate:         %5d = %d bits/sec\n", bit_rate, bit_rate * 400);
  if (bit_rate == kVariableBitRate) std::fputs("*** This is variable bitrate ***\n", out);
  std::fprintf(out, "marker bit:      %5d\n", getbits(hdr, kMarkerBit, 1));
  std::fprintf(out, "VBV buffer size: %5d\n", getbits(hdr, kVbvSizeBit, 10));
  std::fprintf(out, "CSPF:            %5d\n", getbits(hdr, kConstrainedBit, 1));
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
  FrameRate = getbits(SeqHdr, kPictureRateBit, 4);
  VideoBitRate = getbits(SeqHdr, kBitRateBit, 18);
  print_report(out, SeqHdr, FrameRate, VideoBitRate);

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

}  // namespace streams
