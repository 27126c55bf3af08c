// Which videos go onto the disc as they are, decided from the streams' own
// headers: elementary stream pairs made field by field, each with one fault
// against the disc (size, rate, bit rate, buffer, MPEG-2, the sound's
// layer, sampling rate, mode and bit rate), and the options that ask for a
// change copying cannot make.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hollin/copy.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using hollin::CopyContext;
using hollin::CopyKind;
using hollin::CopyPlan;

// Packs headers bit by bit into small video and sound files and checks what hollin::plan_copy
// decides about them and how it words the reason. The defaults of Sequence and Audio describe a
// pair that a PAL disc takes unchanged, so a test case names only the fields in which it differs.
// video_stream and audio_stream turn these values into bytes through Bits, and both tests write
// the results side by side in a scratch directory. The first test varies the streams and the
// disc's standard; the second keeps the streams and varies the options, the duration and the
// one-track flag.
struct Sequence {
  int width = 352;
  int height = 288;
  int picture_rate = 3;  // 25 Hz
  int bit_rate = 2880;   // units of 400 bit/s
  int vbv = 20;          // units of 16384 bits
  bool mpeg2 = false;    // a sequence extension before the first picture
};

struct Audio {
  int layer_code = 2;      // Layer II
  // The index is looked up in the table of the chosen layer: 11 is 224 kbit/s in Layer II but 192
  // in Layer III.
  int bitrate_index = 11;  // 224 kbit/s
  int frequency = 0;       // 44.1 kHz
  int mode = 0;            // stereo
};

// Bits written most significant first.
class Bits {
 public:
  // Appends the low `count` bits of `value`, opening a zero byte whenever the last one is full:
  // put(1, 4) and then put(3, 4) on a byte boundary give 0x13. Higher bits of `value` are dropped,
  // so a width above 4095 would be cut, and `count` must not exceed 32.
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes.push_back(0);
      if ((value >> i & 1) != 0) bytes.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  std::vector<uint8_t> bytes;

 private:
  // Bits written so far; its remainder by 8 is the next bit's place in the last byte, so `bytes`
  // must grow through put alone.
  int used_ = 0;
};

// The fields after the first start code add up to 64 bits, so the later start codes fall on byte
// boundaries, where a reader looks for them. A field added or resized here must keep that sum a
// multiple of 8.
std::string video_stream(const Sequence& s) {
  Bits b;
  b.put(0x000001B3, 32);
  b.put(static_cast<uint32_t>(s.width), 12);
  b.put(static_cast<uint32_t>(s.height), 12);
  b.put(1, 4);
  b.put(static_cast<uint32_t>(s.picture_rate), 4);
  // In units of 400 bit/s, 2880 is 1152 kbit/s and 2881 is 1152.4. All 18 bits set, 0x3FFFF, is
  // MPEG-1's mark for a variable rate.
  b.put(static_cast<uint32_t>(s.bit_rate), 18);
  b.put(1, 1);
  b.put(static_cast<uint32_t>(s.vbv), 10);
  b.put(0, 3);  // constrained_parameters_flag, no matrices
  // The comma operators keep all three writes under the one condition; as separate statements, the
  // last two would also go into MPEG-1 streams.
  if (s.mpeg2) b.put(0x000001B5, 32), b.put(0x14820000, 32), b.put(0x0000, 16);
  b.put(0x000001B8, 32);  // group of pictures
  b.put(0x00080000, 32);
  b.put(0x00000100, 32);  // picture: temporal_reference 0, I
  b.put(0x0000FFFF, 32);
  // The filler has no zero byte, so it cannot form a start code. The end code needs its explicit
  // length because it begins with zero bytes, which would otherwise end the string at once.
  return b.text() + std::string(64, '\x11') + std::string("\x00\x00\x01\xB7", 4);
}

std::string audio_stream(const Audio& a) {
  Bits b;
  b.put(0xFFF, 12);
  b.put(1, 1);  // ID
  b.put(static_cast<uint32_t>(a.layer_code), 2);
  b.put(1, 1);  // no CRC
  b.put(static_cast<uint32_t>(a.bitrate_index), 4);
  b.put(static_cast<uint32_t>(a.frequency), 2);
  b.put(0, 2);
  b.put(static_cast<uint32_t>(a.mode), 2);
  b.put(0, 8);
  std::string frames;
  for (int i = 0; i < 4; ++i) frames += b.text() + std::string(727, '\0');
  return frames;
}

// `note` is the whole expected message, and its first word also tells the test whether a copy is
// expected. `name` becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct PairCase {
  const char* name;
  Sequence video;
  Audio audio;
  const char* note;
  bool ntsc = false;
};

