// Reading a finished image the way a test needs it: the TOC's tracks, the
// Form 2 payloads of a run of sectors, and a cue sheet that describes the
// same image to readers that take cue sheets.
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

// FILE "vcd_image.bin" BINARY, track 1 from 00:00:00, and for each MPEG
// track INDEX 00 at its pregap and INDEX 01 at its start.
void write_cue_sheet(const std::filesystem::path& path, const std::vector<int32_t>& track_starts);

// The stream without its end code and the zero bytes around it.  The record
// reader moves the end code of a stream behind the last packet of the last
// pack when it fits there, so a track read back and the stream that went in
// are compared this way.
std::string without_end_code(const std::string& stream);

// mm:ss:ff of a sector count, 75 sectors a second.
std::string msf(int32_t sectors);

}  // namespace test_support
