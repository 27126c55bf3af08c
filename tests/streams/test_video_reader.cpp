// The video reader on small handmade streams: the sequence header and its
// report, the refusals, the field flag of interlaced streams, and the
// cutting into picture units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "streams/m1v.h"
#include "tests/support/capture.h"
#include "tests/support/run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::Capture;

// Writes fields most significant bit first, as the video syntax does.
class BitWriter {
 public:
  // Appends the low `bits` bits of `value`, highest first, and returns the writer so that fields
  // can be chained in syntax order. `bits` must not exceed 32, the width of `value`. On an empty
  // writer, put(5, 3) makes the first byte 0xA0.
  BitWriter& put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A new byte starts as zero, so only the 1 bits need setting and an unfinished last byte is
      // padded with zeros.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (((value >> i) & 1u) != 0)
        bytes_.back() |= static_cast<unsigned char>(0x80u >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes start_code(unsigned char name) {
  return {0x00, 0x00, 0x01, name};
}

struct SeqFields {
  uint32_t width = 352, height = 288, aspect = 1, rate = 3, bit_rate = 2880;
  uint32_t marker = 1, vbv = 20, cspf = 1;
  bool intra = false, non_intra = false;
};

// Puts each matrix behind its own flag. The fixed fields and two clear flags fill 96 bits, or 12
// bytes, and a matrix adds 64 bytes. The intra matrix starts at bit 95, counted from 0, so its
// values straddle byte boundaries.
Bytes sequence_header(const SeqFields& f) {
  BitWriter w;
  w.put(0x000001B3, 32).put(f.width, 12).put(f.height, 12).put(f.aspect, 4).put(f.rate, 4);
  w.put(f.bit_rate, 18).put(f.marker, 1).put(f.vbv, 10).put(f.cspf, 1);
  w.put(f.intra ? 1 : 0, 1);
  // The 64 values run from 8 to 71 without a repeat, so a byte that is lost or out of place shows
  // in the comparison, and none is zero, so no start code prefix forms inside.
  for (uint32_t i = 0; f.intra && i < 64; ++i) w.put(8 + i, 8);
  w.put(f.non_intra ? 1 : 0, 1);
  for (uint32_t i = 0; f.non_intra && i < 64; ++i) w.put(16 + i, 8);
  return w.bytes();
}

Bytes sequence_header() {
  return sequence_header(SeqFields{});
}

// Ten bytes, as the reader keeps them in SeqExt. The progressive flag lands at 0x08 of byte 5,
// which is 0x8A when set and 0x82 when clear.
Bytes sequence_extension(bool progressive) {
  BitWriter w;
  w.put(0x000001B5, 32).put(1, 4).put(0x48, 8).put(progressive ? 1 : 0, 1).put(1, 2);
  w.put(0, 2).put(0, 2).put(0, 12).put(1, 1).put(0, 8).put(0, 1).put(0, 2).put(0, 5);
  return w.bytes();
}

// Nine bytes. The structure fills the low two bits of byte 6, so structure 3 gives 0xF3 there. An
// `id` other than 8 makes an extension of another kind, which the field check has to skip.
Bytes picture_coding_extension(uint32_t structure, uint32_t id = 8) {
  BitWriter w;
  w.put(0x000001B5, 32).put(id, 4).put(0xFFFF, 16).put(0, 2).put(structure, 2);
  w.put(0x2A5, 10).put(0, 6);
  return w.bytes();
}

// Eight bytes, with the closed flag at 0x40 of byte 7. An open group ends in two zero bytes, which
// run into the next start code but still belong to the group.
Bytes gop(bool closed) {
  BitWriter w;
  w.put(0x000001B8, 32).put(0x0800, 25).put(closed ? 1 : 0, 1).put(0, 1).put(0, 5);
  return w.bytes();
}

// Coded data stands in for the slices: plenty of 0x00 and 0x01 bytes, but
// never three in the order of a start code prefix.
Bytes filler(std::size_t n) {
  static const unsigned char kPattern[] = {0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0xFF};
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = kPattern[i % sizeof kPattern];
  return b;
}

enum Type : uint32_t { kI = 1, kP = 2, kB = 3 };

// Picture header with its coded data; 8 header bytes and `data` filler bytes.
Bytes picture(uint32_t temporal_reference, uint32_t type, std::size_t data = 24) {
  // The header fields fill 64 bits and end in 0xFD, so a prefix cannot form across the join with
  // the data. For temporal reference 5 and type kP, bytes 4 and 5 are 0x01 and 0x57.
  BitWriter w;
  w.put(0x00000100, 32).put(temporal_reference, 10).put(type, 3).put(0xFFFF, 16).put(0x5, 3);
  return cat({w.bytes(), filler(data)});
}

// Lets the reader deliver the last picture and then return 1; its four bytes are part of no unit.
const Bytes kEnd = start_code(0xB7);

// Returns the message of the runtime_error that `f` throws. Without a throw it returns a text that
// matches no expected message, so the comparison fails and names the cause; an exception of
// another type passes through to the test.
std::string what_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no exception)";
}

