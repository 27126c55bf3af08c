/*
 * Checks the bytes of time stamps, pack and system headers and padding packets, and the
 * block-buffered output that carries them to a file. The expected bytes are written out in the
 * tests, except that random time stamps are read back by a separate decoder. A pack test starts
 * with make_pack_header, adds to the pack through append or by setting npb, and then calls
 * write_pack_packet, which completes the 2324 bytes and commits them. File contents are compared
 * only after the Sysout is closed or destroyed, because until then packs may still wait in its
 * buffer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/pack.h"
#include "mux/sysout.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const uint8_t* p, size_t n) {
  return Bytes(p, p + n);
}

// The time of a 5-byte time stamp field, read as ISO/IEC 11172-1 lays it
// out: 4 bits prefix, 3 bits, marker, 15 bits, marker, 15 bits, marker.
struct Decoded {
  int prefix;
  uint64_t time;
  bool markers;
};

Decoded decode_time_stamp(const uint8_t* f) {
  uint64_t bits = 0;
  // The first byte ends up in the highest 8 of the 40 bits, so bit index 0 is the top bit of f[0].
  for (int i = 0; i < 5; ++i) bits = (bits << 8) | f[i];  // 40 bits
  auto field = [&](int first, int width) {                // first = bit index from the top
    return (bits >> (40 - first - width)) & ((uint64_t{1} << width) - 1);
  };
  Decoded d;
  d.prefix = static_cast<int>(field(0, 4));
  // For 21 00 05 32 81 the three parts are 0, 2 and 6464, and 2 * 32768 + 6464 gives 72000.
  d.time = (field(4, 3) << 30) | (field(8, 15) << 15) | field(24, 15);
  d.markers = field(7, 1) == 1 && field(23, 1) == 1 && field(39, 1) == 1;
  return d;
}

// In-memory output for a Sysout: an unnamed temporary file.
class TempOutput {
 public:
  TempOutput() : file_(std::tmpfile()) {}
  ~TempOutput() { std::fclose(file_); }
  // The duplicate lets a Sysout have a descriptor of its own while file_ stays open for
  // contents(). Both share one file position.
  int dup_fd() const { return dup(fileno(file_)); }
  Bytes contents() const {
    Bytes all;
    uint8_t buf[65536];
    // Writing through the duplicate moved the shared position to the end of the data, so reading
    // has to go back to the start first.
    std::rewind(file_);
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
  }

 private:
  std::FILE* file_;
};

// Gives the message of a std::runtime_error, or an empty string when the action returns normally.
// Exceptions of other types pass through and fail the test.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The largest time, 2^32 - 1, puts 011 in the three top time bits, so with prefix 0010 and the
// marker the first byte is 0x27. The other times leave those bits zero.
TEST(TimeStamp, KnownEncodings) {
  struct Case {
    uint32_t time;
    int prefix;
    Bytes field;
  } cases[] = {
      {0, 2, {0x21, 0x00, 0x01, 0x00, 0x01}},     {72000, 2, {0x21, 0x00, 0x05, 0x32, 0x81}},
      {72000, 3, {0x31, 0x00, 0x05, 0x32, 0x81}}, {72000, 1, {0x11, 0x00, 0x05, 0x32, 0x81}},
      {36000, 2, {0x21, 0x00, 0x03, 0x19, 0x41}}, {38400, 2, {0x21, 0x00, 0x03, 0x2C, 0x01}},
      {42000, 2, {0x21, 0x00, 0x03, 0x48, 0x21}}, {4294967295u, 2, {0x27, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t field[5] = {};
    mux::buffer_timecode(c.time, c.prefix, field);
    EXPECT_EQ(bytes_of(field, 5), c.field) << c.time << " prefix " << c.prefix;
  }
}

TEST(TimeStamp, DecodesBackForRandomTimes) {
  // The fixed seed gives the same times on every run, so a failure can be repeated.
  std::mt19937 rng(11172);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t time = static_cast<uint32_t>(rng());
    // Goes through the prefixes 1, 2 and 3 in turn.
    const int prefix = 1 + i % 3;
    uint8_t field[5];
    mux::buffer_timecode(time, prefix, field);
    const Decoded d = decode_time_stamp(field);
    ASSERT_EQ(d.time, time);
    ASSERT_EQ(d.prefix, prefix);
    ASSERT_TRUE(d.markers);
  }
}

class PacksTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration: output must come before sysout, which
  // takes its descriptor, and sysout before packs, which writes to it. The rate 3528 shows up in
  // the headers as 80 1B 91: 3528 * 2 + 1 for the closing marker bit is 0x1B91.
  PacksTest() : sysout(output.dup_fd()), packs(sysout) { packs.MuxRate = 3528; }
  // Closes the output first so that buffered packs reach the file. A test calls this last, when it
  // has no more packs to write.
  Bytes written() {
    sysout.close();
    return output.contents();
  }
  TempOutput output;
  mux::Sysout sysout;
  mux::Packs packs;
};

TEST_F(PacksTest, PackHeaderForScr36000) {
  packs.system_clock = 36000;
  packs.make_pack_header();
  EXPECT_EQ(bytes_of(packs.packet, 12),
            (Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x03, 0x19, 0x41, 0x80, 0x1B, 0x91}));
  EXPECT_EQ(packs.npb, 12);
}

// The space of a pack may hold older bytes; none of them reach the file.
TEST_F(PacksTest, WrittenPackHoldsNothingOfItsSpaceBefore) {
  uint8_t* space = sysout.pack_space();
  std::fill(space, space + mux::kPackSize, uint8_t{0x5A});
  packs.system_clock = 36000;
  packs.make_pack_header();
  // The check on stale bytes means something only if the pack is built in the very space filled
  // with 0x5A.
  ASSERT_EQ(packs.packet, space);
  EXPECT_EQ(packs.npb, 12);
  const Bytes data(100, 0x33);
  packs.append(data.data(), 4);  // stands in for a packet start code
  // Skips bytes 16 and 17 without storing anything. write_pack_packet fills them with the count of
  // bytes behind them: npb is 119 by then, and 119 - 18 = 101.
  packs.npb += 2;
  packs.append(0x0F);
  packs.append(data.data(), 100);
  packs.write_pack_packet(0);
  const Bytes head{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x03, 0x19, 0x41, 0x80,
                   0x1B, 0x91, 0x33, 0x33, 0x33, 0x33, 0x00, 101,  0x0F};
  // No padding was asked for, so the 2205 bytes behind the data must be zero, not 0x5A.
  Bytes expected(2324, 0x00);
  std::copy(head.begin(), head.end(), expected.begin());
  std::copy(data.begin(), data.end(), expected.begin() + 19);
  EXPECT_EQ(written(), expected);
}

TEST_F(PacksTest, SystemHeaders) {
  const Bytes audio{0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B,
                    0x91, 0x04, 0x20, 0xFF, 0xC0, 0xC0, 0x20};
  const Bytes video{0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B,
                    0x91, 0x00, 0x21, 0xFF, 0xE0, 0xE0, 0x2E};
  for (int which : {1, 0}) {
    // Starts the pack over at 12 bytes, so both rounds end at 12 + 15 = 27.
    packs.make_pack_header();
    packs.make_system_header(which);
    EXPECT_EQ(packs.npb, 27);
    EXPECT_EQ(bytes_of(packs.packet + 12, 15), which ? audio : video);
  }
}

TEST_F(PacksTest, MuxRateFieldsOfOtherRates) {
  // 5880 = 0x16F8 (125 packs a second): 22 bits between two marker bits.
  packs.MuxRate = 5880;
  packs.make_pack_header();
  // 5880 * 2 + 1 is 0x2DF1, behind a byte that holds the first marker bit.
  EXPECT_EQ(bytes_of(packs.packet + 9, 3), (Bytes{0x80, 0x2D, 0xF1}));
}

// The pack as write_pack_packet completes it, for a given fill.
struct WriteCase {
  const char* what;
  // Fill before the write. With system_header set it is the value make_system_header leaves, not
  // one the test stores.
  int32_t npb;
  int padding;
  bool system_header;
  uint16_t length_field;  // bytes 16..17 afterwards
  int32_t padding_at;     // -1: no padding packet
  uint16_t padding_length;
};

TEST_F(PacksTest, WritePackPacketCases) {
  // A packet's length is npb - 18, as in 2316 - 18 = 2298; behind a system header, bytes 16..17
  // keep that header's own length, 9. A padding packet's length is 2324 - start - 6, as in 2324 -
  // 12 - 6 = 2306. It needs 8 free bytes: at 2316 it just fits, at 2317 the 7 left over become
  // zeros.
  const WriteCase cases[] = {
      {"pack header only, padded", 12, 1, false, 0x0000, 12, 2306},
      {"system header, padded", 27, 1, true, 0x0009, 27, 2291},
      {"smallest padding packet", 2316, 1, false, 2298, 2316, 2},
      {"no room for padding", 2317, 1, false, 2299, -1, 0},
      {"full pack", 2324, 0, false, 2306, -1, 0},
      {"audio packet without data", 25, 0, false, 7, -1, 0},
      {"packet without header fields", 18, 0, false, 0, -1, 0},
  };
  for (const WriteCase& c : cases) {
    uint8_t* space = sysout.pack_space();
    std::fill(space, space + mux::kPackSize, uint8_t{0x5A});
    packs.make_pack_header();
    ASSERT_EQ(packs.packet, space);
    if (c.system_header) {
      packs.make_system_header(1);
    } else {
      // Moving npb alone makes the 0x5A bytes behind the pack header count as packet contents.
      packs.npb = c.npb;
    }
    const Bytes before = bytes_of(packs.packet, mux::kPackSize);
    packs.write_pack_packet(c.padding);
    // packet still points at the finished pack after the write, so the result can be read in
    // memory.
    const Bytes after = bytes_of(packs.packet, mux::kPackSize);
    SCOPED_TRACE(c.what);
    // With only the pack header, bytes 16..17 belong to the padding packet.
    if (c.npb >= 18) {
      EXPECT_EQ(after[16] << 8 | after[17], c.length_field);
    }
    const int32_t end = c.padding_at < 0 ? c.npb : c.padding_at;
    // Contents must survive the write unchanged. The loop starts behind the length field, which
    // the write may set, and does nothing when only the 12 header bytes are filled.
    for (int32_t i = 18; i < end; ++i) ASSERT_EQ(after[i], before[i]) << i;
    if (c.padding_at < 0) {
      EXPECT_EQ(Bytes(after.begin() + c.npb, after.end()), Bytes(2324 - c.npb, 0));
      EXPECT_EQ(packs.npb, c.npb);
    } else {
      const int32_t p = c.padding_at;
      EXPECT_EQ(Bytes(after.begin() + p, after.begin() + p + 7),
                (Bytes{0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(c.padding_length >> 8),
                       static_cast<uint8_t>(c.padding_length & 0xFF), 0x0F}));
      // The 7 bytes checked above are start code, length and 0x0F; the rest is 0xFF, a single byte
      // for the pack filled to 2316.
      EXPECT_EQ(Bytes(after.begin() + p + 7, after.end()), Bytes(2324 - p - 7, 0xFF));
      EXPECT_EQ(p + 6 + c.padding_length, 2324);
    }
  }
  const Bytes all = written();
  ASSERT_EQ(all.size(), std::size(cases) * 2324);
}

TEST_F(PacksTest, OversizedPackIsRefusedAndNotWritten) {
  packs.make_pack_header();
  packs.write_pack_packet(0);
  packs.make_pack_header();
  // One byte more than a pack holds. The write must throw, and the file then has the first pack
  // alone.
  packs.npb = 2325;
  EXPECT_EQ(failure_text([&] { packs.write_pack_packet(0); }),
            "Internal error: sector size exceeded!\n");
  EXPECT_EQ(written().size(), 2324u);
}

TEST_F(PacksTest, AppendingPastThePackStoresNothingOutside) {
  packs.make_pack_header();
  const Bytes data(2400, 0x77);
  packs.append(data.data(), 2400);
  packs.append(0x11);
  // npb goes on counting bytes that no longer fit, which is how the later write notices the
  // overflow, while room() stops at 0 instead of going negative.
  EXPECT_EQ(packs.npb, 12 + 2401);
  EXPECT_EQ(packs.room(), 0);
  EXPECT_EQ(failure_text([&] { packs.write_pack_packet(1); }),
            "Internal error: sector size exceeded!\n");
}

TEST_F(PacksTest, TimesBeyondTheSignedRangeAreRefused) {
  // The limit itself, 0x7FFFFFFF, is still accepted; one tick more is refused for the pack
  // header's clock and for a time stamp alike.
  packs.system_clock = mux::kMaxTicks;
  packs.make_pack_header();
  packs.append_time_stamp(mux::kMaxTicks, 2);
  EXPECT_EQ(decode_time_stamp(packs.packet + 12).time, 0x7FFFFFFFu);
  const std::string too_long = "Input too long: time stamps would exceed the 32-bit range\n";
  EXPECT_EQ(failure_text([&] { packs.append_time_stamp(mux::kMaxTicks + 1, 3); }), too_long);
  packs.system_clock = mux::kMaxTicks + 1;
  EXPECT_EQ(failure_text([&] { packs.make_pack_header(); }), too_long);
}

// Packs enough for three blocks of the output, with the end sector behind
// them: every byte arrives in order across the block ends.
TEST(Sysout, ManyPacksArriveInOrder) {
  TempOutput output;
  Bytes expected;
  // The division rounds down, so one more pack is needed to get past the end of the third block.
  const int count = static_cast<int>(3 * mux::kSysoutBlockSize / 2324) + 1;
  {
    mux::Sysout sysout(output.dup_fd());
    mux::Packs packs(sysout);
    packs.MuxRate = 3528;
    for (int i = 0; i < count; ++i) {
      // A different clock and data byte in neighbouring packs make a swapped or repeated pack
      // visible.
      packs.system_clock = 36000 + 1200 * i;
      packs.make_pack_header();
      packs.append(static_cast<uint8_t>(i));
      packs.write_pack_packet(1);
      expected.insert(expected.end(), packs.packet, packs.packet + 2324);
    }
    Bytes end_sector(2324, 0);
    end_sector[3] = 0xB9;
    // Raw bytes given to write() must line up behind the packs built in place by pack_space().
    sysout.write(end_sector.data(), end_sector.size());
    expected.insert(expected.end(), end_sector.begin(), end_sector.end());
    sysout.close();
  }
  EXPECT_EQ(output.contents(), expected);
}

// A stream that ends on a failure keeps the packs committed before it, the
// part that crossed the end of a block too, but not the pack being built.
TEST(Sysout, UnclosedOutputKeepsTheCommittedPacks) {
  TempOutput output;
  Bytes expected;
  const int count = static_cast<int>(mux::kSysoutBlockSize / 2324) + 1;
  {
    mux::Sysout sysout(output.dup_fd());
    mux::Packs packs(sysout);
    for (int i = 0; i < count; ++i) {
      packs.make_pack_header();
      packs.append(static_cast<uint8_t>(i));
      packs.write_pack_packet(1);
      expected.insert(expected.end(), packs.packet, packs.packet + 2324);
    }
    ASSERT_GT(expected.size(), mux::kSysoutBlockSize);
    // This pack is begun but never committed, so its bytes are not added to expected.
    packs.make_pack_header();
    packs.append(0xEE);
  }
  // Read after the inner scope, since the destructor is what brings the buffered packs to the file
  // here.
  EXPECT_EQ(output.contents(), expected);
}

TEST(Sysout, UnclosedOutputKeepsWhatWasWritten) {
  TempOutput output;
  {
    mux::Sysout sysout(output.dup_fd());
    const Bytes pack(2324, 0x42);
    // The same guarantee for data passed to write() instead of built in a pack.
    sysout.write(pack.data(), pack.size());
    sysout.write(pack.data(), pack.size());
  }
  EXPECT_EQ(output.contents(), Bytes(2 * 2324, 0x42));
}

TEST(Sysout, FullDeviceIsAWriteFailure) {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  mux::Sysout sysout(fd);
  const Bytes pack(2324, 0);
  // The packs wait in the buffer until a full block goes to the writing
  // thread; its failure shows once the thread has made the write, at the
  // latest when the stream is closed, and every write after it fails too.
  const int count = static_cast<int>(mux::kSysoutBlockSize / 2324) + 1;
  const std::string failure = failure_text([&] {
    for (int i = 0; i < count; ++i) sysout.write(pack.data(), pack.size());
  });
  // Either outcome is right, depending on whether the thread's failure came in time for one of the
  // writes in the loop.
  EXPECT_TRUE(failure.empty() || failure == "Can not write to output file\n") << failure;
  EXPECT_TRUE(sysout.write_failed());
  // The failure stays: a later write and the close both report it again.
  EXPECT_EQ(failure_text([&] { sysout.write(pack.data(), pack.size()); }),
            "Can not write to output file\n");
  EXPECT_EQ(failure_text([&] { sysout.close(); }), "Can not write to output file\n");
}

TEST(Sysout, FailureAtCloseIsReported) {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  mux::Sysout sysout(fd);
  const Bytes end_sector(2324, 0);
  // Outside failure_text, so this write must not throw; the sector is only buffered and the error
  // first appears at close.
  sysout.write(end_sector.data(), end_sector.size());
  EXPECT_EQ(failure_text([&] { sysout.close(); }), "Can not write to output file\n");
}

}  // namespace
