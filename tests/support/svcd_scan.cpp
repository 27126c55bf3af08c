/*
 * Rebuilds the scan information of a track from its program stream and compares it with what the
 * access points call for. gather strips packs and packets down to the video bytes and tags each
 * byte with its pack, so a start code that crosses a pack boundary is still found and belongs to
 * the pack where it begins. read_svcd_scan walks those bytes once and stores access points in
 * stream order, which svcd_scan_faults relies on to pick the neighbours of a picture.
 */
#include "tests/support/svcd_scan.h"

#include <stdexcept>

namespace test_support {

namespace {

constexpr size_t kSector = 2324;
// In ticks of the 90 kHz clock that MPEG time stamps use.
constexpr int64_t kTenSeconds = 900000;

struct EsByte {
  uint8_t value;
  int32_t pack;
};

// Joins the 33 bits of a time stamp from five bytes, as 3, 8, 7, 8 and 7 bits. The shifts by one
// drop the marker bit at the bottom of bytes 0, 2 and 4.
int64_t pes_time(const uint8_t* f) {
  return (int64_t{(f[0] >> 1) & 7} << 30) | (int64_t{f[1]} << 22) | (int64_t{f[2] >> 1} << 15) |
         (int64_t{f[3]} << 7) | (f[4] >> 1);
}

int bcd(uint8_t b) {
  const int hi = b >> 4;
  const int lo = b & 15;
  return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

// The test for FF FF FF comes first, since those bytes would otherwise count as malformed. 01 82
// 83 gives 1 * 4500 + 2 * 75 + 3 = 4653; a missing top bit, a digit above 9, seconds above 59 or
// sectors above 74 give -2.
int32_t decode_field(const uint8_t* f) {
  if (f[0] == 0xFF && f[1] == 0xFF && f[2] == 0xFF) return -1;
  if ((f[1] & 0x80) == 0 || (f[2] & 0x80) == 0) return -2;
  const int m = bcd(f[0]);
  const int s = bcd(f[1] & 0x7F);
  const int n = bcd(f[2] & 0x7F);
  if (m < 0 || s < 0 || n < 0 || s > 59 || n > 74) return -2;
  return m * 4500 + s * 75 + n;
}

// The video elementary stream with the pack of every byte, and for each
// pack the PTS of its video packet and where its data begins in the
// elementary stream.
struct Video {
  std::vector<EsByte> bytes;
  std::vector<int64_t> pack_pts;
  std::vector<int64_t> pack_first;  // ES offset of the pack's first video byte, or -1
};

Video gather(const std::vector<uint8_t>& s) {
  if (s.size() % kSector != 0) throw std::runtime_error("stream is not whole 2324-byte packs");
  Video v;
  const size_t packs = s.size() / kSector;
  v.pack_pts.assign(packs, -1);
  v.pack_first.assign(packs, -1);
  for (size_t k = 0; k < packs; ++k) {
    const uint8_t* p = s.data() + k * kSector;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA || (p[4] >> 6) != 1) {
      throw std::runtime_error("pack " + std::to_string(k) + " has no MPEG-2 pack header");
    }
    // The pack header is 14 bytes plus the stuffing bytes counted in the low three bits of its
    // last byte.
    size_t at = 14 + (p[13] & 7);
    while (at + 6 <= kSector && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) {
      const uint8_t id = p[at + 3];
      if (id == 0xB9) break;
      const size_t end = at + 6 + ((size_t{p[at + 4]} << 8) | p[at + 5]);
      if (end > kSector) throw std::runtime_error("packet beyond its pack " + std::to_string(k));
      if (id == 0xE0) {
        // Byte 8 of the packet holds the length of the optional header fields, so the video data
        // starts behind them. The PTS, when flagged in byte 7, is the first of those fields.
        const size_t data = at + 9 + p[at + 8];
        if ((p[at + 7] & 0x80) != 0) v.pack_pts[k] = pes_time(p + at + 9);
        if (data < end) v.pack_first[k] = static_cast<int64_t>(v.bytes.size());
        for (size_t i = data; i < end; ++i) v.bytes.push_back({p[i], static_cast<int32_t>(k)});
      }
      at = end;
    }
  }
  return v;
}

bool code_at(const Video& v, size_t i, uint8_t name) {
  return i + 3 < v.bytes.size() && v.bytes[i].value == 0 && v.bytes[i + 1].value == 0 &&
         v.bytes[i + 2].value == 1 && v.bytes[i + 3].value == name;
}

}  // namespace

SvcdScan read_svcd_scan(const std::vector<uint8_t>& stream) {
  const Video v = gather(stream);
  SvcdScan scan;
  const auto& b = v.bytes;
  // Per pack: the order in which a sequence header, a group and an I-picture began.
  int32_t seq_pack = -1;
  int32_t group_pack = -1;
  bool in_header = false;  // behind a picture start code, before its first slice
  bool has_block = false;
  int32_t coding = 0;
  int32_t picture_pack = -1;
  int64_t picture_pts = -1;
  // Whether a picture has a block is known only once it is over, so this runs when the next
  // picture starts and once more after the loop.
  auto close_picture = [&] {
    if (coding == 1) {
      ++scan.i_pictures;
      if (!has_block) ++scan.i_pictures_without_block;
    }
  };
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i].value != 0 || b[i + 1].value != 0 || b[i + 2].value != 1) continue;
    const uint8_t name = b[i + 3].value;
    const int32_t pack = b[i].pack;
    if (name == 0xB3) {
      seq_pack = pack;
      group_pack = -1;
    } else if (name == 0xB8) {
      // A group header counts only in the pack where the latest sequence header began.
      group_pack = seq_pack == pack ? pack : -1;
    } else if (name == 0x00 && i + 5 < b.size()) {
      if (picture_pack >= 0) close_picture();
      coding = (b[i + 5].value >> 3) & 7;
      picture_pack = pack;
      // The packet's PTS names this picture when it is the first to begin in it.
      bool first = true;
      // The search starts at the pack's own first video byte, so a picture start code begun in the
      // pack before does not count.
      for (int64_t j = v.pack_first[static_cast<size_t>(pack)];
           j >= 0 && j < static_cast<int64_t>(i); ++j) {
        if (code_at(v, static_cast<size_t>(j), 0x00)) first = false;
      }
      picture_pts = first ? v.pack_pts[static_cast<size_t>(pack)] : -1;
      if (coding == 1 && seq_pack == pack && group_pack == pack) {
        scan.access_points.push_back({pack, v.pack_pts[static_cast<size_t>(pack)]});
      }
      // Each picture uses up the headers before it; a later I-picture in the same pack needs new
      // ones to be an access point.
      seq_pack = -1;
      group_pack = -1;
      in_header = true;
      has_block = false;
    } else if (name >= 0x01 && name <= 0xAF) {
      in_header = false;
    } else if (name == 0xB2 && in_header && i + 17 < b.size() && b[i + 4].value == 0x10 &&
               b[i + 5].value == 0x0E) {
      SvcdScanBlock block;
      block.picture_sector = picture_pack;
      block.coding_type = coding;
      block.pts = picture_pts;
      // The 14 bytes run from the tag at i + 4 to the last field byte at i + 17, so comparing the
      // packs of these two ends is enough.
      block.split = b[i + 4].pack != b[i + 17].pack;
      for (int f = 0; f < 4; ++f) {
        const uint8_t field[3] = {b[i + 6 + 3 * f].value, b[i + 7 + 3 * f].value,
                                  b[i + 8 + 3 * f].value};
        block.fields[f] = decode_field(field);
      }
      scan.blocks.push_back(block);
      has_block = true;
    }
  }
  if (picture_pack >= 0) close_picture();
  return scan;
}