// A fixture file in a scratch folder and a fresh reader for it.
class VideoFile {
 public:
  explicit VideoFile(const Bytes& bytes) : path_(dir_ / "in.m1v") {
    test_support::write_file(path_, bytes);
  }
  std::string name() const { return path_.string(); }
  // Opens the file and returns the report.
  std::string open(streams::VideoReader& r) {
    Capture out;
    r.open_m1v(name().c_str(), out.get());
    return out.text();
  }
  std::string refusal(streams::VideoReader& r) {
    Capture out;
    return what_of([&] { r.open_m1v(name().c_str(), out.get()); });
  }

 private:
  // Must stay declared before path_, which the constructor builds from it: members are initialised
  // in order of declaration.
  test_support::ScratchDir dir_;
  std::filesystem::path path_;
};

// ---------------------------------------------------------------------------
// Sequence header.

std::string report(const std::string& name) {
  // The report for the default SeqFields of an MPEG-1 file. The bit rate field counts units of 400
  // bits per second: 2880 * 400 = 1152000.
  return "Opened MPEG 1 file " + name +
         "\n\n"
         "Horizontal size:   352\n"
         "Vertical size:     288\n"
         "Aspect ratio:        1\n"
         "Frame rate:          3 = 25.000 Pictures/sec\n"
         "bitrate:          2880 = 1152000 bits/sec\n"
         "marker bit:          1\n"
         "VBV buffer size:    20\n"
         "CSPF:                1\n";
}

TEST(VideoHeader, KeepsTheHeaderWithItsMatricesAndExtension) {
  struct Case {
    bool intra, non_intra, mpeg2, progressive;
    int32_t len, twofields;
  };
  // The length is 12, plus 64 for each matrix, plus 10 for the extension: with all three, 12 + 128
  // + 10 = 150. The field flag is 1 just in the interlaced MPEG-2 rows, because the picture there
  // has no coding extension to mark it as a frame picture.
  const Case cases[] = {
      {false, false, false, false, 12, 0}, {true, false, false, false, 76, 0},
      {false, true, false, false, 76, 0},  {true, true, false, false, 140, 0},
      {false, false, true, true, 22, 0},   {true, false, true, false, 86, 1},
      {false, true, true, true, 86, 0},    {true, true, true, false, 150, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "intra " << c.intra << " non-intra " << c.non_intra
                                    << " mpeg2 " << c.mpeg2 << " progressive " << c.progressive);
    SeqFields f;
    f.intra = c.intra;
    f.non_intra = c.non_intra;
    Bytes head = sequence_header(f);
    if (c.mpeg2) head = cat({head, sequence_extension(c.progressive)});
    VideoFile file(cat({head, gop(true), picture(0, kI), kEnd}));
    streams::VideoReader r;
    const std::string out = file.open(r);
    std::string want = report(file.name());
    if (c.mpeg2) {
      want += "*** this is a MPEG-2 stream ***\n";
      want += c.progressive ? "Progressive:         1\n" : "Progressive:         0\n";
    }
    EXPECT_EQ(out, want);
    ASSERT_EQ(r.SeqHdrLen, c.len);
    EXPECT_EQ(Bytes(r.SeqHdr, r.SeqHdr + r.SeqHdrLen), head);
    if (c.mpeg2) {
      EXPECT_EQ(Bytes(r.SeqExt, r.SeqExt + 10), sequence_extension(c.progressive));
    }
    EXPECT_EQ(r.twofields, c.twofields);
    EXPECT_EQ(r.FrameRate, 3);
    EXPECT_EQ(r.VideoBitRate, 2880);
  }
}

