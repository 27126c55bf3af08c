// The pack schedule of the program stream: which stream's packet goes into
// each pack and at what SCR, so that every access unit is in its buffer by
// its decoding time and no buffer ever holds more than it declares.
#pragma once

#include <cstdint>
#include <vector>

#include "io/mapped_file.h"
#include "mux/program_stream.h"

namespace mux {

class Sysout;

// An access unit as the schedule sends it: a picture with the headers in
// front of it, or an audio frame.  Its bytes are those of the input file
// from `file_begin` on, with the 18 bytes of an inserted scan information
// block in front of the file byte `insert_at` where that is not -1, and
// the sequence end code behind them with `end_code`.
struct EsUnit {
  int64_t size = 0;
  int64_t file_begin = 0;
  int64_t insert_at = -1;
  bool end_code = false;
  int64_t dts = 0;  // leaves the buffer; before the start delay is added
  int64_t pts = 0;
  int32_t start = 0;          // offset of its picture start code or frame header
  int32_t scan = -1;          // offset of its scan information (the 14 bytes), or -1
  bool access_point = false;  // sequence header, group header and I-picture
};

struct EsStream {
  uint8_t id = 0;
  int64_t buffer_bytes = 0;
  uint8_t pstd[2] = {};  // the P-STD buffer field of its first packet
  // Its bytes, released behind the packets as they are written.
  const io::MappedFile* file = nullptr;
  std::vector<EsUnit> units;
};

// Where the 14 bytes of one scan information block went in the output:
// byte i at first + i for i < split, else at second + i - split.
struct ScanBytes {
  int64_t first = -1;
  int64_t second = -1;
  int32_t split = 0;
  int32_t picture_pack = -1;
  int64_t pts = 0;
};

struct ScheduleOutcome {
  int32_t packs = 0;
  int64_t max_late = 0;  // largest ticks by which a unit's last byte came after its DTS
  std::vector<AccessPoint> access_points;
  std::vector<ScanBytes> scans;  // in stream order
};

// Runs the schedule with every decoding time `delay` ticks later than the
// units say; with `out` the packs are written there, without it only the
// outcome is worked out (the same decisions, no bytes).
ScheduleOutcome run_program_schedule(const std::vector<EsStream>& streams, int64_t delay,
                                     Sysout* out);

}  // namespace mux
