/*
 * Works out where the parts of track 1 lie and builds the control files that describe the MPEG
 * tracks. The position methods of SvcdDisc form a chain, from the PSD through SEARCH.DAT and the
 * segments to SCANDATA.DAT, so a change in one size can move what follows. The make_ functions
 * take their counts and sizes from the same methods. Run check() first, since nearest() and
 * entry_sectors() rely on each track having an access point, and set the track starts before
 * building files that hold sector positions.
 */
#include "isofs/svcd.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace isofs {
namespace {

constexpr char kInfoId[] = "SUPERVCD";
constexpr char kEntriesId[] = "ENTRYVCD";
constexpr char kTracksId[] = "TRACKSVD";
constexpr char kSearchId[] = "SEARCHSV";
constexpr char kScanId[] = "SCAN_VCD";
// put_header copies kIdSize bytes without looking for a terminator, so an identifier must have
// exactly that length.
static_assert(sizeof kInfoId - 1 == vcdfile::kIdSize);
static_assert(sizeof kScanId - 1 == vcdfile::kIdSize);

constexpr int kFirstMpegTrackNumber = 2;
// Playing times stop at 99:59:74; cumulative times wrap at 100 minutes.
constexpr int32_t kHundredMinutes = 100 * vcdmap::kSecondsPerMinute * vcdmap::kFramesPerSecond;
constexpr int32_t kLongestTime = kHundredMinutes - 1;

// Rounds up for values from 0: 2049 bytes need 2 blocks of 2048, and 0 bytes need none.
int32_t div_up(int64_t value, int64_t unit) {
  return static_cast<int32_t>((value + unit - 1) / unit);
}

// A time as whole frames of disc time (1/75 s), rounded down.
int32_t frames_of(int64_t ticks) {
  return static_cast<int32_t>(ticks * vcdmap::kFramesPerSecond / kTicksPerSecond);
}

void put_header(uint8_t* block, const char* id) {
  std::memcpy(block, id, vcdfile::kIdSize);
  block[vcdfile::kVersion] = svcdfile::kVersion;
  block[vcdfile::kProfileTag] = svcdfile::kProfileTag;
}

// The access point of `track` whose time is nearest to `ticks`; the earlier
// one of two as near.
const AccessPoint& nearest(const SvcdTrack& track, int64_t ticks) {
  const auto& points = track.access_points;
  auto after = std::lower_bound(points.begin(), points.end(), ticks,
                                [](const AccessPoint& p, int64_t t) { return p.ticks < t; });
  if (after == points.begin()) return *after;
  if (after == points.end()) return points.back();
  const auto before = after - 1;
  return ticks - before->ticks <= after->ticks - ticks ? *before : *after;
}

// A half second that has begun counts in full: 90000 ticks give 2 points, 90001 give 3.
int32_t points_of(int64_t ticks) {
  return div_up(ticks, kTicksPerSearchPoint);
}

void put_point(uint8_t* at, const SvcdTrack& track, int64_t ticks) {
  put_disc_time(at, track.start + nearest(track, ticks).pack);
}

}  // namespace

int64_t SvcdDisc::total_ticks() const {
  int64_t total = 0;
  for (const SvcdTrack& track : tracks) total += track.ticks;
  return total;
}

int32_t SvcdDisc::search_points() const {
  return points_of(total_ticks());
}

// The PSD varies in length, and the sectors behind it move along: 2049 bytes fill sectors 184 and
// 185, which puts TRACKS.SVD at 186.
int32_t SvcdDisc::tracks_sector() const {
  return has_pbc() ? svcdmap::kPsd + div_up(static_cast<int64_t>(pbc.psd.size()), kBlockSize)
                   : svcdmap::kAfterEntries;
}

int32_t SvcdDisc::search_sector() const {
  return tracks_sector() + 1;
}

// One hour has 7200 points, so SEARCH.DAT takes 21613 bytes or 11 sectors. Without playback
// control it starts at 153, the next free sector is 164, and the segment area begins at 225.
int32_t SvcdDisc::first_segment_sector() const {
  const int64_t search_bytes =
      svcdfile::kSearchPoints + svcdfile::kPointSize * int64_t{search_points()};
  const int32_t after = search_sector() + div_up(search_bytes, kBlockSize);
  return div_up(after, svcdmap::kSegmentAlignment) * svcdmap::kSegmentAlignment;
}

int32_t SvcdDisc::segment_count() const {
  return isofs::segment_count(items);
}

int32_t SvcdDisc::segment_area_end() const {
  return first_segment_sector() + segment_count() * vcd20map::kSegmentSectors;
}

