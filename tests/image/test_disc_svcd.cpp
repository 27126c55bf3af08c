// build_disc in its Super Video CD mode, on MPEG-2 program streams made by
// ffmpeg's own Super Video CD target: the disc as vcd-info, cd-info and
// cdrdao read it, and as a reader written from the format description
// finds it (files through ISO 9660, access points by the sector's bytes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/disc_job.h"
#include "image/driver.h"
#include "tests/support/clips.h"
#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// The images are written in raw sectors, so dividing an image's size by this gives its length in
// sectors, the unit of every track start and length below.
constexpr int kRaw = test_support::kRawSectorSize;

// A stream of ffmpeg's one-step Super Video CD encoder and multiplexer
// (2324-byte packs, scan offsets reserved), the stand-in for our own.
fs::path svcd_stream(const std::string& target, int width, int height, const std::string& rate,
                     double seconds, std::vector<std::string> more = {}) {
  test_support::ClipRecipe recipe = test_support::clip_recipe(width, height, rate, "mpg", seconds);
  recipe.sample_rate = 44100;
  // The mux rate is 150 packs of 2324 bytes a second: 2324 x 8 x 150 = 2788800 bits.
  recipe.output_options = {"-target", target, "-aspect", "4:3", "-muxrate", "2788800"};
  // The caller's options go last, behind those of the target, so that a case can depart from it,
  // as the refused streams below do with their own pack size or picture size.
  recipe.output_options.insert(recipe.output_options.end(), more.begin(), more.end());
  return test_support::clip(recipe);
}

fs::path pal_stream() {
  return svcd_stream("pal-svcd", 480, 576, "25", 3);
}
fs::path ntsc_stream() {
  return svcd_stream("ntsc-svcd", 480, 480, "30000/1001", 3);
}
// One picture as a still picture stream (0xE1), for a segment play item:
// ffmpeg's one-picture stream with its video packets (and the system
// header's stream entry) renumbered from 0xE0.
std::string pal_still() {
  std::string s = test_support::read_file(
      svcd_stream("pal-svcd", 480, 576, "25", 1, {"-frames:v", "1", "-an"}));
  // Only whole packs are walked. Every change below swaps one byte for another, so pack sizes and
  // packet lengths stay as they were.
  for (std::size_t pack = 0; pack + 2324 <= s.size(); pack += 2324) {
    // An MPEG-2 pack header takes 14 bytes, and the low three bits of its last byte count the
    // stuffing bytes behind it. With no stuffing the first packet starts at pack + 14.
    std::size_t at = pack + 14 + (static_cast<unsigned char>(s[pack + 13]) & 7);
    // The walk goes from packet to packet and leaves the pack when fewer than six bytes remain or
    // no start code prefix follows.
    while (at + 6 <= pack + 2324 && s.compare(at, 3, std::string("\x00\x00\x01", 3)) == 0) {
      const auto id = static_cast<unsigned char>(s[at + 3]);
      // The big-endian length counts the bytes after the six of start code and length field, which
      // is why the step to the next packet adds 6 + length.
      const std::size_t length =
          static_cast<unsigned char>(s[at + 4]) << 8 | static_cast<unsigned char>(s[at + 5]);
      if (id == 0xE0) s[at + 3] = '\xE1';
      if (id == 0xBB) {
        // The system header's stream entries start 12 bytes in and take three bytes each, the
        // stream id first. A header of length 12 holds two of them, at offsets 12 and 15, and ends
        // at 18.
        for (std::size_t k = at + 12; k + 3 <= at + 6 + length; k += 3) {
          if (static_cast<unsigned char>(s[k]) == 0xE0) s[k] = '\xE1';
        }
      }
      at += 6 + length;
    }
  }
  return s;
}

// A finished disc together with what the tests compare it with: the folder of its three files, the
// layout build_disc returned, the input streams and the whole image in memory. Sector numbers
// passed in count from the start of the image.
struct Built {
  ScratchDir dir;
  image::DiscResult result;
  std::vector<fs::path> inputs;
  std::string image;

