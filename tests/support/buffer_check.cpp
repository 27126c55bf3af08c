#include "tests/support/buffer_check.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "tests/support/run_program.h"

namespace test_support {

namespace {

constexpr int64_t kClockRate = 90000;
constexpr size_t kNone = SIZE_MAX;

// Pack header of ISO/IEC 11172-1: start code, SCR field (bytes 4..8, prefix
// 0010), mux_rate (bytes 9..11, in units of 50 bytes per second).
constexpr size_t kPackHeaderBytes = 12;
constexpr size_t kScrLastByte = 8;
constexpr int64_t kMuxRateUnit = 50;

// Pack header of ISO/IEC 13818-1: start code, '01' and the SCR base and
// extension (bytes 4..9), program_mux_rate (bytes 10..12, 22 bits and two
// marker bits), then 5 reserved bits and pack_stuffing_length (byte 13).
constexpr size_t kMpeg2PackHeaderBytes = 14;

// PES packet header of ISO/IEC 13818-1 behind packet_length: '10' and
// flags (byte 6), PTS_DTS_flags and the other flags (byte 7),
// PES_header_data_length (byte 8); the optional fields follow in the order
// PTS, DTS, ESCR (6), ES_rate (3), DSM trick mode (1), additional copy info
// (1), CRC (2), and the extension: its flags, private data (16), pack
// header field (1 + its length), sequence counter (2), P-STD buffer (2).
constexpr size_t kMpeg2PesFixed = 3;

// Packet: start code prefix, stream id, packet_length, then the header
// fields: stuffing bytes FF, an optional STD buffer field ('01', scale,
// size), and a PTS ('0010'), a PTS and a DTS ('0011') or the byte 0F.
constexpr size_t kPacketHeadBytes = 6;
constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;
constexpr uint8_t kFirstStreamId = 0xBC;

// System header: start code, header_length, rate_bound (3 bytes), the
// bounds and flags (3 bytes), then 3 bytes per stream.  Stream id B8
// stands for all audio streams, B9 for all video streams.
constexpr size_t kSystemHeaderFixed = 12;
constexpr size_t kSystemHeaderEntry = 3;
constexpr uint8_t kAllAudio = 0xB8;
constexpr uint8_t kAllVideo = 0xB9;

// Video start code names.
constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupStart = 0xB8;

// Layer II of ISO/IEC 11172-3: a frame holds 1152 samples and
// 144 x bit rate / sampling frequency bytes, one more when padded.
constexpr int64_t kSamplesPerFrame = 1152;
constexpr int64_t kLayer2Kbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                     128, 160, 192, 224, 256, 320, 384, 0};
constexpr int64_t kSamplingHz[4] = {44100, 48000, 32000, 0};
// A multiple of the three frequencies: frame periods in ticks x this are
// whole numbers.
constexpr int64_t kFrequencyMultiple = 14112000;

// Pictures per second by picture_rate code, as numerator / denominator.
constexpr int64_t kRateNum[16] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
constexpr int64_t kRateDen[16] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};

struct Packet {
  size_t es_begin = 0;    // offset of its first data byte in the elementary stream
  size_t length = 0;      // data bytes
  size_t first_byte = 0;  // offset of its first data byte in the system stream
  size_t scr_byte = 0;    // offset of the byte that ends its pack's SCR field
  int64_t scr = 0;
  int64_t bytes_per_second = 0;
  int64_t pts = -1;
  int64_t dts = -1;
};

struct Elementary {
  int stream_id = -1;
  std::vector<uint8_t> bytes;
  std::vector<Packet> packets;
  int64_t declared = 0;
};

struct Unit {
  size_t begin = 0;  // in the elementary stream
  size_t end = 0;
  size_t start_code = 0;  // where its picture start code or frame header begins
  int64_t leaves = -1;    // decoding time; -1: none known
};

int64_t time_stamp(const uint8_t* f) {
  return (int64_t{(f[0] >> 1) & 7} << 30) | (int64_t{f[1]} << 22) | (int64_t{f[2] >> 1} << 15) |
         (int64_t{f[3]} << 7) | (f[4] >> 1);
}

