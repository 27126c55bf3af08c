// The buffer model of the test support on system streams built here byte
// by byte, with every figure worked out by hand from the arrival rule: a
// pack's byte i (from its first byte) arrives (i - 8) / (mux_rate x 50)
// seconds after its SCR.  At mux_rate 3528 that is 1.96 bytes per tick.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/track_buffers.h"
#include "tests/mux/mux_run.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/buffer_check.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using test_support::check_buffers;
using test_support::StreamBuffers;

constexpr uint32_t kMuxRate = 3528;

void append(Bytes& to, const Bytes& from) {
  to.insert(to.end(), from.begin(), from.end());
}

Bytes time_field(int prefix, uint32_t t) {
  return {static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1),
          static_cast<uint8_t>(t >> 22), static_cast<uint8_t>(((t >> 14) & 0xFE) | 1),
          static_cast<uint8_t>(t >> 7), static_cast<uint8_t>((t << 1) | 1)};
}

// Header fields of a packet: the STD buffer field when given, then a PTS,
// a PTS and a DTS, or 0F.
Bytes fields(const Bytes& std_field, int64_t pts, int64_t dts = -1) {
  Bytes f = std_field;
  if (pts < 0) {
    f.push_back(0x0F);
  } else if (dts < 0) {
    append(f, time_field(2, static_cast<uint32_t>(pts)));
  } else {
    append(f, time_field(3, static_cast<uint32_t>(pts)));
    append(f, time_field(1, static_cast<uint32_t>(dts)));
  }
  return f;
}

const Bytes kVideoStd{0x60, 0x2E};  // 46 x 1024
const Bytes kAudioStd{0x40, 0x20};  // 32 x 128

Bytes packet(uint8_t id, const Bytes& header_fields, const Bytes& data) {
  const size_t length = header_fields.size() + data.size();
  Bytes p{0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  append(p, header_fields);
  append(p, data);
  return p;
}

Bytes pack(uint32_t scr, const std::vector<Bytes>& packets) {
  Bytes p = mux_test::pack_header_bytes(scr, kMuxRate);
  for (const Bytes& k : packets) append(p, k);
  return p;
}

// A picture unit of `size` bytes; the first one opens with the sequence
// and group headers (20 bytes).
Bytes picture(int type, int size, bool first) {
  Bytes b;
  if (first) {
    append(b, mux_test::sequence_header({}));
    append(b, mux_test::group_header());
  }
  mux_test::Picture p;
  p.type = type;
  p.payload = size - static_cast<int>(b.size()) - 8;
  append(b, mux_test::picture_bytes(p, 1));
  return b;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) append(all, p);
  return all;
}

// Layer II frame, 224 kbit/s at 44.1 kHz: 731 bytes, 1152 samples, 2351.02
// ticks.
Bytes audio_frame() {
  return mux_test::make_audio(731);
}

struct Case {
  const char* name;
  Bytes stream;
  int64_t video_max, video_max_at;
  int32_t video_units, video_late;
  int64_t video_worst_late;
  int64_t audio_max, audio_max_at;
  int32_t audio_units;
};