TEST(VideoHeader, PrintsEachPictureRateWithItsValue) {
  // Codes 1 to 8 have a rate; 0 and 9 to 15 print 0.000 and are still accepted, with the raw code
  // kept in FrameRate.
  const char* const values[16] = {"0.000",  "23.976", "24.000", "25.000", "29.970", "30.000",
                                  "50.000", "59.940", "60.000", "0.000",  "0.000",  "0.000",
                                  "0.000",  "0.000",  "0.000",  "0.000"};
  for (uint32_t code = 0; code < 16; ++code) {
    SeqFields f;
    f.rate = code;
    VideoFile file(cat({sequence_header(f), picture(0, kI), kEnd}));
    streams::VideoReader r;
    char line[80];
    std::snprintf(line, sizeof line, "Frame rate:      %5u = %s Pictures/sec\n", code,
                  values[code]);
    EXPECT_NE(file.open(r).find(line), std::string::npos) << line;
    EXPECT_EQ(r.FrameRate, static_cast<int32_t>(code));
  }
}

TEST(VideoHeader, PrintsTheBitRateAndMarksVariableRate) {
  struct Case {
    uint32_t field;
    const char* lines;
  };
  // Each text runs on into the marker bit line, so a stray variable rate mark would break the
  // match. Only the all-ones field 0x3FFFF carries the mark; 0x3FFFE, one less, prints as a plain
  // rate, 262142 * 400 = 104856800.
  const Case cases[] = {
      {2880, "bitrate:          2880 = 1152000 bits/sec\nmarker bit:"},
      {0, "bitrate:             0 = 0 bits/sec\nmarker bit:"},
      {1, "bitrate:             1 = 400 bits/sec\nmarker bit:"},
      {0x3FFFE, "bitrate:         262142 = 104856800 bits/sec\nmarker bit:"},
      {0x3FFFF,
       "bitrate:         262143 = 104857200 bits/sec\n*** This is variable bitrate ***\nmarker "
       "bit:"},
  };
  for (const Case& c : cases) {
    SeqFields f;
    f.bit_rate = c.field;
    VideoFile file(cat({sequence_header(f), picture(0, kI), kEnd}));
    streams::VideoReader r;
    EXPECT_NE(file.open(r).find(c.lines), std::string::npos) << c.lines;
    EXPECT_EQ(r.VideoBitRate, static_cast<int32_t>(c.field));
  }
}

TEST(VideoHeader, PrintsEveryFieldOfTheFixedPart) {
  // Width, aspect and VBV size hold the largest values of their 12, 4 and 10 bits, so a field read
  // with a wrong length or place changes the report. A marker bit of 0 is printed, not refused.
  SeqFields f;
  f.width = 4095;
  f.height = 1;
  f.aspect = 15;
  f.rate = 4;
  f.marker = 0;
  f.vbv = 1023;
  f.cspf = 0;
  VideoFile file(cat({sequence_header(f), picture(0, kI), kEnd}));
  streams::VideoReader r;
  EXPECT_EQ(file.open(r), "Opened MPEG 1 file " + file.name() +
                              "\n\n"
                              "Horizontal size:  4095\n"
                              "Vertical size:       1\n"
                              "Aspect ratio:       15\n"
                              "Frame rate:          4 = 29.970 Pictures/sec\n"
                              "bitrate:          2880 = 1152000 bits/sec\n"
                              "marker bit:          0\n"
                              "VBV buffer size:  1023\n"
                              "CSPF:                0\n");
}

TEST(VideoHeader, RefusesWhatIsNoVideoStream) {
  const Bytes head = sequence_header();
  SeqFields with_intra;
  with_intra.intra = true;
  const Bytes intra_head = sequence_header(with_intra);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;  // %s stands for the file name
  };
  // The 11 bytes are one short of the fixed header. The system stream is long enough but begins
  // with another start code, and the zero byte shows that the header must sit at offset 0. Behind
  // an MPEG-1 header a group alone does not end the search, and the short extension stops after 7
  // of its 10 bytes.
  const Case cases[] = {
      {"empty file", {}, "Error reading %s\n"},
      {"11 bytes", Bytes(head.begin(), head.begin() + 11), "Error reading %s\n"},
      {"system stream", cat({start_code(0xBA), filler(20)}),
       "Error: File %s is not a MPEG 1 video stream\n"},
      {"zero byte in front", cat({{0x00}, head, picture(0, kI)}),
       "Error: File %s is not a MPEG 1 video stream\n"},
      {"header alone", head, "Unexpected EOF in header\n"},
      {"header and group only", cat({head, gop(true)}), "Unexpected EOF in header\n"},
      {"end inside the intra matrix", Bytes(intra_head.begin(), intra_head.begin() + 40),
       "Unexpected EOF in header\n"},
      {"short sequence extension", cat({head, start_code(0xB5), {0x14, 0x82, 0x00}}),
       "Unexpected EOF in header\n"},
  };
  for (const Case& c : cases) {
    VideoFile file(c.file);
    streams::VideoReader r;
    std::string want = c.message;
    const auto at = want.find("%s");
    if (at != std::string::npos) want.replace(at, 2, file.name());
    EXPECT_EQ(file.refusal(r), want) << c.what;
  }
}