size_t be16(const uint8_t* p) {
  return static_cast<size_t>((p[0] << 8) | p[1]);
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool start_code_at(const std::vector<uint8_t>& b, size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The packs and packets of the system stream, each packet's data joined to
// its elementary stream.
class SystemReader {
 public:
  explicit SystemReader(const std::vector<uint8_t>& s) : s_(s) {}

  void read() {
    size_t at = 0;
    while ((at = next_start_code(at)) != kNone) {
      const uint8_t code = s_[at + 3];
      if (code == kPackStart) {
        at = pack_header(at);
      } else if (code == kEndCode) {
        at += 4;
      } else if (code >= kSystemHeader) {
        at = packet(at, code);
      } else {
        ++at;  // not a system layer start code
      }
    }
    if (packs == 0) throw std::runtime_error("no MPEG-1 pack header in the stream");
    if (video.declared == 0) video.declared = system_bound(video.stream_id, kAllVideo);
    if (audio.declared == 0) audio.declared = system_bound(audio.stream_id, kAllAudio);
  }

  Elementary video;
  Elementary audio;
  int32_t packs = 0;
  bool mpeg2 = false;
  std::vector<int64_t> scrs;
  int64_t first_scr = -1;

 private:
  size_t next_start_code(size_t at) const {
    while (at + 3 < s_.size() && !start_code_at(s_, at)) ++at;
    return at + 3 < s_.size() ? at : kNone;
  }

  size_t pack_header(size_t at) {
    if (at + kPackHeaderBytes > s_.size()) throw std::runtime_error("pack header cut short");
    const uint8_t* p = s_.data() + at;
    if ((p[4] >> 6) == 1) return mpeg2_pack_header(at);
    if ((p[4] >> 4) != 2) throw std::runtime_error("not an MPEG-1 pack header");
    scr_ = time_stamp(p + 4);
    if (packs == 0) first_scr = scr_;
    scr_byte_ = at + kScrLastByte;
    const int64_t mux_rate = ((p[9] & 0x7F) << 15) | (p[10] << 7) | (p[11] >> 1);
    bytes_per_second_ = mux_rate * kMuxRateUnit;
    ++packs;
    scrs.push_back(scr_);
    return at + kPackHeaderBytes;
  }

  size_t mpeg2_pack_header(size_t at) {
    if (at + kMpeg2PackHeaderBytes > s_.size()) throw std::runtime_error("pack header cut short");
    const uint8_t* p = s_.data() + at;
    scr_ = (int64_t{(p[4] >> 3) & 7} << 30) | (int64_t{p[4] & 3} << 28) | (int64_t{p[5]} << 20) |
           (int64_t{p[6] >> 3} << 15) | (int64_t{p[6] & 3} << 13) | (int64_t{p[7]} << 5) |
           (p[8] >> 3);
    scr_byte_ = at + kScrLastByte;
    const int64_t mux_rate = (int64_t{p[10]} << 14) | (int64_t{p[11]} << 6) | (p[12] >> 2);
    bytes_per_second_ = mux_rate * kMuxRateUnit;
    mpeg2 = true;
    if (packs == 0) first_scr = scr_;
    ++packs;
    scrs.push_back(scr_);
    return at + kMpeg2PackHeaderBytes + (p[13] & 7);
  }

  size_t packet(size_t at, uint8_t id) {
    if (at + kPacketHeadBytes > s_.size()) throw std::runtime_error("packet header cut short");
    const size_t end = at + kPacketHeadBytes + be16(s_.data() + at + 4);
    if (end > s_.size()) throw std::runtime_error("packet beyond the end of the stream");
    if (id == kSystemHeader) system_header(at + kSystemHeaderFixed, end);
    Elementary* e = stream_for(id);
    if (e != nullptr && id >= kFirstStreamId) {
      if (packs == 0) throw std::runtime_error("packet before the first pack header");
      data_packet(*e, at + kPacketHeadBytes, end);
    }
    return end;
  }

  // The stream entries: stream_id, then '11', the scale and 13 bits of size.
  void system_header(size_t entry, size_t end) {
    for (; entry + kSystemHeaderEntry <= end; entry += kSystemHeaderEntry) {
      const int64_t scale = (s_[entry + 1] & 0x20) != 0 ? 1024 : 128;
      const int64_t size = ((s_[entry + 1] & 0x1F) << 8) | s_[entry + 2];
      int64_t& bound = system_bounds_[s_[entry]];
      bound = std::max(bound, scale * size);
    }
  }

  // The bound of a stream in the system headers: its own entry, or else the
  // one for all streams of its kind.
  int64_t system_bound(int stream_id, uint8_t all) const {
    if (stream_id >= 0 && system_bounds_[stream_id] > 0) return system_bounds_[stream_id];
    return system_bounds_[all];
  }

  Elementary* stream_for(uint8_t id) {
    Elementary* e = nullptr;
    if (id >= 0xE0 && id <= 0xEF) e = &video;
    if (id >= 0xC0 && id <= 0xDF) e = &audio;
    if (e == nullptr) return nullptr;
    if (e->stream_id < 0) e->stream_id = id;
    return e->stream_id == id ? e : nullptr;
  }

  // The MPEG-2 header fields; returns the first data byte.
  size_t mpeg2_header(Elementary& e, size_t h, size_t end, Packet& p) {
    if (h + kMpeg2PesFixed > end) throw std::runtime_error("PES header cut short");
    const uint8_t flags = s_[h + 1];
    const size_t data = h + kMpeg2PesFixed + s_[h + 2];
    if (data > end) throw std::runtime_error("PES header beyond its packet");
    size_t f = h + kMpeg2PesFixed;
    if ((flags & 0x80) != 0) {
      p.pts = time_stamp(s_.data() + f);
      f += 5;
    }
    if ((flags & 0x40) != 0) {
      p.dts = time_stamp(s_.data() + f);
      f += 5;
    }
    if ((flags & 0x20) != 0) f += 6;
    if ((flags & 0x10) != 0) f += 3;
    if ((flags & 0x08) != 0) f += 1;
    if ((flags & 0x04) != 0) f += 1;
    if ((flags & 0x02) != 0) f += 2;
    if ((flags & 0x01) != 0 && f < data) {
      const uint8_t ext = s_[f++];
      if ((ext & 0x80) != 0) f += 16;
      if ((ext & 0x40) != 0) f += 1 + s_[f];
      if ((ext & 0x20) != 0) f += 2;
      if ((ext & 0x10) != 0 && f + 2 <= data) {
        const int64_t scale = (s_[f] & 0x20) != 0 ? 1024 : 128;
        const int64_t size = ((s_[f] & 0x1F) << 8) | s_[f + 1];
        e.declared = std::max(e.declared, scale * size);
      }
    }
    return data;
  }

  void data_packet(Elementary& e, size_t h, size_t end) {
    Packet p;
    if (h < end && (s_[h] & 0xC0) == 0x80) {
      h = mpeg2_header(e, h, end, p);
      add_packet(e, p, h, end);
      return;
    }
    while (h < end && s_[h] == 0xFF) ++h;
    if (h + 2 <= end && (s_[h] & 0xC0) == 0x40) {
      const int64_t scale = (s_[h] & 0x20) != 0 ? 1024 : 128;
      const int64_t size = ((s_[h] & 0x1F) << 8) | s_[h + 1];
      e.declared = std::max(e.declared, scale * size);
      h += 2;
    }
    if (h + 5 <= end && (s_[h] & 0xF0) == 0x20) {
      p.pts = time_stamp(s_.data() + h);
      h += 5;
    } else if (h + 10 <= end && (s_[h] & 0xF0) == 0x30) {
      p.pts = time_stamp(s_.data() + h);
      p.dts = time_stamp(s_.data() + h + 5);
      h += 10;
    } else if (h < end && s_[h] == 0x0F) {
      h += 1;
    } else {
      throw std::runtime_error("packet header at byte " + std::to_string(h));
    }
    add_packet(e, p, h, end);
  }

  void add_packet(Elementary& e, Packet& p, size_t h, size_t end) {
    p.es_begin = e.bytes.size();
    p.length = end - h;
    p.first_byte = h;
    p.scr_byte = scr_byte_;
    p.scr = scr_;
    p.bytes_per_second = bytes_per_second_;
    e.bytes.insert(e.bytes.end(), s_.begin() + static_cast<std::ptrdiff_t>(h),
                   s_.begin() + static_cast<std::ptrdiff_t>(end));
    if (p.length > 0) e.packets.push_back(p);
  }

  const std::vector<uint8_t>& s_;
  int64_t scr_ = 0;
  size_t scr_byte_ = 0;
  int64_t bytes_per_second_ = 0;
  int64_t system_bounds_[256] = {};
};

// The packet that carries byte `offset` of the elementary stream.
const Packet& packet_of(const Elementary& e, size_t offset) {
  auto it = std::upper_bound(e.packets.begin(), e.packets.end(), offset,
                             [](size_t o, const Packet& p) { return o < p.es_begin; });
  return *(it - 1);
}

// Data bytes of packet p in the buffer by time t (the mux rate steps
// through the pack from the byte that ends its SCR field).
int64_t arrived_in(const Packet& p, int64_t t) {
  const int64_t last =
      static_cast<int64_t>(p.scr_byte) + floor_div((t - p.scr) * p.bytes_per_second, kClockRate);
  const int64_t n = last - static_cast<int64_t>(p.first_byte) + 1;
  return std::clamp<int64_t>(n, 0, static_cast<int64_t>(p.length));
}

// The time at which byte `offset` of the elementary stream arrives: the
// first tick by which the mux rate has brought it in.
int64_t arrival_of(const Elementary& e, size_t offset) {
  const Packet& p = packet_of(e, offset);
  const int64_t after_scr =
      static_cast<int64_t>(p.first_byte + (offset - p.es_begin) - p.scr_byte) * kClockRate;
  return p.scr + (after_scr + p.bytes_per_second - 1) / p.bytes_per_second;
}

// Bytes of the elementary stream in the buffer (or through it) by time t.
int64_t arrived_by(const Elementary& e, int64_t t) {
  auto it =
      std::upper_bound(e.packets.begin(), e.packets.end(), t,
                       [](int64_t time, const Packet& p) { return arrived_in(p, time) == 0; });
  if (it == e.packets.begin()) return 0;
  const Packet& p = *(it - 1);
  return static_cast<int64_t>(p.es_begin) + arrived_in(p, t);
}

// Decoding times: the time stamps of a packet go to the first unit that
// begins in it; each unit after it follows the one before by that one's
// period (periods[k] / period_den ticks).
void set_decoding_times(const Elementary& e, std::vector<Unit>& units,
                        const std::vector<int64_t>& periods, int64_t period_den) {
  int64_t anchor = -1;
  int64_t since = 0;  // periods, in ticks x period_den
  size_t last_packet_start = kNone;
  for (size_t k = 0; k < units.size(); ++k) {
    const Packet& p = packet_of(e, units[k].start_code);
    const bool first_in_packet = p.es_begin != last_packet_start;
    last_packet_start = p.es_begin;
    if (first_in_packet && p.pts >= 0) {
      anchor = p.dts >= 0 ? p.dts : p.pts;
      since = 0;
    } else if (anchor >= 0 && k > 0) {
      since += periods[k - 1];
    }
    if (anchor >= 0) units[k].leaves = anchor + since / period_den;
  }
}

std::vector<Unit> video_units(const Elementary& e, int64_t* rate_code) {
  std::vector<Unit> units;
  size_t pending = kNone;  // the first header behind the last picture
  for (size_t i = 0; i + 3 < e.bytes.size(); ++i) {
    if (!start_code_at(e.bytes, i)) continue;
    const uint8_t name = e.bytes[i + 3];
    if (name == kSequenceHeader && *rate_code == 0 && i + 7 < e.bytes.size()) {
      *rate_code = e.bytes[i + 7] & 0x0F;
    }
    if (name == kPictureStart) {
      Unit u;
      u.begin = units.empty() ? 0 : (pending != kNone ? pending : i);
      u.start_code = i;
      if (!units.empty()) units.back().end = u.begin;
      units.push_back(u);
      pending = kNone;
    } else if ((name == kSequenceHeader || name == kGroupStart) && pending == kNone &&
               !units.empty()) {
      pending = i;
    }
  }
  if (!units.empty()) units.back().end = e.bytes.size();
  return units;
}

// Length and sampling frequency of the Layer II frame whose header is at
// b[i], or 0.
size_t layer2_frame(const std::vector<uint8_t>& b, size_t i, int64_t* hz) {
  if (i + 4 > b.size() || b[i] != 0xFF || (b[i + 1] & 0xFE) != 0xFC) return 0;
  const int64_t kbps = kLayer2Kbps[b[i + 2] >> 4];
  *hz = kSamplingHz[(b[i + 2] >> 2) & 3];
  if (kbps == 0 || *hz == 0) return 0;
  return static_cast<size_t>(144000 * kbps / *hz + ((b[i + 2] >> 1) & 1));
}

// Frames from their headers; bytes where no header stands join the frame
// in front of them.  periods[k]: the play time of frame k, ticks x
// period_den.
std::vector<Unit> audio_units(const Elementary& e, std::vector<int64_t>& periods,
                              int64_t period_den) {
  std::vector<Unit> units;
  size_t i = 0;
  while (i < e.bytes.size()) {
    int64_t hz = 0;
    const size_t length = layer2_frame(e.bytes, i, &hz);
    if (length == 0) {
      ++i;
      continue;
    }
    Unit u;
    u.begin = units.empty() ? 0 : i;
    u.start_code = i;
    if (!units.empty()) units.back().end = i;
    units.push_back(u);
    periods.push_back(kSamplesPerFrame * kClockRate * period_den / hz);
    i += length;
  }
  if (!units.empty()) units.back().end = e.bytes.size();
  return units;
}

// periods[k] / period_den: the play time of unit k.
BufferFigures evaluate(const Elementary& e, const std::vector<Unit>& units,
                       const std::vector<int64_t>& periods, int64_t period_den) {
  BufferFigures f;
  f.declared = e.declared;
  int64_t previous = -1;
  for (size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    if (u.leaves < 0) continue;
    f.end_time = std::max(f.end_time, u.leaves + periods[k] / period_den);
    if (u.leaves < previous) ++f.out_of_order;
    previous = u.leaves;
    const int64_t arrived = arrived_by(e, u.leaves);
    const int64_t held = arrived - static_cast<int64_t>(u.begin);
    if (held > f.max_bytes) {
      f.max_bytes = held;
      f.max_at = u.leaves;
    }
    if (arrived < static_cast<int64_t>(u.end)) {
      ++f.late_units;
      f.worst_late = std::max(f.worst_late, arrival_of(e, u.end - 1) - u.leaves);
    }
    ++f.units;
  }
  return f;
}

BufferFigures video_figures(const Elementary& e) {
  if (e.packets.empty()) return {};
  int64_t rate_code = 0;
  std::vector<Unit> units = video_units(e, &rate_code);
  if (kRateNum[rate_code] == 0) throw std::runtime_error("no picture rate in the video");
  const std::vector<int64_t> periods(units.size(), kClockRate * kRateDen[rate_code]);
  set_decoding_times(e, units, periods, kRateNum[rate_code]);
  return evaluate(e, units, periods, kRateNum[rate_code]);
}

BufferFigures audio_figures(const Elementary& e) {
  if (e.packets.empty()) return {};
  std::vector<int64_t> periods;
  std::vector<Unit> units = audio_units(e, periods, kFrequencyMultiple);
  set_decoding_times(e, units, periods, kFrequencyMultiple);
  return evaluate(e, units, periods, kFrequencyMultiple);
}

// SCRs rise from pack to pack; the window slides over them.
int32_t most_in_a_second(const std::vector<int64_t>& scrs) {
  int32_t most = 0;
  size_t first = 0;
  for (size_t k = 0; k < scrs.size(); ++k) {
    while (scrs[k] - scrs[first] >= kClockRate) ++first;
    most = std::max(most, static_cast<int32_t>(k - first + 1));
  }
  return most;
}

}  // namespace

StreamBuffers check_buffers(const std::vector<uint8_t>& stream) {
  SystemReader reader(stream);
  reader.read();
  StreamBuffers b;
  b.packs = reader.packs;
  b.mpeg2 = reader.mpeg2;
  b.most_packs_in_a_second = most_in_a_second(reader.scrs);
  b.first_scr = reader.first_scr;
  b.video = video_figures(reader.video);
  b.audio = audio_figures(reader.audio);
  return b;
}

StreamBuffers check_buffers(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return check_buffers(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace test_support
