/*
 * Decodes the control files of a Super Video CD at fixed byte offsets, recognises access points in
 * a sector's payload and pulls a track's stream out of a raw image. Two-byte numbers are
 * big-endian, and times are BCD minutes, seconds and frames at 75 per second. Numbers are read
 * through u8, whose at() throws std::out_of_range past the end of the data. Ids and versions are
 * returned as read, for the caller to judge.
 */
#include "tests/support/svcd_reader.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/disc_image.h"
#include "tests/support/vcd20_reader.h"

namespace test_support {
namespace {

int u8(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s.at(at));
}
int be16(const std::string& s, std::size_t at) {
  return u8(s, at) << 8 | u8(s, at + 1);
}
int from_bcd(int byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}
// BCD 01:02:03 gives (1 * 60 + 2) * 75 + 3 = 4653.
int32_t bcd_frames(const std::string& s, std::size_t at) {
  return (from_bcd(u8(s, at)) * 60 + from_bcd(u8(s, at + 1))) * 75 + from_bcd(u8(s, at + 2));
}
// Disc time runs 150 frames ahead of the sector address, so 00:02:00 is sector 0.
int32_t disc_time_sector(const std::string& s, std::size_t at) {
  return bcd_frames(s, at) - 150;
}

}  // namespace

TracksSvd parse_tracks_svd(const std::string& b) {
  TracksSvd file;
  file.id = b.substr(0, 8);
  file.version = u8(b, 8);
  const int n = u8(b, 10);
  for (int i = 0; i < n; ++i) {
    file.frames.push_back(bcd_frames(b, 11 + 3 * static_cast<std::size_t>(i)));
    // The content bytes follow all N times: with N = 3 the times fill bytes 11 to 19 and the
    // contents bytes 20 to 22.
    file.content.push_back(
        u8(b, 11 + 3 * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)));
  }
  return file;
}

SearchDat parse_search_dat(const std::string& b) {
  SearchDat file;
  file.id = b.substr(0, 8);
  file.version = u8(b, 8);
  const int n = be16(b, 10);
  file.interval = u8(b, 12);
  if (b.size() != 13 + 3 * static_cast<std::size_t>(n)) {
    throw std::runtime_error("SEARCH.DAT: size is not 13 + 3N");
  }
  for (int i = 0; i < n; ++i) file.sectors.push_back(disc_time_sector(b, 13 + 3 * std::size_t(i)));
  return file;
}

ScandataDat parse_scandata(const std::string& b, const std::vector<int>& points_per_track) {
  ScandataDat file;
  file.id = b.substr(0, 8);
  file.version = u8(b, 8);
  file.count = be16(b, 10);
  const int t = be16(b, 12);
  const int s = be16(b, 14);
  std::size_t at = 16;
  for (int i = 0; i < t; ++i, at += 3) file.cumulative_frames.push_back(bcd_frames(b, at));
  // Steps over the S run indexes of two bytes each, which are not reported.
  at += 2 * static_cast<std::size_t>(s);
  file.start_index = be16(b, at);
  const std::size_t origin = at + 2;
  for (int i = 0; i < t; ++i) {
    const std::size_t entry = origin + 3 * static_cast<std::size_t>(i);
    std::vector<int32_t> points;
    const std::size_t first = origin + static_cast<std::size_t>(be16(b, entry + 1));
    // The caller supplies the count; a track beyond the end of `points_per_track` gets an empty
    // list.
    const int count = i < static_cast<int>(points_per_track.size()) ? points_per_track[i] : 0;
    for (int k = 0; k < count; ++k)
      points.push_back(disc_time_sector(b, first + 3 * std::size_t(k)));
    file.tracks.emplace_back(u8(b, entry), points);
  }
  return file;
}

InfoSvd parse_info_svd(const std::string& b) {
  InfoSvd info;
  info.id = b.substr(0, 8);
  info.version = u8(b, 8);
  info.profile = u8(b, 9);
  info.volumes = be16(b, 26);
  info.volume = be16(b, 28);
  // Flag i is bit i % 8 of byte 30 + i / 8, so flag 10 is bit 2 of byte 31.
  for (int i = 0; i < 104; ++i)
    info.pal.push_back(((u8(b, 30 + std::size_t(i / 8)) >> (i % 8)) & 1) != 0);
  info.psd_size = static_cast<uint32_t>(be16(b, 44)) << 16 | static_cast<uint32_t>(be16(b, 46));
  // Converted like any other time, 00:00:00 would come out as -150.
  const bool no_segment = u8(b, 48) == 0 && u8(b, 49) == 0 && u8(b, 50) == 0;
  info.first_segment = no_segment ? -1 : disc_time_sector(b, 48);
  info.multiplier = u8(b, 51);
  info.highest_list = be16(b, 52);
  info.segments = be16(b, 54);
  for (int i = 0; i < info.segments; ++i) info.content.push_back(u8(b, 56 + std::size_t(i)));
  return info;
}

bool is_access_point(const std::string& p) {
  bool sequence = false;
  bool group = false;
  for (std::size_t at = 0; at + 5 < p.size(); ++at) {
    if (p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) continue;
    const int code = u8(p, at + 3);
    if (code == 0xB3) {
      sequence = true;
      group = false;
    } else if (code == 0xB8 && sequence) {
      group = true;
    } else if (code == 0x00) {
      // The coding type is bits 3 to 5 of the second byte after the start code: 0x08 gives 1, an
      // I-picture. Any other picture clears both marks, so the search needs a new sequence header.
      if (group && ((u8(p, at + 5) >> 3) & 7) == 1) return true;
      sequence = group = false;
    }
  }
  return false;
}

std::string svcd_track_stream(const std::string& image, int n) {
  const BlockSource blocks = image_blocks(image);
  char name[32];
  std::snprintf(name, sizeof name, "MPEG2/AVSEQ%02d.MPG;1", n);
  const auto file = find_entry(blocks, name);
  if (!file) throw std::runtime_error(std::string("no ") + name + " in the image");
  // The division turns the directory's size, counted at 2048 bytes a sector, into a number of
  // sectors, though each holds 2324 payload bytes.
  return form2_payloads(image, file->extent, static_cast<int32_t>(file->size / 2048));
}

}  // namespace test_support
