/*
 * Reads back the text and bytes of a finished image and builds numbered pack streams to make
 * images from. The sector ranges that parse_toc finds can be given to form2_payloads, and
 * without_end_code brings streams to a common form for comparison. The functions share no state,
 * only the sector sizes of the header.
 */
#include "tests/support/disc_image.h"

#include <cstdio>
#include <stdexcept>

namespace test_support {

std::vector<TocTrack> parse_toc(const std::string& toc) {
  std::vector<TocTrack> tracks;
  const std::string key = "DATAFILE \"vcd_image.bin\" ";
  for (size_t at = toc.find(key); at != std::string::npos; at = toc.find(key, at + 1)) {
    const size_t eol = toc.find('\n', at);
    std::string rest = toc.substr(at + key.size(), eol - at - key.size());
    TocTrack track;
    if (!rest.empty() && rest[0] == '#') {
      const size_t blank = rest.find(' ');
      // The offset is in bytes: "#4704" is sector 2.
      track.start_sector =
          static_cast<int32_t>(std::stoll(rest.substr(1, blank - 1)) / kRawSectorSize);
      rest = rest.substr(blank + 1);
    }
    int minutes = 0, seconds = 0, frames = 0;
    if (std::sscanf(rest.c_str(), "%d:%d:%d", &minutes, &seconds, &frames) != 3) {
      throw std::runtime_error("unreadable DATAFILE line: " + rest);
    }
    // 75 frames a second and 4500 a minute: 01:02:03 is 4500 + 150 + 3 = 4653 sectors.
    track.length_sectors = minutes * 4500 + seconds * 75 + frames;
    tracks.push_back(track);
  }
  return tracks;
}

std::vector<int32_t> records_per_file(const std::string& err) {
  std::vector<int32_t> counts;
  const std::string key = ", got ";
  for (size_t at = err.find("Done with "); at != std::string::npos;
       at = err.find("Done with ", at + 1)) {
    const size_t eol = err.find('\n', at);
    // Searching back from the line's end finds the last ", got ", even if the file name holds the
    // same text; a hit before `at` belongs to an earlier line and is skipped.
    const size_t got = err.rfind(key, eol);
    if (got == std::string::npos || got < at) continue;
    counts.push_back(std::stoi(err.substr(got + key.size())));
  }
  return counts;
}

std::string form2_payloads(const std::string& image, int32_t first, int32_t count) {
  std::string out;
  for (int32_t s = first; s < first + count; ++s) {
    // Widened before multiplying, as the product no longer fits 32 bits after sector 913045.
    const size_t at = static_cast<size_t>(s) * kRawSectorSize + kForm2PayloadOffset;
    if (at + kForm2PayloadSize > image.size()) throw std::runtime_error("sector past the image");
    out.append(image, at, kForm2PayloadSize);
  }
  return out;
}

std::string without_end_code(const std::string& stream) {
  const size_t last = stream.find_last_not_of('\0');
  if (last == std::string::npos || last < 3) return stream;
  // The length is given because the literal starts with a zero byte and would otherwise be read as
  // empty.
  if (stream.compare(last - 3, 4, std::string("\0\0\1\xb9", 4)) != 0) return stream;
  const size_t before = stream.find_last_not_of('\0', last - 4);
  return stream.substr(0, before == std::string::npos ? 0 : before + 1);
}

std::string msf(int32_t sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / 4500, (sectors / 75) % 60,
                sectors % 75);
  return text;
}

std::string numbered_pack_stream(int records) {
  constexpr int kPackHeader = 12;
  constexpr int kPacketHeader = 6;
  constexpr int kBody = kForm2PayloadSize - kPackHeader - kPacketHeader;
  std::string stream;
  // One record is left for the end code, so `records` = 1 gives the end code alone.
  for (int p = 0; p + 1 < records; ++p) {
    stream += std::string("\x00\x00\x01\xba\x21\x00\x01\x00\x01\x80\x1b\x83", kPackHeader);
    stream += std::string("\x00\x00\x01\xe0", 4);
    stream += static_cast<char>(kBody >> 8);
    stream += static_cast<char>(kBody & 0xFF);
    // The values run from 1 to 253, so the body holds no zero byte and cannot imitate a start
    // code. Pack 0 begins with 1 and pack 1 with 32, which shows up swapped packs.
    for (int i = 0; i < kBody; ++i) stream += static_cast<char>(1 + (p * 31 + i) % 253);
  }
  return stream + std::string("\x00\x00\x01\xb9", 4);
}

}  // namespace test_support