TEST(VideoHeader, RefusesAMissingFileWithTheSystemsReport) {
  test_support::ScratchDir dir;
  const std::string name = (dir / "absent.m1v").string();
  streams::VideoReader r;
  Capture out;
  EXPECT_EQ(what_of([&] { r.open_m1v(name.c_str(), out.get()); }),
            "Error opening " + name + "\nopen: No such file or directory\n");
  EXPECT_EQ(out.text(), "");
}

// The report is printed before the scan for what follows the header, so it is complete even though
// open_m1v throws.
TEST(VideoHeader, ReportsBeforeAnEndInTheHeaderScan) {
  VideoFile file(sequence_header());
  streams::VideoReader r;
  Capture out;
  EXPECT_EQ(what_of([&] { r.open_m1v(file.name().c_str(), out.get()); }),
            "Unexpected EOF in header\n");
  EXPECT_EQ(out.text(), report(file.name()));
}

// ---------------------------------------------------------------------------
// Interlaced MPEG-2: frame pictures carry both fields, field pictures one.

TEST(VideoHeader, FieldFlagFollowsTheFirstPicturesStructure) {
  const Bytes head = cat({sequence_header(), sequence_extension(false)});
  const Bytes second = cat({picture(1, kP), picture_coding_extension(3)});
  struct Case {
    const char* what;
    Bytes file;
    int32_t twofields;
  };
  // In an interlaced sequence the flag is 1 unless the first picture's coding extension reports
  // structure 3. An extension with another id is passed over, one behind the second picture comes
  // too late, and one cut off after byte 5, before the structure bits, leaves the 1 standing. The
  // progressive row expects 0 even with a field picture.
  const Case cases[] = {
      {"MPEG-1", cat({sequence_header(), gop(true), picture(0, kI), kEnd}), 0},
      {"progressive, field pictures",
       cat({sequence_header(), sequence_extension(true), gop(true), picture(0, kI),
            picture_coding_extension(1), kEnd}),
       0},
      {"frame pictures",
       cat({head, gop(true), picture(0, kI), picture_coding_extension(3), second, kEnd}), 0},
      {"top field pictures",
       cat({head, gop(true), picture(0, kI), picture_coding_extension(1), second, kEnd}), 1},
      {"bottom field pictures",
       cat({head, gop(true), picture(0, kI), picture_coding_extension(2), second, kEnd}), 1},
      {"another extension first",
       cat({head, gop(true), picture(0, kI), picture_coding_extension(1, 3),
            picture_coding_extension(3), kEnd}),
       0},
      {"coding extension only after the second picture",
       cat({head, gop(true), picture(0, kI), picture(1, kP), picture_coding_extension(3), kEnd}),
       1},
      {"end inside the coding extension",
       cat({head, gop(true), picture(0, kI, 0), Bytes{0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF}}), 1},
      {"no picture at all", head, 1},
  };
  for (const Case& c : cases) {
    VideoFile file(c.file);
    streams::VideoReader r;
    Capture out;
    r.open_m1v(file.name().c_str(), out.get());
    EXPECT_EQ(r.twofields, c.twofields) << c.what;
  }
}

TEST(VideoHeader, FieldFlagCheckLeavesReportAndFirstByteAlone) {
  const Bytes head = cat({sequence_header(), sequence_extension(false)});
  const Bytes frames = cat({head, gop(true), picture(0, kI), picture_coding_extension(3),
                            picture(1, kP), picture_coding_extension(3), kEnd});
  const Bytes fields = cat({head, gop(true), picture(0, kI), picture_coding_extension(1),
                            picture(1, kP), picture_coding_extension(2), kEnd});
  VideoFile frame_file(frames);
  VideoFile field_file(fields);
  streams::VideoReader frame_reader;
  streams::VideoReader field_reader;
  std::string frame_report = frame_file.open(frame_reader);
  std::string field_report = field_file.open(field_reader);
  EXPECT_EQ(frame_reader.twofields, 0);
  EXPECT_EQ(field_reader.twofields, 1);
  // The first line names the file, which differs between the two; erasing up to its line break
  // leaves the rest to compare.
  frame_report.replace(0, frame_report.find('\n'), "");
  field_report.replace(0, field_report.find('\n'), "");
  EXPECT_EQ(frame_report, field_report);

  Capture err;
  ASSERT_EQ(frame_reader.get_m1v_frame(err.get()), 0);
  // The check reads as far as the first coding extension, yet the first unit must still begin at
  // file offset 0. Its length is 22 + 8 + 32 + 9 = 71 bytes, up to the second picture start code.
  const std::size_t first_len =
      head.size() + gop(true).size() + picture(0, kI).size() + picture_coding_extension(3).size();
  EXPECT_EQ(Bytes(frame_reader.MPEGvbuff, frame_reader.MPEGvbuff + frame_reader.MPEG_frame_len),
            Bytes(frames.begin(), frames.begin() + static_cast<long>(first_len)));
}

