// The fields of the fixed part of a video sequence header (ISO/IEC 11172-2
// sequence_header()), by bit offset from the first bit of its start code
// (most significant bit of each byte first):
//
//   0             32       44       56       60      64        82  83        93   94   95
//   | 00 00 01 B3 | h_size | v_size | aspect | rate | bit_rate | m | vbv_size | c | li | ln |
//
// li (load_intra_quantizer_matrix) set: a 512-bit intra matrix follows from
// bit 95, and ln (load_non_intra_quantizer_matrix) moves to its end, bit 607.
// ln set: a byte-aligned 512-bit non-intra matrix follows.  Either way the
// header ends on a byte boundary and ln is the low bit of the byte before.
#pragma once

#include <cstdint>

namespace streams {

inline constexpr int32_t kSeqHdrFixedLen = 12;
inline constexpr int32_t kHorizontalSizeBit = 32;
inline constexpr int32_t kVerticalSizeBit = 44;
inline constexpr int32_t kAspectBit = 56;
inline constexpr int32_t kPictureRateBit = 60;
inline constexpr int32_t kBitRateBit = 64;
inline constexpr int32_t kMarkerBit = 82;
inline constexpr int32_t kVbvSizeBit = 83;
inline constexpr int32_t kConstrainedBit = 93;

// vbv_buffer_size counts units of 16384 bits.
inline constexpr int32_t kVbvUnitBits = 16384;
// bit_rate counts units of 400 bit/s.
inline constexpr int32_t kBitRateUnit = 400;

struct SequenceFields {
  int32_t horizontal_size;
  int32_t vertical_size;
  int32_t pel_aspect_ratio;
  int32_t picture_rate;
  int32_t bit_rate;
  int32_t marker_bit;
  int32_t vbv_buffer_size;
  int32_t constrained_parameters_flag;
};

// The fields of the kSeqHdrFixedLen bytes at `hdr`.
SequenceFields sequence_fields(const uint8_t* hdr);

}  // namespace streams
