// The image builder's record reader on arbitrary bytes: records are read
// until the file is finished or refused, as the driver does, once one at a
// time and once into places ahead, and every record is checked for what the
// driver relies on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "image/mpeg_reader.h"

namespace {

bool starts_with_code(const uint8_t* record, uint8_t code) {
  return record[0] == 0x00 && record[1] == 0x00 && record[2] == 0x01 && record[3] == code;
}

bool all_zero(const uint8_t* from, const uint8_t* to) {
  for (const uint8_t* p = from; p < to; ++p) {
    if (*p != 0) return false;
  }
  return true;
}

// The record's layout, walked from its own bytes: an end code alone, or the
// pack header, packets back to back (start code, length, body) and perhaps
// the end code.  Whatever lies behind must be zero; bytes left over from an
// earlier record would show here.
bool zero_behind_content(const uint8_t* record) {
  const uint8_t* end = record + image::kRecordSize;
  if (starts_with_code(record, 0xB9)) return all_zero(record + image::kStartCodeSize, end);
  const uint8_t* p = record + image::kPackHeaderSize;
  while (end - p >= image::kStartCodeSize && p[0] == 0 && p[1] == 0 && p[2] == 1) {
    if (p[3] == 0xB9) {
      p += image::kStartCodeSize;
      break;
    }
    if (end - p < image::kPacketHeadSize) return false;
    const int length = (p[4] << 8) | p[5];
    if (end - p < image::kPacketHeadSize + length) return false;
    p += image::kPacketHeadSize + length;
  }
  return all_zero(p, end);
}

// Places as the sector writer lays them out, few of them so that they run
// out and start again often.
constexpr int kPlaces = 6;

// One record per call into a buffer of its own, or into places ahead.
struct Reading {
  explicit Reading(bool ahead) : into_places(ahead) {}

  uint8_t* place(size_t n) {
    return into_places ? places + (n % kPlaces) * image::kPlaceStride : record;
  }
  int read(image::MpegReader& reader, size_t n) {
    if (!into_places) return reader.read_mpeg_sec(record);
    return reader.read_mpeg_sec(place(n), kPlaces - static_cast<int>(n % kPlaces));
  }
  // The sector writer completes the sector around the record's place.
  void complete(size_t n) {
    if (!into_places) return;
    uint8_t* p = place(n);
    for (size_t i = image::kRecordSize; i < image::kPlaceStride; ++i) p[i] = 0xA5;
  }

  bool into_places;
  uint8_t record[image::kRecordSize] = {};
  uint8_t places[kPlaces * image::kPlaceStride] = {};
};

}  // namespace

// The input is read one record at a time and read again into places ahead;
// both readings must give the same records, stream ids and tags.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) return 0;
  static fuzz::MemFile input("mpeg");
  static fuzz::MemFile again("mpeg-again");
  input.assign(data, size);
  again.assign(data, size);

  static image::MpegReader reader(fuzz::sink());
  static image::MpegReader placed(fuzz::sink());
  reader.attach(input.fd());
  reader.tag = image::kTagUnread;
  placed.attach(again.fd());
  placed.tag = image::kTagUnread;
  static Reading one(false);
  static Reading ahead(true);

  // Every record but one made only of a held-over end code consumes at
  // least a pack start code and a pack header, so a reader that makes no
  // progress shows as too many records.
  const size_t max_records = size / image::kPackHeaderSize + 2;
  for (size_t n = 0;; ++n) {
    fuzz::require(n < max_records, "the reader makes no progress");
    const int stream_id = one.read(reader, n);
    fuzz::require(ahead.read(placed, n) == stream_id, "the same stream id read into places");
    fuzz::require(placed.tag == reader.tag, "the same tag read into places");
    fuzz::require(stream_id >= -1 && stream_id <= 255, "stream id out of range");
    // A refused record is not used, whatever it holds.
    if (stream_id < 0) break;
    fuzz::require(std::memcmp(one.place(n), ahead.place(n), image::kRecordSize) == 0,
                  "the same record read into places");
    ahead.complete(n);
    const uint8_t* record = one.place(n);
    fuzz::require(starts_with_code(record, 0xBA) || starts_with_code(record, 0xB9),
                  "a record begins with a pack start code or the end code");
    fuzz::require(zero_behind_content(record), "zero bytes behind the record's content");
    if (reader.tag == image::kTagFinished) break;
    fuzz::require(reader.tag == image::kPackStartCode || reader.tag == image::kEndCode,
                  "between records the reader holds a pack start code or the end code");
  }
  return 0;
}
