// The audio reader: the first frame header, its report, the refusals and
// the warnings about the Video CD audio format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "streams/mp2.h"
#include "tests/support/capture.h"
#include "tests/support/run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::Capture;

// The header fields of an audio frame, defaults those of Video CD audio.
struct Header {
  // Values are the raw codes of the bit fields, not their meanings: layer_code 2 is Layer II, and
  // bitrate 11 is an index that means 224 kbit/s for that layer.
  uint32_t sync = 0xFFF, id = 1, layer_code = 2, protection = 1, bitrate = 11, frequency = 0;
  uint32_t padding = 0, private_bit = 0, mode = 0, mode_extension = 0, copyright = 0;
  uint32_t original = 1, emphasis = 0;
};

// The header's bits written out one field after the other, then some
// frame data.
Bytes frame(const Header& h, std::size_t data = 3000) {
  // The widths add up to 32, the four header bytes. The defaults come out as FF FD B0 04.
  const std::pair<uint32_t, int> fields[] = {
      {h.sync, 12},          {h.id, 1},          {h.layer_code, 2},
      {h.protection, 1},     {h.bitrate, 4},     {h.frequency, 2},
      {h.padding, 1},        {h.private_bit, 1}, {h.mode, 2},
      {h.mode_extension, 2}, {h.copyright, 1},   {h.original, 1},
      {h.emphasis, 2}};
  std::string bits;
  for (const auto& [value, width] : fields) {
    // Highest bit first; bits of a value beyond its width are dropped.
    for (int i = width - 1; i >= 0; --i) bits += ((value >> i) & 1u) != 0 ? '1' : '0';
  }
  Bytes b;
  for (std::size_t i = 0; i < 32; i += 8) {
    b.push_back(static_cast<unsigned char>(std::stoul(bits.substr(i, 8), nullptr, 2)));
  }
  // The varying pattern lets a comparison notice data read from a wrong position.
  for (std::size_t i = 0; i < data; ++i) b.push_back(static_cast<unsigned char>(i * 7 + 3));
  return b;
}

// What one open_mp2 call left behind. An empty refusal means that the file was accepted.
struct Opened {
  std::string out, err, refusal;
  int32_t bitrate = 0;
};

// Writes the bytes to a scratch file and opens it. A refusal is caught here, so whatever was
// printed before it is still collected. Exceptions other than std::runtime_error pass through to
// the test.
Opened open_bytes(const Bytes& bytes) {
  test_support::ScratchDir dir;
  const std::string name = (dir / "in.mp2").string();
  test_support::write_file(name, bytes);
  streams::AudioReader r;
  Capture out, err;
  Opened got;
  try {
    r.open_mp2(name.c_str(), out.get(), err.get());
  } catch (const std::runtime_error& e) {
    got.refusal = e.what();
  }
  got.out = out.text();
  got.err = err.text();
  got.bitrate = r.AudioBitRate;
  return got;
}

// The complete report for default header values, compared as a whole; other tests look for single
// lines in it.
const char kVcdReport[] =
    "\nAudio input file properties:\n\n"
    "layer:                 2\n"
    "protection:            1\n"
    "bit_rate:             11 = 224 KB/s\n"
    "frequency:             0 = 44.1 kHz\n"
    "mode:                  0 = stereo\n"
    "mode_extension:        0\n"
    "copyright:             0 = no copyright\n"
    "original_copy:         1 = original\n"
    "emphasis:              0 = none\n"
    "\n";

// Follows the individual warnings once, however many of them there are.
const char kComplianceLines[] =
    "*** The audio file does not comply with VCD requirements ***\n"
    "*** Resulting output might not be readable everywhere ***\n";

TEST(AudioHeader, AcceptsVideoCdAudioSilently) {
  const Opened got = open_bytes(frame(Header{}));
  EXPECT_EQ(got.out, kVcdReport);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.refusal, "");
  EXPECT_EQ(got.bitrate, 224);
}