  test_support::BlockSource blocks() const { return test_support::image_blocks(image); }
  std::string payload(int32_t sector) const {
    return test_support::form2_payloads(image, sector, 1);
  }
  // Finds the file through the disc's own directories, so a wrong directory entry shows up here
  // too. The path carries the version suffix, as in "SVCD/INFO.SVD;1".
  std::string file(const std::string& path) const {
    return test_support::disc_file(blocks(), path);
  }
};

// `entry_seconds[i]`: the entry points of track i after its own.
std::unique_ptr<Built> build(std::vector<fs::path> inputs, const image::SvcdJob& svcd,
                             const std::vector<std::vector<double>>& entry_seconds = {}) {
  auto made = std::make_unique<Built>();
  Built& built = *made;
  image::DiscJob job;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    job.tracks.push_back({.path = inputs[i].string()});
    // The list may be shorter than the inputs; a track beyond its end gets no further entry
    // points.
    if (i < entry_seconds.size()) job.tracks.back().entry_seconds = entry_seconds[i];
  }
  job.image_path = (built.dir / image::kImageName).string();
  job.toc_path = (built.dir / image::kTocName).string();
  job.cue_path = (built.dir / image::kCueName).string();
  job.date = 1700000000;
  job.svcd = svcd;
  // Both reports share one temporary file, so it is closed once, and only after build_disc has
  // returned.
  job.out = job.err = std::tmpfile();
  built.result = image::build_disc(job);
  std::fclose(job.out);
  built.inputs = std::move(inputs);
  built.image = test_support::read_file(built.dir / image::kImageName);
  return made;
}

// The cue sheet is named without a folder, so the program is given the disc's folder to run in.
test_support::RunResult vcd_info(const Built& built, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--no-banner", "-c", "vcd_image.cue"};
  args.insert(args.end(), extra.begin(), extra.end());
  return test_support::run_program(test_support::find_program("vcd-info"), args,
                                   {built.dir.path()});
}

int decoded(const fs::path& path) {
  return test_support::decoded_frames(path);
}

// One disc serves all tests of this fixture, since encoding and building take time: a PAL track
// with a chapter at 1 s, then an NTSC track. The mixed rates make the second track's playing time
// a fraction, which exercises the rounding in the control files. Tests must leave the disc's own
// files as they are.
class SvcdTwoTracks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves disc_ null, which SetUp turns into a skip of each test.
    if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info")) return;
    // The static pointer takes over ownership from the unique_ptr; TearDownTestSuite deletes the
    // disc.
    disc_ = build({pal_stream(), ntsc_stream()}, image::SvcdJob{}, {{1.0}}).release();
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
  }
  void SetUp() override {
    if (disc_ == nullptr) GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  }
  static const Built& disc() { return *disc_; }

  // Pictures a second of MPEG track n (from 1).
  static double rate(int n) { return n == 1 ? 25.0 : 30000.0 / 1001.0; }

 private:
  static Built* disc_;
};
Built* SvcdTwoTracks::disc_ = nullptr;

TEST_F(SvcdTwoTracks, OutsideReadersAcceptTheDisc) {
  const auto report =
      vcd_info(disc(), {"--show-format", "--show-pvd-all", "--show-info-all", "--show-entries-all",
                        "--show-tracks", "--show-search", "--show-scandata", "--show-filesystem"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("SVCD detected"), std::string::npos) << report.out;
  // An exit status of 0 is not enough: the complaints picked out of the report must be none as
  // well.
  EXPECT_EQ(test_support::vcd_info_complaints(report), std::vector<std::string>{})
      << report.out << report.err;
  for (const char* section : {"SVCD/INFO.SVD", "SVCD/ENTRIES.SVD", "SVCD/TRACKS.SVD",
                              "SVCD/SEARCH.DAT", "EXT/SCANDATA.DAT", "XA marker present: yes"}) {
    EXPECT_NE(report.out.find(section), std::string::npos) << section << "\n" << report.out;
  }

  const auto cd = test_support::cd_info(disc().dir.path());
  EXPECT_NE(cd.out.find("Super Video CD (SVCD)"), std::string::npos) << cd.out << cd.err;
  // The TOC and the cue sheet describe the same image, so cdrdao must find the same three tracks
  // (the ISO 9660 one and two of MPEG) and the same length through either.
  for (const char* file : {"vcd.toc", "vcd_image.cue"}) {
    const auto toc = test_support::cdrdao_toc_info(disc().dir / file);
    EXPECT_EQ(toc.status, 0) << toc.err;
    const std::string said = toc.out + toc.err;
    EXPECT_NE(said.find("3 tracks"), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(disc().image.size() / kRaw) + " blocks"), std::string::npos)
        << said;
  }
}

