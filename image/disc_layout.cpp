/*
 * Sums disc time: one track of 300 records takes 900 + 150 + 375 + 150 = 1575 sectors.
 */
#include "image/disc_layout.h"

namespace image {

int64_t disc_sectors(const std::vector<int64_t>& records, int64_t track1_sectors) {
  int64_t sectors = track1_sectors + kPregapSectors;
  for (std::size_t i = 0; i < records.size(); ++i)
    sectors += toc_track_sectors(records[i], i + 1 == records.size());
  return sectors + kPostgapSectors;
}

}  // namespace image
