/*
 * Turns each input stream into a segment play item by reading one record at a time straight into
 * the writer's buffer and sending it out under a subheader chosen by the record's stream id.
 * next_sector_ runs on from item to item, so filling up the last segment of one item is what puts
 * the next at the start of a segment. An input failure ends the whole run after the input's
 * descriptor is closed.
 */
#include "image/segment_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/driver.h"
#include "image/sector_kind.h"

namespace image {
namespace {

using sector::kSubmodeEndOfFile;

constexpr int kSegmentDataChannel = 2;
constexpr int kSegmentRestChannel = 0;

// The kind of a record's sector, noting in `seen` what the stream holds.
SectorKind record_kind(int stream_id, SectorKind previous, isofs::SegmentContent& seen) {
  switch (stream_id) {
    case kStillStreamId:
      seen.still = true;
      return kStillSector;
    case kMotionStreamId:
      seen.motion = true;
      return kMotionSector;
    case kAudioStreamId:
      seen.audio = true;
      return kAudioSector;
    default:
      return previous;
  }
}

int open_segment(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw InputFailure("Can not open file " + path + "\nopen: " + std::strerror(errno) +
                       "\nFatal Error --- exiting\n");
  }
  return fd;
}

}  // namespace

std::vector<isofs::SegmentItem> SegmentArea::write(const std::vector<SegmentInput>& inputs,
                                                   int32_t first_sector) {
  std::vector<isofs::SegmentItem> items;
  next_sector_ = first_sector;
  for (const SegmentInput& input : inputs) {
    const int fd = open_segment(input.path);
    try {
      items.push_back(write_item(input, fd));
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  return items;
}

isofs::SegmentItem SegmentArea::write_item(const SegmentInput& input, int fd) {
  const int32_t first = next_sector_;
  reader_.attach(fd);
  reader_.tag = kTagUnread;
  isofs::SegmentContent seen;
  // A record with none of the three ids keeps the kind before it, so a stream that opens with one
  // is marked as a still picture.
  SectorKind kind = kStillSector;
  for (;;) {
    uint8_t* record = writer_.form2_payload(next_sector_);
    const int stream_id = reader_.read_mpeg_sec(record);
    if (stream_id < 0) throw InputFailure("Fatal Error --- exiting\n");
    kind = record_kind(stream_id, kind, seen);
    // The tag is looked at before the sector goes out, because the end-of-file bit belongs in the
    // subheader of the last record itself.
    const bool last = reader_.tag == kTagFinished;
    const int submode = last ? kind.submode | kSubmodeEndOfFile : kind.submode;
    writer_.output_form2(next_sector_, isofs::vcd20map::kSegmentFileNumber, kSegmentDataChannel,
                         submode, kind.coding, record);
    ++next_sector_;
    if (last) break;
  }
  // With 200 data sectors an item takes two segments, so put_rest runs to first + 300 and adds 100
  // zero sectors.
  isofs::SegmentItem item{next_sector_ - first, isofs::content_byte(seen, input.pal)};
  put_rest(first + item.segments() * isofs::vcd20map::kSegmentSectors);
  return item;
}

void SegmentArea::put_rest(int32_t end) {
  for (; next_sector_ < end; ++next_sector_) {
    writer_.output_form2(next_sector_, isofs::vcd20map::kSegmentFileNumber, kSegmentRestChannel,
                         kPlainSector.submode, kPlainSector.coding, zero_);
  }
}

}  // namespace image
