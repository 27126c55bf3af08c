// Puts complete 2352-byte sectors at their places in the image file.
// Whenever a sector lands beyond the highest one written so far, every
// missing sector below it is first written as a Mode 0 filler sector, so the
// image never holds a stretch that is not a proper sector.
//
// Consecutive sectors are built in place in a buffer and go out together in
// one positioned write, made on a thread of its own while the next sectors
// are built; a sector that does not continue the held run and a full buffer
// hand them over, flush() also waits until they are written.  The file ends
// up byte for byte as if every sector had been written at its place on its
// own.
//
// Call flush() before closing xa_fd: a failed write is reported by the
// calls that write sectors after it and by flush().  The destructor writes
// out what is still held as a last resort (for a run that is being
// abandoned by an exception), ignoring any failure, so it must not run
// after xa_fd was closed or reused.
#pragma once

#include <cstdint>

#include "io/write_behind.h"
#include "isofs/form1_writer.h"
#include "sector/edc_ecc.h"

namespace image {

class SectorWriter : public isofs::Form1Writer {
 public:
  explicit SectorWriter(int fd) : xa_fd(fd) {}
  ~SectorWriter() override;
  SectorWriter(const SectorWriter&) = delete;
  SectorWriter& operator=(const SectorWriter&) = delete;

  // Writes outrec at byte offset sector x 2352.  A short or failed write
  // throws std::runtime_error with the text
  // "Error writing to binary MPEG output file\nwrite: <system error>\n".
  void write_record(int32_t sector);
  void output_zero(int32_t sector);
  void output_form1(int32_t sector, const uint8_t* data) override;
  void output_marked_form1(int32_t sector, const uint8_t* data, int marks) override;
  void output_form2(int32_t sector, int file_number, int channel, int submode, int coding,
                    const uint8_t* payload);
  // Where the payload (kForm2DataSize bytes) of the Form 2 sector `sector`
  // can be put in place: output_form2 for that sector with this pointer as
  // payload then completes it without copying the payload.  Writes the
  // filler sectors below `sector` as output_form2 would.  The pointer stays
  // valid until the next call that writes a sector.
  uint8_t* form2_payload(int32_t sector);
  // How many payload places, from the one form2_payload just returned on,
  // kSectorSize bytes apart, the next sectors of the run get from
  // form2_payload without a write in between: bytes put there stay until
  // those sectors are written.
  int payloads_ahead() const { return kHeldSectors - held_count_; }
  // Pushes out anything held back and waits until it is written; the driver
  // calls it before it closes the image.  Failures are reported like those
  // of write_record.
  void flush();
  // Waits until every sector handed to the writing thread is written and
  // throws like write_record when a write failed.  The driver calls it
  // before it tells of a file's progress (messages, TOC lines), so that
  // those show only when every sector in front of them reached the image,
  // and when a run fails on its input: a write that failed before the
  // input failure came to light is the failure to report.
  void settle();

  int xa_fd;
  int32_t maxrec = 0;  // one more than the highest sector written by form 1/2
  alignas(16) uint8_t outrec[sector::kSectorSize] = {};

  // Number of consecutive sectors held back at most: 256 sectors are
  // exactly 147 pages of 4096 bytes, so the writes of a run from sector 0
  // on begin and end on page boundaries of the file (and stay few).
  static constexpr int kHeldSectors = 256;
  // Buffers of kHeldSectors sectors: one being filled while the other is
  // written.
  static constexpr int kBuffers = 2;

 private:
  // Throws the write error text for the error number `error`.
  [[noreturn]] static void throw_write_error(int error);
  void push();
  void check_writes() const;
  void fill_gap_below(int32_t sector);
  void claim(int32_t sector);
  uint8_t* slot(int32_t sector);
  void commit();

  io::WriteBehind writes_{kHeldSectors * sector::kSectorSize, kBuffers};
  uint8_t* held_ = writes_.block();  // the held run, in the current buffer
  int64_t held_first_ = 0;           // sector address of held_[0]
  int held_count_ = 0;
};

}  // namespace image
