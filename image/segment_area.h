// The segment area of a Video CD 2.0 disc's track 1: each segment play
// item's system stream, one sector a record, from the first sector of its
// first segment on, the rest of its last segment filled up.
//
//   | data sectors: file 1, channel 2, real-time Form 2 ... | last: + end of file | rest: file 1,
//   channel 0, 0x60, zero |
//   |<------------------------------- 150 x segments of the item
//   ------------------------------------------------->|
//
// A data sector's submode and coding follow its record: the still picture
// stream (0xE1) 0x62 / 0x1F, motion video (0xE0) 0x62 / 0x0F, audio (0xC0)
// 0x64 / 0x7F; a record of neither kind (the end code alone) continues the
// kind of the record before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/mpeg_reader.h"
#include "image/sector_writer.h"
#include "isofs/vcd20.h"

namespace image {

// One segment play item: a system stream and the standard of its video.
struct SegmentInput {
  std::string path;
  bool pal = true;
};

// What makes a disc a Video CD 2.0 disc with playback control: the lists,
// the segment play items' system streams (ITEM0001.DAT, ...), and per
// MPEG track whether it is PAL.
struct Vcd20Job {
  isofs::Pbc pbc;
  std::vector<SegmentInput> segments;
  std::vector<bool> pal_tracks;
};

class SegmentArea {
 public:
  SegmentArea(SectorWriter& writer, MpegReader& reader) : writer_(writer), reader_(reader) {}

  // Writes the items one after the other from `first_sector` on and
  // returns what INFO.VCD says of each.  An input that cannot be opened or
  // read as a system stream throws InputFailure with the reader's words.
  std::vector<isofs::SegmentItem> write(const std::vector<SegmentInput>& inputs,
                                        int32_t first_sector);

 private:
  isofs::SegmentItem write_item(const SegmentInput& input, int fd);
  void put_rest(int32_t end);

  SectorWriter& writer_;
  MpegReader& reader_;
  int32_t next_sector_ = 0;
  uint8_t zero_[kRecordSize] = {};
};

}  // namespace image
