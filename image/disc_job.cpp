#include "image/disc_job.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace image {
namespace {

// A directory record holds the year as years since 1900 in one byte, so
// the last second a volume can date is 2155-12-31 23:59:59 UTC.
constexpr std::time_t kLastVolumeTime = 5869583999;

constexpr char kDateVariable[] = "SOURCE_DATE_EPOCH";

std::runtime_error bad_date(const char* value, const char* reason) {
  return std::runtime_error(std::string(kDateVariable) + "=\"" + printable(value) + "\" is " +
                            reason + "\n");
}

DiscParams params_of(const DiscJob& job) {
  DiscParams params;
  params.image_path = job.image_path;
  params.toc_path = job.toc_path;
  params.cue_path = job.cue_path;
  params.volume.date = job.date;
  for (const TrackInput& track : job.tracks)
    params.volume.entry_records.push_back(track.entry_records);
  params.volume.volume_count = job.volume_count;
  params.volume.volume_number = job.volume_number;
  params.volume.album_id = job.album_id;
  params.volume.volume_id = job.volume_id.value_or(isofs::kDefaultVolumeId);
  params.vcd20 = job.vcd20;
  return params;
}

}  // namespace

DiscResult build_disc(const DiscJob& job) {
  const bool svcd = job.svcd.has_value();
  for (const TrackInput& track : job.tracks) {
    if (svcd ? !track.entry_records.empty() : !track.entry_seconds.empty()) {
      throw std::invalid_argument(svcd ? "build_disc: a Super Video CD's entries are times"
                                       : "build_disc: a Video CD's entries are records");
    }
  }
  if (svcd) {
    if (job.vcd20.has_value()) {
      throw std::invalid_argument("build_disc: a Super Video CD job names its entries itself");
    }
    return build_svcd(job);
  }
  // More names than an int counts are more than the limit as well.
  const auto file_count = static_cast<int>(std::min<std::size_t>(job.tracks.size(), kMaxFiles + 1));
  check_file_count(file_count, "tarnwick");
  std::vector<const char*> names;
  std::vector<const char*> shown_names;
  for (const TrackInput& track : job.tracks) {
    names.push_back(track.path.c_str());
    shown_names.push_back(shown_name(track).c_str());
  }
  // The driver holds a whole sector buffer: too large for the stack.
  auto driver = std::make_unique<Driver>(job.out, job.err, params_of(job));
  try {
    driver->build(file_count, names.data(), shown_names.data());
  } catch (...) {
    driver->remove_outputs();
    throw;
  }
  DiscResult result;
  result.track_start.assign(driver->track_start, driver->track_start + file_count);
  result.track_length.assign(driver->track_length, driver->track_length + file_count);
  result.total_sectors = driver->next_sector;
  return result;
}

std::time_t parse_source_date_epoch(const char* value) {
  if (value == nullptr || *value == '\0') throw bad_date("", "not a decimal number of seconds");
  std::time_t seconds = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') throw bad_date(value, "not a decimal number of seconds");
    // Past the last date a volume holds long before time_t overflows.
    if (seconds <= kLastVolumeTime) seconds = seconds * 10 + (*c - '0');
  }
  if (seconds > kLastVolumeTime) {
    throw bad_date(value, "past 2155-12-31 23:59:59 UTC, the last date a volume can hold");
  }
  return seconds;
}

}  // namespace image
