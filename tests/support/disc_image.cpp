#include "tests/support/disc_image.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "tests/support/run_program.h"

namespace test_support {

std::vector<TocTrack> parse_toc(const std::string& toc) {
  std::vector<TocTrack> tracks;
  const std::regex datafile(R"(DATAFILE "vcd_image\.bin" (?:#(\d+) )?(\d\d):(\d\d):(\d\d)\n)");
  for (auto it = std::sregex_iterator(toc.begin(), toc.end(), datafile);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    TocTrack track;
    if (m[1].matched) track.start_sector = static_cast<int32_t>(std::stoll(m[1]) / kRawSectorSize);
    track.length_sectors = std::stoi(m[2]) * 4500 + std::stoi(m[3]) * 75 + std::stoi(m[4]);
    tracks.push_back(track);
  }
  return tracks;
}

std::vector<int32_t> records_per_file(const std::string& err) {
  std::vector<int32_t> counts;
  const std::regex done(R"(Done with .*, got (\d+) sectors\n)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), done); it != std::sregex_iterator();
       ++it) {
    counts.push_back(std::stoi((*it)[1]));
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