TEST_F(SvcdTwoTracks, TracksHoldTheStreamsWithTheirSubheadersAndGaps) {
  const auto& result = disc().result;
  ASSERT_EQ(result.track_start.size(), 2u);
  // Track 1 is 300 sectors; each MPEG track follows a 150-sector pregap
  // without front margin, and the disc ends with a 150-sector post-gap.
  EXPECT_EQ(result.track_start[0], 450);
  EXPECT_EQ(result.track_start[1], result.track_start[0] + result.track_length[0] + 150);
  EXPECT_EQ(static_cast<int32_t>(disc().image.size() / kRaw),
            result.track_start[1] + result.track_length[1] + 150);
  for (int t = 0; t < 2; ++t) {
    const int32_t start = result.track_start[std::size_t(t)];
    const int32_t packs = result.track_length[std::size_t(t)];
    const std::string stream = test_support::read_file(disc().inputs[std::size_t(t)]);
    EXPECT_EQ(test_support::form2_payloads(disc().image, start, packs), stream) << "track " << t;
    // All 150 sectors before a track are gap sectors: file and channel 0, and a submode with the
    // Form 2 bit 0x20 alone.
    for (int32_t s = start - 150; s < start; ++s) {
      const auto gap = test_support::subheader_at(disc().image, s);
      ASSERT_EQ(std::vector<int>({gap.file, gap.channel, gap.submode, gap.coding}),
                std::vector<int>({0, 0, 0x20, 0}))
          << s;
    }
    for (int32_t s = start; s < start + packs; ++s) {
      const auto sub = test_support::subheader_at(disc().image, s);
      // A Mode 2 sector stores its subheader twice, and both copies must be the same.
      ASSERT_TRUE(sub.copies_agree) << s;
      ASSERT_EQ(sub.file, 1) << s;
      ASSERT_EQ(sub.coding, 0x80) << s;
      // The sector's kind follows the first elementary stream packet of its
      // pack; a pack of stream data is never marked as plain 0x60.
      const std::string p = disc().payload(s);
      // Both searches give npos when the start code is absent. With video at byte 30 and audio at
      // byte 900 the pack counts as video; with neither, the expectation stays at 0x60 and channel
      // 0.
      const std::size_t video = p.find(std::string("\x00\x00\x01\xE0", 4));
      const std::size_t audio = p.find(std::string("\x00\x00\x01\xC0", 4));
      int want_submode = 0x60, want_channel = 0;
      // The submode is a set of bits: 0x40 real time and 0x20 Form 2 make 0x60, to which 0x02 adds
      // video and 0x04 audio.
      if (video != std::string::npos && (audio == std::string::npos || video < audio)) {
        want_submode = 0x62;
        want_channel = 1;
      } else if (audio != std::string::npos) {
        want_submode = 0x64;
        want_channel = 1;
      }
      // The track's last sector also carries end of file (0x80) and end of record (0x01), so a
      // closing audio pack reads 0x64 | 0x81 = 0xE5.
      if (s + 1 == start + packs) want_submode |= 0x81;
      ASSERT_EQ(sub.submode, want_submode) << s;
      ASSERT_EQ(sub.channel, want_channel) << s;
    }
  }
  // The end bits belong to the track's last pack, not to the disc's last sector, which is a plain
  // gap sector.
  const int32_t end = static_cast<int32_t>(disc().image.size() / kRaw);
  EXPECT_EQ(test_support::subheader_at(disc().image, end - 1).submode, 0x20);
}