// ---------------------------------------------------------------------------
// Picture units.

struct Unit {
  int32_t no, seq, type;
  Bytes bytes;
};

struct Reading {
  std::vector<Unit> units;
  int result = 0;
  std::string err;
};

// Calls the reader until the result is not 0 and copies out each unit before the next call. A
// result of 1 means the end code was reached; -1 means the file ended first, with a message in
// `err`. A throw from the reader passes through.
Reading read_units(streams::VideoReader& r) {
  Reading got;
  Capture err;
  while ((got.result = r.get_m1v_frame(err.get())) == 0) {
    got.units.push_back({r.MPEG_frame_no, r.MPEG_frame_seq, r.MPEG_frame_type,
                         Bytes(r.MPEGvbuff, r.MPEGvbuff + r.MPEG_frame_len)});
  }
  got.err = err.text();
  return got;
}

// The reader is gone on return, but a Unit owns its bytes. Tests that look at the reader's
// counters afterwards keep their own reader and call read_units.
Reading read_file(const Bytes& bytes) {
  VideoFile file(bytes);
  streams::VideoReader r;
  file.open(r);
  return read_units(r);
}

TEST(VideoPictures, NumbersAClosedAndAnOpenGroup) {
  const Bytes head = sequence_header();
  const Bytes open_gop = gop(false);
  const Bytes file = cat({head, gop(true), picture(0, kI), picture(3, kP), picture(1, kB),
                          picture(2, kB), open_gop, picture(2, kI), picture(0, kB), picture(1, kB),
                          picture(5, kP), picture(3, kB), picture(4, kB), kEnd});
  VideoFile f(file);
  streams::VideoReader r;
  f.open(r);
  const Reading got = read_units(r);
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.err, "");
  // The display number is the temporal reference plus the number of pictures in the groups before.
  // The second group starts at 4, so its references 2, 0, 1, 5, 3, 4 become 6, 4, 5, 9, 7, 8.
  const int32_t seq[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  const int32_t type[] = {1, 2, 3, 3, 1, 3, 3, 2, 3, 3};
  ASSERT_EQ(got.units.size(), 10u);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(got.units[i].no, i);
    EXPECT_EQ(got.units[i].seq, seq[i]) << "picture " << i;
    EXPECT_EQ(got.units[i].type, type[i]) << "picture " << i;
  }
  EXPECT_EQ(got.units[0].bytes, cat({head, gop(true), picture(0, kI)}));
  // A unit runs up to the next picture start code, so the second group lands at the end of the
  // fourth unit, with the stored header in front of it.
  EXPECT_EQ(got.units[3].bytes, cat({picture(2, kB), head, open_gop}));
  EXPECT_EQ(got.units[9].bytes, picture(4, kB));
  Capture err;
  // A further call at the end code returns 1 again and moves no counter: frame_no has counted ten
  // pictures, and MPEG_frame_no stays at the last index, 9.
  EXPECT_EQ(r.get_m1v_frame(err.get()), 1);
  EXPECT_EQ(r.MPEG_frame_no, 9);
  EXPECT_EQ(r.frame_no, 10);
}

