/*
 * Builds the frame index of a Layer II stream by hopping from header to header, each frame's
 * length giving the place of the next. Every header is checked anew, so a change of layer or
 * sampling frequency midway is refused too, while the bit rate may vary and its maximum is kept.
 */
#include <stdexcept>

#include "streams/mp2.h"
#include "streams/mp2_frame.h"

namespace streams {

namespace {

constexpr int32_t kFrequency44100 = 0;
constexpr uint32_t kSyncword = 0xFFF00000;
constexpr uint32_t kIdBit = 0x00080000;

const char* const kFrequencyNames[4] = {"44.1", "48", "32", "reserved"};

// Bytes are widened before the shift, as a byte of 0x80 or more shifted by 24 would overflow a
// signed int.
uint32_t header_at(const uint8_t* h) {
  return (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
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
  if (n < kAudioHeaderLen || (header_at(d) & kSyncword) != kSyncword) {
    refuse("not an MPEG audio stream (no frame header at its start)");
  }
  int64_t at = 0;
  while (at + kAudioHeaderLen <= n) {
    file_.release_before(static_cast<std::size_t>(at));
    const uint32_t header = header_at(d + at);
    if ((header & kSyncword) != kSyncword) {
      refuse("damaged audio: no frame header at byte " + std::to_string(at));
    }
    // Tested apart from the syncword so that MPEG-2 audio gets its own message instead of passing
    // for damage.
    if ((header & kIdBit) == 0) {
      refuse("MPEG-2 audio at a low sampling frequency; a Super Video CD takes MPEG-1 Layer II");
    }
    const FrameHeader f = split(header);
    if (f.layer_code != kLayerIICode) {
      refuse("Layer " + std::to_string(f.layer_code == 0 ? 0 : 4 - f.layer_code) +
             " audio; a Super Video CD takes Layer II");
    }
    if (f.frequency != kFrequency44100) {
      refuse(std::string(kFrequencyNames[f.frequency]) +
             " kHz audio; a Super Video CD takes 44.1 kHz");
    }
    const int32_t kbps = bitrate_of(f);
    // Must precede the step below: a rate of 0 gives a frame length of 0, and the loop would never
    // advance.
    if (kbps == 0) refuse("free-format or forbidden audio bit rate at byte " + std::to_string(at));
    if (kbps > max_kbps_) max_kbps_ = kbps;
    frames_.push_back(at);
    at += layer2_frame_bytes(f);
  }
  file_.release_before(file_.size());
}

}  // namespace streams
