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
#include "mux/program_pack.h"
#include "mux/setup.h"
#include "streams/m1v_fields.h"
#include "streams/m2v.h"
#include "streams/mp2_frame.h"
#include "streams/start_codes.h"

namespace mux {

namespace {

constexpr int64_t kClockRate = 90000;
// The SCR field ends with byte 8 of the pack: the byte the SCR times.
constexpr int64_t kScrByte = 8;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupStart = 0xB8;

// The pack header of a program stream has '01' where a system stream's
// has '0010' in the high bits of byte 4; its program_mux_rate is bytes
// 10..12 (22 bits and two marker bits), and the low 3 bits of byte 13
// count the stuffing bytes behind it.
constexpr uint8_t kProgramPackMark = 0x40;
constexpr int32_t kProgramMuxRateOffset = 10;
constexpr int32_t kPackStuffingOffset = 13;

// A packet of a program stream: 00 00 01, stream_id, PES_packet_length,
// and for the elementary streams the PES header: '10' and flags, the
// PTS_DTS_flags and the other flags, PES_header_data_length, then the
// optional fields in this order: PTS (5), DTS (5), ESCR (6), ES_rate (3),
// DSM trick mode (1), additional copy info (1), CRC (2), and the PES
// extension: its flags, private data (16), pack header field (1 + its
// length), sequence counter (2), P-STD buffer (2: '01', scale, size).
constexpr int32_t kPacketHead = 6;
constexpr int32_t kPesHeaderFixed = 3;
struct OptionalField {
  uint8_t flag;
  int32_t bytes;
};
constexpr OptionalField kBeforeExtension[] = {
    {0x20, 6}, {0x10, 3}, {0x08, 1}, {0x04, 1}, {0x02, 2}};
constexpr uint8_t kPtsFlag = 0x80;
constexpr uint8_t kDtsFlag = 0x40;
constexpr uint8_t kExtensionFlag = 0x01;
constexpr uint8_t kPrivateDataFlag = 0x80;
constexpr uint8_t kPackHeaderFieldFlag = 0x40;
constexpr uint8_t kSequenceCounterFlag = 0x20;
constexpr uint8_t kPstdFlag = 0x10;

// The system header's stream entries follow its 12 fixed bytes, 3 bytes
// each: stream_id, '11', the bound scale and 13 bits of size.  Stream id
// B8 stands for all audio streams.
constexpr int32_t kSystemHeaderFixed = 12;
constexpr int32_t kSystemHeaderEntry = 3;
constexpr uint8_t kAllAudio = 0xB8;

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

// A pack's clock, and the time stamp of the packet in it.
struct Clock {
  int64_t scr;
  int64_t bytes_per_second;
  int64_t stamp;  // DTS, else PTS; -1: none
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
// bytes come, and the first sequence header and sequence extension.
class VideoUnits {
 public:
  explicit VideoUnits(Stream& s) : s_(s) {}
  void take(uint8_t byte) {
    const int64_t at = s_.size();
    code_ = (code_ << 8) | byte;
    if (at >= 3 && (code_ & 0xFFFFFF00u) == 0x00000100u) start_code(at - 3, byte);
    keep_header_byte(at, byte);
    s_.grow(1);
  }

  // The VBV buffer that the first sequence header and the sequence
  // extension behind it declare; 0 without both.
  int64_t vbv_bytes() const {
    if (extension_at_ < 0 || s_.size() < extension_at_ + streams::kSequenceExtensionBytes) return 0;
    if ((extension_[4] >> 4) != streams::kSequenceExtensionId) return 0;
    return streams::vbv_buffer_bytes(streams::sequence_fields(sequence_).vbv_buffer_size,
                                     extension_);
  }