std::vector<std::string> svcd_scan_faults(const SvcdScan& scan) {
  std::vector<std::string> faults;
  const auto& aps = scan.access_points;
  for (const SvcdScanBlock& block : scan.blocks) {
    int32_t want[4] = {-1, -1, -1, -1};
    // One missing PTS, of the picture or of any access point, leaves the 10 s window undecidable,
    // and backward and forward are then not compared.
    bool times_known = block.pts >= 0;
    for (const SvcdAccessPoint& ap : aps) {
      if (ap.sector < block.picture_sector) {
        want[0] = ap.sector;
        // Points come in rising order, so backward keeps its first hit while previous and forward
        // are overwritten up to their last. The limit is strict: a point exactly 900000 ticks away
        // is outside. A point in the picture's own sector is neither before nor after it.
        if (want[2] < 0 && block.pts >= 0 && ap.pts >= 0 && block.pts - ap.pts < kTenSeconds) {
          want[2] = ap.sector;
        }
      } else if (ap.sector > block.picture_sector) {
        if (want[1] < 0) want[1] = ap.sector;
        if (block.pts >= 0 && ap.pts >= 0 && ap.pts - block.pts < kTenSeconds) want[3] = ap.sector;
      }
      times_known = times_known && ap.pts >= 0;
    }
    if (want[2] < 0) want[2] = want[0];
    if (want[3] < 0) want[3] = want[1];
    const char* names[4] = {"previous", "next", "backward", "forward"};
    for (int f = 0; f < 4; ++f) {
      if (f >= 2 && !times_known) continue;
      if (block.fields[f] != want[f]) {
        faults.push_back("picture in sector " + std::to_string(block.picture_sector) + ": " +
                         names[f] + " is " + std::to_string(block.fields[f]) + ", expected " +
                         std::to_string(want[f]));
      }
    }
  }
  return faults;
}

}  // namespace test_support
