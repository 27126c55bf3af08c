#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/mpeg_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small system streams byte by byte, as a multiplexer lays them out.
struct Stream {
  Bytes bytes;

  Stream& code(uint32_t start_code) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<uint8_t>(start_code >> shift));
    }
    return *this;
  }
  // Pack start code and the eight bytes of an MPEG-1 pack header.
  Stream& pack() {
    code(0x000001BA);
    for (int b : {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83})
      bytes.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  // A packet whose body bytes count up from `seed`.
  Stream& packet(uint32_t start_code, int length, uint8_t seed = 1) {
    code(start_code);
    bytes.push_back(static_cast<uint8_t>(length >> 8));
    bytes.push_back(static_cast<uint8_t>(length));
    for (int i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(seed + i));
    return *this;
  }
  // A system header naming the given streams (6 fixed bytes, 3 per stream).
  Stream& system_header(std::vector<uint8_t> stream_ids) {
    const int length = 6 + 3 * static_cast<int>(stream_ids.size());
    code(0x000001BB);
    bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(length));
    for (int b : {0x80, 0x0B, 0x89, 0x04, 0xE1, 0xFF}) bytes.push_back(static_cast<uint8_t>(b));
    for (uint8_t id : stream_ids) {
      for (uint8_t b : {id, uint8_t{0xE0}, uint8_t{0x2E}}) bytes.push_back(static_cast<uint8_t>(b));
    }
    return *this;
  }
  Stream& zeros(int count) {
    bytes.insert(bytes.end(), static_cast<std::size_t>(count), 0);
    return *this;
  }
  Stream& raw(Bytes more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Stream& end() { return code(0x000001B9); }
};

struct Record {
  int stream_id;
  int32_t tag_after;
  Bytes data;
};

struct ReadResult {
  std::vector<Record> records;
  std::string messages;
};

// Runs the reader over the open file `fd` the way the driver does: tag 0
// first, then calls until the tag says the file is finished or a call fails.
// With `held` places, the records go to places kPlaceStride bytes apart, as
// the sector writer lays them out, each call told how many places are left
// up to the last one; the bytes between the places are overwritten after
// each call, as the writer completes the sector, and after the last place
// the first is used again, as after the writer's flush.  Without, every
// record goes to a buffer of its own.
ReadResult read_fd(int fd, int held = 0) {
  ReadResult result;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  auto reader = std::make_unique<image::MpegReader>(err);
  reader->attach(fd);
  reader->tag = image::kTagUnread;
  Bytes places(static_cast<std::size_t>(held) * image::kPlaceStride, 0xEE);
  for (int calls = 0; calls < 1000; ++calls) {
    Record record{0, 0, Bytes(image::kRecordSize, 0xEE)};
    if (held == 0) {
      record.stream_id = reader->read_mpeg_sec(record.data.data());
    } else {
      const int index = calls % held;
      uint8_t* place = places.data() + static_cast<std::size_t>(index) * image::kPlaceStride;
      record.stream_id = reader->read_mpeg_sec(place, held - index);
      std::copy(place, place + image::kRecordSize, record.data.begin());
      std::fill(place + image::kRecordSize, place + image::kPlaceStride, uint8_t{0xA5});
    }
    record.tag_after = reader->tag;
    result.records.push_back(record);
    if (record.stream_id < 0 || reader->tag == image::kTagFinished) break;
  }
  std::fclose(err);
  result.messages.assign(text, size);
  std::free(text);
  return result;
}

ReadResult read_all(const Bytes& input, int held = 0) {
  std::FILE* file = std::tmpfile();
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), file);
  std::fflush(file);
  lseek(fileno(file), 0, SEEK_SET);
  ReadResult result = read_fd(fileno(file), held);
  std::fclose(file);
  return result;
}

// The ways of offering places that the tests read in: one record at a
// time, and places ahead as the sector writer holds them (256), and a few,
// so that the places run out often.
constexpr int kHeldPlaces[] = {0, 256, 5, 2};

Bytes as_record(Bytes bytes) {
  bytes.resize(image::kRecordSize, 0);
  return bytes;
}

TEST(MpegReader, LeadingZerosAreSkippedAndPacketsLieBackToBack) {
  Stream file;
  file.zeros(5).pack().zeros(3).packet(0x1E0, 100).zeros(2).packet(0x1C0, 50).end();
  Stream expected;
  expected.pack().packet(0x1E0, 100).packet(0x1C0, 50).end();

  ReadResult got = read_all(file.bytes);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].stream_id, 0xC0);
  EXPECT_EQ(got.records[0].tag_after, image::kTagFinished);
  EXPECT_EQ(got.records[0].data, as_record(expected.bytes));
  EXPECT_EQ(got.messages, "");
}

