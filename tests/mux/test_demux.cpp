// Taking the elementary streams out of a system stream: from fennlode's
// own output the video comes back as the very .m1v that went in and the
// sound as the start of the .mp2; a hand-made stream with every kind of
// packet header, a second sound stream, padding and private packets gives
// exactly the payloads of its two first streams, also when its packs lie
// in the raw sectors of a RIFF/CDXA file; damaged input is refused with
// the fault and the place.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mux/demux.h"
#include "mux/mux_job.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

struct Demuxed {
  Bytes video;
  Bytes audio;
  mux::DemuxFacts facts;
};

Demuxed demux(const fs::path& path) {
  Demuxed d;
  d.facts = mux::demultiplex(path.string(),
                             [&](mux::DemuxStream stream, const uint8_t* data, std::size_t size) {
                               Bytes& to = stream == mux::DemuxStream::Video ? d.video : d.audio;
                               to.insert(to.end(), data, data + size);
                               return true;
                             });
  return d;
}

Bytes file_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return Bytes(text.begin(), text.end());
}

TEST(Demux, FennlodesStreamGivesBackItsInputs) {
  ScratchDir dir;
  const fs::path samples = fs::path(VCD_SOURCE_DIR) / "samples";
  mux::MuxJob job;
  job.video_path = (samples / "sample.m1v").string();
  job.audio_path = (samples / "sample.mp2").string();
  job.output_path = (dir / "track.mpg").string();
  std::FILE* null = std::fopen("/dev/null", "w");
  job.out = null;
  job.err = null;
  mux::run_mux(job);
  std::fclose(null);

  const Demuxed d = demux(dir / "track.mpg");
  EXPECT_EQ(d.video, file_bytes(samples / "sample.m1v"));
  const Bytes mp2 = file_bytes(samples / "sample.mp2");
  ASSERT_GT(d.audio.size(), mp2.size() / 2);
  EXPECT_TRUE(std::equal(d.audio.begin(), d.audio.end(), mp2.begin()))
      << "the sound is not the start of the .mp2";
  EXPECT_EQ(d.facts.video_id, 0xE0);
  EXPECT_EQ(d.facts.audio_id, 0xC0);
  EXPECT_EQ(d.facts.video_pts, 72000);  // 0.8 s: the first picture and sound
  EXPECT_EQ(d.facts.audio_pts, 72000);
  EXPECT_TRUE(d.facts.ended);
  EXPECT_EQ(d.facts.container, mux::DemuxContainer::SystemStream);
}

