// The Super Video CD encoder command run on clips: what ffmpeg writes is
// the MPEG-2 video that the multiplexer and the disc depend on, judged by
// ffprobe and by the stream's own start codes.
#include <gtest/gtest.h>

#include <string>

#include "hollin/encode.h"
#include "hollin/probe.h"
#include "hollin/progress.h"
#include "tests/support/clips.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace {

using hollin::DiscFormat;

// How often `code` follows 00 00 01 in `bytes`, and for the user data
// code 0xB2 only blocks of scan information (tag 0x10, length 14).
int count_code(const std::string& bytes, unsigned char code) {
  int n = 0;
  for (std::size_t at = 0; at + 6 <= bytes.size(); ++at) {
    if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
    if (static_cast<unsigned char>(bytes[at + 3]) != code) continue;
    if (code == 0xB2 && (bytes[at + 4] != 0x10 || bytes[at + 5] != 0x0E)) continue;
    ++n;
  }
  return n;
}

int intra_pictures(const std::string& bytes) {
  int n = 0;
  for (std::size_t at = 0; at + 6 <= bytes.size(); ++at) {
    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0 &&
        ((static_cast<unsigned char>(bytes[at + 5]) >> 3) & 7) == 1) {
      ++n;
    }
  }
  return n;
}

TEST(SvcdEncoder, WritesMpeg2OfTheDiscFormatWithAHeaderAndScanRoomInEveryGop) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  struct Case {
    const DiscFormat* format;
    test_support::ClipRecipe recipe;
    const char* rate;
  };
  const Case cases[] = {
      {&hollin::kSvcdPal, test_support::clip_recipe(320, 180, "25", "mkv", 2), "25/1"},
      {&hollin::kSvcdNtsc, test_support::clip_recipe(320, 240, "30000/1001", "mp4", 2),
       "30000/1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format->name);
    test_support::ScratchDir dir;
    const hollin::SourceInfo source = hollin::probe(test_support::clip(c.recipe).string());
    hollin::Options options;
    options.svcd = true;
    const hollin::VideoArg arg{source.path, "", ""};
    hollin::EncodeJob job{source, arg, options, *c.format};
    job.m1v_path = (dir / "avseq01.m2v").string();
    job.mp2_path = (dir / "avseq01.mp2").string();
    job.video_rate = 2000000;
    hollin::ProgressMeter meter(nullptr, hollin::ProgressMeter::Mode::Quiet);
    hollin::run_encoder(hollin::encoder_command(job), source.path, meter.add_row("clip", 2), meter);

    const auto probe = test_support::ffprobe(dir / "avseq01.m2v");
    const auto& video = probe["streams"][0];
    EXPECT_EQ(video["codec_name"], "mpeg2video");
    EXPECT_EQ(video["width"], c.format->width);
    EXPECT_EQ(video["height"], c.format->height);
    EXPECT_EQ(video["display_aspect_ratio"], "4:3");
    EXPECT_EQ(video["r_frame_rate"], c.rate);
    EXPECT_EQ(test_support::decode_messages(dir / "avseq01.m2v"), "");
    // A sequence header in front of every GOP, and the scan information
    // block reserved in every I-picture.
    const std::string bytes = test_support::read_file(dir / "avseq01.m2v");
    const int gops = count_code(bytes, 0xB8);
    EXPECT_GE(gops, 2);
    EXPECT_EQ(count_code(bytes, 0xB3), gops);
    EXPECT_EQ(intra_pictures(bytes), gops);
    EXPECT_GE(count_code(bytes, 0xB2), gops);
    const auto audio = test_support::probe_media(dir / "avseq01.mp2");
    EXPECT_EQ(audio.audio_codec, "mp2");
    EXPECT_EQ(audio.sample_rate, 44100);
    EXPECT_EQ(audio.channels, 2);
  }
}

}  // namespace
