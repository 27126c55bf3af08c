#include "tests/support/disc_image.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/run_program.h"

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
      track.start_sector =
          static_cast<int32_t>(std::stoll(rest.substr(1, blank - 1)) / kRawSectorSize);
      rest = rest.substr(blank + 1);
    }
    int minutes = 0, seconds = 0, frames = 0;
    if (std::sscanf(rest.c_str(), "%d:%d:%d", &minutes, &seconds, &frames) != 3) {
      throw std::runtime_error("unreadable DATAFILE line: " + rest);
    }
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
    const size_t got = err.rfind(key, eol);
    if (got == std::string::npos || got < at) continue;
    counts.push_back(std::stoi(err.substr(got + key.size())));
  }
  return counts;
}

std::string form2_payloads(const std::string& image, int32_t first, int32_t count) {
  std::string out;
  for (int32_t s = first; s < first + count; ++s) {
    const size_t at = static_cast<size_t>(s) * kRawSectorSize + kForm2PayloadOffset;
    if (at + kForm2PayloadSize > image.size()) throw std::runtime_error("sector past the image");
    out.append(image, at, kForm2PayloadSize);
  }
  return out;
}

std::string without_end_code(const std::string& stream) {
  const size_t last = stream.find_last_not_of('\0');
  if (last == std::string::npos || last < 3) return stream;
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

void write_cue_sheet(const std::filesystem::path& path, const std::vector<int32_t>& track_starts) {
  std::string cue = "FILE \"vcd_image.bin\" BINARY\n";
  cue += "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  int number = 2;
  for (int32_t start : track_starts) {
    char head[32];
    std::snprintf(head, sizeof head, "  TRACK %02d MODE2/2352\n", number++);
    cue += head;
    cue += "    INDEX 00 " + msf(start - kPregapSectors) + "\n";
    cue += "    INDEX 01 " + msf(start) + "\n";
  }
  write_file(path, cue);
}

}  // namespace test_support