TEST(MpegReader, RefusesUnusableFiles) {
  struct Case {
    const char* what;
    Bytes input;
    const char* message;
  } cases[] = {
      {"empty file", {}, "... file is empty!!!\n"},
      {"three bytes", {0x00, 0x00, 0x01}, "... file is empty!!!\n"},
      {"zero bytes only", Bytes(5000, 0), "... file is empty!!!\n"},
      {"start code cut short", {0x00, 0x00, 0x00, 0x01}, "... file is empty!!!\n"},
      {"video elementary stream",
       {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13},
       "... this is not an MPEG system stream, starts with 0x1b3\n"},
      {"no start code at all",
       {0x47, 0x40, 0x11, 0x10},
       "... this is not an MPEG system stream, starts with 0x47401110\n"},
  };
  for (const Case& c : cases) {
    ReadResult got = read_all(c.input);
    ASSERT_EQ(got.records.size(), 1u) << c.what;
    EXPECT_EQ(got.records[0].stream_id, -1) << c.what;
    EXPECT_EQ(got.messages, c.message) << c.what;
  }
}

TEST(MpegReader, FullPackThenEndCodeGivesEndCodeRecord) {
  Stream file;
  file.pack().packet(0x1E0, 2306).end().raw({0xDE, 0xAD, 0xBE, 0xEF});
  Stream pack;
  pack.pack().packet(0x1E0, 2306);
  ASSERT_EQ(pack.bytes.size(), 2324u);

  ReadResult got = read_all(file.bytes);
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].stream_id, 0xE0);
  EXPECT_EQ(got.records[0].tag_after, image::kEndCode);
  EXPECT_EQ(got.records[0].data, pack.bytes);
  EXPECT_EQ(got.records[1].stream_id, 0);
  EXPECT_EQ(got.records[1].tag_after, image::kTagFinished);
  EXPECT_EQ(got.records[1].data, as_record({0x00, 0x00, 0x01, 0xB9}));
  EXPECT_EQ(got.messages, "");  // the bytes after the end code are never looked at
}

TEST(MpegReader, PacketLengthLimit) {
  Stream fits;
  fits.pack().packet(0x1E0, 2306).pack().packet(0x1E0, 10);
  ReadResult got = read_all(fits.bytes);
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].tag_after, image::kPackStartCode);
  EXPECT_EQ(got.messages, "");

  Stream too_long;
  too_long.pack().packet(0x1E0, 2307).pack().packet(0x1E0, 10);
  Stream header;
  header.pack();
  got = read_all(too_long.bytes);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].stream_id, 0);
  EXPECT_EQ(got.records[0].tag_after, image::kTagFinished);
  EXPECT_EQ(got.records[0].data, as_record(header.bytes));
  EXPECT_EQ(got.messages,
            "... Record in MPEG file too long for VCD\n... terminating with this file!!!\n");
}

TEST(MpegReader, StreamIdOfRecords) {
  struct Case {
    const char* what;
    Stream pack;
    int stream_id;
  } cases[] = {
      {"one-stream system header, padding packet",
       Stream().pack().system_header({0xE0}).packet(0x1BE, 20), 0xE0},
      {"two-stream system header", Stream().pack().system_header({0xE0, 0xC0}), 0},
      {"video then audio packet", Stream().pack().packet(0x1E0, 30).packet(0x1C0, 30), 0xC0},
      {"audio then video packet", Stream().pack().packet(0x1C0, 30).packet(0x1E0, 30), 0xE0},
      {"packet after system header", Stream().pack().system_header({0xC0}).packet(0x1E2, 8), 0xE2},
      {"private stream only", Stream().pack().packet(0x1BD, 40), 0},
      {"stream 0xFF", Stream().pack().packet(0x1FF, 4), 0xFF},
      {"pack header only", Stream().pack(), 0},
  };
  for (Case& c : cases) {
    ReadResult got = read_all(c.pack.end().bytes);
    ASSERT_EQ(got.records.size(), 1u) << c.what;
    EXPECT_EQ(got.records[0].stream_id, c.stream_id) << c.what;
    EXPECT_EQ(got.messages, "") << c.what;
  }
}

