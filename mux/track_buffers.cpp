#include "mux/track_buffers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mux/pack.h"
#include "mux/setup.h"
#include "streams/mp2_frame.h"

namespace mux {

namespace {

constexpr int64_t kClockRate = 90000;
// The SCR field ends with byte 8 of the pack: the byte the SCR times.
constexpr int64_t kScrByte = 8;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupStart = 0xB8;
// picture_rate is the low half of byte 7 of the sequence header.
constexpr int64_t kRateByte = 7;

// One packet's data: where it stands in its elementary stream and in its
// pack, the pack's clock, and its time stamp until a unit takes it.
struct Arrival {
  int64_t es_begin;
  int64_t length;
  int64_t pack_pos;  // offset in the pack of its first data byte
  int64_t scr;
  int64_t bytes_per_second;
  int64_t stamp;  // DTS, else PTS; -1: none, or taken
};

struct Unit {
  int64_t begin;   // offset in the elementary stream; the unit runs to the next one's
  int64_t leaves;  // decoding time; -1: not known
};

// The time at which byte `offset` of the packet's stream enters the buffer.
int64_t arrival_time(const Arrival& a, int64_t offset) {
  const int64_t after_scr = (a.pack_pos + (offset - a.es_begin) - kScrByte) * kClockRate;
  return a.scr + (after_scr + a.bytes_per_second - 1) / a.bytes_per_second;
}

// The bytes of the packet in the buffer by time t.
int64_t bytes_in_by(const Arrival& a, int64_t t) {
  if (t < a.scr) return 0;
  const int64_t last = kScrByte + (t - a.scr) * a.bytes_per_second / kClockRate;
  return std::clamp<int64_t>(last - a.pack_pos + 1, 0, a.length);
}

// One elementary stream: its packets' arrivals and its units.
class Stream {
 public:
  void add_packet(const Arrival& a) { arrivals_.push_back(a); }
  int64_t size() const { return size_; }
  void grow(int64_t n) { size_ += n; }

  // A unit begins at `begin`, its first own byte (start code or frame
  // header) at `start`; `period_num / period_den` ticks after the one in
  // front of it, unless the packet of `start` still has its time stamp.
  void begin_unit(int64_t begin, int64_t start, int64_t period_num, int64_t period_den) {
    Arrival& a = arrival_of(start);
    if (a.stamp >= 0) {
      anchor_ = a.stamp;
      since_anchor_ = 0;
      a.stamp = -1;
    } else if (anchor_ >= 0) {
      ++since_anchor_;
    }
    const int64_t leaves = anchor_ < 0 ? -1 : anchor_ + since_anchor_ * period_num / period_den;
    units_.push_back({begin, leaves});
  }
  bool has_units() const { return !units_.empty(); }

  BufferUse evaluate() const {
    BufferUse use;
    for (std::size_t k = 0; k < units_.size(); ++k) {
      const Unit& u = units_[k];
      if (u.leaves < 0) continue;
      const int64_t end = k + 1 < units_.size() ? units_[k + 1].begin : size_;
      ++use.units;
      use.peak_bytes = std::max(use.peak_bytes, arrived_by(u.leaves) - u.begin);
      const int64_t late = arrival_time(arrival_of(end - 1), end - 1) - u.leaves;
      if (late > 0) {
        ++use.late_units;
        use.worst_late = std::max(use.worst_late, late);
      }
    }
    return use;
  }

 private:
  Arrival& arrival_of(int64_t offset) {
    return const_cast<Arrival&>(std::as_const(*this).arrival_of(offset));
  }
  const Arrival& arrival_of(int64_t offset) const {
    const auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                                        [](int64_t o, const Arrival& a) { return o < a.es_begin; });
    return *(after - 1);
  }
  int64_t arrived_by(int64_t t) const {
    const auto after =
        std::upper_bound(arrivals_.begin(), arrivals_.end(), t,
                         [](int64_t time, const Arrival& a) { return bytes_in_by(a, time) == 0; });
    if (after == arrivals_.begin()) return 0;
    return (after - 1)->es_begin + bytes_in_by(*(after - 1), t);
  }

  std::vector<Arrival> arrivals_;
  std::vector<Unit> units_;
  int64_t size_ = 0;
  int64_t anchor_ = -1;  // the latest time stamp a unit took
  int64_t since_anchor_ = 0;
};

// The pictures of the video stream, found by their start codes as the
// bytes come.
class VideoUnits {
 public:
  explicit VideoUnits(Stream& s) : s_(s) {}
  void take(uint8_t byte) {
    const int64_t at = s_.size();
    code_ = (code_ << 8) | byte;
    if (at == rate_at_) frame_ticks_ = frame_ticks_for(byte & 0x0F);
    if (at >= 3 && (code_ & 0xFFFFFF00u) == 0x00000100u) start_code(at - 3, byte);
    s_.grow(1);
  }

