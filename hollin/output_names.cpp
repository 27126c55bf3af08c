/*
 * Builds relative path names from a disc plan, in disc and then track order; each takes its folder
 * from disc_prefix, so a track's files and its disc's files agree on it.
 */
#include "hollin/output_names.h"

#include <array>
#include <cstdio>

#include "image/disc_layout.h"

namespace hollin {
namespace {

// The extensions that are the same for every disc format; the video's varies, so kept_names takes
// it as a parameter.
constexpr std::array<const char*, 2> kTrackFileExtensions{".mp2", ".mpg"};

}  // namespace

std::string two_digits(int number) {
  char text[8];
  // Two digits are a minimum: 7 gives "07", 100 gives "100". Text beyond seven characters would be
  // cut.
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

std::string disc_prefix(const SetPlan& set, int disc) {
  // `disc` counts from 0: disc 1 of two gives "disc2/".
  return set.discs.size() > 1 ? "disc" + std::to_string(disc + 1) + "/" : "";
}

std::string track_file(const SetPlan& set, int disc, int number, const std::string& ext) {
  return disc_prefix(set, disc) + "avseq" + two_digits(number) + ext;
}

std::vector<std::string> kept_names(const SetPlan& set, const char* video_extension) {
  std::vector<std::string> names;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    for (std::size_t t = 0; t < set.discs[d].tracks.size(); ++t) {
      const int disc = static_cast<int>(d);
      // Numbers start at 1 on each disc, while `disc` stays 0-based for disc_prefix.
      const int number = static_cast<int>(t + 1);
      names.push_back(track_file(set, disc, number, video_extension));
      for (const char* ext : kTrackFileExtensions)
        names.push_back(track_file(set, disc, number, ext));
    }
  }
  return names;
}

std::vector<std::string> disc_names(const SetPlan& set, bool chd) {
  std::vector<std::string> names;
  for (std::size_t d = 0; d < set.discs.size(); ++d) {
    const std::string prefix = disc_prefix(set, static_cast<int>(d));
    for (const char* name : {image::kImageName, image::kTocName, image::kCueName})
      names.push_back(prefix + name);
    if (chd) names.push_back(prefix + kChdName);
  }
  return names;
}

}  // namespace hollin