TEST(VideoPictures, InsertsTheHeaderOnlyBeforeAGroupWithoutOne) {
  SeqFields with_matrix;
  with_matrix.non_intra = true;
  const Bytes plain = sequence_header();
  const Bytes matrix = sequence_header(with_matrix);
  const Bytes mpeg2 = cat({plain, sequence_extension(true)});
  const Bytes g = gop(true);
  const Bytes pi = picture(0, kI), pp = picture(1, kP), pi2 = picture(0, kI, 40);
  struct Case {
    const char* what;
    // `between` goes behind the first picture and comes out as unit1. unit3 ends with a later
    // group that has no header in front of it, and shows whether a header seen in `between` still
    // counts there.
    Bytes head, between, unit1, unit3;
  };
  const Case cases[] = {
      {"group alone", plain, cat({pp, g}), cat({pp, plain, g}), cat({pp, plain, g})},
      {"header with matrix, group alone", matrix, cat({pp, g}), cat({pp, matrix, g}),
       cat({pp, matrix, g})},
      {"MPEG-2 header, group alone", mpeg2, cat({pp, g}), cat({pp, mpeg2, g}), cat({pp, mpeg2, g})},
      // A header counts only until the next group start code.
      {"header before the group", plain, cat({pp, plain, g}), cat({pp, plain, g}),
       cat({pp, plain, g})},
      {"header before the group, user data between", plain,
       cat({pp, plain, start_code(0xB2), filler(5), g}),
       cat({pp, plain, start_code(0xB2), filler(5), g}), cat({pp, plain, g})},
      // A header anywhere inside a group spares the next group start code.
      {"header inside the group", plain, cat({pp, plain}), cat({pp, plain}), cat({pp, g})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = cat({c.head, g, pi, c.between, pi2, pp, g, pi, kEnd});
    const Reading got = read_file(file);
    ASSERT_EQ(got.units.size(), 5u);
    EXPECT_EQ(got.units[0].bytes, cat({c.head, g, pi}));
    EXPECT_EQ(got.units[1].bytes, c.unit1);
    EXPECT_EQ(got.units[3].bytes, c.unit3);
    EXPECT_EQ(got.units[4].bytes, pi);
  }
}

TEST(VideoPictures, NeverInsertsBeforeTheFirstPicture) {
  const Bytes head = sequence_header();
  // The second group has no header of its own, and behind a picture it would get one; in front of
  // the first picture the bytes pass unchanged.
  const Bytes preamble = cat({head, start_code(0xB2), filler(3), gop(true), gop(true)});
  const Reading got = read_file(cat({preamble, picture(0, kI), picture(1, kP), kEnd}));
  ASSERT_EQ(got.units.size(), 2u);
  EXPECT_EQ(got.units[0].bytes, cat({preamble, picture(0, kI)}));
}

TEST(VideoPictures, ReadsOnlyTheFirstSequence) {
  const Bytes head = sequence_header();
  const Bytes file = cat({head, gop(true), picture(0, kI), picture(1, kP), kEnd, head, gop(true),
                          picture(0, kI), picture(1, kP), kEnd});
  const Reading got = read_file(file);
  EXPECT_EQ(got.result, 1);
  ASSERT_EQ(got.units.size(), 2u);
  EXPECT_EQ(got.units[1].bytes, picture(1, kP));
}

TEST(VideoPictures, LosesTheLastPictureWithoutAnEndCode) {
  const Bytes head = sequence_header();
  VideoFile f(cat({head, gop(true), picture(0, kI), picture(2, kP), picture(1, kB)}));
  streams::VideoReader r;
  f.open(r);
  const Reading got = read_units(r);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.err, "Unexpected EOF in MPEG video stream\n");
  // Three pictures went in. The third has no start code behind it to close it, so it is counted,
  // which makes frame_no 3 and MPEG_frame_no 2, but not delivered.
  ASSERT_EQ(got.units.size(), 2u);
  EXPECT_EQ(got.units[1].bytes, picture(2, kP));
  EXPECT_EQ(r.MPEG_frame_no, 2);
  EXPECT_EQ(r.frame_no, 3);
  Capture err;
  EXPECT_EQ(r.get_m1v_frame(err.get()), -1);
  EXPECT_EQ(err.text(), "Unexpected EOF in MPEG video stream\n");
}

TEST(VideoPictures, RefusesAStreamWithoutAPicture) {
  // The sequence extension lets open_m1v succeed without a picture, so the failure comes from the
  // first get_m1v_frame, and as an exception, not as the -1 of a later end.
  VideoFile f(cat({sequence_header(), sequence_extension(true), gop(true)}));
  streams::VideoReader r;
  f.open(r);
  Capture err;
  EXPECT_EQ(what_of([&] { r.get_m1v_frame(err.get()); }),
            "Unexpected EOF when searching for 1st frame\n");
}

