// MPEG-2 video elementary stream (ISO/IEC 13818-2) as a Super Video CD
// carries it: the sequence header and extension checked against what the
// disc allows, and the stream cut into picture units with what the
// multiplexer needs of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/mapped_file.h"

namespace streams {

// picture_coding_type
inline constexpr int32_t kCodingI = 1;
inline constexpr int32_t kCodingP = 2;
inline constexpr int32_t kCodingB = 3;

// The 14 bytes of scan information user data that follow a user data
// start code in an I-picture (tag 0x10, length 0x0E, four 3-byte sector
// fields), and the 18 bytes of the block with its start code.
inline constexpr int32_t kScanInfoBytes = 14;
inline constexpr int32_t kScanInfoBlockBytes = 4 + kScanInfoBytes;
inline constexpr uint8_t kScanInfoTag = 0x10;

// One picture unit: the picture with the sequence and group headers in
// front of it (the first unit also with whatever stands before them), up
// to the next unit.  Offsets are from the start of the file.
struct PictureUnit {
  int64_t begin = 0;
  int64_t picture = 0;      // its picture start code
  int64_t end = 0;          // one past its last byte
  int64_t scan_info = -1;   // the user data start code of its scan block, or -1
  int64_t first_slice = 0;  // the first slice start code (or `end`)
  int32_t temporal_reference = 0;
  int32_t coding_type = 0;
  int32_t fields = 2;            // display time, in field periods
  bool sequence_header = false;  // the unit begins with a sequence header
  bool group = false;            // and holds a group header
};

// The sequence extension (extension id 1) that follows every sequence
// header of MPEG-2 video (00 00 01 B5, extension id in the high half of
// byte 4): its first bytes, from its start code, that hold the fields
// this library reads.
inline constexpr int32_t kSequenceExtensionId = 1;
inline constexpr int64_t kSequenceExtensionBytes = 10;

// The VBV buffer in bytes that MPEG-2 video declares: vbv_buffer_size of
// the sequence header (the low 10 bits) and vbv_buffer_size_extension of
// the sequence extension at `extension` (the high 8 bits), in units of
// 16384 bits.
int64_t vbv_buffer_bytes(int32_t vbv_buffer_size, const uint8_t* extension);

struct VideoSequence {
  int32_t width = 0;
  int32_t height = 0;
  int32_t aspect_code = 0;
  int32_t frame_rate_code = 0;
  int64_t bit_rate = 0;      // bit/s, as declared
  int64_t vbv_bytes = 0;     // the declared VBV buffer
  bool progressive = false;  // progressive_sequence
};

class Mpeg2Video {
 public:
  // Maps and reads the whole stream: refusals (no MPEG-2 video, a format a
  // Super Video CD does not take, a damaged header) throw
  // std::runtime_error naming `path`.
  void open(const std::string& path);

  const VideoSequence& sequence() const { return sequence_; }
  const std::vector<PictureUnit>& units() const { return units_; }
  // The mapped stream; a reader releases what it has read (see io::MappedFile).
  const io::MappedFile& file() const { return file_; }
  // Ticks of the 90 kHz clock per frame: 3600 at 25 Hz, 3003 at 29.97 Hz.
  int32_t frame_ticks() const;
  // The stream ends with a sequence end code (the last unit's last bytes).
  bool had_end_code() const { return had_end_code_; }

 private:
  void read_sequence_header(int64_t at);
  void read_sequence_extension(int64_t at);
  void read_picture_header(PictureUnit& unit, int64_t at);
  void read_picture_coding_extension(PictureUnit& unit, int64_t at);
  void check_sequence() const;
  [[noreturn]] void refuse(const std::string& what) const;

  std::string path_;
  io::MappedFile file_;
  VideoSequence sequence_;
  std::vector<PictureUnit> units_;
  bool have_extension_ = false;
  bool had_end_code_ = false;
};

}  // namespace streams
