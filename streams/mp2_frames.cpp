/*
 * Finds the frames of a Layer II stream by decoding each header straight from its bytes and
 * stepping on by the computed frame length. A wrong length or lost byte shows up at the next step
 * as a missing syncword, which ends the read with an exception.
 */
#include <stdexcept>

#include "streams/mp2.h"

namespace streams {

namespace {

// Frame header, first byte most significant:
//
//   byte 0  FF                      syncword 11..4
//   byte 1  F | ID | layer(2) | protection_bit
//   byte 2  bitrate_index(4) | sampling_frequency(2) | padding_bit | private
//   byte 3  mode(2) ...
constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kLayerIICode = 2;
constexpr int32_t kFrequency44100 = 0;
constexpr int64_t kLayerIIBytesPerKbps = 144000;

const char* const kFrequencyNames[4] = {"44.1", "48", "32", "reserved"};

// Tests the 12 syncword bits only; the ID bit is left to open(), which has a separate message for
// it.
bool syncs(const uint8_t* h) {
  return h[0] == 0xFF && (h[1] & 0xF0) == 0xF0;
}

}  // namespace

void Mpeg1AudioFrames::refuse(const std::string& what) const {
  throw std::runtime_error(path_ + ": " + what);
}

void Mpeg1AudioFrames::open(const std::string& path) {
  path_ = path;
  frames_.clear();
  max_kbps_ = 0;
  if (!file_.open(path)) refuse("cannot be read");
  const uint8_t* d = file_.data();
  const int64_t n = size();
  // The length test comes first, so an empty or tiny file is refused before any byte is read.
  if (n < kHeaderBytes || !syncs(d))
    refuse("not an MPEG audio stream (no frame header at its start)");
  int64_t at = 0;
  while (at + kHeaderBytes <= n) {
    const uint8_t* h = d + at;
    if (!syncs(h)) refuse("damaged audio: no frame header at byte " + std::to_string(at));
    const int32_t layer_code = (h[1] >> 1) & 3;
    if ((h[1] & 0x08) == 0)
      refuse(
          "MPEG-2 audio at a low sampling frequency; a Super Video CD takes MPEG-1 Layer II at "
          "44.1 kHz");
    if (layer_code != kLayerIICode) {
      refuse("Layer " + std::to_string(layer_code == 0 ? 0 : 4 - layer_code) +
             " audio; a Super Video CD takes Layer II");
    }
    const int32_t frequency = (h[2] >> 2) & 3;
    if (frequency != kFrequency44100) {
      refuse(std::string(kFrequencyNames[frequency]) +
             " kHz audio; a Super Video CD takes 44.1 kHz");
    }
    const int32_t kbps = kBitRatesKbps[3 - kLayerIICode][h[2] >> 4];
    if (kbps == 0) refuse("free-format or forbidden audio bit rate at byte " + std::to_string(at));
    if (kbps > max_kbps_) max_kbps_ = kbps;
    frames_.push_back(at);
    // At 224 kbit/s this is 32256000 / 44100 = 731 bytes, rounded down, or 732 with the padding
    // bit. A last frame cut short is already in the list when the step passes the end.
    at += kLayerIIBytesPerKbps * kbps / kSamplingHz + ((h[2] >> 1) & 1);
  }
}

}  // namespace streams