TEST(MpegReader, FileWithoutEndCodeEndsQuietlyWithItsLastPack) {
  Stream file;
  file.pack().packet(0x1E0, 500).zeros(100).pack().packet(0x1C0, 400).zeros(7);
  Stream last;
  last.pack().packet(0x1C0, 400);
  ReadResult got = read_all(file.bytes);
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].stream_id, 0xE0);
  EXPECT_EQ(got.records[1].stream_id, 0xC0);
  EXPECT_EQ(got.records[1].tag_after, image::kTagFinished);
  EXPECT_EQ(got.records[1].data, as_record(last.bytes));
  EXPECT_EQ(got.messages, "");
}

TEST(MpegReader, FilesEndingEarlyKeepWhatArrived) {
  const std::string eof = "... Unexpected EOF in MPEG file\n";
  const std::string illegal = "... file contains illegal MPEG tag 0x1b3\n";
  const std::string terminating = "... terminating with this file!!!\n";
  Stream whole;
  whole.pack().packet(0x1E0, 40);
  struct Case {
    const char* what;
    Bytes input;
    std::size_t record_bytes;  // how much of `whole` the last record holds
    int stream_id;
    std::string message;
  } cases[] = {
      {"inside the pack header", Bytes(whole.bytes.begin(), whole.bytes.begin() + 9), 9, 0, eof},
      {"inside a packet length", Bytes(whole.bytes.begin(), whole.bytes.begin() + 17), 12, 0, eof},
      {"inside a packet body", Bytes(whole.bytes.begin(), whole.bytes.begin() + 30), 30, 0, eof},
      {"illegal start code", Stream(whole).code(0x1B3).packet(0x1C0, 5).bytes, whole.bytes.size(),
       0xE0, illegal + terminating},
  };
  for (const Case& c : cases) {
    ReadResult got = read_all(c.input);
    ASSERT_EQ(got.records.size(), 1u) << c.what;
    EXPECT_EQ(got.records[0].stream_id, c.stream_id) << c.what;
    EXPECT_EQ(got.records[0].tag_after, image::kTagFinished) << c.what;
    Bytes kept(whole.bytes.begin(),
               whole.bytes.begin() + static_cast<std::ptrdiff_t>(c.record_bytes));
    EXPECT_EQ(got.records[0].data, as_record(kept)) << c.what;
    EXPECT_EQ(got.messages, c.message) << c.what;
  }
}

// Packs that straddle the reader's block boundaries come back whole.
TEST(MpegReader, LongStreamComesBackPackByPack) {
  Stream file;
  std::vector<Bytes> packs;
  for (int i = 0; i < 120; ++i) {
    Stream pack;
    pack.pack().packet(0x1E0, 1000 + 9 * i, static_cast<uint8_t>(i));
    packs.push_back(pack.bytes);
    file.raw(pack.bytes).zeros(i % 5);
  }
  file.end();
  ReadResult got = read_all(file.bytes);
  ASSERT_EQ(got.records.size(), packs.size());
  for (std::size_t i = 0; i < packs.size(); ++i) {
    Stream expected{packs[i]};
    if (i + 1 == packs.size()) expected.end();
    EXPECT_EQ(got.records[i].data, as_record(expected.bytes)) << "pack " << i;
    EXPECT_EQ(got.records[i].stream_id, 0xE0);
  }
  EXPECT_EQ(got.messages, "");
}

