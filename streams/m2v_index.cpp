/*
 * Indexes an MPEG-2 video elementary stream in one forward pass over its start codes and refuses
 * video that a Super Video CD cannot take. open() reads the sequence header at byte 0; the
 * sequence extension then completes the fields the header left partial, and check_sequence()
 * judges them when the first picture arrives. From there on picture headers, coding extensions,
 * user data and slices fill the newest PictureUnit. The units lie end to end, the first beginning
 * at byte 0 and the last ending with the file.
 */
#include <stdexcept>

#include "streams/getbits.h"
#include "streams/m1v_fields.h"
#include "streams/m2v.h"
#include "streams/start_code_scan.h"
#include "streams/start_codes.h"

namespace streams {

namespace {

// Sequence extension (extension id 1), bits from its start code:
//
//   32 id(4)  36 profile_and_level(8)  44 progressive_sequence
//   45 chroma_format(2)  47 h_ext(2)  49 v_ext(2)  51 bit_rate_ext(12)
//   63 marker  64 vbv_ext(8)  72 low_delay  73 frame_rate_ext_n(2)
//   75 frame_rate_ext_d(5)
constexpr int32_t kProgressiveBit = 44;
constexpr int32_t kChromaBit = 45;
constexpr int32_t kWidthExtBit = 47;
constexpr int32_t kHeightExtBit = 49;
constexpr int32_t kBitRateExtBit = 51;
constexpr int32_t kVbvExtBit = 64;
constexpr int32_t kRateExtNBit = 73;
constexpr int32_t kRateExtDBit = 75;
constexpr int32_t kChroma420 = 1;

// Picture header: 32 temporal_reference(10)  42 picture_coding_type(3).
constexpr int64_t kPictureHeaderBytes = 6;
constexpr int32_t kTemporalReferenceBit = 32;
// The field ends at bit 44, inside the sixth byte, hence the six bytes asked for above.
constexpr int32_t kCodingTypeBit = 42;

// Picture coding extension (id 8): 54 picture_structure(2)
// 56 top_field_first  62 repeat_first_field.
constexpr int64_t kPictureExtensionBytes = 9;
constexpr int32_t kPictureCodingExtensionId = 8;
constexpr int32_t kPictureStructureBit = 54;
constexpr int32_t kTopFieldFirstBit = 56;
constexpr int32_t kRepeatFirstFieldBit = 62;
constexpr int32_t kFramePicture = 3;

// What a Super Video CD takes.
constexpr int64_t kMaxVbvBytes = 112 * kVbvUnitBits / 8;
constexpr int32_t kRate25 = 3;
constexpr int32_t kRate2997 = 4;
constexpr int32_t kAspect4to3 = 2;
constexpr int32_t kAspect16to9 = 3;

const char* const kRateNames[16] = {"forbidden", "23.976",   "24",       "25",
                                    "29.97",     "30",       "50",       "59.94",
                                    "60",        "reserved", "reserved", "reserved",
                                    "reserved",  "reserved", "reserved", "reserved"};

// What the start codes so far have opened; an extension or user data code does not itself say what
// it belongs to. After a group header (kNone) or the first slice (kSlices), extensions and user
// data are passed over.
enum class Context { kNone, kSequence, kPicture, kSlices };

bool is_slice(uint8_t name) {
  return name >= kFirstSliceCode && name <= kLastSliceCode;
}

}  // namespace

// The header holds the low 10 bits of the size and the extension the 8 bits above them: a header
// value of 0 with an extension value of 1 means 1024 units.
int64_t vbv_buffer_bytes(int32_t vbv_buffer_size, const uint8_t* extension) {
  return (vbv_buffer_size | int64_t{getbits(extension, kVbvExtBit, 8)} << 10) * kVbvUnitBits / 8;
}

void Mpeg2Video::refuse(const std::string& what) const {
  throw std::runtime_error(path_ + ": " + what);
}

// Length of a frame on the 90 kHz clock: 90000 / 25 = 3600, or 90000 x 1001 / 30000 = 3003. Two
// cases are enough because check_sequence() lets no other rate code through.
int32_t Mpeg2Video::frame_ticks() const {
  return sequence_.frame_rate_code == kRate25 ? 3600 : 3003;
}

void Mpeg2Video::read_sequence_header(int64_t at) {
  if (at + kSeqHdrFixedLen > static_cast<int64_t>(file_.size())) {
    refuse("the video ends inside its sequence header");
  }
  const SequenceFields f = sequence_fields(file_.data() + at);
  sequence_.width = f.horizontal_size;
  sequence_.height = f.vertical_size;
  sequence_.aspect_code = f.pel_aspect_ratio;
  sequence_.frame_rate_code = f.picture_rate;
  sequence_.bit_rate = f.bit_rate;
  // Still the raw 10-bit field here, not bytes; read_sequence_extension() adds the high bits and
  // scales it, as it does the bit rate.
  sequence_.vbv_bytes = f.vbv_buffer_size;
}

// Must run once per file, after read_sequence_header(): it widens and scales the stored fields in
// place, so a second run would scale them again.
void Mpeg2Video::read_sequence_extension(int64_t at) {
  if (at + kSequenceExtensionBytes > static_cast<int64_t>(file_.size())) {
    refuse("the video ends inside its sequence extension");
  }
  const uint8_t* h = file_.data() + at;
  have_extension_ = true;
  sequence_.progressive = getbits(h, kProgressiveBit, 1) != 0;
  if (getbits(h, kChromaBit, 2) != kChroma420) {
    refuse("the video is not 4:2:0; a Super Video CD takes 4:2:0 video only");
  }
  // The header carries the low 12 bits of each dimension, so an extension value of 1 adds 4096.
  sequence_.width |= getbits(h, kWidthExtBit, 2) << 12;
  sequence_.height |= getbits(h, kHeightExtBit, 2) << 12;
  sequence_.bit_rate =
      (sequence_.bit_rate | int64_t{getbits(h, kBitRateExtBit, 12)} << 18) * kBitRateUnit;
  sequence_.vbv_bytes = vbv_buffer_bytes(static_cast<int32_t>(sequence_.vbv_bytes), h);
  if (getbits(h, kRateExtNBit, 2) != 0 || getbits(h, kRateExtDBit, 5) != 0) {
    refuse("the video's frame rate has an extension; a Super Video CD takes 25 Hz or 29.97 Hz");
  }
}

void Mpeg2Video::check_sequence() const {
  // Comes first because without an extension the bit rate and buffer size are still unscaled and
  // mean nothing to the tests below.
  if (!have_extension_) {
    refuse("MPEG-1 video (no sequence extension); a Super Video CD takes MPEG-2 video");
  }
  const VideoSequence& s = sequence_;
  const bool pal = s.width == 480 && s.height == 576 && s.frame_rate_code == kRate25;
  const bool ntsc = s.width == 480 && s.height == 480 && s.frame_rate_code == kRate2997;
  if (!pal && !ntsc) {
    refuse("the video is " + std::to_string(s.width) + "x" + std::to_string(s.height) + " at " +
           kRateNames[s.frame_rate_code] +
           " Hz; a Super Video CD takes 480x576 at 25 Hz or 480x480 at 29.97 Hz");
  }
  if (s.aspect_code != kAspect4to3 && s.aspect_code != kAspect16to9) {
    refuse("the video's aspect ratio code is " + std::to_string(s.aspect_code) +
           "; a Super Video CD takes 4:3 (2) or 16:9 (3)");
  }
  if (s.vbv_bytes > kMaxVbvBytes) {
    refuse("the video declares a VBV buffer of " + std::to_string(s.vbv_bytes) +
           " bytes; a Super Video CD player has " + std::to_string(kMaxVbvBytes));
  }
}

// Runs before the unit joins units_, so units_.size() in the message is the picture's number
// counted from 0.
void Mpeg2Video::read_picture_header(PictureUnit& unit, int64_t at) {
  if (at + kPictureHeaderBytes > static_cast<int64_t>(file_.size())) {
    refuse("the video ends inside a picture header");
  }
  const uint8_t* h = file_.data() + at;
  unit.temporal_reference = getbits(h, kTemporalReferenceBit, 10);
  unit.coding_type = getbits(h, kCodingTypeBit, 3);
  if (unit.coding_type < kCodingI || unit.coding_type > kCodingB) {
    refuse("picture " + std::to_string(units_.size()) + " has coding type " +
           std::to_string(unit.coding_type) + "; MPEG-2 video has I, P and B pictures");
  }
}

void Mpeg2Video::read_picture_coding_extension(PictureUnit& unit, int64_t at) {
  if (at + kPictureExtensionBytes > static_cast<int64_t>(file_.size())) {
    refuse("the video ends inside a picture coding extension");
  }
  const uint8_t* h = file_.data() + at;
  const int32_t structure = getbits(h, kPictureStructureBit, 2);
  const int32_t repeat = getbits(h, kRepeatFirstFieldBit, 1);
  // Display time in fields. A single field counts 1; an interlaced frame 2, or 3 with
  // repeat_first_field. In a progressive sequence, repeat alone gives 2 x (1 + 1) = 4, and repeat
  // with top_field_first 2 x (1 + 2) = 6.
  if (structure != kFramePicture) {
    unit.fields = 1;
  } else if (!sequence_.progressive) {
    unit.fields = 2 + repeat;
  } else {
    // A progressive sequence repeats whole frames: one, two or three.
    unit.fields = 2 * (1 + repeat * (1 + getbits(h, kTopFieldFirstBit, 1)));
  }
}

void Mpeg2Video::open(const std::string& path) {
  // Set before anything can fail, since refuse() puts it in front of each message.
  path_ = path;
  units_.clear();
  have_extension_ = false;
  had_end_code_ = false;
  if (!file_.open(path)) refuse("cannot be read");
  const uint8_t* d = file_.data();
  const int64_t size = static_cast<int64_t>(file_.size());
  if (size < 4 || d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != kSequenceHeaderCode) {
    refuse("not an MPEG video elementary stream (it does not begin with a sequence header)");
  }
  read_sequence_header(0);

  Context context = Context::kSequence;
  // Headers in front of a picture belong to that picture, so the previous unit has to end here and
  // not at the picture start code.
  int64_t pending = -1;  // the first header byte behind the last picture
  // True from the start, because the sequence header at byte 0 belongs to the first picture.
  bool pending_sequence = true;
  bool pending_group = false;
  // A hit q is the 01 byte of a prefix. Stopping one byte short of the end keeps the code byte d[q
  // + 1] readable, and starting at 2 keeps q - 2 inside the file.
  const auto limit = static_cast<std::size_t>(size - 1);
  std::size_t q = 2;
  while ((q = prefix_scan(d, q, limit)) < limit) {
    const int64_t at = static_cast<int64_t>(q) - 2;
    const uint8_t name = d[q + 1];
    // Skips the 01 and the code byte. The next prefix needs two zeros after this 01, so none can
    // be missed.
    q += 2;
    file_.release_before(static_cast<std::size_t>(at));
    if (name == kSequenceHeaderCode) {
      // Only the first header behind a picture sets the boundary; a group header that follows a
      // sequence header leaves it alone. Before the first picture there is no unit to end.
      if (pending < 0 && !units_.empty()) {
        pending = at;
        pending_sequence = true;
      }
      context = Context::kSequence;
    } else if (name == kGroupCode) {
      if (pending < 0 && !units_.empty()) pending = at;
      pending_group = true;
      context = Context::kNone;
    } else if (name == kPictureCode) {
      if (units_.empty()) {
        // The last moment a sequence extension could have come: once a unit exists, further ones
        // are ignored.
        check_sequence();
      } else {
        units_.back().end = pending >= 0 ? pending : at;
        // A picture without slices gets an empty slice range at its end, so first_slice is not
        // left at -1.
        if (units_.back().first_slice < 0) units_.back().first_slice = units_.back().end;
      }
      PictureUnit unit;
      // The same choice as for the previous unit's end, so no byte falls between two units.
      unit.begin = units_.empty() ? 0 : (pending >= 0 ? pending : at);
      unit.picture = at;
      unit.first_slice = -1;
      unit.sequence_header = pending_sequence;
      unit.group = pending_group;
      read_picture_header(unit, at);
      units_.push_back(unit);
      pending = -1;
      pending_sequence = false;
      pending_group = false;
      context = Context::kPicture;
    } else if (name == kExtensionCode && at + 5 <= size) {
      const int32_t id = d[at + 4] >> 4;
      // Later sequence extensions are not read or compared; the first one stands for the whole
      // file.
      if (context == Context::kSequence && id == kSequenceExtensionId && !have_extension_ &&
          units_.empty()) {
        read_sequence_extension(at);
      } else if (context == Context::kPicture && id == kPictureCodingExtensionId) {
        read_picture_coding_extension(units_.back(), at);
      }
    } else if (name == kUserDataCode && context == Context::kPicture) {
      PictureUnit& unit = units_.back();
      // The first matching block wins. The length test comes before the tag and size bytes are
      // read, and keeps a block cut off by the end of the file out.
      if (unit.scan_info < 0 && at + kScanInfoBlockBytes <= size && d[at + 4] == kScanInfoTag &&
          d[at + 5] == kScanInfoBytes) {
        unit.scan_info = at;
      }
    } else if (is_slice(name) && context == Context::kPicture) {
      // Leaving kPicture makes the later slices of this picture fall through, so first_slice keeps
      // the offset of the first.
      units_.back().first_slice = at;
      context = Context::kSlices;
    } else if (name == kSequenceEndCode && at + 4 == size) {
      // Counts only as the last four bytes of the file; an end code further forward stays part of
      // the unit around it.
      had_end_code_ = true;
    }
  }
  if (units_.empty()) refuse("the video holds no picture");
  if (units_.front().coding_type != kCodingI) refuse("the video does not begin with an I-picture");
  // No picture start code follows the last unit to close it, so it is closed here and takes in
  // whatever trails it.
  PictureUnit& last = units_.back();
  last.end = size;
  if (last.first_slice < 0) last.first_slice = last.end;
  file_.release_before(file_.size());
}

}  // namespace streams