// The error text is compared in full, which fixes the order of the warnings as bitrate, frequency,
// mode. All these files are still accepted, and the report is searched only for the lines that
// changed.
TEST(AudioHeader, WarnsAboutEachDifferenceFromVideoCdAudio) {
  Header joint;
  joint.mode = 1;
  // The mode extension shows up in the report but causes no warning of its own.
  joint.mode_extension = 2;
  Header three;
  three.frequency = 1;
  three.bitrate = 10;
  three.mode = 3;
  Header reserved;
  // A reserved frequency code is reported as 0.0 kHz and warned about, yet not refused.
  reserved.frequency = 3;
  struct Case {
    const char* what;
    Header h;
    int32_t bitrate;
    const char* line;  // a line of the report
    std::string err;
  };
  const Case cases[] = {
      {"joint stereo", joint, 224,
       "mode:                  1 = joint stereo\nmode_extension:        2\n",
       std::string("Warning: Mode for VCD should be Stereo!\n") + kComplianceLines},
      {"48 kHz, 192 kbit/s, single channel", three, 192,
       "bit_rate:             10 = 192 KB/s\nfrequency:             1 = 48.0 kHz\n"
       "mode:                  3 = single channel\n",
       std::string("Warning: Bitrate for VCD should be 224 KBit/sec!\n"
                   "Warning: Frequency for VCD should be 44.1 kHz!\n"
                   "Warning: Mode for VCD should be Stereo!\n") +
           kComplianceLines},
      {"reserved frequency", reserved, 224, "frequency:             3 = 0.0 kHz\n",
       std::string("Warning: Frequency for VCD should be 44.1 kHz!\n") + kComplianceLines},
  };
  for (const Case& c : cases) {
    const Opened got = open_bytes(frame(c.h));
    EXPECT_EQ(got.refusal, "") << c.what;
    EXPECT_EQ(got.bitrate, c.bitrate) << c.what;
    EXPECT_NE(got.out.find(c.line), std::string::npos) << c.what << "\n" << got.out;
    EXPECT_EQ(got.err, c.err) << c.what;
  }
}

TEST(AudioHeader, PrintsTheFlagsWithTheirNames) {
  struct Case {
    uint32_t protection, copyright, original, emphasis;
    const char* lines;
  };
  const Case cases[] = {
      {0, 1, 0, 1,
       "copyright:             1 = copyright protected\noriginal_copy:         0 = copy\n"
       "emphasis:              1 = 50/15 microseconds\n"},
      {1, 0, 1, 2, "emphasis:              2 = reserved\n"},
      {0, 0, 1, 3, "protection:            0\n"},
      {1, 0, 1, 3, "emphasis:              3 = CCITT J.17\n"},
  };
  for (const Case& c : cases) {
    Header h;
    h.protection = c.protection;
    h.copyright = c.copyright;
    h.original = c.original;
    h.emphasis = c.emphasis;
    const Opened got = open_bytes(frame(h));
    EXPECT_NE(got.out.find(c.lines), std::string::npos) << c.lines << "\n" << got.out;
    // None of these flags is part of the Video CD check, so no setting of them may cause a
    // warning.
    EXPECT_EQ(got.err, "");
  }
}

TEST(AudioHeader, RefusesAfterTheReport) {
  struct Case {
    const char* what;
    uint32_t layer_code, bitrate;
    const char* lines;
    const char* refusal;
  };
  // The layer printed is 4 minus the code, so the reserved code 0 appears as layer 4. The rate for
  // index 11 depends on the layer: 352 for Layer I, 192 for Layer III and 0 for the reserved one.
  const Case cases[] = {
      {"Layer I", 3, 11, "layer:                 1\n", "*** Can not handle layer 1 files!\n"},
      {"Layer I rate", 3, 11, "bit_rate:             11 = 352 KB/s\n",
       "*** Can not handle layer 1 files!\n"},
      {"Layer III", 1, 11,
       "layer:                 3\nprotection:            1\n"
       "bit_rate:             11 = 192 KB/s\n",
       "*** Can not handle layer 3 files!\n"},
      {"reserved layer", 0, 11,
       "layer:                 4\nprotection:            1\n"
       "bit_rate:             11 = 0 KB/s\n",
       "*** Can not handle layer 4 files!\n"},
      {"free format", 2, 0, "bit_rate:              0 = 0 KB/s\n",
       "*** Audio bitrate not supported!\n"},
      {"forbidden rate", 2, 15, "bit_rate:             15 = 0 KB/s\n",
       "*** Audio bitrate not supported!\n"},
  };
  for (const Case& c : cases) {
    Header h;
    h.layer_code = c.layer_code;
    h.bitrate = c.bitrate;
    const Opened got = open_bytes(frame(h));
    EXPECT_EQ(got.refusal, c.refusal) << c.what;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(got.out.rfind("\nAudio input file properties:\n\n", 0), 0u) << c.what;
    EXPECT_NE(got.out.find(c.lines), std::string::npos) << c.what << "\n" << got.out;
    // A refused file gets no Video CD warnings, although several of these rates are not 224.
    EXPECT_EQ(got.err, "") << c.what;
  }
}