TEST(VideoPictures, TakesUnitsUpTo524287Bytes) {
  const Bytes head = sequence_header();
  const Bytes g = gop(true);
  const std::size_t limit = 524287;
  // Both sums are 28 bytes: 8 for the picture header, 12 for the sequence header and 8 for the
  // group. A unit at the limit thus takes 524259 bytes of filler, and one more makes 524288, which
  // must throw.
  const std::size_t first_fixed = head.size() + g.size() + picture(0, kI, 0).size();
  // Here the 12 header bytes are not in the file but inserted, so the unit passes the limit only
  // if insertions are counted.
  const std::size_t later_fixed = picture(1, kP, 0).size() + head.size() + g.size();
  struct Case {
    bool first;
    std::size_t extra;
    bool overflow;
  };
  const Case cases[] = {{true, 0, false}, {true, 1, true}, {false, 0, false}, {false, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " extra " << c.extra);
    Bytes file;
    if (c.first) {
      file = cat({head, g, picture(0, kI, limit - first_fixed + c.extra), picture(1, kP), kEnd});
    } else {
      // The second unit grows by the inserted header up to the limit.
      file = cat({head, g, picture(0, kI), picture(1, kP, limit - later_fixed + c.extra), g,
                  picture(0, kI), kEnd});
    }
    VideoFile f(file);
    streams::VideoReader r;
    f.open(r);
    Capture err;
    if (!c.first) {
      ASSERT_EQ(r.get_m1v_frame(err.get()), 0);
    }
    if (c.overflow) {
      EXPECT_EQ(what_of([&] { r.get_m1v_frame(err.get()); }),
                "MPEG buffer overflow - is that really a MPEG file?\n");
    } else {
      ASSERT_EQ(r.get_m1v_frame(err.get()), 0);
      EXPECT_EQ(r.MPEG_frame_len, static_cast<int32_t>(limit));
    }
  }
}

// Thousands of groups without a sequence header right behind a long unit,
// in the same read block: each gets the stored header, more than the
// buffer holds behind the block, so the bytes kept move to make room.
TEST(VideoPictures, InsertsManyHeadersBehindALongUnit) {
  const Bytes head = sequence_header();
  const Bytes g = gop(true);
  const std::size_t groups = 6000;
  // 458752 is 7 * 65536, so the second unit begins 100 bytes into the eighth block. It takes 32 +
  // 6000 * 8 = 48032 bytes in the file and grows by 72000 header bytes, more than a block, to
  // 120032.
  const Bytes first = cat({head, g, picture(0, kI, 458752 + 100 - head.size() - g.size() - 8)});
  Bytes second = picture(1, kP);
  Bytes expected = second;
  for (std::size_t i = 0; i < groups; ++i) {
    second.insert(second.end(), g.begin(), g.end());
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), g.begin(), g.end());
  }
  // The third unit fills the block that the second one begins in.
  const Bytes third = picture(0, kI, 70000);
  const Reading got = read_file(cat({first, second, third, kEnd}));
  ASSERT_EQ(got.units.size(), 3u);
  EXPECT_EQ(got.units[0].bytes, first);
  EXPECT_EQ(got.units[1].bytes, expected);
  EXPECT_EQ(got.units[2].bytes, third);
  EXPECT_EQ(got.result, 1);
}

// Start codes that straddle the reader's blocks are found like any other.
TEST(VideoPictures, FindsStartCodesAcrossReadBlocks) {
  const Bytes head = sequence_header();
  const Bytes g = gop(true);
  const std::size_t block = 65536;
  // The second picture's four-byte start code lies wholly before the boundary at block - 5 and
  // block - 4, is split 3+1, 2+2 and 1+3 at the next three places, and lies behind it at block and
  // block + 1.
  for (std::size_t at = block - 5; at <= block + 1; ++at) {
    SCOPED_TRACE(testing::Message() << "second picture at " << at);
    const std::size_t first_data = at - head.size() - g.size() - picture(0, kI, 0).size();
    // The group start code after the second picture straddles the next
    // block boundary the same way; the header is inserted in front of it.
    const std::size_t second_data = block - picture(1, kP, 0).size();
    const Bytes first = picture(0, kI, first_data);
    const Bytes second = picture(1, kP, second_data);
    const Bytes file = cat({head, g, first, second, g, picture(0, kI), kEnd});
    // Checks the arithmetic above before the reader runs, so that a changed helper size fails here
    // and does not quietly move the start codes off the boundary.
    ASSERT_EQ(cat({head, g, first}).size(), at);
    ASSERT_EQ(cat({head, g, first, second}).size(), at + block);
    const Reading got = read_file(file);
    ASSERT_EQ(got.units.size(), 3u);
    EXPECT_EQ(got.units[0].bytes, cat({head, g, first}));
    EXPECT_EQ(got.units[1].bytes, cat({second, head, g}));
    EXPECT_EQ(got.units[1].type, 2);
    EXPECT_EQ(got.units[2].bytes, picture(0, kI));
    EXPECT_EQ(got.result, 1);
  }
}

