// A reader of the scan information in a Super Video CD track's program
// stream, for the tests: it finds the access point sectors and every scan
// information block itself, from the stream's bytes alone.
//
//   - The stream is packs of 2324 bytes, one per sector, counted from 0.
//   - An access point sector is a pack in which a sequence header, a group
//     header and an I-picture's picture start code all begin, in that
//     order; its time is the PTS of the video packet in that pack.
//   - A scan information block is user data (00 00 01 B2) with tag 0x10
//     and length 0x0E between a picture start code and the picture's first
//     slice; its four 3-byte fields (previous, next, backward, forward)
//     each hold a sector number coded as BCD minutes (of 4500 sectors),
//     seconds | 0x80 and sectors | 0x80, or FF FF FF for none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct SvcdAccessPoint {
  int32_t sector = 0;
  int64_t pts = -1;
};

struct SvcdScanBlock {
  int32_t picture_sector = 0;  // where its picture start code begins
  int32_t coding_type = 0;     // of its picture: 1 I, 2 P, 3 B
  int64_t pts = -1;            // of its picture, where its packet names it
  bool split = false;          // its 14 bytes lie in two packs
  int32_t fields[4] = {};      // decoded; -1 for FF FF FF, -2 for a malformed field
};

struct SvcdScan {
  std::vector<SvcdAccessPoint> access_points;
  std::vector<SvcdScanBlock> blocks;
  int32_t i_pictures = 0;
  int32_t i_pictures_without_block = 0;
};

SvcdScan read_svcd_scan(const std::vector<uint8_t>& stream);

// The faults of `scan`: each block's fields against the access points,
// with previous = the last access point before the picture's sector, next
// = the first after it, backward = the earliest one before it less than
// 10 s earlier (else previous), forward = the latest one after it less
// than 10 s later (else next).  Empty when every field is right.
std::vector<std::string> svcd_scan_faults(const SvcdScan& scan);

}  // namespace test_support