// A hand-made MPEG-1 system stream, built field by field.
class StreamBuilder {
 public:
  void pack() { add({0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}); }
  void system_header() {
    add({0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x91, 0x04, 0x21, 0xFF, 0xC0, 0xC0, 0x20,
         0xE0, 0xE0, 0x2E});
  }
  // A packet of `id` with header fields `fields` and `data`.
  void packet(uint8_t id, const Bytes& fields, const Bytes& data) {
    const std::size_t length = fields.size() + data.size();
    add({0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    add(fields);
    add(data);
  }
  void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
  void add(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  Bytes bytes;
};

// The time stamp field of `time` with `prefix`.
Bytes stamp(int prefix, int64_t time) {
  return {static_cast<uint8_t>(prefix << 4 | (time >> 29 & 0x0E) | 1),
          static_cast<uint8_t>(time >> 22), static_cast<uint8_t>((time >> 14 & 0xFE) | 1),
          static_cast<uint8_t>(time >> 7), static_cast<uint8_t>((time << 1 & 0xFE) | 1)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes counting(std::size_t n, uint8_t from) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i * 7);
  return b;
}

struct Fixture {
  Bytes stream;
  Bytes video;  // what stream E0 carries
  Bytes audio;  // what stream C0 carries
};

// Packs of every header kind: stuffing, STD buffer fields, PTS alone,
// PTS and DTS, none; padding, a private stream, a second sound stream, and
// zero bytes between packets and packs.
Fixture mixed_stream() {
  Fixture f;
  StreamBuilder s;
  const Bytes v1 = counting(300, 1), v2 = counting(200, 2), v3 = counting(50, 3);
  const Bytes a1 = counting(400, 4), a2 = counting(100, 5), other = counting(80, 6);
  s.pack();
  s.system_header();
  s.packet(0xBE, {0x0F}, Bytes(40, 0xFF));  // padding
  s.pack();
  s.packet(0xE0, join({{0xFF, 0xFF}, {0x60, 0x2E}, stamp(3, 90000), stamp(1, 86400)}), v1);
  s.zeros(7);
  s.pack();
  s.packet(0xC0, join({{0x40, 0x20}, stamp(2, 88000)}), a1);
  s.packet(0xC1, join({{0x40, 0x20}, stamp(2, 1000)}), other);  // a second sound stream
  s.packet(0xBD, {}, counting(30, 9));                          // private stream 1
  s.zeros(100);
  s.pack();
  s.packet(0xE0, stamp(2, 93600), v2);
  s.packet(0xC0, {0xFF, 0x0F}, a2);
  s.pack();
  s.packet(0xE0, {0x0F}, v3);
  s.add({0x00, 0x00, 0x01, 0xB9});
  f.stream = s.bytes;
  f.video = join({v1, v2, v3});
  f.audio = join({a1, a2});
  return f;
}

// The stream cut into 2324-byte payloads of raw Form 2 sectors, as a disc
// reader shows an AVSEQnn.DAT file: front margin sectors of zeros, and a
// Form 1 sector that is not part of it.
Bytes riff_cdxa(const Bytes& stream) {
  constexpr std::size_t kSector = 2352;
  constexpr std::size_t kPayload = 2324;
  Bytes sectors;
  auto sector = [&](uint8_t submode, const uint8_t* payload, std::size_t n) {
    Bytes raw(kSector, 0);
    for (int i = 1; i <= 10; ++i) raw[i] = 0xFF;
    raw[15] = 2;  // mode 2
    raw[16] = raw[20] = 1;
    raw[18] = raw[22] = submode;
    std::copy(payload, payload + n, raw.begin() + 24);
    sectors.insert(sectors.end(), raw.begin(), raw.end());
  };
  const Bytes zeros(kPayload, 0);
  sector(0x20, zeros.data(), kPayload);
  // Form 1 carries data, never packs, even one that looks like a pack.
  Bytes form1 = counting(2048, 3);
  std::copy(stream.begin(), stream.begin() + 12, form1.begin());
  sector(0x08, form1.data(), form1.size());
  for (std::size_t at = 0; at < stream.size(); at += kPayload)
    sector(0x62, stream.data() + at, std::min(kPayload, stream.size() - at));
  sector(0x20, zeros.data(), kPayload);
  auto le32 = [](std::size_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  };
  const Bytes attributes = {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0, 0, 0};
  return join({{'R', 'I', 'F', 'F'},
               le32(36 + sectors.size()),
               {'C', 'D', 'X', 'A'},
               {'f', 'm', 't', ' '},
               le32(attributes.size()),
               attributes,
               {'d', 'a', 't', 'a'},
               le32(sectors.size()),
               sectors});
}

TEST(Demux, EveryPacketHeaderKindInAStreamAndInRiffCdxaSectors) {
  ScratchDir dir;
  const Fixture f = mixed_stream();
  const fs::path plain = dir / "mixed.mpg";
  const fs::path riff = dir / "AVSEQ01.DAT";
  write_file(plain, f.stream);
  write_file(riff, riff_cdxa(f.stream));
  for (const fs::path& path : {plain, riff}) {
    SCOPED_TRACE(path.filename().string());
    const Demuxed d = demux(path);
    EXPECT_EQ(d.video, f.video);
    EXPECT_EQ(d.audio, f.audio);
    EXPECT_EQ(d.facts.video_pts, 90000);
    EXPECT_EQ(d.facts.audio_pts, 88000);
    EXPECT_EQ(d.facts.other_streams, 1);
    EXPECT_EQ(d.facts.packs, 5);
    EXPECT_TRUE(d.facts.ended);
    EXPECT_EQ(d.facts.container,
              path == riff ? mux::DemuxContainer::RiffCdxa : mux::DemuxContainer::SystemStream);
  }
}

// A file cut inside a pack, as a copy that stopped early leaves it: the
// streams end with the last whole packet.
TEST(Demux, FileCutInsideAPackEndsItsStreams) {
  ScratchDir dir;
  const Fixture f = mixed_stream();
  const Demuxed whole = demux([&] {
    write_file(dir / "whole.mpg", f.stream);
    return dir / "whole.mpg";
  }());
  struct Cut {
    std::size_t bytes;
    std::size_t video;  // video bytes left
    std::size_t audio;
    const char* where;
  };
  // The fourth pack begins at byte 1070: its video packet runs from 1082
  // to 1293, the sound packet behind it to 1401.
  const Cut cuts[] = {
      {40, 0, 0, "at byte 39"}, {1200, 300, 400, "at byte 1199"}, {1350, 500, 400, "at byte 1349"}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    write_file(dir / "cut.mpg", Bytes(f.stream.begin(), f.stream.begin() + cut.bytes));
    const Demuxed d = demux(dir / "cut.mpg");
    EXPECT_EQ(d.facts.cut_short, cut.where);
    EXPECT_EQ(d.video, Bytes(whole.video.begin(), whole.video.begin() + cut.video));
    EXPECT_EQ(d.audio, Bytes(whole.audio.begin(), whole.audio.begin() + cut.audio));
  }
  EXPECT_EQ(whole.facts.cut_short, "");
}

struct DamageCase {
  const char* name;
  Bytes (*make)();
  const char* message;  // after "PATH: "
};

Bytes mpeg2_pack() {
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}
Bytes elementary_stream() {
  return {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0x02, 0xD0, 0x20, 0xA0};
}
Bytes garbage_between_packets() {
  StreamBuilder s;
  s.pack();
  s.add({0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0xE0});
  return s.bytes;
}
Bytes system_layer_code_inside() {
  StreamBuilder s;
  s.pack();
  s.add({0x00, 0x00, 0x01, 0xB3});
  return s.bytes;
}
Bytes damaged_packet_header() {
  StreamBuilder s;
  s.pack();
  s.packet(0xE0, {0x81}, counting(10, 0));
  return s.bytes;
}
Bytes riff_cut_inside_a_sector() {
  Bytes b = riff_cdxa(mixed_stream().stream);
  b.resize(b.size() - 100);
  return b;
}
Bytes riff_without_data() {
  return {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'C', 'D', 'X', 'A', 'f', 'm', 't', ' ', 16, 0, 0, 0};
}

const DamageCase kDamage[] = {
    {"Mpeg2PackHeader", mpeg2_pack, "is an MPEG-2 program stream\n"},
    {"VideoElementaryStream", elementary_stream, "is not an MPEG-1 system stream\n"},
    {"GarbageBetweenPackets", garbage_between_packets, "has no start code at byte 14\n"},
    {"VideoStartCodeWherePacketsBelong", system_layer_code_inside,
     "has a start code 00 00 01 B3 where a packet belongs, at byte 15\n"},
    {"DamagedPacketHeader", damaged_packet_header, "has a damaged packet header at byte 28\n"},
    {"RiffCutInsideASector", riff_cut_inside_a_sector, "ends inside sector 3\n"},
    {"RiffWithoutData", riff_without_data, "a RIFF/CDXA file without its data\n"},
};

class DemuxDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(DemuxDamage, IsRefusedWithTheFaultAndItsPlace) {
  ScratchDir dir;
  const fs::path path = dir / "input.mpg";
  write_file(path, GetParam().make());
  try {
    demux(path);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), path.string() + ": " + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DemuxDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& p) { return p.param.name; });

}  // namespace