// Streams of whole 2324-byte packs, the way a Video CD multiplexer writes
// them, with one odd pack at every place among them (and so at every place
// relative to the reader's blocks and to the places it reads ahead into):
// each record holds its pack's bytes and the stream id of its last stream
// packet, and an odd pack is read like any other pack, whole or refused as
// before.
TEST(MpegReader, WholePacksAmongOddOnes) {
  constexpr int kBody = 2324 - 12 - 6;  // one packet filling the pack
  const auto whole = [](uint32_t code, uint8_t seed) {
    return Stream().pack().packet(code, kBody, seed).bytes;
  };
  const Bytes padded = Stream().pack().system_header({0xC0}).packet(0x1BE, kBody - 15).bytes;
  struct Odd {
    const char* what;
    Bytes bytes;   // put in place of one whole pack
    Bytes record;  // the record it gives
    int stream_id;
    bool ends_stream;  // the record is the last, with this message
    std::string message;
  };
  const Bytes short_pack = Stream().pack().packet(0x1E0, 100).bytes;
  const Bytes two_packets = Stream().pack().packet(0x1E0, 1000).packet(0x1C0, kBody - 1006).bytes;
  const Bytes too_long = Stream().pack().packet(0x1E0, kBody + 1).bytes;
  const Bytes illegal = Stream().pack().packet(0x1E0, 100).code(0x1B3).zeros(kBody - 110).bytes;
  const Bytes between =
      Stream().pack().packet(0x1E0, 100).zeros(5).packet(0x1C0, kBody - 111).bytes;
  const Bytes end_inside = Stream().pack().packet(0x1E0, 100).end().zeros(kBody - 110).bytes;
  const Odd odds[] = {
      {"system header and padding", padded, padded, 0xC0, false, ""},
      {"short pack", short_pack, as_record(short_pack), 0xE0, false, ""},
      {"short pack, zeros to full size", Stream{short_pack}.zeros(2324 - 112).bytes,
       as_record(short_pack), 0xE0, false, ""},
      {"zeros in front of a whole pack", Stream().zeros(3).raw(whole(0x1E1, 9)).bytes,
       whole(0x1E1, 9), 0xE1, false, ""},
      {"two packets", two_packets, two_packets, 0xC0, false, ""},
      {"packet one byte too long", too_long, as_record(Stream().pack().bytes), 0, true,
       "... Record in MPEG file too long for VCD\n... terminating with this file!!!\n"},
      {"zeros between packets", between,
       as_record(Stream().pack().packet(0x1E0, 100).packet(0x1C0, kBody - 111).bytes), 0xC0, false,
       ""},
      {"end code inside", end_inside, as_record(Stream().pack().packet(0x1E0, 100).end().bytes),
       0xE0, true, ""},
      {"illegal start code", illegal, as_record(Stream().pack().packet(0x1E0, 100).bytes), 0xE0,
       true, "... file contains illegal MPEG tag 0x1b3\n... terminating with this file!!!\n"},
  };
  // More than one 64 KiB block; the last pack is whole, so the end code
  // makes a record of its own.
  constexpr int kPacks = 40;
  for (const int held : kHeldPlaces) {
    for (const Odd& odd : odds) {
      for (int at : {0, 1, 27, 28, 29, 38}) {
        Stream file;
        for (int i = 0; i < kPacks; ++i) {
          file.raw(i == at ? odd.bytes : whole(i % 2 ? 0x1C0 : 0x1E0, static_cast<uint8_t>(i)));
        }
        file.end();
        const ReadResult got = read_all(file.bytes, held);
        SCOPED_TRACE(testing::Message() << "places " << held);
        const std::size_t expected =
            odd.ends_stream ? static_cast<std::size_t>(at) + 1 : kPacks + 1;
        ASSERT_EQ(got.records.size(), expected) << odd.what << " at " << at;
        for (int i = 0; i < static_cast<int>(expected); ++i) {
          const auto& r = got.records[static_cast<std::size_t>(i)];
          if (i == at) {
            EXPECT_EQ(r.data, odd.record) << odd.what << " at " << at;
            EXPECT_EQ(r.stream_id, odd.stream_id) << odd.what << " at " << at;
            continue;
          }
          if (i == kPacks) {
            EXPECT_EQ(r.data, as_record(Stream().end().bytes)) << odd.what << " at " << at;
            EXPECT_EQ(r.stream_id, 0) << odd.what << " at " << at;
            continue;
          }
          EXPECT_EQ(r.data, whole(i % 2 ? 0x1C0 : 0x1E0, static_cast<uint8_t>(i)))
              << odd.what << " at " << at << ", pack " << i;
          EXPECT_EQ(r.stream_id, i % 2 ? 0xC0 : 0xE0) << odd.what << " at " << at << ", pack " << i;
        }
        EXPECT_EQ(got.messages, odd.ends_stream ? odd.message : "") << odd.what << " at " << at;
      }
    }
  }
}

