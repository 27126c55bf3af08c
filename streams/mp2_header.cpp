/*
 * Decodes MPEG-1 audio frame headers and opens an audio file for block reading. split() turns the
 * 32-bit header into codes, which the rate and length functions look up in the tables here.
 * AudioReader::open_mp2() uses them on the first header only: it reports the fields, refuses what
 * is not Layer II with a known bit rate, warns where the Video CD format is not met, and rewinds
 * so that read() delivers the stream from its first byte.
 */
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "streams/mp2.h"
#include "streams/mp2_frame.h"
#include "streams/vcd_rates.h"

namespace streams {

namespace {

// Each shift is the position of a field's lowest bit in the header value; split() supplies the
// mask that fits the field's width.
constexpr int kLayerShift = 17;
constexpr int kProtectionShift = 16;
constexpr int kBitrateShift = 12;
constexpr int kFrequencyShift = 10;
constexpr int kPaddingShift = 9;
constexpr int kModeShift = 6;
constexpr int kModeExtensionShift = 4;
constexpr int kCopyrightShift = 3;
constexpr int kOriginalShift = 2;
constexpr int kEmphasisShift = 0;

// The header fields of the Video CD's rates.
constexpr int32_t kVcdBitrateIndex = 11;  // in Layer II
constexpr int32_t kVcdFrequency = 0;

// kbit/s by row (3 - layer code: Layer I, II, III) and bitrate_index;
// 0 marks free format (index 0) and the forbidden index 15.
constexpr int32_t bitrate_index[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
constexpr double frequency_index[4] = {44.1, 48.0, 32.0, 0.0};
constexpr int32_t sampling_rates[4] = {44100, 48000, 32000, 0};
// Ties the two codes to the rates they stand for: row 1, index 11 is 224 kbit/s, so an edit to
// either table that breaks this does not compile.
static_assert(bitrate_index[1][kVcdBitrateIndex] * 1000 == kVcdAudioBitRate);
static_assert(sampling_rates[kVcdFrequency] == kVcdAudioSampleRate);
// A Layer II frame is 1152 samples, 144 bytes of bit rate per sampling rate.
constexpr int64_t kLayer2BytesPerRate = 144;
constexpr const char* mode_index[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
constexpr const char* copyright_index[2] = {"no copyright", "copyright protected"};
constexpr const char* original_index[2] = {"copy", "original"};
constexpr const char* emphasis_index[4] = {"none", "50/15 microseconds", "reserved", "CCITT J.17"};

constexpr const char* kNotAudio = "Audio input file is not a 11172-3 Audio stream\n";

int32_t field(uint32_t header, int shift, uint32_t mask) {
  return static_cast<int32_t>((header >> shift) & mask);
}

// Prints each code beside its meaning. The name tables have an entry for every value the masks in
// split() let through, so no index needs a check; the reserved frequency shows as 0.0 kHz.
void print_report(std::FILE* out, const FrameHeader& f, int32_t kbits) {
  std::fputs("\nAudio input file properties:\n\n", out);
  std::fprintf(out, "layer:               %3d\n", 4 - f.layer_code);
  std::fprintf(out, "protection:          %3d\n", f.protection);
  std::fprintf(out, "bit_rate:            %3d = %d KB/s\n", f.bitrate, kbits);
  std::fprintf(out, "frequency:           %3d = %2.1f kHz\n", f.frequency,
               frequency_index[f.frequency]);
  std::fprintf(out, "mode:                %3d = %s\n", f.mode, mode_index[f.mode]);
  std::fprintf(out, "mode_extension:      %3d\n", f.mode_extension);
  std::fprintf(out, "copyright:           %3d = %s\n", f.copyright, copyright_index[f.copyright]);
  std::fprintf(out, "original_copy:       %3d = %s\n", f.original, original_index[f.original]);
  std::fprintf(out, "emphasis:            %3d = %s\n", f.emphasis, emphasis_index[f.emphasis]);
  std::fputs("\n", out);
}

// Advice only: a Layer II stream at 48 kHz or in another mode is still accepted. The two closing
// lines appear once, however many fields differ.
void warn_vcd_format(std::FILE* err, const FrameHeader& f) {
  int warnings = 0;
  if (f.bitrate != kVcdBitrateIndex) {
    std::fputs("Warning: Bitrate for VCD should be 224 KBit/sec!\n", err);
    ++warnings;
  }
  if (f.frequency != kVcdFrequency) {
    std::fputs("Warning: Frequency for VCD should be 44.1 kHz!\n", err);
    ++warnings;
  }
  if (f.mode != kVcdAudioMode) {
    std::fputs("Warning: Mode for VCD should be Stereo!\n", err);
    ++warnings;
  }
  if (warnings > 0) {
    std::fputs("*** The audio file does not comply with VCD requirements ***\n", err);
    std::fputs("*** Resulting output might not be readable everywhere ***\n", err);
  }
}

// Call it directly after the failing call, since another library call may overwrite errno.
std::runtime_error open_failure() {
  return std::runtime_error(std::string("Open audio file: ") + std::strerror(errno) + "\n");
}

}  // namespace

// The mask covers the syncword and the ID bit, so MPEG-2 audio, with ID 0, fails here. The layer
// is not looked at.
bool is_frame_header(uint32_t header) {
  return (header & kSyncAndId) == kSyncAndId;
}

// The values are matched to the members of FrameHeader by position, so both orders must change
// together. For example 0xFFFDB004 gives layer code 2, protection 1, bit rate index 11, frequency
// 0, mode 0 and original 1.
FrameHeader split(uint32_t h) {
  return {field(h, kLayerShift, 0x3),         field(h, kProtectionShift, 0x1),
          field(h, kBitrateShift, 0xF),       field(h, kFrequencyShift, 0x3),
          field(h, kPaddingShift, 0x1),       field(h, kModeShift, 0x3),
          field(h, kModeExtensionShift, 0x3), field(h, kCopyrightShift, 0x1),
          field(h, kOriginalShift, 0x1),      field(h, kEmphasisShift, 0x3)};
}

// The reserved layer code 0 has no row; its bit rate shows as 0 before
// the stream is refused.
int32_t bitrate_of(const FrameHeader& f) {
  if (f.layer_code == 0) return 0;
  // Layer codes count down, so 3 - code picks the row: code 2 is Layer II in row 1.
  return bitrate_index[3 - f.layer_code][f.bitrate];
}

int32_t sampling_rate_of(const FrameHeader& f) {
  return sampling_rates[f.frequency];
}

// Holds for Layer II headers only; the layer is not checked here, so callers do that first. At
// 44.1 kHz, 224 kbit/s gives 144 x 224000 / 44100 = 731 bytes after rounding down, and the padding
// bit makes it 732.
int32_t layer2_frame_bytes(const FrameHeader& f) {
  const int32_t rate = sampling_rate_of(f);
  const int32_t kbits = bitrate_of(f);
  // Keeps the reserved frequency from dividing by zero. A caller that steps by the result must
  // rule out 0 first.
  if (rate == 0 || kbits == 0) return 0;
  return static_cast<int32_t>(kLayer2BytesPerRate * kbits * 1000 / rate) + f.padding;
}

AudioReader::~AudioReader() {
  // The stream uses block_ as its buffer, so it has to be closed while the object still exists.
  if (audioin_ != nullptr) std::fclose(audioin_);
}

void AudioReader::open_mp2(const char* name, std::FILE* out, std::FILE* err) {
  // Allows the reader to be used for one file after another. If the new file cannot be opened,
  // audioin_ is null and read() returns 0.
  if (audioin_ != nullptr) std::fclose(audioin_);
  audioin_ = std::fopen(name, "rb");
  if (audioin_ == nullptr) throw open_failure();
  // Has to come before the first read; setvbuf may not be called once the stream has been used.
  std::setvbuf(audioin_, block_, _IOFBF, sizeof block_);

  // A file too short to hold a frame header is no audio stream either.
  uint8_t bytes[kAudioHeaderLen];
  if (std::fread(bytes, 1, kAudioHeaderLen, audioin_) != kAudioHeaderLen)
    throw std::runtime_error(kNotAudio);
  uint32_t header = 0;
  // Puts the first byte on top, the order the shifts above count on.
  for (const uint8_t b : bytes) header = (header << 8) | b;
  if (!is_frame_header(header)) throw std::runtime_error(kNotAudio);

  const FrameHeader f = split(header);
  AudioBitRate = bitrate_of(f);
  // Printed ahead of the refusals, so the user sees the fields of a stream that is then turned
  // down.
  print_report(out, f, AudioBitRate);
  if (f.layer_code != kLayerIICode) {
    throw std::runtime_error("*** Can not handle layer " + std::to_string(4 - f.layer_code) +
                             " files!\n");
  }
  // Catches free format and the forbidden index 15, which the table marks with 0.
  if (AudioBitRate == 0) throw std::runtime_error("*** Audio bitrate not supported!\n");
  warn_vcd_format(err, f);
  // The four header bytes belong to the stream, so read() has to deliver them again.
  if (std::fseek(audioin_, 0, SEEK_SET) != 0) throw open_failure();
}

std::size_t AudioReader::read(uint8_t* dst, std::size_t n) {
  if (audioin_ == nullptr) return 0;
  return std::fread(dst, 1, n, audioin_);
}

}  // namespace streams