// The limits are tried from both sides: 2875 units (1150 kbit/s) are copied and 2881 are not,
// while a buffer of 21 units is 21 * 16384 / 8 = 43008 bytes, the 42 KiB of its note.
const PairCase kPairs[] = {
    {"MeetsThePalDisc", {}, {}, "copied: its .m1v and .mp2 already meet the disc"},
    {"MeetsTheNtscDisc",
     {352, 240, 4},
     {},
     "copied: its .m1v and .mp2 already meet the disc",
     true},
    {"LowerVideoRate", {.bit_rate = 2875}, {}, "copied: its .m1v and .mp2 already meet the disc"},
    {"PalStreamOnNtscDisc", {}, {}, "encoded: a PAL stream (352x288, 25 Hz) on an NTSC disc", true},
    {"NtscStreamOnPalDisc",
     {352, 240, 4},
     {},
     "encoded: an NTSC stream (352x240, 29.97 Hz) on a PAL disc"},
    {"OtherSize",
     {.width = 480, .height = 576},
     {},
     "encoded: 480x576 pictures, the disc's are 352x288"},
    {"OtherRate", {.picture_rate = 2}, {}, "encoded: 24 Hz pictures, the disc's are 25 Hz"},
    {"VideoRateAbove",
     {.bit_rate = 2881},
     {},
     "encoded: video at 1152.4 kbit/s, more than the disc's 1152"},
    {"VariableRate", {.bit_rate = 0x3FFFF}, {}, "encoded: its video has a variable bit rate"},
    {"LargerBuffer", {.vbv = 21}, {}, "encoded: a video buffer of 42 KiB, more than the disc's 40"},
    {"Mpeg2", {.mpeg2 = true}, {}, "encoded: its video is MPEG-2, not MPEG-1"},
    {"LayerThree", {}, {.layer_code = 1}, "encoded: Layer 3 sound, the disc's is Layer II"},
    {"SoundAt48kHz", {}, {.frequency = 1}, "encoded: sound at 48 kHz, the disc's is 44.1 kHz"},
    {"JointStereo", {}, {.mode = 1}, "encoded: its sound is not plain stereo"},
    {"SoundAt192", {}, {.bitrate_index = 10}, "encoded: sound at 192 kbit/s, the disc's is 224"},
};

class CopyPair : public testing::TestWithParam<PairCase> {};

TEST_P(CopyPair, IsCopiedOnlyWhenItMeetsTheDisc) {
  const PairCase& c = GetParam();
  test_support::ScratchDir dir;
  const fs::path m1v = dir / "movie.m1v";
  test_support::write_file(m1v, video_stream(c.video));
  test_support::write_file(dir / "movie.mp2", audio_stream(c.audio));
  hollin::SourceInfo source;
  source.path = m1v.string();
  source.duration = 10;
  // Stays the same for the MPEG-2 row too, so that refusal has to come from the stream's own
  // sequence extension.
  source.video_codec = "mpeg1video";
  const hollin::VideoArg arg{m1v.string(), "", ""};
  const hollin::Options options;
  const CopyPlan plan = hollin::plan_copy(
      CopyContext{source, arg, options, c.ntsc ? hollin::kNtsc : hollin::kPal, true});
  EXPECT_EQ(plan.note, c.note);
  // A refused pair is still recognised as a stream pair, with its sound file found; only `copy`
  // and the note differ.
  EXPECT_EQ(plan.kind, CopyKind::StreamPair);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(plan.copy, std::string(c.note).rfind("copied", 0) == 0);
  EXPECT_EQ(plan.audio_path, (dir / "movie.mp2").string());
}

INSTANTIATE_TEST_SUITE_P(Table, CopyPair, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<PairCase>& p) { return p.param.name; });

// The options that change the picture or sound, and a video cut across
// discs or shorter than a track, make a stream that meets the disc encoded.
TEST(CopyOptions, ThatAskForAChangeMakeAnEncode) {
  test_support::ScratchDir dir;
  // Upper-case extensions here, lower-case ones in the pair test: the unchanged case below must
  // still be copied.
  const fs::path m1v = dir / "movie.M1V";
  test_support::write_file(m1v, video_stream({}));
  test_support::write_file(dir / "movie.MP2", audio_stream({}));
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; a change has
    // to go through these three arguments.
    void (*change)(hollin::Options&, hollin::SourceInfo&, bool& one_track);
    const char* note;
  };
  const Case cases[] = {
      {"as it is", [](hollin::Options&, hollin::SourceInfo&, bool&) {},
       "copied: its .m1v and .mp2 already meet the disc"},
      {"--reencode", [](hollin::Options& o, hollin::SourceInfo&, bool&) { o.reencode = true; },
       "encoded: --reencode"},
      {"--safe-area", [](hollin::Options& o, hollin::SourceInfo&, bool&) { o.safe_area = 90; },
       "encoded: --safe-area 90"},
      {"--compat", [](hollin::Options& o, hollin::SourceInfo&, bool&) { o.compat = true; },
       "encoded: --compat"},
      {"--audio-delay",
       [](hollin::Options& o, hollin::SourceInfo&, bool&) { o.audio_delay_ms = 40; },
       "encoded: --audio-delay"},
      {"parts", [](hollin::Options&, hollin::SourceInfo&, bool& one) { one = false; },
       "encoded: cut into parts of a disc set"},
      {"short", [](hollin::Options&, hollin::SourceInfo& s, bool&) { s.duration = 2; },
       "encoded: shorter than the shortest track a disc takes"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that one case's change does not carry over into the next.
    hollin::Options options;
    hollin::SourceInfo source;
    source.path = m1v.string();
    source.duration = 10;
    source.video_codec = "mpeg1video";
    bool one_track = true;
    c.change(options, source, one_track);
    const hollin::VideoArg arg{m1v.string(), "", ""};
    const CopyPlan plan =
        hollin::plan_copy(CopyContext{source, arg, options, hollin::kPal, one_track});
    EXPECT_EQ(plan.note, c.note) << c.name;
  }
}

}  // namespace