 private:
  void start_code(int64_t start, uint8_t name) {
    if (name == kSequenceHeader && sequence_at_ < 0) sequence_at_ = start;
    if (name == streams::kExtensionCode && sequence_at_ >= 0 && extension_at_ < 0) {
      extension_at_ = start;
    }
    if ((name == kSequenceHeader || name == kGroupStart) && headers_at_ < 0 && s_.has_units()) {
      headers_at_ = start;
    }
    if (name != kPictureStart) return;
    const int64_t begin = !s_.has_units() ? 0 : headers_at_ >= 0 ? headers_at_ : start;
    s_.begin_unit(begin, start, frame_ticks_, 1);
    headers_at_ = -1;
  }

  // The bytes of the first sequence header's fixed part, whose picture_rate
  // times the pictures, and of the sequence extension behind it.
  void keep_header_byte(int64_t at, uint8_t byte) {
    if (sequence_at_ >= 0 && at - sequence_at_ < streams::kSeqHdrFixedLen) {
      sequence_[at - sequence_at_] = byte;
      if (at - sequence_at_ == streams::kSeqHdrFixedLen - 1) {
        frame_ticks_ = frame_ticks_for(streams::sequence_fields(sequence_).picture_rate);
      }
    }
    if (extension_at_ >= 0 && at - extension_at_ < streams::kSequenceExtensionBytes) {
      extension_[at - extension_at_] = byte;
    }
  }

  Stream& s_;
  uint32_t code_ = 0xFFFFFFFF;
  int64_t headers_at_ = -1;  // the first header behind the latest picture
  int64_t sequence_at_ = -1;
  int64_t extension_at_ = -1;
  uint8_t sequence_[streams::kSeqHdrFixedLen] = {};
  uint8_t extension_[streams::kSequenceExtensionBytes] = {};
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

// The size in bytes of an STD or P-STD buffer field: '01', the scale
// (1024 bytes, else 128) and 13 bits of size.
int64_t buffer_field_bytes(const uint8_t* f) {
  return ((f[0] & 0x20) != 0 ? 1024 : 128) * (((f[0] & 0x1F) << 8) | f[1]);
}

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
      if ((pack_[kScrOffset] & 0xC0) == kProgramPackMark) {
        program_pack();
      } else {
        pack();
      }
      offset_ += kPackSize;
    }
    if (std::ferror(file.get())) fail(std::strerror(errno));
    TrackBuffers buffers{video_.evaluate(), audio_.evaluate()};
    buffers.video.capacity = kVideoBufferBytes;
    buffers.audio.capacity = kAudioBufferBytes;
    if (program_stream_) {
      buffers.video.capacity = video_units_.vbv_bytes();
      if (buffers.video.capacity == 0) {
        fail("its video declares no VBV buffer in a sequence header and extension");
      }
      buffers.audio.capacity = audio_declared_ > 0    ? audio_declared_
                               : audio_own_bound_ > 0 ? audio_own_bound_
                                                      : audio_all_bound_;
    }
    return buffers;
  }

 private:
  static bool is_start_code(const uint8_t* p, uint8_t name) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == name;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot check the buffers of " + path_ + ": " + why + "\n");
  }

  std::string at_byte(int64_t in_pack) const {
    return " at byte " + std::to_string(offset_ + in_pack);
  }

  // A pack of a system stream: one packet at byte 12.
  void pack() {
    const int64_t mux_rate = ((pack_[9] & 0x7F) << 15) | (pack_[10] << 7) | (pack_[11] >> 1);
    const uint8_t id = pack_[kPacketLengthOffset - 1];
    const bool video = id == kVideoStreamId;
    if (!video && id != kAudioStreamId) return;
    const int64_t end = kPacketLengthOffset + 2 +
                        ((pack_[kPacketLengthOffset] << 8) | pack_[kPacketLengthOffset + 1]);
    if (end > kPackSize) fail("a packet beyond its pack" + at_byte(0));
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
    if (h > end) fail("a packet header beyond its packet" + at_byte(0));
    take_data(video, h, end, {read_time_stamp(pack_ + kScrOffset), mux_rate * kMuxRateUnit, stamp});
  }

