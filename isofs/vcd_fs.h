// The ISO 9660 volume of track 1 with the Video CD tree and control files.
#pragma once

#include <cstdint>
#include <ctime>

#include "isofs/form1_writer.h"

namespace isofs {

// Source of the run's one time stamp; tests pass a fixed clock.
using Clock = std::time_t (*)();

class VcdFs {
 public:
  explicit VcdFs(Form1Writer& writer, Clock clock = nullptr);

  // Writes sectors 0..899 of the image for `n` MPEG tracks (1..32) whose
  // track starts and track lengths (in sectors) are given.  Fatal conditions
  // throw std::runtime_error carrying the exact message.
  void mk_vcd_iso_fs(int n, const int32_t* track_start, const int32_t* track_length);

 private:
  Form1Writer& writer_;
  Clock clock_;
};

}  // namespace isofs
