// The video reader on real encoder output, checked against the pictures
// that an independent decoder finds in the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "streams/m1v.h"
#include "tests/support/capture.h"
#include "tests/support/run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::Capture;

Bytes read_bytes(const std::string& path) {
  const std::string s = test_support::read_file(path);
  return Bytes(s.begin(), s.end());
}

bool have_tools() {
  return test_support::have_program("ffmpeg") && test_support::have_program("ffprobe");
}

void encode(const std::string& codec_args, const std::string& path) {
  const std::string cmd =
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2 " + codec_args +
      " '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Picture types in presentation order, as the decoder delivers its frames.
std::string decoded_types(const std::string& path) {
  const std::string cmd =
      "ffprobe -v error -select_streams v -show_entries frame=pict_type "
      "-of flat '" +
      path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string types;
  char line[512];
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    const std::string l = line;
    const auto at = l.find(".pict_type=\"");
    if (l.rfind("frames.frame.", 0) == 0 && at != std::string::npos) types += l[at + 12];
  }
  return types;
}

struct Unit {
  int32_t no, seq, type;
  Bytes bytes;
};

struct Reading {
  std::string report;
  int32_t twofields = 0;
  Bytes seq_hdr;
  std::vector<Unit> units;
  int result = 0;
  std::string err;
};

Reading read_all(const std::string& path) {
  streams::VideoReader r;
  Reading got;
  Capture out, err;
  r.open_m1v(path.c_str(), out.get());
  got.report = out.text();
  got.twofields = r.twofields;
  got.seq_hdr.assign(r.SeqHdr, r.SeqHdr + r.SeqHdrLen);
  while ((got.result = r.get_m1v_frame(err.get())) == 0) {
    got.units.push_back({r.MPEG_frame_no, r.MPEG_frame_seq, r.MPEG_frame_type,
                         Bytes(r.MPEGvbuff, r.MPEGvbuff + r.MPEG_frame_len)});
  }
  got.err = err.text();
  return got;
}

bool ends_with_end_code(const Bytes& b) {
  return b.size() >= 4 && b[b.size() - 4] == 0 && b[b.size() - 3] == 0 && b[b.size() - 2] == 1 &&
         b[b.size() - 1] == 0xB7;
}

std::vector<std::size_t> start_codes(const Bytes& b, unsigned char name) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == name) at.push_back(i);
  }
  return at;
}

// The units must be the decoder's pictures: one per picture (the last one
// is lost when no end code follows it), decoding numbers in order, and the
// picture at each display number of the type the decoder shows there.
void expect_decoder_pictures(const Reading& got, const std::string& types, bool has_end) {
  ASSERT_GT(types.size(), 10u);
  ASSERT_EQ(got.units.size(), types.size() - (has_end ? 0 : 1));
  EXPECT_EQ(got.result, has_end ? 1 : -1);
  EXPECT_EQ(got.err, has_end ? "" : "Unexpected EOF in MPEG video stream\n");
  std::vector<bool> shown(types.size(), false);
  for (std::size_t i = 0; i < got.units.size(); ++i) {
    const Unit& u = got.units[i];
    EXPECT_EQ(u.no, static_cast<int32_t>(i));
    ASSERT_GE(u.seq, 0);
    ASSERT_LT(static_cast<std::size_t>(u.seq), types.size());
    EXPECT_FALSE(shown[static_cast<std::size_t>(u.seq)]) << "display number " << u.seq;
    shown[static_cast<std::size_t>(u.seq)] = true;
    ASSERT_GE(u.type, 1);
    ASSERT_LE(u.type, 3);
    EXPECT_EQ("IPB"[u.type - 1], types[static_cast<std::size_t>(u.seq)]) << "picture " << i;
  }
}

Bytes joined(const std::vector<Unit>& units) {
  Bytes all;
  for (const Unit& u : units) all.insert(all.end(), u.bytes.begin(), u.bytes.end());
  return all;
}

// The expected end of the joined units: the file up to its end code, or up
// to its last picture when that picture is lost.
Bytes delivered_part(const Bytes& file, bool has_end) {
  if (has_end) return Bytes(file.begin(), file.end() - 4);
  return Bytes(file.begin(), file.begin() + static_cast<long>(start_codes(file, 0x00).back()));
}

class EncoderClip : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "ffmpeg or ffprobe not on PATH";
  }
  test_support::ScratchDir dir_;
};