TEST(BufferCheck, FiguresWorkedOutByHand) {
  const Bytes i500 = picture(1, 500, true);
  const Bytes i300 = picture(1, 300, true);
  const Bytes i3000 = picture(1, 3000, true);
  const Bytes p1000 = picture(2, 1000, false);
  const Bytes p1350 = picture(2, 1350, false);
  const Bytes two_frames = concat({audio_frame(), audio_frame()});
  const Bytes frame_and_some = concat({audio_frame(), Bytes(200, 0x55)});
  const Case cases[] = {
      // Data from byte 30 of the pack at SCR 1000; by 1100 bytes up to 8 +
      // 196 have come: 175 of the 500, the picture is late.  Its last byte,
      // byte 529, comes 521 / 1.96 = 265.8 ticks after the SCR: at 1266,
      // 166 ticks late.
      {"due while its pack arrives",
       pack(1000, {packet(0xE0, fields(kVideoStd, 1100, 1100), i500)}), 175, 1100, 1, 1, 166, 0, -1,
       0},
      {"complete in time", pack(1000, {packet(0xE0, fields(kVideoStd, 3000, 3000), i500)}), 500,
       3000, 1, 0, 0, 0, -1, 0},
      // 1000 bytes of a 3000-byte picture due at 4000 come in time, the rest
      // in a pack at SCR 5000: from its byte 19, the last at byte 2018, which
      // comes (2018 - 8) / 1.96 = 1025.5 ticks after that SCR: at 6026, 2026
      // ticks late.
      {"late by more than a pack",
       concat(
           {pack(0, {packet(0xE0, fields(kVideoStd, 4000, 4000),
                            Bytes(i3000.begin(), i3000.begin() + 1000))}),
            pack(5000, {packet(0xE0, fields({}, -1), Bytes(i3000.begin() + 1000, i3000.end()))})}),
       1000, 4000, 1, 1, 2026, 0, -1, 0},
      // P1 shares the packet of I0 and so has no time stamps: it leaves one
      // period (3600) after I0, at 7200; by then 371 bytes (30..400) of the
      // pack at SCR 7000 are in, 1371 bytes in all.
      {"picture without time stamps",
       concat({pack(0, {packet(0xE0, fields(kVideoStd, 3600, 3600), concat({i300, p1000}))}),
               pack(7000, {packet(0xE0, fields(kVideoStd, 20000, 20000), p1350)})}),
       1371, 7200, 3, 0, 0, 0, -1, 0},
      // The second frame leaves 2351 ticks after the PTS of the first; by
      // 7351 the whole second pack (931 bytes from SCR 5100) is in: 731 +
      // 931.  At 5000 only the two frames of the first pack were held.
      {"audio frame without time stamp",
       concat({pack(0, {packet(0xC0, fields(kAudioStd, 5000), two_frames)}),
               pack(5100, {packet(0xC0, fields(kAudioStd, 9000), frame_and_some)})}),
       0, -1, 0, 0, 0, 1662, 7351, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamBuffers b = check_buffers(c.stream);
    EXPECT_EQ(b.video.max_bytes, c.video_max);
    EXPECT_EQ(b.video.max_at, c.video_max_at);
    EXPECT_EQ(b.video.units, c.video_units);
    EXPECT_EQ(b.video.late_units, c.video_late);
    EXPECT_EQ(b.video.worst_late, c.video_worst_late);
    EXPECT_EQ(b.audio.max_bytes, c.audio_max);
    EXPECT_EQ(b.audio.max_at, c.audio_max_at);
    EXPECT_EQ(b.audio.units, c.audio_units);
    EXPECT_EQ(b.video.declared, c.video_units > 0 ? 47104 : 0);
    EXPECT_EQ(b.audio.declared, c.audio_units > 0 ? 4096 : 0);
  }
}

// Without buffer fields in the packets the bounds come from the system
// header: its own entry for the stream, or the one for all streams of the
// kind (B8 audio, B9 video).
TEST(BufferCheck, BoundsFromTheSystemHeader) {
  // system_header(): length 12, rate_bound, bounds and flags, then entries
  // of stream_id and '11' scale size(13).
  const Bytes system_header{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x91,
                            0x04, 0xE1, 0xFF, 0xB9, 0xE0, 0x2E, 0xC0, 0xC0, 0x20};
  Bytes stream = mux_test::pack_header_bytes(0, kMuxRate);
  append(stream, system_header);
  append(stream, packet(0xE0, fields({}, 3000, 3000), picture(1, 500, true)));
  append(stream, packet(0xC0, fields({}, 3000), audio_frame()));
  const StreamBuffers b = check_buffers(stream);
  EXPECT_EQ(b.video.declared, 46 * 1024);
  EXPECT_EQ(b.audio.declared, 32 * 128);
}

TEST(BufferCheck, StreamsItCannotRead) {
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"no pack header", packet(0xE0, fields(kVideoStd, 0, 0), picture(1, 100, true))},
      // An MPEG-2 pack header ('01' in front of its SCR) two bytes short.
      {"MPEG-2 pack cut short", {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89}},
      {"packet beyond the end",
       [] {
         Bytes s = pack(0, {packet(0xE0, fields(kVideoStd, 0, 0), picture(1, 100, true))});
         s.resize(s.size() - 10);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(check_buffers(c.stream), std::runtime_error) << c.name;
  }
}

}  // namespace