// Sizes the buffer of make_scandata_dat, so the two must agree. Points are rounded up per track:
// two tracks of 0.7 s take 2 + 2 points, although search_points() gives 3 for their sum.
int32_t SvcdDisc::scandata_size() const {
  const int32_t t = static_cast<int32_t>(tracks.size());
  int32_t points = 0;
  for (const SvcdTrack& track : tracks) points += points_of(track.ticks);
  return svcdfile::kScanTimes + svcdfile::kPointSize * t + 2 + svcdfile::kPointSize * t +
         svcdfile::kPointSize * points;
}

int32_t SvcdDisc::track1_sectors() const {
  return std::max(svcdmap::kMinTrack1Sectors,
                  segment_area_end() + div_up(scandata_size(), kBlockSize));
}

std::vector<std::pair<int, int32_t>> SvcdDisc::entry_sectors() const {
  std::vector<std::pair<int, int32_t>> entries;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const SvcdTrack& track = tracks[i];
    const int number = static_cast<int>(i) + kFirstMpegTrackNumber;
    // Pack of the latest entry in this track. Chapters are added only beyond it, so the entries
    // rise within the track, and a chapter listed out of time order can be dropped.
    int32_t last = track.access_points.front().pack;
    entries.emplace_back(number, track.start + last);
    for (const int64_t ticks : track.chapter_ticks) {
      const int32_t pack = nearest(track, ticks).pack;
      // Two chapters nearer to each other than to any other access point
      // share one entry.
      if (pack <= last) continue;
      entries.emplace_back(number, track.start + pack);
      last = pack;
    }
  }
  return entries;
}

void SvcdDisc::check() const {
  if (tracks.empty() || tracks.size() > static_cast<std::size_t>(svcdmap::kMaxTracks)) {
    throw std::runtime_error("A Super Video CD holds 1 to 32 MPEG tracks\n");
  }
  // Has to come before the entry count below, because entry_sectors() calls front() on the access
  // points of each track.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].access_points.empty()) {
      throw std::runtime_error("MPEG track " + std::to_string(i + 1) +
                               " has no access point (a sequence header, a group of pictures "
                               "and an I-picture starting in one pack)\n");
    }
  }
  // The point count is stored in 16 bits, and set_722 would silently drop the higher ones.
  if (search_points() > 0xFFFF) {
    throw std::runtime_error("Longer than SEARCH.DAT can describe (65535 points)\n");
  }
  if (entry_sectors().size() > static_cast<std::size_t>(vcdfile::kMaxEntries)) {
    throw std::runtime_error("More than 500 entry points\n");
  }
  if (items.size() > static_cast<std::size_t>(svcdmap::kMaxSegmentItems)) {
    throw std::runtime_error("More than 31 segment play items\n");
  }
  if (segment_count() > vcd20map::kMaxSegments) {
    throw std::runtime_error("Fatal Error: more than 1980 segments\n");
  }
  VolumeParams album;
  album.volume_count = volume.volume_count;
  album.volume_number = volume.volume_number;
  album.album_id = volume.album_id;
  album.volume_id = volume.volume_id;
  check_volume_params(album, static_cast<int>(tracks.size()));
}

void make_info_svd(uint8_t* block, const SvcdDisc& disc) {
  std::memset(block, 0, kBlockSize);
  put_header(block, kInfoId);
  set_str(block + vcdfile::kAlbumId, disc.volume.album_id.c_str(), vcdfile::kAlbumIdSize);
  set_722(block + vcdfile::kVolumeCount, disc.volume.volume_count);
  set_722(block + vcdfile::kVolumeNumber, disc.volume.volume_number);
  for (std::size_t track = 0; track < disc.tracks.size(); ++track) {
    if (disc.tracks[track].pal) set_pal_flag(block + info2::kPalFlags, track);
  }
  set_732(block + info2::kPsdSize, static_cast<uint32_t>(disc.pbc.psd.size()));
  // Without segments the field keeps the zeros from the memset, as there is no first segment to
  // point to.
  if (disc.segment_count() > 0) {
    put_disc_time(block + info2::kFirstSegment, disc.first_segment_sector());
  }
  block[info2::kOffsetMultiplier] = disc.has_pbc() ? info2::kOffsetMultiplierValue : 0;
  set_722(block + info2::kHighestListId, disc.pbc.highest_list_id);
  set_722(block + info2::kSegmentCount, static_cast<uint32_t>(disc.segment_count()));
  put_content_bytes(block + info2::kContent, disc.items);
}

void make_entries_svd(uint8_t* block, const SvcdDisc& disc) {
  std::memset(block, 0, kBlockSize);
  put_header(block, kEntriesId);
  const auto entries = disc.entry_sectors();
  set_722(block + vcdfile::kEntryCount, static_cast<uint32_t>(entries.size()));
  uint8_t* entry = block + vcdfile::kEntries;
  for (const auto& [track_number, sector] : entries) {
    put_entry(entry, track_number, sector);
    entry += vcdfile::kEntrySize;
  }
}

