#include "image/sector_writer.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace image {

namespace {

// Images grow past 2 GiB (an 80-minute disc is about 850 MB of sectors, a
// full 99-minute one more), so byte offsets need 64 bits.
static_assert(sizeof(off_t) >= 8, "byte offsets of the image need a 64-bit off_t");

// The header of every sector carries its address plus the two seconds in
// front of the first track.
uint32_t header_address(int32_t sector) {
  return static_cast<uint32_t>(sector) + static_cast<uint32_t>(sector::kLeadInOffset);
}

off_t byte_offset(int64_t sector) {
  return static_cast<off_t>(sector) * sector::kSectorSize;
}

// Subheader of the file-system sectors: file 0, channel 0, data, coding 0.
constexpr int kForm1Submode = sector::kSubmodeData;

void set_subheader(uint8_t* out, int file_number, int channel, int submode, int coding) {
  const uint8_t subheader[4] = {static_cast<uint8_t>(file_number), static_cast<uint8_t>(channel),
                                static_cast<uint8_t>(submode), static_cast<uint8_t>(coding)};
  std::memcpy(out + sector::kSubheaderOffset, subheader, sizeof subheader);
  std::memcpy(out + sector::kSubheaderOffset + sizeof subheader, subheader, sizeof subheader);
}

[[noreturn]] void throw_write_error(int error) {
  throw std::runtime_error(std::string("Error writing to binary MPEG output file\nwrite: ") +
                           std::strerror(error) + "\n");
}

// Asks the file system for the blocks of a run just before the run is
// written: one allocation for the whole run costs much less than the
// block-by-block reservation that a plain write of new bytes goes through.
// The file's size and contents are left to the write that follows (the
// blocks are only reserved), and a file that cannot do this (a device, a
// file system without it) simply gets the plain write; a real failure is
// reported by that write.
void allocate_run(int fd, size_t size, off_t offset) {
#ifdef FALLOC_FL_KEEP_SIZE
  static_cast<void>(::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size)));
#endif
}

// Writes all `size` bytes at `offset`.  A short write is followed up, so a
// full disc or a file-size limit shows its own error report.
void write_at(int fd, const uint8_t* bytes, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_write_error(errno);
    }
    if (n == 0) throw_write_error(EIO);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
}

}  // namespace

SectorWriter::~SectorWriter() {
  try {
    flush();
  } catch (const std::runtime_error&) {
    // The run is already ending without a finished image; a failure here
    // has nobody left to report to.
  }
}

void SectorWriter::flush() {
  if (held_count_ == 0) return;
  const auto size = static_cast<size_t>(held_count_) * sector::kSectorSize;
  const off_t offset = byte_offset(held_first_);
  held_count_ = 0;
  allocate_run(xa_fd, size, offset);
  write_at(xa_fd, held_, size, offset);
}

// The place of `sector` in the held run, pushing the run out first when the
// sector does not continue it.  The sector joins the run with commit().
uint8_t* SectorWriter::slot(int32_t sector) {
  if (held_count_ > 0 && sector != held_first_ + held_count_) flush();
  if (held_count_ == 0) held_first_ = sector;
  return held_ + static_cast<size_t>(held_count_) * sector::kSectorSize;
}

void SectorWriter::commit() {
  ++held_count_;
  if (held_count_ == kHeldSectors) flush();
}

void SectorWriter::write_record(int32_t sector) {
  std::memcpy(slot(sector), outrec, sector::kSectorSize);
  commit();
}

void SectorWriter::output_zero(int32_t sector) {
  sector::do_encode_L2(slot(sector), sector::kMode0, header_address(sector));
  commit();
}

// Writes filler sectors from maxrec up to just below `sector`.
void SectorWriter::fill_gap_below(int32_t sector) {
  if (sector <= maxrec) return;
  for (int32_t filler = maxrec; filler < sector; ++filler) output_zero(filler);
  maxrec = sector;
}

void SectorWriter::claim(int32_t sector) {
  const int64_t next = static_cast<int64_t>(sector) + 1;
  if (next > maxrec) maxrec = static_cast<int32_t>(next);
}

void SectorWriter::output_form1(int32_t sector, const uint8_t* data) {
  fill_gap_below(sector);
  claim(sector);
  uint8_t* out = slot(sector);
  set_subheader(out, 0, 0, kForm1Submode, 0);
  std::memcpy(out + sector::kDataOffset, data, sector::kForm1DataSize);
  sector::do_encode_L2(out, sector::kMode2Form1, header_address(sector));
  commit();
}

uint8_t* SectorWriter::form2_payload(int32_t sector) {
  fill_gap_below(sector);
  return slot(sector) + sector::kDataOffset;
}

void SectorWriter::output_form2(int32_t sector, int file_number, int channel, int submode,
                                int coding, const uint8_t* payload) {
  fill_gap_below(sector);
  claim(sector);
  uint8_t* out = slot(sector);
  set_subheader(out, file_number, channel, submode, coding);
  if (payload != out + sector::kDataOffset) {
    std::memcpy(out + sector::kDataOffset, payload, sector::kForm2DataSize);
  }
  sector::do_encode_L2(out, sector::kMode2Form2, header_address(sector));
  commit();
}

}  // namespace image