// The size a plan reckons with before the streams exist is the size of the
// disc written for them.
TEST_F(SvcdTwoTracks, PlannedSizeIsTheSizeWritten) {
  const auto& result = disc().result;
  const std::vector<int64_t> packs(result.track_length.begin(), result.track_length.end());
  // For this disc the sum is 300 sectors of track 1, three gaps of 150 and the packs: 750 plus
  // both track lengths.
  EXPECT_EQ(image::svcd_disc_sectors(packs, result.playing_seconds),
            static_cast<int64_t>(disc().image.size() / kRaw));
  EXPECT_EQ(result.total_sectors, static_cast<int32_t>(disc().image.size() / kRaw));
}

TEST_F(SvcdTwoTracks, TracksReadBackDecodeAsTheStreamsThatWentIn) {
  const auto& result = disc().result;
  for (int t = 0; t < 2; ++t) {
    // These files go into the shared disc folder under names that none of the disc's own files
    // uses.
    const fs::path back = disc().dir / ("track" + std::to_string(t) + ".mpg");
    test_support::write_file(
        back, test_support::form2_payloads(disc().image, result.track_start[std::size_t(t)],
                                           result.track_length[std::size_t(t)]));
    EXPECT_EQ(test_support::decode_messages(back), "");
    const auto facts = test_support::probe_media(back);
    EXPECT_EQ(facts.video_codec, "mpeg2video");
    EXPECT_EQ(facts.width, 480);
    EXPECT_EQ(facts.height, t == 0 ? 576 : 480);
    // The streams run for about 3 s; the half second of leeway allows for how a container's
    // duration is reckoned from its time stamps.
    EXPECT_NEAR(facts.duration, 3.0, 0.5);
    const auto probe = test_support::ffprobe(back);
    // The 4:3 has to come from the stream itself, because 480x576 or 480x480 with square pixels
    // would give another ratio.
    EXPECT_EQ(probe["streams"][0]["display_aspect_ratio"], "4:3");
  }
}