// These inputs fail before the report, so nothing at all is printed. That sets them apart from the
// refusals for layer or bitrate, which come after it.
TEST(AudioHeader, RefusesWhatIsNoAudioStream) {
  Header id0;
  id0.id = 0;
  Header bad_sync;
  // Only the lowest of the twelve sync bits is cleared, so a test of the first byte alone would
  // miss it.
  bad_sync.sync = 0xFFE;
  const Bytes vcd = frame(Header{});
  Bytes zero_first = vcd;
  // A valid header follows one byte later, and the file is still refused: the reader does not
  // search ahead for a sync word.
  zero_first.insert(zero_first.begin(), 0x00);
  const Bytes tag = {'I', 'D', '3', 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"ID 0", frame(id0)},  {"broken sync word", frame(bad_sync)},
      {"tag in front", tag}, {"zero byte in front", zero_first},
      {"empty file", {}},    {"three bytes", Bytes(vcd.begin(), vcd.begin() + 3)},
  };
  for (const Case& c : cases) {
    const Opened got = open_bytes(c.file);
    EXPECT_EQ(got.refusal, "Audio input file is not a 11172-3 Audio stream\n") << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_EQ(got.err, "") << c.what;
  }
}

TEST(AudioHeader, RefusesAMissingFileWithTheSystemsReport) {
  test_support::ScratchDir dir;
  // The scratch directory is new and nothing is written to it, so the open fails because the name
  // does not exist.
  const std::string name = (dir / "absent.mp2").string();
  streams::AudioReader r;
  Capture out, err;
  std::string refusal;
  try {
    r.open_mp2(name.c_str(), out.get(), err.get());
  } catch (const std::runtime_error& e) {
    refusal = e.what();
  }
  EXPECT_EQ(refusal, "Open audio file: No such file or directory\n");
}

// Reading the header must not use up any bytes. The file has 4 + 5000 = 5004 bytes, so reads of
// 2279 return 2279, 2279 and the remaining 446.
TEST(AudioHeader, LeavesTheStreamAtItsFirstByte) {
  test_support::ScratchDir dir;
  const Bytes file = frame(Header{}, 5000);
  const std::string name = (dir / "in.mp2").string();
  test_support::write_file(name, file);
  // The second round opens the same file with a new reader, showing that the first one left it
  // unchanged.
  for (int round = 0; round < 2; ++round) {
    streams::AudioReader r;
    Capture out, err;
    r.open_mp2(name.c_str(), out.get(), err.get());
    Bytes got(2279);
    ASSERT_EQ(r.read(got.data(), 2279), 2279u);
    EXPECT_EQ(got, Bytes(file.begin(), file.begin() + 2279));
    ASSERT_EQ(r.read(got.data(), 2279), 2279u);
    ASSERT_EQ(r.read(got.data(), 2279), file.size() - 2 * 2279);
    // The short read fills only the front of the buffer; the rest still holds bytes of the read
    // before and must be cut off.
    got.resize(file.size() - 2 * 2279);
    EXPECT_EQ(got, Bytes(file.begin() + 2 * 2279, file.end()));
    // At the end of the file a read returns 0 instead of throwing.
    EXPECT_EQ(r.read(got.data(), 1), 0u);
  }
}

// Real encoder output, where the tool is there.
TEST(AudioHeader, ReadsEncoderOutput) {
  if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not on PATH";
  struct Case {
    const char* args;
    int32_t bitrate;
    std::string err;
  };
  // The first case matches the Video CD format and must stay silent. The second departs from it in
  // rate, frequency and channels, so it draws all three warnings.
  const Case cases[] = {
      {"-b:a 224k -ar 44100 -ac 2", 224, ""},
      {"-b:a 192k -ar 48000 -ac 1", 192,
       std::string("Warning: Bitrate for VCD should be 224 KBit/sec!\n"
                   "Warning: Frequency for VCD should be 44.1 kHz!\n"
                   "Warning: Mode for VCD should be Stereo!\n") +
           kComplianceLines},
  };
  for (const Case& c : cases) {
    test_support::ScratchDir dir;
    const std::string name = (dir / "a.mp2").string();
    const std::string cmd =
        "ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=0.5 "
        "-c:a mp2 " +
        std::string(c.args) + " -f mp2 '" + name + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    streams::AudioReader r;
    Capture out, err;
    r.open_mp2(name.c_str(), out.get(), err.get());
    EXPECT_EQ(r.AudioBitRate, c.bitrate) << c.args;
    EXPECT_EQ(err.text(), c.err) << c.args;
    EXPECT_NE(out.text().find("layer:                 2\n"), std::string::npos);
  }
}

}  // namespace
