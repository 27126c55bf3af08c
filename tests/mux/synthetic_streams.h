// Test helpers for the multiplexer: small elementary streams built byte by
// byte, and a reader of the system stream written from the layout of
// ISO/IEC 11172-1 alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace mux_test {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPack = 2324;

// ---------------------------------------------------------------- inputs

struct Picture {
  int temporal_reference = 0;
  int type = 1;        // picture_coding_type: 1 I, 2 P, 3 B
  int payload = 0;     // bytes after the 8-byte picture header
  bool group = false;  // a sequence header and a group header go in front
};

struct VideoParams {
  int width = 352;
  int height = 288;
  int picture_rate = 3;     // 25 Hz
  int bit_rate = 2880;      // units of 400 bit/s
  bool end_code = true;     // sequence_end_code after the last picture
  bool interlaced = false;  // an MPEG-2 sequence extension, progressive_sequence 0
};

struct SyntheticVideo {
  Bytes bytes;
  std::vector<size_t> unit_start;  // offset of each picture unit in `bytes`
  std::vector<size_t> unit_len;    // its length as the picture reader cuts it
};

inline void put_bits(Bytes& out, size_t& bitpos, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    if (bitpos / 8 >= out.size()) out.push_back(0);
    if ((value >> i) & 1) out[bitpos / 8] |= static_cast<uint8_t>(0x80 >> (bitpos % 8));
    ++bitpos;
  }
}

// 11172-2 sequence_header() without quantiser matrices: 12 bytes.
inline Bytes sequence_header(const VideoParams& params) {
  Bytes h{0x00, 0x00, 0x01, 0xB3};
  size_t bit = 32;
  put_bits(h, bit, static_cast<uint32_t>(params.width), 12);
  put_bits(h, bit, static_cast<uint32_t>(params.height), 12);
  put_bits(h, bit, 1, 4);  // pel_aspect_ratio
  put_bits(h, bit, static_cast<uint32_t>(params.picture_rate), 4);
  put_bits(h, bit, static_cast<uint32_t>(params.bit_rate), 18);
  put_bits(h, bit, 1, 1);    // marker
  put_bits(h, bit, 20, 10);  // vbv_buffer_size
  put_bits(h, bit, 0, 1);    // constrained_parameters_flag
  put_bits(h, bit, 0, 1);    // load_intra_quantizer_matrix
  put_bits(h, bit, 0, 1);    // load_non_intra_quantizer_matrix
  return h;
}

// 13818-2 sequence_extension(): extension id 1, main profile at main level,
// progressive_sequence 0 (bit 12 after the start code), 4:2:0.
inline Bytes interlaced_extension() {
  return {0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
}

inline Bytes group_header() {
  return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
}

// 11172-2 picture(): start code, temporal_reference, picture_coding_type,
// vbv_delay, then payload bytes that are never zero (no start code can
// appear inside), varying so that misplaced bytes show.
inline Bytes picture_bytes(const Picture& p, int serial) {
  Bytes b{0x00, 0x00, 0x01, 0x00};
  size_t bit = 32;
  put_bits(b, bit, static_cast<uint32_t>(p.temporal_reference), 10);
  put_bits(b, bit, static_cast<uint32_t>(p.type), 3);
  put_bits(b, bit, 0xFFFF, 16);
  put_bits(b, bit, 0x7, 3);  // full_pel / f_code bits or extra_bit_picture
  b.resize(8, 0x00);
  for (int i = 0; i < p.payload; ++i)
    b.push_back(static_cast<uint8_t>(1 + (i * 7 + serial * 13) % 255));
  return b;
}

inline SyntheticVideo make_video(const VideoParams& params, const std::vector<Picture>& pictures) {
  SyntheticVideo v;
  std::vector<size_t> picture_at;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 0 || pictures[i].group) {
      const Bytes seq = sequence_header(params);
      v.bytes.insert(v.bytes.end(), seq.begin(), seq.end());
      if (params.interlaced) {
        const Bytes ext = interlaced_extension();
        v.bytes.insert(v.bytes.end(), ext.begin(), ext.end());
      }
      const Bytes gop = group_header();
      v.bytes.insert(v.bytes.end(), gop.begin(), gop.end());
    }
    picture_at.push_back(v.bytes.size());
    const Bytes pic = picture_bytes(pictures[i], static_cast<int>(i));
    v.bytes.insert(v.bytes.end(), pic.begin(), pic.end());
  }
  const size_t end = v.bytes.size();
  if (params.end_code) v.bytes.insert(v.bytes.end(), {0x00, 0x00, 0x01, 0xB7});
  // A unit runs from its picture start code to the next one (the first also
  // holds everything in front of it); the headers of a following group
  // travel at its end.
  for (size_t i = 0; i < picture_at.size(); ++i) {
    const size_t from = i == 0 ? 0 : picture_at[i];
    const size_t to = i + 1 < picture_at.size() ? picture_at[i + 1] : end;
    v.unit_start.push_back(from);
    v.unit_len.push_back(to - from);
  }
  return v;
}