namespace {

// MPEG-2 program stream packs: at mux_rate 6972 (348 600 bytes a second)
// 3.8733 bytes arrive per tick.  The pack header is 14 bytes; the PES
// header below takes 9 bytes and 13 of fields (PTS, DTS, the extension
// with the P-STD field), so the data begins at byte 36.
Bytes mpeg2_pack(uint32_t scr, const Bytes& packet_bytes) {
  const uint32_t rate = 6972;
  Bytes p{0x00,
          0x00,
          0x01,
          0xBA,
          static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
          static_cast<uint8_t>(scr >> 20),
          static_cast<uint8_t>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)),
          static_cast<uint8_t>(scr >> 5),
          static_cast<uint8_t>(((scr << 3) & 0xF8) | 0x04),
          0x01,
          static_cast<uint8_t>(rate >> 14),
          static_cast<uint8_t>(rate >> 6),
          static_cast<uint8_t>(((rate << 2) & 0xFC) | 0x03),
          0xF8};
  append(p, packet_bytes);
  return p;
}

Bytes mpeg2_video_packet(uint32_t pts, uint32_t dts, const Bytes& data) {
  Bytes h{0x81, 0xC1, 13};
  append(h, time_field(3, pts));
  append(h, time_field(1, dts));
  append(h, {0x1E, 0x60, 0xE6});  // P-STD: scale 1024, 230
  return packet(0xE0, h, data);
}

TEST(BufferCheck, Mpeg2FiguresWorkedOutByHand) {
  const Bytes i500 = picture(1, 500, true);
  // Due 100 ticks after SCR 1000: bytes up to 8 + 387 are in, 360 of the 500.
  StreamBuffers b = check_buffers(mpeg2_pack(1000, mpeg2_video_packet(1100, 1100, i500)));
  EXPECT_TRUE(b.mpeg2);
  EXPECT_EQ(b.video.max_bytes, 360);
  EXPECT_EQ(b.video.late_units, 1);
  EXPECT_EQ(b.video.declared, 230 * 1024);
  b = check_buffers(mpeg2_pack(1000, mpeg2_video_packet(3000, 3000, i500)));
  EXPECT_EQ(b.video.max_bytes, 500);
  EXPECT_EQ(b.video.late_units, 0);
}

// The rate over any second: the packs whose SCR lies in [t, t + 1 s).
TEST(BufferCheck, Mpeg2PacksInTheBusiestSecond) {
  Bytes s;
  for (const uint32_t scr : {0u, 45000u, 45600u, 46200u, 90000u, 90600u}) {
    append(s, mpeg2_pack(scr, packet(0xBE, {}, Bytes(10, 0xFF))));
  }
  const StreamBuffers b = check_buffers(s);
  EXPECT_EQ(b.packs, 6);
  // [0, 90000) holds four; [45000, 135000) five.
  EXPECT_EQ(b.most_packs_in_a_second, 5);
}

}  // namespace