// Coded data that tempts a start code scan: zero pairs and zero runs that
// end in another byte, lone 00 01, but never 00 00 01.
Bytes near_misses(std::size_t n) {
  static const unsigned char kPattern[] = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03,
                                           0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x01};
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = kPattern[i % sizeof kPattern];
  return b;
}

// Coded data without two zero bytes in a row, which a scan may pass over
// in large steps.
Bytes single_zeros(std::size_t n) {
  static const unsigned char kPattern[] = {0x01, 0x00, 0x01, 0x02, 0x00, 0xFF, 0x80};
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = kPattern[i % sizeof kPattern];
  return b;
}

// Pictures of 12 to 412 bytes, one of each length up to 212, so that their
// start codes fall at every place of the scan's blocks, behind data that a
// scan passes over in large steps and behind data full of near misses; each
// holds a slice or a user data start code, which stays inside the unit.
TEST(VideoPictures, FindsEveryPictureWhereverItsStartCodeLies) {
  const Bytes head = cat({sequence_header(), gop(true)});
  std::vector<Bytes> pictures;
  // n = 0 gives two pictures of 12 bytes; n = 200 gives one of 8 + 4 + 400 = 412 and one of 8 + 4
  // + 200 = 212. The reference stays within its 10 bits.
  for (std::size_t n = 0; n <= 200; ++n) {
    pictures.push_back(cat({picture(static_cast<uint32_t>(n), kB, 0), start_code(0x01),
                            single_zeros(n), single_zeros(n)}));
    pictures.push_back(cat({picture(static_cast<uint32_t>(n), kP, 0), near_misses(n / 2),
                            start_code(0xB2), near_misses(n - n / 2)}));
  }
  // Only the opening group is present, so no header is inserted and the units must equal the
  // pictures byte for byte, apart from the head in the first.
  Bytes file = head;
  for (const Bytes& p : pictures) file.insert(file.end(), p.begin(), p.end());
  file.insert(file.end(), kEnd.begin(), kEnd.end());
  const Reading got = read_file(file);
  ASSERT_EQ(got.units.size(), pictures.size());
  EXPECT_EQ(got.units[0].bytes, cat({head, pictures[0]}));
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    ASSERT_EQ(got.units[i].bytes, pictures[i]) << i;
    EXPECT_EQ(got.units[i].type, i % 2 == 0 ? kB : kP);
  }
  EXPECT_EQ(got.result, 1);
}

// A picture start code directly followed by another start code leaves no
// header fields in the unit; they read as zero, not as stale bytes.
TEST(VideoPictures, ReadsAbsentPictureFieldsAsZero) {
  const Bytes head = sequence_header();
  const Reading got = read_file(cat({head, gop(true), picture(7, kP), start_code(0x00), kEnd}));
  ASSERT_EQ(got.units.size(), 2u);
  EXPECT_EQ(got.units[0].seq, 7);
  EXPECT_EQ(got.units[1].bytes, start_code(0x00));
  // The group starts display numbers at 0, so seq is the bare temporal reference, and 7 or type 2
  // here would come from the picture before.
  EXPECT_EQ(got.units[1].seq, 0);
  EXPECT_EQ(got.units[1].type, 0);
}

TEST(VideoPictures, AFreshReaderStartsAgain) {
  const Bytes file = cat({sequence_header(), gop(true), picture(0, kI), picture(1, kP), kEnd});
  VideoFile f(file);
  // The second round would number on from the first if readers shared their counters.
  for (int round = 0; round < 2; ++round) {
    streams::VideoReader r;
    f.open(r);
    const Reading got = read_units(r);
    ASSERT_EQ(got.units.size(), 2u);
    EXPECT_EQ(got.units[1].no, 1);
  }
  streams::VideoReader r;
  f.open(r);
  read_units(r);
  // The same object is opened again after it has reached the end code; open_m1v has to reset its
  // counters, its position and its end state, or the second reading would not begin with picture 0
  // and the file's own header.
  f.open(r);
  const Reading again = read_units(r);
  ASSERT_EQ(again.units.size(), 2u);
  EXPECT_EQ(again.units[0].no, 0);
  EXPECT_EQ(again.units[0].bytes, cat({sequence_header(), gop(true), picture(0, kI)}));
}

}  // namespace