TEST_F(SvcdTwoTracks, VolumeHoldsTheSvcdTreeAtItsPlaces) {
  const auto blocks = disc().blocks();
  // The volume covers track 1 alone, although the AVSEQ entries below point at sectors beyond it.
  EXPECT_EQ(test_support::volume_space_size(blocks), 300u);
  std::vector<std::string> root;
  for (const auto& entry : test_support::read_directory(blocks, 18)) {
    root.push_back(entry.name);
    EXPECT_EQ(entry.xa_file, 0) << entry.name;
    // The XA attributes combine permissions 0x0555 with a kind: 0x0800 for Form 1 and 0x8000 for a
    // directory make 0x8D55. Control files have 0x0D55, and MPEG files 0x1555 with the Form 2 bit
    // 0x1000.
    EXPECT_EQ(entry.xa_attributes, 0x8D55) << entry.name;
  }
  EXPECT_EQ(root, (std::vector<std::string>{"EXT", "MPEG2", "SVCD"}));
  struct Place {
    const char* path;
    int32_t extent;
    uint32_t size;
    uint16_t attributes;
  };
  const auto& result = disc().result;
  // The point counts follow from the playing times of 3 s and 3.003 s at two points a second,
  // rounded up: 6 and 7, with three bytes for each. MPEG files are listed with 2048 bytes a
  // sector, although each sector holds a pack of 2324.
  const Place places[] = {
      {"SVCD/INFO.SVD;1", 150, 2048, 0x0D55},
      {"SVCD/ENTRIES.SVD;1", 151, 2048, 0x0D55},
      {"SVCD/TRACKS.SVD;1", 152, 2048, 0x0D55},
      {"SVCD/SEARCH.DAT;1", 153, 13 + 3 * 13, 0x0D55},  // 6.003 s: 13 points
      {"EXT/SCANDATA.DAT;1", 225, 16 + 6 + 2 + 6 + 3 * (6 + 7), 0x0D55},
      {"MPEG2/AVSEQ01.MPG;1", result.track_start[0], uint32_t(result.track_length[0]) * 2048,
       0x1555},
      {"MPEG2/AVSEQ02.MPG;1", result.track_start[1], uint32_t(result.track_length[1]) * 2048,
       0x1555},
  };
  for (const Place& place : places) {
    const auto entry = test_support::find_entry(blocks, place.path);
    ASSERT_TRUE(entry.has_value()) << place.path;
    EXPECT_EQ(entry->extent, place.extent) << place.path;
    EXPECT_EQ(entry->size, place.size) << place.path;
    EXPECT_EQ(entry->xa_attributes, place.attributes) << place.path;
    EXPECT_EQ(entry->xa_file, 0) << place.path;
  }
  // Without segment play items the folder is left out altogether.
  EXPECT_FALSE(test_support::find_entry(blocks, "SEGMENT").has_value());
  // The last sector of a directory and of a control file ends it.
  EXPECT_EQ(test_support::subheader_at(disc().image, 16).submode, 0x09);
  // Data is 0x08, end of record 0x01 and end of file 0x80. The directories at 17 and 18 thus read
  // 0x89, a control file 0x88, and sector 100 carries neither end bit.
  EXPECT_EQ(test_support::subheader_at(disc().image, 17).submode, 0x89);
  EXPECT_EQ(test_support::subheader_at(disc().image, 18).submode, 0x89);
  EXPECT_EQ(test_support::subheader_at(disc().image, 150).submode, 0x88);
  EXPECT_EQ(test_support::subheader_at(disc().image, 100).submode, 0x08);
}

