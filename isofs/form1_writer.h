// Where the file-system builder puts its sectors: one Mode 2 Form 1 sector
// of 2048 user bytes at a given sector address of the image.
#pragma once

#include <cstdint>

namespace isofs {

class Form1Writer {
 public:
  virtual ~Form1Writer() = default;
  // Writes `data` (2048 bytes) as the Form 1 sector at `sector`, replacing
  // whatever the image held there.  Ends the run (throws) on a failed write.
  virtual void output_form1(int32_t sector, const uint8_t* data) = 0;
  // The same, with the subheader's end-of-record (0x01) and end-of-file
  // (0x80) bits of `marks` added to the data submode, for the last sector
  // of a descriptor set, a directory or a file.  A writer that keeps no
  // subheaders writes the sector as output_form1 does.
  virtual void output_marked_form1(int32_t sector, const uint8_t* data, int marks) {
    static_cast<void>(marks);
    output_form1(sector, data);
  }
};

}  // namespace isofs