void make_tracks_svd(uint8_t* block, const SvcdDisc& disc) {
  std::memset(block, 0, kBlockSize);
  std::memcpy(block, kTracksId, vcdfile::kIdSize);
  block[vcdfile::kVersion] = svcdfile::kVersion;
  const auto n = disc.tracks.size();
  block[svcdfile::kTracksCount] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SvcdTrack& track = disc.tracks[i];
    // A track of 100 minutes or more is held at 99:59:74, not wrapped like the running totals in
    // make_scandata_dat.
    put_bcd_time(block + svcdfile::kTracksTimes + svcdfile::kPointSize * i,
                 std::min(frames_of(track.ticks), kLongestTime));
    // The content bytes follow the times of all tracks: with two tracks they are bytes 17 and 18.
    block[svcdfile::kTracksTimes + svcdfile::kPointSize * n + i] = track.content;
  }
}

std::vector<uint8_t> make_search_dat(const SvcdDisc& disc) {
  const int32_t n = disc.search_points();
  std::vector<uint8_t> bytes(svcdfile::kSearchPoints + svcdfile::kPointSize * std::size_t(n), 0);
  std::memcpy(bytes.data(), kSearchId, vcdfile::kIdSize);
  bytes[vcdfile::kVersion] = svcdfile::kVersion;
  set_722(bytes.data() + svcdfile::kSearchCount, static_cast<uint32_t>(n));
  bytes[svcdfile::kSearchInterval] = svcdfile::kSearchIntervalValue;
  // The time axis runs over the tracks one after the other.
  std::size_t track = 0;
  int64_t track_begins = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t ticks = i * kTicksPerSearchPoint;
    // Moves on to the track that holds this point; one exactly on a boundary belongs to the next
    // track. If the first track lasts 60000 ticks, point 2 at 90000 lies 30000 into the second.
    // The last track has no successor, hence the first test.
    while (track + 1 < disc.tracks.size() && ticks >= track_begins + disc.tracks[track].ticks) {
      track_begins += disc.tracks[track].ticks;
      ++track;
    }
    put_point(bytes.data() + svcdfile::kSearchPoints + svcdfile::kPointSize * std::size_t(i),
              disc.tracks[track], ticks - track_begins);
  }
  return bytes;
}

std::vector<uint8_t> make_scandata_dat(const SvcdDisc& disc) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(disc.scandata_size()), 0);
  uint8_t* b = bytes.data();
  std::memcpy(b, kScanId, vcdfile::kIdSize);
  b[vcdfile::kVersion] = svcdfile::kVersion;
  const auto t = static_cast<int32_t>(disc.tracks.size());
  set_722(b + svcdfile::kScanCount, static_cast<uint32_t>(disc.search_points()));
  set_722(b + svcdfile::kScanTracks, static_cast<uint32_t>(t));
  set_722(b + svcdfile::kScanSegmentRuns, 0);
  int64_t cumulative = 0;
  for (int32_t i = 0; i < t; ++i) {
    // Summing ticks and converting the sum keeps rounding from piling up over the tracks. A total
    // of 100:02:00 is written as 00:02:00.
    cumulative += disc.tracks[std::size_t(i)].ticks;
    put_bcd_time(b + svcdfile::kScanTimes + svcdfile::kPointSize * i,
                 frames_of(cumulative) % kHundredMinutes);
  }
  uint8_t* start_index = b + svcdfile::kScanTimes + svcdfile::kPointSize * t;
  // Offsets count from here. With two tracks the start index is at byte 22, origin at 24 and the
  // first point at 30, so the start index and the first track's offset are both 6.
  uint8_t* origin = start_index + 2;
  set_722(start_index, static_cast<uint32_t>(svcdfile::kPointSize * t));
  uint8_t* table = origin;
  uint8_t* point = origin + svcdfile::kPointSize * t;
  for (int32_t i = 0; i < t; ++i) {
    const SvcdTrack& track = disc.tracks[std::size_t(i)];
    table[0] = static_cast<uint8_t>(i + kFirstMpegTrackNumber);
    set_722(table + 1, static_cast<uint32_t>(point - origin));
    table += svcdfile::kPointSize;
    // Time restarts at 0 for each track, unlike the single axis of SEARCH.DAT, so nearest() gets
    // track-relative ticks directly.
    for (int32_t k = 0; k < points_of(track.ticks); ++k) {
      put_point(point, track, k * kTicksPerSearchPoint);
      point += svcdfile::kPointSize;
    }
  }
  return bytes;
}

}  // namespace isofs