TEST_F(SvcdTwoTracks, ControlFilesDescribeTheTracksAndPointAtAccessPoints) {
  const auto& result = disc().result;
  // Each track's playing time from its decoded pictures, in 1/75 s.
  std::vector<double> seconds;
  for (int t = 0; t < 2; ++t)
    seconds.push_back(decoded(disc().inputs[std::size_t(t)]) / rate(t + 1));

  const auto info = test_support::parse_info_svd(disc().file("SVCD/INFO.SVD;1"));
  EXPECT_EQ(info.id, "SUPERVCD");
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.profile, 0);
  EXPECT_TRUE(info.pal[0]);
  EXPECT_FALSE(info.pal[1]);
  EXPECT_EQ(info.psd_size, 0u);
  EXPECT_EQ(info.multiplier, 0);
  EXPECT_EQ(info.segments, 0);
  // The parser's -1 stands for a disc without segments; the menu disc below has 225 here.
  EXPECT_EQ(info.first_segment, -1);

  const auto tracks = test_support::parse_tracks_svd(disc().file("SVCD/TRACKS.SVD;1"));
  EXPECT_EQ(tracks.id, "TRACKSVD");
  ASSERT_EQ(tracks.frames.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    // The time is cut to whole 1/75 s, not rounded: 3.003 s x 75 = 225.225 gives 225.
    EXPECT_EQ(tracks.frames[std::size_t(t)], static_cast<int32_t>(seconds[std::size_t(t)] * 75))
        << t;
  }
  EXPECT_EQ(tracks.content, (std::vector<int>{0x1D, 0x0D}));  // PAL / NTSC motion, one audio

  // Gives the track's index from 0, or -1 for a sector in track 1 or in a gap, so a point that
  // strays outside the streams fails the comparisons below.
  auto track_of = [&](int32_t sector) {
    for (int t = 0; t < 2; ++t) {
      const int32_t start = result.track_start[std::size_t(t)];
      if (sector >= start && sector < start + result.track_length[std::size_t(t)]) return t;
    }
    return -1;
  };
  // Steps forward from the track's first sector without a bound, so the track must contain an
  // access point.
  auto first_access_point = [&](int t) {
    int32_t s = result.track_start[std::size_t(t)];
    while (!test_support::is_access_point(disc().payload(s))) ++s;
    return s;
  };

  const auto search = test_support::parse_search_dat(disc().file("SVCD/SEARCH.DAT;1"));
  EXPECT_EQ(search.id, "SEARCHSV");
  EXPECT_EQ(search.interval, 1);
  const double total = seconds[0] + seconds[1];
  // One point for each half second begun, over both tracks together: 2 x 6.003 = 12.006 gives 13.
  ASSERT_EQ(search.sectors.size(), static_cast<std::size_t>(std::ceil(2 * total)));
  for (std::size_t i = 0; i < search.sectors.size(); ++i) {
    const int32_t s = search.sectors[i];
    EXPECT_TRUE(test_support::is_access_point(disc().payload(s))) << "point " << i;
    // Point i stands for the time i / 2 on a clock that runs on across the tracks. Point 5 (2.5 s)
    // lies in the first track; point 6 (3.0 s) is no longer below 3.0 and lies in the second.
    EXPECT_EQ(track_of(s), 0.5 * static_cast<double>(i) < seconds[0] ? 0 : 1) << "point " << i;
    if (i > 0) {
      // Equal neighbours are allowed, because two half-second points may lead to the same access
      // point.
      EXPECT_GE(s, search.sectors[i - 1]) << "point " << i;
    }
  }
  EXPECT_EQ(search.sectors.front(), first_access_point(0));

  const auto entries = test_support::parse_entries(disc().file("SVCD/ENTRIES.SVD;1"));
  EXPECT_EQ(entries.id, "ENTRYVCD");
  EXPECT_EQ(entries.version, 1);
  EXPECT_EQ(entries.profile, 0);
  // Each track's own entry at its first access point; the chapter at 1 s
  // of track 1 between it and track 2.
  ASSERT_EQ(entries.entries.size(), 3u);
  // Entries use the disc's track numbers, in which the ISO 9660 track is 1 and the first MPEG
  // track 2.
  EXPECT_EQ(entries.entries[0].track, 2);
  EXPECT_EQ(entries.entries[0].sector, first_access_point(0));
  EXPECT_EQ(entries.entries[1].track, 2);
  EXPECT_GT(entries.entries[1].sector, entries.entries[0].sector);
  EXPECT_EQ(entries.entries[2].track, 3);
  EXPECT_EQ(entries.entries[2].sector, first_access_point(1));
  for (const auto& entry : entries.entries) {
    EXPECT_TRUE(test_support::is_access_point(disc().payload(entry.sector))) << entry.sector;
  }

  // The scan points are counted for each track separately, each count rounded up, and the parser
  // needs these counts to split the file's list of points.
  const std::vector<int> per_track = {static_cast<int>(std::ceil(2 * seconds[0])),
                                      static_cast<int>(std::ceil(2 * seconds[1]))};
  const auto scan = test_support::parse_scandata(disc().file("EXT/SCANDATA.DAT;1"), per_track);
  EXPECT_EQ(scan.id, "SCAN_VCD");
  EXPECT_EQ(scan.version, 1);
  EXPECT_EQ(scan.count, static_cast<int>(search.sectors.size()));
  EXPECT_EQ(scan.start_index, 6);
  // The second value is the sum of both times cut once: 6.003 x 75 = 450.225 gives 450.
  EXPECT_EQ(scan.cumulative_frames, (std::vector<int32_t>{static_cast<int32_t>(seconds[0] * 75),
                                                          static_cast<int32_t>(total * 75)}));
  ASSERT_EQ(scan.tracks.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(scan.tracks[std::size_t(t)].first, t + 2);
    for (const int32_t s : scan.tracks[std::size_t(t)].second) {
      EXPECT_EQ(track_of(s), t) << s;
      EXPECT_TRUE(test_support::is_access_point(disc().payload(s))) << s;
    }
  }
}

