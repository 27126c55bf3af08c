// Reading a finished image the way a test needs it: the TOC's tracks, the
// Form 2 payloads of a run of sectors; and system streams to make images of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

inline constexpr int kRawSectorSize = 2352;
inline constexpr int kForm2PayloadOffset = 24;
inline constexpr int kForm2PayloadSize = 2324;
inline constexpr int kPregapSectors = 150;

struct TocTrack {
  int32_t start_sector = 0;    // from "#offset" (0 for track 1)
  int32_t length_sectors = 0;  // from mm:ss:ff
};

// The tracks of a TOC that tarnwick wrote, in order.
std::vector<TocTrack> parse_toc(const std::string& toc);

// The record counts of tarnwick's "Done with %s, got %d sectors" lines.
std::vector<int32_t> records_per_file(const std::string& err);

// Bytes 24..2347 of `count` sectors from `first` on, back to back.
std::string form2_payloads(const std::string& image, int32_t first, int32_t count);

// A system stream that tarnwick reads as `records` records: records - 1
// full 2324-byte packs, each with one video packet whose bytes depend on
// the pack's position, then the end code as a record of its own.  Record i
// (i < records - 1) is bytes [2324 i, 2324 (i + 1)) of the stream.
std::string numbered_pack_stream(int records);

// The stream without its end code and the zero bytes around it.  The record
// reader moves the end code of a stream behind the last packet of the last
// pack when it fits there, so a track read back and the stream that went in
// are compared this way.
std::string without_end_code(const std::string& stream);

// mm:ss:ff of a sector count, 75 sectors a second.
std::string msf(int32_t sectors);

}  // namespace test_support
