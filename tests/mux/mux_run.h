// Runs the multiplexer in the test process on inputs written to a scratch
// folder, and checks the properties every output stream must have.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/mux_job.h"
#include "mux/setup.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/capture.h"
#include "tests/support/run_program.h"

namespace mux_test {

inline std::string slurp(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

struct MuxResult {
  int status = -1;
  std::string out;
  std::string err;
  Bytes output;
  bool output_exists = false;
};

// fennlode's run as main does it, with stdout and stderr captured.
inline MuxResult run_in_process(const std::vector<std::string>& args) {
  std::vector<std::string> words{"fennlode"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  MuxResult r;
  try {
    r.status = mux::run_fennlode(static_cast<int>(words.size()), argv.data(), out, err);
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), err);
    r.status = 1;
  }
  r.out = slurp(out);
  r.err = slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

struct JobResult {
  std::string failure;  // what run_mux threw
  std::string out;
  std::string err;
  std::vector<mux::SequenceHeaderMark> marks;
  Bytes output;
};

// run_mux for in.m1v and in.mp2 of `dir` into `output` there, with its
// reports captured and the sequence header marks collected.
inline JobResult run_job(const std::filesystem::path& dir, const std::string& output, bool bounded,
                         bool send_all_audio = false, bool full_video_packets = false) {
  std::filesystem::remove(dir / output);
  test_support::Capture out;
  test_support::Capture err;
  JobResult r;
  mux::MuxJob job;
  job.video_path = (dir / "in.m1v").string();
  job.audio_path = (dir / "in.mp2").string();
  job.output_path = (dir / output).string();
  job.bounded_video_buffer = bounded;
  job.send_all_audio = send_all_audio;
  job.full_video_packets = full_video_packets;
  job.out = out.get();
  job.err = err.get();
  job.on_sequence_header = [&r](const mux::SequenceHeaderMark& m) { r.marks.push_back(m); };
  try {
    mux::run_mux(job);
  } catch (const std::runtime_error& failure) {
    r.failure = failure.what();
  }
  r.out = out.text();
  r.err = err.text();
  if (std::filesystem::exists(dir / output)) {
    r.output = to_bytes(test_support::read_file(dir / output));
  }
  return r;
}

class MuxFixture : public ::testing::Test {
 protected:
  MuxResult mux(const Bytes& video, const Bytes& audio) {
    test_support::write_file(dir / "in.m1v", video);
    test_support::write_file(dir / "in.mp2", audio);
    std::filesystem::remove(dir / "out.mpg");
    MuxResult r = run_in_process(
        {(dir / "in.m1v").string(), (dir / "in.mp2").string(), (dir / "out.mpg").string()});
    r.output_exists = std::filesystem::exists(dir / "out.mpg");
    if (r.output_exists) r.output = to_bytes(test_support::read_file(dir / "out.mpg"));
    return r;
  }
  test_support::ScratchDir dir;
};

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pack header bytes for an SCR and mux rate, written out from the layout.
inline Bytes pack_header_bytes(uint32_t scr, uint32_t mux_rate) {
  return {0x00,
          0x00,
          0x01,
          0xBA,
          static_cast<uint8_t>(0x21 | ((scr >> 29) & 0x06)),
          static_cast<uint8_t>(scr >> 22),
          static_cast<uint8_t>((scr >> 14) | 1),
          static_cast<uint8_t>(scr >> 7),
          static_cast<uint8_t>((scr << 1) | 1),
          static_cast<uint8_t>(0x80 | (mux_rate >> 15)),
          static_cast<uint8_t>(mux_rate >> 7),
          static_cast<uint8_t>((mux_rate << 1) | 1)};
}

// Packs 1 and 2: audio, then video system header, each with a padding
// packet of 2297 bytes.
inline Bytes system_header_pack(bool audio, uint32_t scr, uint32_t mux_rate) {
  Bytes pack = pack_header_bytes(scr, mux_rate);
  const Bytes rate(pack.begin() + 9, pack.end());
  const Bytes head{0x00, 0x00, 0x01, 0xBB, 0x00, 0x09};
  pack.insert(pack.end(), head.begin(), head.end());
  pack.insert(pack.end(), rate.begin(), rate.end());
  const Bytes tail =
      audio ? Bytes{0x04, 0x20, 0xFF, 0xC0, 0xC0, 0x20} : Bytes{0x00, 0x21, 0xFF, 0xE0, 0xE0, 0x2E};
  pack.insert(pack.end(), tail.begin(), tail.end());
  const Bytes padding{0x00, 0x00, 0x01, 0xBE, 0x08, 0xF3, 0x0F};
  pack.insert(pack.end(), padding.begin(), padding.end());
  pack.resize(kPack, 0xFF);
  return pack;
}

struct StreamExpectation {
  uint32_t mux_rate = 3528;
  uint32_t sector_ticks = 1200;
  bool vcd_mode = true;
  int frame_ticks = 3600;
  int frame_fields = 1;
  int audio_kbps = 224;
};

// What every output shows, whatever the inputs: the two system header
// packs, whole packs with zero tails, the end sector, audio packets with
// buffer fields and whole-millisecond PTS, padding packs of one padding
// packet, the SCR progression, and video cut so that every picture begins
// in a packet that carries its own time stamps.
inline void check_stream(const ParsedStream& s, const Bytes& output, const StreamExpectation& e,
                         const std::vector<Picture>& pictures, const SyntheticVideo& video) {
  ASSERT_GE(s.packs.size(), 3u);
  EXPECT_EQ(slice(output, 0, kPack), system_header_pack(true, 36000, e.mux_rate));
  EXPECT_EQ(slice(output, kPack, kPack),
            system_header_pack(false, 36000 + e.sector_ticks, e.mux_rate));
  EXPECT_TRUE(s.end_sector);
  size_t audio_packets = 0;
  size_t picture = 0;
  size_t video_at = 0;  // bytes of video data before the current packet
  const int bytes_per_ms = e.audio_kbps / 8;
  for (size_t i = 2; i < s.packs.size(); ++i) {
    const ParsedPack& p = s.packs[i];
    SCOPED_TRACE("pack " + std::to_string(p.number));
    ASSERT_TRUE(p.zero_tail);
    ASSERT_FALSE(p.system_header);
    ASSERT_EQ(p.mux_rate, e.mux_rate);
    if (e.vcd_mode) {
      ASSERT_EQ(p.scr, 36000 + (p.number - 1) * 1200);
    }
    if (p.stream_id < 0) {
      ASSERT_TRUE(p.padding && p.padding_length == 2306 && p.padding_all_ff);
      continue;
    }
    ASSERT_FALSE(p.padding);
    ASSERT_EQ(p.packet_length + 6, p.data_offset - 12 + p.data.size());
    if (p.stream_id == 0xC0) {
      ASSERT_TRUE(p.has_std && p.std_scale == 0 && p.std_size == 32);
      ASSERT_EQ(p.pts_prefix, 2);
      ASSERT_EQ(p.dts_prefix, 0);
      ASSERT_EQ(p.pts, 72000 + 90 * (2279 * audio_packets / static_cast<size_t>(bytes_per_ms)));
      ASSERT_LE(p.data.size(), 2279u);
      ++audio_packets;
      continue;
    }
    ASSERT_EQ(p.stream_id, 0xE0);
    if (p.pts_prefix != 0) {
      ASSERT_LT(picture, pictures.size());
      const size_t start = video.unit_start[picture];
      // The unit of the picture whose stamps the packet carries begins in it.
      ASSERT_GE(start, video_at);
      ASSERT_LT(start, video_at + p.data.size());
      const uint64_t seq = [&] {
        // display index: temporal reference counted from the group's first picture
        size_t first = picture;
        while (first > 0 && !pictures[first].group) --first;
        return first + static_cast<size_t>(pictures[picture].temporal_reference);
      }();
      ASSERT_EQ(p.pts, 72000 + e.frame_ticks * seq / static_cast<uint64_t>(e.frame_fields));
      const bool reference = pictures[picture].type == 1 || pictures[picture].type == 2;
      if (reference) {
        ASSERT_TRUE(p.has_std && p.std_scale == 1 && p.std_size == 46);
        ASSERT_EQ(p.pts_prefix, 3);
        ASSERT_EQ(p.dts_prefix, 1);
        ASSERT_EQ(p.dts, 72000 + e.frame_ticks * picture / static_cast<uint64_t>(e.frame_fields));
        ASSERT_EQ(p.data_offset, 30u);
      } else {
        ASSERT_FALSE(p.has_std);
        ASSERT_EQ(p.pts_prefix, 2);
        ASSERT_EQ(p.dts_prefix, 0);
        ASSERT_EQ(p.data_offset, 23u);
      }
      ++picture;
    } else {
      ASSERT_FALSE(p.has_std);
      ASSERT_EQ(p.data_offset, 19u);
    }
    video_at += p.data.size();
  }
}

}  // namespace mux_test
