#include "image/sector_writer.h"

#include <sys/types.h>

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

}  // namespace

void SectorWriter::throw_write_error(int error) {
  throw std::runtime_error(std::string("Error writing to binary MPEG output file\nwrite: ") +
                           std::strerror(error) + "\n");
}

SectorWriter::~SectorWriter() {
  try {
    flush();
  } catch (const std::runtime_error&) {
    // The run is already ending without a finished image; a failure here
    // has nobody left to report to.
  }
}

void SectorWriter::check_writes() const {
  if (const int error = writes_.error()) throw_write_error(error);
}

// Hands the held run to the writing thread.  The file system is asked for
// the run's blocks just before the run is written: one allocation for the
// whole run costs much less than the block-by-block reservation that a
// plain write of new bytes goes through (a file that cannot do this, a
// device, simply gets the plain write).
void SectorWriter::push() {
  if (held_count_ == 0) return;
  const auto size = static_cast<size_t>(held_count_) * sector::kSectorSize;
  const off_t offset = byte_offset(held_first_);
  held_count_ = 0;
  held_ = writes_.hand_over(xa_fd, size, {offset, true});
  check_writes();
}

void SectorWriter::settle() {
  if (const int error = writes_.finish()) throw_write_error(error);
}

void SectorWriter::flush() {
  push();
  settle();
}

// The place of `sector` in the held run, pushing the run out first when the
// sector does not continue it.  The sector joins the run with commit().
uint8_t* SectorWriter::slot(int32_t sector) {
  if (held_count_ > 0 && sector != held_first_ + held_count_) push();
  if (held_count_ == 0) held_first_ = sector;
  return held_ + static_cast<size_t>(held_count_) * sector::kSectorSize;
}

void SectorWriter::commit() {
  ++held_count_;
  if (held_count_ == kHeldSectors) push();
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
  output_marked_form1(sector, data, 0);
}

void SectorWriter::output_marked_form1(int32_t sector, const uint8_t* data, int marks) {
  fill_gap_below(sector);
  claim(sector);
  uint8_t* out = slot(sector);
  const int ends = marks & (sector::kSubmodeEndOfRecord | sector::kSubmodeEndOfFile);
  set_subheader(out, 0, 0, kForm1Submode | ends, 0);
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