  // A pack of a program stream: its packets one behind the other, up to
  // the end of the pack or the program end code.
  void program_pack() {
    const int64_t mux_rate = (int64_t{pack_[kProgramMuxRateOffset]} << 14) |
                             (pack_[kProgramMuxRateOffset + 1] << 6) |
                             (pack_[kProgramMuxRateOffset + 2] >> 2);
    const Clock clock{read_program_scr(pack_), mux_rate * kMuxRateUnit, -1};
    program_stream_ = true;
    int64_t at = kProgramPackHeaderSize + (pack_[kPackStuffingOffset] & 0x07);
    while (at + kPacketHead <= kPackSize && pack_[at] == 0 && pack_[at + 1] == 0 &&
           pack_[at + 2] == 1) {
      const uint8_t id = pack_[at + 3];
      if (id == kEndCode) return;
      const int64_t end = at + kPacketHead + ((pack_[at + 4] << 8) | pack_[at + 5]);
      if (end > kPackSize) fail("a packet beyond its pack" + at_byte(at));
      if (id == kSystemHeaderStartCode) system_header(at + kSystemHeaderFixed, end);
      if (id == kVideoStreamId || id == kAudioStreamId) {
        pes_packet(id == kVideoStreamId, at + kPacketHead, end, clock);
      }
      at = end;
    }
  }

  void system_header(int64_t entry, int64_t end) {
    for (; entry + kSystemHeaderEntry <= end; entry += kSystemHeaderEntry) {
      const int64_t bytes = buffer_field_bytes(pack_ + entry + 1);
      if (pack_[entry] == kAudioStreamId) audio_own_bound_ = std::max(audio_own_bound_, bytes);
      if (pack_[entry] == kAllAudio) audio_all_bound_ = std::max(audio_all_bound_, bytes);
    }
  }

  // The PES header from byte h of the pack: its time stamps and P-STD
  // buffer field, then the data up to `end`.
  void pes_packet(bool video, int64_t h, int64_t end, Clock clock) {
    if (h + kPesHeaderFixed > end) fail("a PES header beyond its packet" + at_byte(h));
    const uint8_t flags = pack_[h + 1];
    const int64_t data = h + kPesHeaderFixed + pack_[h + 2];
    if (data > end) fail("a PES header beyond its packet" + at_byte(h));
    int64_t f = h + kPesHeaderFixed;
    auto field = [&](int64_t bytes) {
      if (f + bytes > data) fail("a PES header field beyond its header" + at_byte(h));
      f += bytes;
      return pack_ + f - bytes;
    };
    if ((flags & kPtsFlag) != 0) clock.stamp = read_time_stamp(field(kTimeStampSize));
    if ((flags & kDtsFlag) != 0) clock.stamp = read_time_stamp(field(kTimeStampSize));
    for (const OptionalField& o : kBeforeExtension) {
      if ((flags & o.flag) != 0) field(o.bytes);
    }
    if ((flags & kExtensionFlag) != 0) {
      const uint8_t extension = *field(1);
      if ((extension & kPrivateDataFlag) != 0) field(16);
      if ((extension & kPackHeaderFieldFlag) != 0) field(*field(1));
      if ((extension & kSequenceCounterFlag) != 0) field(2);
      if ((extension & kPstdFlag) != 0) {
        const int64_t bytes = buffer_field_bytes(field(2));
        if (!video) audio_declared_ = std::max(audio_declared_, bytes);
      }
    }
    take_data(video, data, end, clock);
  }

  // Bytes h..end of the pack, the data of a packet of the video or audio
  // stream.
  void take_data(bool video, int64_t h, int64_t end, const Clock& clock) {
    if (h == end) return;
    Stream& s = video ? video_ : audio_;
    s.add_packet({s.size(), end - h, h, clock.scr, clock.bytes_per_second, clock.stamp});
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
  bool program_stream_ = false;
  int64_t audio_declared_ = 0;   // the largest P-STD buffer of the audio packets
  int64_t audio_own_bound_ = 0;  // the system header's entry for the audio stream
  int64_t audio_all_bound_ = 0;  // its entry for all audio streams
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