// hollin's own model of the player's buffers, in the multiplexer library,
// on program streams of whole 2324-byte packs built here: the figures of
// the test support's model, and the player's buffers as the stream
// declares them (the video's VBV buffer from its sequence header and
// extension; the audio buffer from a P-STD field, else the system header).
namespace {

// The pack filled to 2324 bytes with a padding packet.
Bytes sector(Bytes pack) {
  const size_t rest = 2324 - pack.size() - 6;
  append(pack, packet(0xBE, {}, Bytes(rest, 0xFF)));
  return pack;
}

// vbv_buffer_size is bits 83..92 of the sequence header: the low 5 bits of
// byte 10 and the high 5 of byte 11.  vbv_buffer_size_extension is byte 8
// of the sequence extension.
Bytes mpeg2_video_headers(int vbv, int vbv_extension, bool with_extension) {
  Bytes h = mux_test::sequence_header({});
  h[10] = static_cast<uint8_t>((h[10] & 0xE0) | (vbv >> 5));
  h[11] = static_cast<uint8_t>((h[11] & 0x07) | ((vbv & 0x1F) << 3));
  if (with_extension) {
    Bytes e = mux_test::interlaced_extension();
    e[8] = static_cast<uint8_t>(vbv_extension);
    append(h, e);
  }
  append(h, mux_test::group_header());
  return h;
}

// A system header with the video entry (230 x 1024) and one audio entry.
Bytes system_header(uint8_t audio_id, int audio_units) {
  Bytes h{0x00,
          0x00,
          0x01,
          0xBB,
          0x00,
          12,
          0x80,
          0x36,
          0x79,
          0x04,
          0xE1,
          0xFF,
          0xE0,
          0xE0,
          0xE6,
          audio_id,
          static_cast<uint8_t>(0xC0 | (audio_units >> 8)),
          static_cast<uint8_t>(audio_units)};
  return h;
}

Bytes mpeg2_audio_packet(uint32_t pts, int pstd_units, const Bytes& data) {
  Bytes h{0x81, static_cast<uint8_t>(pstd_units > 0 ? 0x81 : 0x80),
          static_cast<uint8_t>(pstd_units > 0 ? 8 : 5)};
  append(h, time_field(2, pts));
  if (pstd_units > 0) {
    append(h, {0x1E, static_cast<uint8_t>(0x40 | (pstd_units >> 8)),
               static_cast<uint8_t>(pstd_units)});
  }
  return packet(0xC0, h, data);
}

struct ProgramCase {
  const char* name;
  Bytes video_headers;
  uint32_t video_dts;
  uint8_t audio_entry_id;
  int audio_entry_units;
  int audio_pstd_units;  // 0: no P-STD field in the audio packet
  int64_t video_capacity;
  int64_t audio_capacity;
  int32_t late_pictures = 0;
};

// Pack 0: system header; pack 1: the video's headers and a 500-byte
// I-picture; pack 2: one audio frame.
Bytes program_stream(const ProgramCase& c) {
  Bytes video = c.video_headers;
  mux_test::Picture p;
  p.payload = 500;
  append(video, mux_test::picture_bytes(p, 1));
  return concat(
      {sector(mpeg2_pack(0, system_header(c.audio_entry_id, c.audio_entry_units))),
       sector(mpeg2_pack(600, mpeg2_video_packet(c.video_dts, c.video_dts, video))),
       sector(mpeg2_pack(1200, mpeg2_audio_packet(9000, c.audio_pstd_units, audio_frame())))});
}

mux::TrackBuffers measured(const Bytes& stream) {
  const test_support::ScratchDir dir;
  const auto path = dir / "track.mpg";
  test_support::write_file(path, std::vector<unsigned char>(stream.begin(), stream.end()));
  return mux::measure_track_buffers(path.string());
}

TEST(TrackBuffers, ProgramStreamFiguresAndDeclaredBuffers) {
  const ProgramCase cases[] = {
      {"VBV of 112 units, audio P-STD field", mpeg2_video_headers(112, 0, true), 9000, 0xC0, 40, 32,
       112 * 2048, 4096},
      {"VBV extension: the high bits", mpeg2_video_headers(0, 1, true), 9000, 0xC0, 40, 32,
       1024 * 2048, 4096},
      {"audio buffer of its system header entry", mpeg2_video_headers(112, 0, true), 9000, 0xC0, 40,
       0, 112 * 2048, 40 * 128},
      {"audio buffer of the entry for all audio", mpeg2_video_headers(112, 0, true), 9000, 0xB8, 48,
       0, 112 * 2048, 48 * 128},
      // Decoded before its pack has come in.
      {"late picture", mpeg2_video_headers(112, 0, true), 700, 0xC0, 40, 32, 112 * 2048, 4096, 1},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = program_stream(c);
    const StreamBuffers b = check_buffers(stream);
    const mux::TrackBuffers own = measured(stream);
    EXPECT_EQ(own.video.units, 1);
    EXPECT_EQ(own.video.late_units, c.late_pictures);
    EXPECT_EQ(own.video.units, b.video.units);
    EXPECT_EQ(own.video.late_units, b.video.late_units);
    EXPECT_EQ(own.video.worst_late, b.video.worst_late);
    EXPECT_EQ(own.video.peak_bytes, b.video.max_bytes);
    EXPECT_EQ(own.audio.units, 1);
    EXPECT_EQ(own.audio.units, b.audio.units);
    EXPECT_EQ(own.audio.peak_bytes, b.audio.max_bytes);
    EXPECT_EQ(own.video.capacity, c.video_capacity);
    EXPECT_EQ(own.audio.capacity, c.audio_capacity);
  }
}

TEST(TrackBuffers, ProgramStreamsItCannotCheck) {
  ProgramCase no_extension{"", mpeg2_video_headers(112, 0, false), 9000, 0xC0, 40, 32, 0, 0};
  ProgramCase good = no_extension;
  good.video_headers = mpeg2_video_headers(112, 0, true);
  Bytes pts_outside_its_header = program_stream(good);
  // The audio packet's header says PTS but gives it no room: header length 0.
  pts_outside_its_header[2 * 2324 + 14 + 8] = 0;
  const struct {
    const char* name;
    Bytes stream;
    const char* words;
  } cases[] = {
      {"MPEG-1 video: no sequence extension", program_stream(no_extension), "no VBV buffer"},
      {"a PES header field beyond its header", pts_outside_its_header,
       "a PES header field beyond its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      measured(c.stream);
      ADD_FAILURE() << "measured";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

}  // namespace
