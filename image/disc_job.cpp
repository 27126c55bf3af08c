#include "image/disc_job.h"

#include <stdexcept>

namespace image {

DiscResult build_disc(const DiscJob&) {
  throw std::runtime_error("build_disc: not built yet\n");
}

std::time_t parse_source_date_epoch(const char*) {
  throw std::runtime_error("parse_source_date_epoch: not built yet\n");
}

}  // namespace image