// A stream of whole packs that ends at every kind of place inside a pack,
// near the end of the places read ahead: the packs before come back whole,
// the last one with what arrived of it.
TEST(MpegReader, WholePacksCutShort) {
  constexpr int kBody = 2324 - 12 - 6;
  const auto whole = [](int i) {
    return Stream().pack().packet(0x1E0, kBody, static_cast<uint8_t>(i)).bytes;
  };
  const std::string eof = "... Unexpected EOF in MPEG file\n";
  struct Cut {
    std::size_t offset;  // bytes of the last pack in the file
    std::size_t kept;    // bytes of it in its record; 0: no record for it
    std::string message;
  } cuts[] = {
      {0, 0, ""},    {2, 0, ""},        {4, 4, eof},       {11, 11, eof},
      {12, 12, ""},  {14, 12, ""},      {16, 12, eof},     {17, 12, eof},
      {18, 18, eof}, {1000, 1000, eof}, {2323, 2323, eof},
  };
  for (const int held : kHeldPlaces) {
    for (const int last : {1, 27, 28, 29, 56}) {
      for (const Cut& cut : cuts) {
        Stream file;
        for (int i = 0; i < last; ++i) file.raw(whole(i));
        const Bytes tail = whole(last);
        file.raw(Bytes(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(cut.offset)));
        const ReadResult got = read_all(file.bytes, held);
        SCOPED_TRACE(testing::Message() << "places " << held << ", " << last << " packs and "
                                        << cut.offset << " bytes");
        const std::size_t records = static_cast<std::size_t>(last) + (cut.kept > 0 ? 1 : 0);
        ASSERT_EQ(got.records.size(), records);
        for (int i = 0; i < last; ++i) {
          EXPECT_EQ(got.records[static_cast<std::size_t>(i)].data, whole(i)) << "pack " << i;
        }
        if (cut.kept > 0) {
          EXPECT_EQ(
              got.records.back().data,
              as_record(Bytes(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(cut.kept))));
        }
        EXPECT_EQ(got.records.back().tag_after, image::kTagFinished);
        EXPECT_EQ(got.messages, cut.message);
      }
    }
  }
}

// A caller that offers places and then passes another buffer, or the right
// place with fewer places, still gets every record whole.
TEST(MpegReader, PlacesOfferedButNotUsed) {
  constexpr int kBody = 2324 - 12 - 6;
  Stream file;
  std::vector<Bytes> packs;
  for (int i = 0; i < 12; ++i) {
    packs.push_back(Stream().pack().packet(0x1C0, kBody, static_cast<uint8_t>(i)).bytes);
    file.raw(packs.back());
  }
  std::FILE* input = std::tmpfile();
  std::fwrite(file.bytes.data(), 1, file.bytes.size(), input);
  std::fflush(input);
  lseek(fileno(input), 0, SEEK_SET);
  image::MpegReader reader(stderr);
  reader.attach(fileno(input));
  reader.tag = image::kTagUnread;
  Bytes places(8 * image::kPlaceStride, 0xEE);
  Bytes other(image::kRecordSize, 0xEE);
  // Records 0 to 3 in the first places; record 4 elsewhere though its place
  // was offered; record 5 at its place again; then each record elsewhere.
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const bool elsewhere = i == 4 || i >= 6;
    uint8_t* place = elsewhere ? other.data() : places.data() + i * image::kPlaceStride;
    ASSERT_EQ(reader.read_mpeg_sec(place, elsewhere ? 1 : 8 - static_cast<int>(i)), 0xC0) << i;
    EXPECT_EQ(Bytes(place, place + image::kRecordSize), packs[i]) << i;
  }
  EXPECT_EQ(reader.tag, image::kTagFinished);
  std::fclose(input);
}

TEST(MpegReader, InternalErrorsGuardImpossibleStates) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  auto reader = std::make_unique<image::MpegReader>(err);
  uint8_t data[image::kRecordSize];
  reader->attach(-1);
  reader->tag = image::kTagFinished;
  EXPECT_EQ(reader->read_mpeg_sec(data), -1);
  reader->tag = image::kSystemHeaderCode;
  EXPECT_EQ(reader->read_mpeg_sec(data), -1);
  std::fclose(err);
  EXPECT_EQ(std::string(text, size),
            "... internal error 1 reading MPEG file\n... internal error 2 reading MPEG file\n");
  std::free(text);
}

TEST(MpegReader, ReadErrorIsFatalNotAnEndOfFile) {
  int directory = open(".", O_RDONLY);
  ASSERT_GE(directory, 0);
  ReadResult got = read_fd(directory);
  close(directory);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].stream_id, -1);
  EXPECT_NE(got.records[0].tag_after, image::kTagFinished)
      << "a failed read must not look like an early end of the file";
  EXPECT_EQ(got.messages, "... Can not read MPEG file\nread: Is a directory\n");
}

}  // namespace
