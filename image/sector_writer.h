// Puts complete 2352-byte sectors at their places in the image file.
// Whenever a sector lands beyond the highest one written so far, every
// missing sector below it is first written as a Mode 0 filler sector, so the
// image never holds a stretch that is not a proper sector.
#pragma once

#include <cstdint>

#include "isofs/form1_writer.h"
#include "sector/edc_ecc.h"

namespace image {

class SectorWriter : public isofs::Form1Writer {
 public:
  explicit SectorWriter(int fd) : xa_fd(fd) {}

  // Writes outrec at byte offset sector x 2352.  A short or failed write
  // throws std::runtime_error with the text
  // "Error writing to binary MPEG output file\nwrite: <system error>\n".
  void write_record(int32_t sector);
  void output_zero(int32_t sector);
  void output_form1(int32_t sector, const uint8_t* data) override;
  void output_form2(int32_t sector, int file_number, int channel, int submode, int coding,
                    const uint8_t* payload);
  // Pushes out anything held back; the driver calls it before it closes the
  // image.  Failures are reported like those of write_record.
  void flush();

  int xa_fd;
  int32_t maxrec = 0;  // one more than the highest sector written by form 1/2
  alignas(16) uint8_t outrec[sector::kSectorSize] = {};

 private:
  void fill_gap(int32_t sector);
};

}  // namespace image
