// The Super Video CD control files on small made-up discs whose right
// bytes follow by hand from the file layouts: which access point each
// search point and entry takes, the time axis over several tracks, the
// places of the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "isofs/svcd.h"
#include "tests/support/hex.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

constexpr int64_t kSecond = 90000;

// A track at `start` whose access points lie at (pack, seconds).
isofs::SvcdTrack track(int32_t start, int32_t packs, double seconds,
                       std::vector<std::pair<int32_t, double>> points) {
  isofs::SvcdTrack t;
  t.start = start;
  t.packs = packs;
  t.ticks = std::llround(seconds * kSecond);
  t.content = 0x1D;
  for (const auto& [pack, at] : points)
    t.access_points.push_back({pack, std::llround(at * kSecond)});
  return t;
}

std::string bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

std::string block(void (*make)(uint8_t*, const isofs::SvcdDisc&), const isofs::SvcdDisc& disc) {
  uint8_t b[2048];
  make(b, disc);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

TEST(SvcdSearch, EachPointTakesTheNearestAccessPointOnTheTimeAxisOfAllTracks) {
  isofs::SvcdDisc disc;
  // 1.2 s with points at 0.0 (pack 1), 0.7 (pack 40); then 1.0 s with a
  // point at 0.1 (pack 2).  2.2 s in all: 5 points, at 0, 0.5, 1.0, 1.5, 2.0.
  disc.tracks = {track(450, 100, 1.2, {{1, 0.0}, {40, 0.7}}), track(700, 50, 1.0, {{2, 0.1}})};
  const auto search = test_support::parse_search_dat(bytes(isofs::make_search_dat(disc)));
  EXPECT_EQ(search.id, "SEARCHSV");
  EXPECT_EQ(search.version, 1);
  EXPECT_EQ(search.interval, 1);
  // 0.5 s lies nearer 0.7 than 0.0; 1.0 s is still in track 1 (to 1.2 s);
  // 1.5 s and 2.0 s are 0.3 s and 0.8 s into track 2.
  EXPECT_EQ(search.sectors, (std::vector<int32_t>{451, 490, 490, 702, 702}));

  const auto scan = test_support::parse_scandata(bytes(isofs::make_scandata_dat(disc)), {3, 2});
  EXPECT_EQ(scan.id, "SCAN_VCD");
  EXPECT_EQ(scan.count, 5);
  EXPECT_EQ(scan.cumulative_frames, (std::vector<int32_t>{90, 165}));
  EXPECT_EQ(scan.start_index, 6);
  ASSERT_EQ(scan.tracks.size(), 2u);
  EXPECT_EQ(scan.tracks[0], (std::pair<int, std::vector<int32_t>>{2, {451, 490, 490}}));
  EXPECT_EQ(scan.tracks[1], (std::pair<int, std::vector<int32_t>>{3, {702, 702}}));
  EXPECT_EQ(isofs::make_scandata_dat(disc).size(), static_cast<std::size_t>(16 + 6 + 2 + 6 + 15));
}

TEST(SvcdEntries, ChaptersGoToTheNearestAccessPointAndNeverRepeatOne) {
  isofs::SvcdDisc disc;
  disc.tracks = {track(450, 400, 6.0, {{1, 0.0}, {60, 1.0}, {130, 2.0}, {200, 3.0}})};
  // 0.2 s falls on the track's own entry, 1.4 and 1.45 s both on 1.0 s,
  // 2.6 s on 3.0 s.
  disc.tracks[0].chapter_ticks = {kSecond / 5, 14 * kSecond / 10, 145 * kSecond / 100,
                                  26 * kSecond / 10};
  const auto entries = test_support::parse_entries(block(isofs::make_entries_svd, disc));
  EXPECT_EQ(entries.id, "ENTRYVCD");
  EXPECT_EQ(entries.version, 1);
  EXPECT_EQ(entries.profile, 0);
  std::vector<int32_t> sectors;
  for (const auto& entry : entries.entries) {
    EXPECT_EQ(entry.track, 2);
    sectors.push_back(entry.sector);
  }
  EXPECT_EQ(sectors, (std::vector<int32_t>{451, 510, 650}));
}

TEST(SvcdTracks, PlayingTimesInFramesDownToTheFrameAndCappedAt99Minutes) {
  isofs::SvcdDisc disc;
  disc.tracks = {track(450, 10, 4486 / 75.0, {{0, 0}}), track(500, 10, 7000, {{0, 0}})};
  disc.tracks[1].content = 0x0D;
  const std::string file = block(isofs::make_tracks_svd, disc);
  // 4486 frames are 00:59:61; 7000 s is past 99:59:74.
  EXPECT_EQ(file.substr(0, 19),
            bytes(test_support::hex("54524143 4B535644 01 00 02 005961 995974 1D 0D")));
}

TEST(SvcdInfo, PalFlagsLeastSignificantBitFirstAndNoMultiplierWithoutPlaybackControl) {
  isofs::SvcdDisc disc;
  for (int i = 0; i < 10; ++i) disc.tracks.push_back(track(450 + 10 * i, 5, 1, {{0, 0}}));
  for (const int ntsc : {1, 2, 9}) disc.tracks[std::size_t(ntsc)].pal = false;
  disc.volume.volume_count = 3;
  disc.volume.volume_number = 2;
  const std::string info = block(isofs::make_info_svd, disc);
  EXPECT_EQ(info.substr(0, 10), std::string("SUPERVCD\x01\x00", 10));
  EXPECT_EQ(info.substr(26, 4), std::string("\x00\x03\x00\x02", 4));
  // Tracks 1, 4-9 PAL in byte 30 from bit 0 on; track 10 NTSC in byte 31.
  EXPECT_EQ(info.substr(30, 3), std::string("\xF9\x01\x00", 3));
  EXPECT_EQ(info[51], '\0');
  EXPECT_EQ(info.substr(48, 3), std::string(3, '\0'));
}

TEST(SvcdLayout, ControlFilesAndSegmentsFollowEachOther) {
  struct Case {
    const char* what;
    std::size_t psd_bytes;
    int items;       // of one segment each
    double seconds;  // of the one track
    int32_t tracks, search, first_segment, scandata, track1;
  };
  const Case cases[] = {
      {"no playback control", 0, 0, 3, 152, 153, 225, 225, 300},
      {"a one-sector PSD", 72, 1, 3, 185, 186, 225, 375, 376},
      {"a three-sector PSD", 5000, 0, 3, 187, 188, 225, 225, 300},
      // 700 search points are 2113 bytes, two sectors: 153 and 154.
      {"a long track", 0, 0, 350, 152, 153, 225, 225, 300},
      // 60000 points (180013 bytes) take 88 sectors from 153 to 240: the
      // segment area moves to 300; the scan data of as many points, 88
      // sectors, ends in 387.
      {"a very long track", 0, 0, 30000, 152, 153, 300, 300, 388},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    isofs::SvcdDisc disc;
    disc.tracks = {track(0, 10, c.seconds, {{0, 0}})};
    disc.pbc.psd.assign(c.psd_bytes, 0);
    for (int i = 0; i < c.items; ++i) disc.items.push_back({10, 0x14});
    EXPECT_EQ(disc.tracks_sector(), c.tracks);
    EXPECT_EQ(disc.search_sector(), c.search);
    EXPECT_EQ(disc.first_segment_sector(), c.first_segment);
    EXPECT_EQ(disc.segment_area_end(), c.scandata);
    EXPECT_EQ(disc.track1_sectors(), c.track1);
  }
}

TEST(SvcdCheck, DiscsTheFilesCannotDescribeAreRefused) {
  auto refusal = [](const isofs::SvcdDisc& disc) {
    try {
      disc.check();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  isofs::SvcdDisc none;
  EXPECT_EQ(refusal(none), "A Super Video CD holds 1 to 32 MPEG tracks\n");
  isofs::SvcdDisc no_point;
  no_point.tracks = {track(0, 10, 1, {})};
  EXPECT_NE(refusal(no_point).find("MPEG track 1 has no access point"), std::string::npos);
  isofs::SvcdDisc many_items;
  many_items.tracks = {track(0, 10, 1, {{0, 0}})};
  many_items.items.assign(32, {10, 0x14});
  EXPECT_EQ(refusal(many_items), "More than 31 segment play items\n");
  isofs::SvcdDisc album;
  album.tracks = {track(0, 10, 1, {{0, 0}})};
  album.volume.volume_number = 2;
  EXPECT_NE(refusal(album).find("Volume 2 of 1"), std::string::npos);
}

}  // namespace