// `count` pictures in groups of `group_size`, coded I P P ..., each picture
// with `payload` bytes.
inline std::vector<Picture> plain_pictures(int count, int payload, int group_size = 12) {
  std::vector<Picture> pictures;
  for (int i = 0; i < count; ++i) {
    Picture p;
    p.temporal_reference = i % group_size;
    p.type = i % group_size == 0 ? 1 : 2;
    p.payload = payload;
    p.group = i % group_size == 0;
    pictures.push_back(p);
  }
  return pictures;
}

// A Layer II stream: one 11172-3 frame header (syncword, ID 1, layer '10',
// no CRC, the given bitrate_index, 44.1 kHz, stereo, original) and then
// bytes that never repeat with a short period.
inline Bytes make_audio(size_t size, int bitrate_index = 11) {
  Bytes a(size);
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint8_t>((i * 31 + i / 251) % 256);
  const uint8_t header[4] = {0xFF, 0xFD, static_cast<uint8_t>(bitrate_index << 4), 0x04};
  for (size_t i = 0; i < 4 && i < size; ++i) a[i] = header[i];
  return a;
}

// ---------------------------------------------------------------- output

struct ParsedPack {
  size_t number = 0;  // 1 for the first pack of the stream
  uint64_t scr = 0;
  uint32_t mux_rate = 0;
  bool system_header = false;
  Bytes system_header_bytes;
  int stream_id = -1;  // of the packet with stream data, -1 when none
  size_t packet_length = 0;
  bool has_std = false;
  int std_scale = 0;
  int std_size = 0;
  int pts_prefix = 0;  // 0: no PTS
  uint64_t pts = 0;
  int dts_prefix = 0;
  uint64_t dts = 0;
  size_t data_offset = 0;  // in the pack
  Bytes data;
  bool padding = false;
  size_t padding_length = 0;
  bool padding_all_ff = false;
  bool zero_tail = true;  // every byte after the last packet is 0
};

inline uint64_t read_time_stamp(const uint8_t* f, int* prefix) {
  *prefix = f[0] >> 4;
  if ((f[0] & 1) != 1 || (f[2] & 1) != 1 || (f[4] & 1) != 1) throw std::runtime_error("marker bit");
  return (static_cast<uint64_t>((f[0] >> 1) & 7) << 30) | (uint64_t{f[1]} << 22) |
         (static_cast<uint64_t>(f[2] >> 1) << 15) | (uint64_t{f[3]} << 7) | (f[4] >> 1);
}

inline size_t be16(const uint8_t* p) {
  return static_cast<size_t>(p[0] << 8 | p[1]);
}