// A segment play item and playback control: the menu disc's layout.
TEST(SvcdMenuDisc, SegmentAndPlaybackControlFiles) {
  if (!test_support::have_ffmpeg() || !test_support::have_program("vcd-info")) {
    GTEST_SKIP() << "ffmpeg and vcd-info are needed";
  }
  // Lists are numbered from 1 in the order of svcd.pbc below: the menu is 1, the play list 2, the
  // end list 3. The menu's only selection leads to list 2, whose return leads back to list 1.
  isofs::SelectionList menu;
  menu.item = isofs::segment_item(1);
  menu.selections = {2};
  isofs::PlayList play;
  play.return_to = 1;
  play.items = {isofs::track_item(1)};
  const ScratchDir items;
  const std::string still = pal_still();
  test_support::write_file(items / "still.mpg", still);
  image::SvcdJob svcd;
  svcd.segments = {{(items / "still.mpg").string(), true}};
  svcd.pbc = isofs::Pbc{{menu, play, isofs::EndList{}}};
  const auto built = build({pal_stream()}, svcd);
  const Built& disc = *built;

  const auto report =
      vcd_info(disc, {"--show-format", "--show-info-all", "--show-psd", "--show-lot"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("SVCD detected"), std::string::npos) << report.out;
  EXPECT_EQ(test_support::vcd_info_complaints(report), std::vector<std::string>{})
      << report.out << report.err;
  EXPECT_NE(report.out.find("SVCD/PSD.SVD"), std::string::npos) << report.out;

  const auto info = test_support::parse_info_svd(disc.file("SVCD/INFO.SVD;1"));
  // Offsets to the lists count in units of 8 bytes, which is why the lists are padded to multiples
  // of 8.
  EXPECT_EQ(info.multiplier, 8);
  EXPECT_EQ(info.highest_list, 3);
  EXPECT_EQ(info.segments, 1);
  EXPECT_EQ(info.first_segment, 225);
  // The selection list of a Super Video CD with its area block: 36 + 6 x 1
  // bytes, padded to 48; then the play list (16) and the end list (8).
  const std::string psd = disc.file("SVCD/PSD.SVD;1");
  EXPECT_EQ(info.psd_size, psd.size());
  ASSERT_EQ(psd.size(), 48u + 16u + 8u);
  EXPECT_EQ(static_cast<unsigned char>(psd[0]), 0x18);
  EXPECT_EQ(static_cast<unsigned char>(psd[1]), 0x01);
  // Each list starts with its type byte: the play list at 48, the end list at 48 + 16 = 64.
  EXPECT_EQ(static_cast<unsigned char>(psd[48]), 0x10);
  EXPECT_EQ(static_cast<unsigned char>(psd[64]), 0x1F);
  const auto lot = test_support::parse_lot(disc.file("SVCD/LOT.SVD;1"));
  // After the first word come lists 1 to 3. List 1 is at 0 and list 2 at 48 / 8 = 6; the end list
  // reads 0xFFFF instead of its place, 64 / 8 = 8.
  EXPECT_EQ(std::vector<uint16_t>(lot.begin(), lot.begin() + 4),
            (std::vector<uint16_t>{0, 0, 6, 0xFFFF}));

  const auto blocks = disc.blocks();
  const auto lot_entry = test_support::find_entry(blocks, "SVCD/LOT.SVD;1");
  const auto psd_entry = test_support::find_entry(blocks, "SVCD/PSD.SVD;1");
  const auto tracks_entry = test_support::find_entry(blocks, "SVCD/TRACKS.SVD;1");
  const auto item = test_support::find_entry(blocks, "SEGMENT/ITEM0001.MPG;1");
  ASSERT_TRUE(lot_entry && psd_entry && tracks_entry && item);
  // With playback control, LOT.SVD takes the place at 152 that TRACKS.SVD has on a disc without
  // it. PSD.SVD follows 32 sectors later, and its 72 bytes fill one sector, so TRACKS.SVD moves to
  // 185.
  EXPECT_EQ(lot_entry->extent, 152);
  EXPECT_EQ(psd_entry->extent, 184);
  EXPECT_EQ(tracks_entry->extent, 185);
  EXPECT_EQ(item->extent, 225);
  EXPECT_EQ(item->xa_attributes, 0x1555);

  // The item's packs, then the rest of its 150-sector segment as gap
  // sectors; SCANDATA.DAT behind the segment.
  EXPECT_EQ(info.content, (std::vector<int>{0x14}));  // a PAL still, no audio
  const int32_t packs = static_cast<int32_t>(still.size() / 2324);
  EXPECT_EQ(item->size, static_cast<uint32_t>(packs) * 2048);
  EXPECT_EQ(test_support::form2_payloads(disc.image, 225, packs), still);
  // Only the end bits are compared, since the others depend on what the last pack holds.
  EXPECT_EQ(test_support::subheader_at(disc.image, 225 + packs - 1).submode & 0x81, 0x81);
  EXPECT_EQ(test_support::subheader_at(disc.image, 225 + packs).submode, 0x20);
  // The segment pushes this file from 225 to 225 + 150 = 375.
  EXPECT_EQ(test_support::find_entry(blocks, "EXT/SCANDATA.DAT;1")->extent, 375);
  const std::vector<int64_t> track_packs(disc.result.track_length.begin(),
                                         disc.result.track_length.end());
  // The plan has to be told the size of PSD.SVD and the number of segments, as both add to the
  // disc.
  EXPECT_EQ(image::svcd_disc_sectors(track_packs, disc.result.playing_seconds, psd.size(), 1),
            static_cast<int64_t>(disc.image.size() / kRaw));
}

// Streams a Super Video CD cannot take: refused before anything is
// written, with the file and the fault named.
TEST(SvcdDiscInput, UnfitStreamsAreRefusedAndLeaveNothing) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  struct Case {
    const char* what;
    fs::path input;
    const char* message;
  };
  const ScratchDir scratch;
  const fs::path short_packs = scratch / "short.mpg";
  {
    std::string stream = test_support::read_file(pal_stream());
    // Taking off 100 bytes leaves a last pack of 2224 bytes, while the packs before it stay whole.
    stream.resize(stream.size() - 100);
    test_support::write_file(short_packs, stream);
  }
  const Case cases[] = {
      {"a Video CD stream", svcd_stream("pal-vcd", 352, 288, "25", 1), "MPEG-1 pack header"},
      {"2048-byte packs", svcd_stream("pal-svcd", 480, 576, "25", 1, {"-packetsize", "2048"}),
       "pack 0: "},
      {"a cut last pack", short_packs, "bytes after the last whole pack"},
      {"a picture size of DVD", svcd_stream("pal-svcd", 720, 576, "25", 1, {"-s", "720x576"}),
       "720x576 pictures"},
      {"no such file", scratch / "missing.mpg", "Can not open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir out;
    image::DiscJob job;
    // The unfit stream comes second, behind a good one, so the empty folder at the end also shows
    // that the first track was not written before the second was checked.
    job.tracks = {{.path = pal_stream().string()}, {.path = c.input.string()}};
    job.image_path = (out / image::kImageName).string();
    job.toc_path = (out / image::kTocName).string();
    job.cue_path = (out / image::kCueName).string();
    // An SvcdJob without segments or playback control is enough to choose the Super Video CD mode.
    job.svcd = image::SvcdJob{};
    job.out = job.err = std::tmpfile();
    try {
      image::build_disc(job);
      ADD_FAILURE() << "accepted";
    } catch (const image::InputFailure& failure) {
      const std::string said = failure.what();
      EXPECT_NE(said.find(c.message), std::string::npos) << said;
      if (c.input.filename() != "missing.mpg") {
        EXPECT_NE(said.find(c.input.string()), std::string::npos) << said;
      }
    }
    std::fclose(job.out);
    // Each case has a folder of its own, so nothing found here could come from an earlier case.
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

}  // namespace