TEST_F(EncoderClip, UnitsAreTheDecodersPicturesAndTheWholeFile) {
  const std::string raw = (dir_ / "clip.m1v").string();
  encode("-c:v mpeg1video -b:v 1152k -bf 2 -g 12 -f mpeg1video", raw);
  const Bytes raw_bytes = read_bytes(raw);
  const std::string types = decoded_types(raw);

  // The same clip closed with an end code delivers its last picture too.
  const std::string ended = (dir_ / "ended.m1v").string();
  Bytes ended_bytes = raw_bytes;
  if (!ends_with_end_code(ended_bytes)) ended_bytes.insert(ended_bytes.end(), {0, 0, 1, 0xB7});
  test_support::write_file(ended, ended_bytes);
  ASSERT_EQ(decoded_types(ended), types);

  for (const std::string& path : {raw, ended}) {
    SCOPED_TRACE(path);
    const Bytes file = read_bytes(path);
    const bool has_end = ends_with_end_code(file);
    const Reading got = read_all(path);
    expect_decoder_pictures(got, types, has_end);
    // This encoder repeats the sequence header before every group, so
    // nothing is inserted.
    EXPECT_EQ(joined(got.units), delivered_part(file, has_end));
    EXPECT_EQ(got.twofields, 0);
  }
}

// Without the repeated sequence headers the stored one is inserted before
// every later group; taking those copies out again gives back the file.
TEST_F(EncoderClip, InsertedHeadersAreTheOnlyChange) {
  const std::string path = (dir_ / "clip.m1v").string();
  encode("-c:v mpeg1video -b:v 1152k -bf 2 -g 12 -f mpeg1video", path);
  const Bytes file = read_bytes(path);
  Bytes stripped;
  const std::vector<std::size_t> headers = start_codes(file, 0xB3);
  ASSERT_GT(headers.size(), 2u);
  std::size_t from = 0;
  for (std::size_t i = 1; i < headers.size(); ++i) {
    stripped.insert(stripped.end(), file.begin() + static_cast<long>(from),
                    file.begin() + static_cast<long>(headers[i]));
    from = start_codes(Bytes(file.begin() + static_cast<long>(headers[i]) + 4, file.end()), 0xB8)
               .front() +
           headers[i] + 4;
  }
  stripped.insert(stripped.end(), file.begin() + static_cast<long>(from), file.end());
  stripped.insert(stripped.end(), {0, 0, 1, 0xB7});
  const std::string stripped_path = (dir_ / "stripped.m1v").string();
  test_support::write_file(stripped_path, stripped);

  const Reading got = read_all(stripped_path);
  expect_decoder_pictures(got, decoded_types(path), true);
  const Bytes& hdr = got.seq_hdr;
  std::size_t inserted = 0;
  Bytes restored;
  for (std::size_t u = 0; u < got.units.size(); ++u) {
    Bytes b = got.units[u].bytes;
    const std::size_t skip = u == 0 ? start_codes(b, 0x00).front() : 0;
    const std::vector<std::size_t> groups = start_codes(b, 0xB8);
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
      if (*g < skip + hdr.size()) continue;
      const auto at = b.begin() + static_cast<long>(*g - hdr.size());
      ASSERT_TRUE(std::equal(hdr.begin(), hdr.end(), at)) << "unit " << u;
      b.erase(at, at + static_cast<long>(hdr.size()));
      ++inserted;
    }
    restored.insert(restored.end(), b.begin(), b.end());
  }
  EXPECT_EQ(inserted, headers.size() - 1);
  EXPECT_EQ(restored, Bytes(stripped.begin(), stripped.end() - 4));
}

TEST_F(EncoderClip, InterlacedFramePicturesKeepTheFramePeriod) {
  const std::string path = (dir_ / "interlaced.m2v").string();
  encode("-c:v mpeg2video -flags +ilme+ildct -b:v 2500k -bf 2 -g 12 -f mpeg2video", path);
  const Bytes file = read_bytes(path);
  // The encoder marks the sequence interlaced (progressive_sequence 0 in
  // the sequence extension) and codes frame pictures (picture_structure 3
  // in the first picture coding extension).
  const std::vector<std::size_t> ext = start_codes(file, 0xB5);
  ASSERT_GE(ext.size(), 2u);
  ASSERT_EQ(file[ext[0] + 4] >> 4, 1);
  ASSERT_EQ(file[ext[0] + 5] & 0x08, 0);
  ASSERT_EQ(file[ext[1] + 4] >> 4, 8);
  ASSERT_EQ(file[ext[1] + 6] & 0x03, 3);

  const Reading got = read_all(path);
  EXPECT_NE(got.report.find("*** this is a MPEG-2 stream ***\nProgressive:         0\n"),
            std::string::npos);
  EXPECT_EQ(got.twofields, 0);
  EXPECT_EQ(got.seq_hdr.size(), 22u);
  expect_decoder_pictures(got, decoded_types(path), ends_with_end_code(file));
  EXPECT_EQ(joined(got.units), delivered_part(file, ends_with_end_code(file)));
}

}  // namespace