// One pack: the pack header, then system header and packets until the
// zero tail.
inline ParsedPack parse_pack(const uint8_t* p, size_t number) {
  ParsedPack pack;
  pack.number = number;
  if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) {
    throw std::runtime_error("pack " + std::to_string(number) + ": no pack start code");
  }
  int prefix = 0;
  pack.scr = read_time_stamp(p + 4, &prefix);
  if (prefix != 2) throw std::runtime_error("SCR prefix");
  pack.mux_rate = static_cast<uint32_t>(((p[9] & 0x7F) << 15) | (p[10] << 7) | (p[11] >> 1));
  size_t at = 12;
  while (at + 4 <= kPack && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) {
    const int id = p[at + 3];
    const size_t length = be16(p + at + 4);
    const uint8_t* body = p + at + 6;
    if (at + 6 + length > kPack) throw std::runtime_error("packet beyond the pack");
    if (id == 0xBB) {
      pack.system_header = true;
      pack.system_header_bytes.assign(p + at, p + at + 6 + length);
    } else if (id == 0xBE) {
      pack.padding = true;
      pack.padding_length = length;
      pack.padding_all_ff = body[0] == 0x0F;
      for (size_t i = 1; i < length; ++i)
        pack.padding_all_ff = pack.padding_all_ff && body[i] == 0xFF;
    } else {
      if (pack.stream_id >= 0) throw std::runtime_error("two data packets in a pack");
      pack.stream_id = id;
      pack.packet_length = length;
      size_t h = 0;
      while (body[h] == 0xFF) ++h;  // stuffing
      if ((body[h] & 0xC0) == 0x40) {
        pack.has_std = true;
        pack.std_scale = (body[h] >> 5) & 1;
        pack.std_size = static_cast<int>(((body[h] & 0x1F) << 8) | body[h + 1]);
        h += 2;
      }
      if ((body[h] & 0xF0) == 0x20) {
        pack.pts = read_time_stamp(body + h, &pack.pts_prefix);
        h += 5;
      } else if ((body[h] & 0xF0) == 0x30) {
        pack.pts = read_time_stamp(body + h, &pack.pts_prefix);
        pack.dts = read_time_stamp(body + h + 5, &pack.dts_prefix);
        h += 10;
      } else if (body[h] == 0x0F) {
        h += 1;
      } else {
        throw std::runtime_error("packet header");
      }
      pack.data_offset = at + 6 + h;
      pack.data.assign(body + h, body + length);
    }
    at += 6 + length;
  }
  for (size_t i = at; i < kPack; ++i) pack.zero_tail = pack.zero_tail && p[i] == 0;
  return pack;
}

struct ParsedStream {
  std::vector<ParsedPack> packs;
  bool end_sector = false;  // 00 00 01 B9 and 2320 zeros close the stream
};

inline ParsedStream parse_stream(const Bytes& stream) {
  if (stream.size() % kPack != 0 || stream.size() < 2 * kPack) {
    throw std::runtime_error("stream size " + std::to_string(stream.size()));
  }
  ParsedStream parsed;
  const size_t count = stream.size() / kPack - 1;
  for (size_t i = 0; i < count; ++i)
    parsed.packs.push_back(parse_pack(stream.data() + i * kPack, i + 1));
  const uint8_t* last = stream.data() + count * kPack;
  parsed.end_sector = last[0] == 0 && last[1] == 0 && last[2] == 1 && last[3] == 0xB9;
  for (size_t i = 4; i < kPack; ++i) parsed.end_sector = parsed.end_sector && last[i] == 0;
  return parsed;
}

// The bytes of all packets of one stream, in order.
inline Bytes stream_data(const ParsedStream& s, int stream_id) {
  Bytes all;
  for (const ParsedPack& p : s.packs) {
    if (p.stream_id == stream_id) all.insert(all.end(), p.data.begin(), p.data.end());
  }
  return all;
}

inline Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

inline std::string to_string(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
inline Bytes to_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace mux_test
