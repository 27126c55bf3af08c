#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "tests/mux/client_tools.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using mux_test::Clip;
using mux_test::shell;
using mux_test::to_bytes;
using test_support::read_file;

struct ClientCase {
  Clip clip;
  int bit_rate_field;
  const char* mode_line;
};

void PrintTo(const ClientCase& c, std::ostream* os) {
  *os << c.clip.name;
}

class FennlodeClients : public ::testing::TestWithParam<ClientCase> {};

// Stock demultiplexers and decoders read the stream: one MPEG-1 video and
// one Layer II stream, decoded without a complaint, every picture that the
// multiplexer delivered, and the audio file's bytes up to where the video
// ended.
TEST_P(FennlodeClients, DecodeTheStream) {
  if (!test_support::have_program("ffmpeg") || !test_support::have_program("ffprobe")) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed to encode and check the clips";
  }
  const ClientCase& c = GetParam();
  test_support::ScratchDir dir;
  ASSERT_EQ(mux_test::encode_clip(dir, c.clip), "");
  const Bytes m1v = to_bytes(read_file(dir / "in.m1v"));
  const Bytes mp2 = to_bytes(read_file(dir / "in.mp2"));
  ASSERT_EQ(mux_test::bit_rate_field(m1v), c.bit_rate_field);

  test_support::RunOptions options;
  options.cwd = dir.path();
  const auto run =
      test_support::run_program(FENNLODE_PATH, {"in.m1v", "in.mp2", "out.mpg"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(c.mode_line), std::string::npos) << run.out;

  auto probe =
      shell(dir, "ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 out.mpg");
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::string streams = probe.out;
  EXPECT_TRUE(streams == "mpeg1video,video\nmp2,audio\n" ||
              streams == "mp2,audio\nmpeg1video,video\n")
      << streams;

  const auto decode = shell(dir, "ffmpeg -nostdin -v error -i out.mpg -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.out + decode.err, "");

  const auto frames = shell(dir,
                            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 out.mpg");
  EXPECT_EQ(frames.out, std::to_string(mux_test::pictures_delivered(m1v)) + "\n");

  // The audio packets carry the file from its first byte on; the audio that
  // a demultiplexer copies out is that, in whole frames.
  const Bytes output = to_bytes(read_file(dir / "out.mpg"));
  const auto parsed = mux_test::parse_stream(output);
  const Bytes carried = mux_test::stream_data(parsed, 0xC0);
  ASSERT_GT(carried.size(), 0u);
  ASSERT_LE(carried.size(), mp2.size());
  EXPECT_EQ(carried, mux_test::slice(mp2, 0, carried.size()));
  const auto copy =
      shell(dir, "ffmpeg -nostdin -v error -i out.mpg -map 0:a -c copy -f mp2 copied.mp2");
  ASSERT_EQ(copy.status, 0) << copy.err;
  const Bytes copied = to_bytes(read_file(dir / "copied.mp2"));
  ASSERT_LE(copied.size(), carried.size());
  EXPECT_GT(copied.size() + 1500, carried.size());  // at most the frames cut short
  EXPECT_EQ(copied, mux_test::slice(mp2, 0, copied.size()));
  // Audio stops where the video ends: its play time is the video's within
  // the half second that the video runs ahead.
  const double audio_seconds =
      static_cast<double>(carried.size()) * 8 / (c.clip.audio_kbps * 1000.0);
  EXPECT_NEAR(audio_seconds, c.clip.seconds, 0.75);
  EXPECT_LT(carried.size(), mp2.size());
}

std::string clip_name(const ::testing::TestParamInfo<ClientCase>& clip) {
  return clip.param.clip.name;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FennlodeClients,
    ::testing::Values(ClientCase{{"pal", "352x288", "25", 1152, 224, false, 3.0},
                                 2880,
                                 "Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"},
                      ClientCase{{"ntsc", "352x240", "30000/1001", 1152, 224, true, 3.0},
                                 2880,
                                 "Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"},
                      ClientCase{{"other", "352x288", "25", 1600, 192, false, 3.0},
                                 4000,
                                 "Creating 100 sectors/sec without padding\n"}),
    clip_name);

}  // namespace