 private:
  void start_code(int64_t start, uint8_t name) {
    if (name == kSequenceHeader && frame_ticks_ == 0) rate_at_ = start + kRateByte;
    if ((name == kSequenceHeader || name == kGroupStart) && headers_at_ < 0 && s_.has_units()) {
      headers_at_ = start;
    }
    if (name != kPictureStart) return;
    const int64_t begin = !s_.has_units() ? 0 : headers_at_ >= 0 ? headers_at_ : start;
    s_.begin_unit(begin, start, frame_ticks_, 1);
    headers_at_ = -1;
  }

  Stream& s_;
  uint32_t code_ = 0xFFFFFFFF;
  int64_t headers_at_ = -1;  // the first header behind the latest picture
  int64_t rate_at_ = -1;
  int32_t frame_ticks_ = 0;
};

// The Layer II frames of the audio stream, one behind the other from its
// first byte; where no frame header stands, the next byte is tried.
class AudioUnits {
 public:
  explicit AudioUnits(Stream& s) : s_(s) {}
  void take(uint8_t byte) {
    const int64_t at = s_.size();
    header_ = (header_ << 8) | byte;
    if (at - 3 == next_) frame_at(at - 3);
    s_.grow(1);
  }

 private:
  void frame_at(int64_t start) {
    const streams::FrameHeader f = streams::split(header_);
    const int32_t bytes = streams::is_frame_header(header_) ? streams::layer2_frame_bytes(f) : 0;
    if (bytes == 0) {
      ++next_;
      return;
    }
    s_.begin_unit(s_.has_units() ? start : 0, start,
                  int64_t{streams::kLayer2FrameSamples} * kClockRate, streams::sampling_rate_of(f));
    next_ = start + bytes;
  }

  Stream& s_;
  uint32_t header_ = 0;
  int64_t next_ = 0;
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

class TrackReader {
 public:
  explicit TrackReader(const std::string& path) : path_(path) {}

  TrackBuffers read() {
    File file(std::fopen(path_.c_str(), "rb"), &std::fclose);
    if (!file) fail(std::strerror(errno));
    while (std::fread(pack_, 1, kPackSize, file.get()) == static_cast<size_t>(kPackSize)) {
      if (is_start_code(pack_, kEndCode)) break;
      if (!is_start_code(pack_, kPackStartCode))
        fail("no pack header at byte " + std::to_string(offset_));
      pack();
      offset_ += kPackSize;
    }
    if (std::ferror(file.get())) fail(std::strerror(errno));
    return {video_.evaluate(), audio_.evaluate()};
  }

 private:
  static bool is_start_code(const uint8_t* p, uint8_t name) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == name;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot check the buffers of " + path_ + ": " + why + "\n");
  }

  void pack() {
    const int64_t mux_rate = ((pack_[9] & 0x7F) << 15) | (pack_[10] << 7) | (pack_[11] >> 1);
    const uint8_t id = pack_[kPacketLengthOffset - 1];
    const bool video = id == kVideoStreamId;
    if (!video && id != kAudioStreamId) return;
    const int64_t end = kPacketLengthOffset + 2 +
                        ((pack_[kPacketLengthOffset] << 8) | pack_[kPacketLengthOffset + 1]);
    if (end > kPackSize) fail("a packet beyond its pack at byte " + std::to_string(offset_));
    int64_t h = kPacketBodyOffset;
    while (h < end && pack_[h] == 0xFF) ++h;           // stuffing
    if (h < end && (pack_[h] & 0xC0) == 0x40) h += 2;  // STD buffer fields
    int64_t stamp = -1;
    if (h < end && (pack_[h] & 0xF0) == 0x20) {
      stamp = read_time_stamp(pack_ + h);
      h += kTimeStampSize;
    } else if (h < end && (pack_[h] & 0xF0) == 0x30) {
      stamp = read_time_stamp(pack_ + h + kTimeStampSize);
      h += 2 * kTimeStampSize;
    } else {
      ++h;  // 0F
    }
    if (h > end) fail("a packet header beyond its packet at byte " + std::to_string(offset_));
    if (h == end) return;
    Stream& s = video ? video_ : audio_;
    s.add_packet({s.size(), end - h, h, read_time_stamp(pack_ + kScrOffset),
                  mux_rate * kMuxRateUnit, stamp});
    for (int64_t i = h; i < end; ++i) {
      if (video) {
        video_units_.take(pack_[i]);
      } else {
        audio_units_.take(pack_[i]);
      }
    }
  }

  std::string path_;
  uint8_t pack_[kPackSize] = {};
  int64_t offset_ = 0;
  Stream video_;
  Stream audio_;
  VideoUnits video_units_{video_};
  AudioUnits audio_units_{audio_};
};

}  // namespace

TrackBuffers measure_track_buffers(const std::string& path) {
  return TrackReader(path).read();
}

}  // namespace mux
