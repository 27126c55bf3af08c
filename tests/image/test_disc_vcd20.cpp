// build_disc with a Video CD 2.0 description: the segment area in track 1,
// the MPEG tracks behind it, the disc as the recording program and a disc
// reader see it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/disc_job.h"
#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace {

using test_support::ScratchDir;
using test_support::Subheader;

constexpr std::size_t kPack = 2324;

// `packs` packs of one packet of stream `id` each (the first, for a still,
// a system header naming it), zero-filled to 2324 bytes, and the end code.
std::string stream_of(int packs, int id) {
  std::string s;
  for (int n = 0; n < packs; ++n) {
    std::string pack("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x1B\x83", 12);
    if (n == 0 && id == 0xE1) {
      pack += std::string("\x00\x00\x01\xBB\x00\x09\x80\x1B\x83\x00\x21\xFF\xE1\xE0\x2E", 15);
    } else {
      pack += std::string("\x00\x00\x01", 3) + static_cast<char>(id) + std::string("\x07\xD0", 2);
      for (int i = 0; i < 2000; ++i) pack += static_cast<char>(n * 3 + i);
    }
    pack.resize(kPack, '\0');
    s += pack;
  }
  return s + std::string("\x00\x00\x01\xB9", 4);
}

isofs::Pbc one_menu(int tracks) {
  isofs::SelectionList menu;
  menu.item = isofs::segment_item(1);
  isofs::Pbc pbc{{menu}};
  for (int t = 1; t <= tracks; ++t) {
    std::get<isofs::SelectionList>(pbc.lists[0]).selections.push_back(static_cast<uint16_t>(t + 1));
    isofs::PlayList play;
    play.return_to = 1;
    play.items = {isofs::track_item(t)};
    pbc.lists.push_back(play);
  }
  pbc.lists.push_back(isofs::EndList{});
  return pbc;
}

struct Disc {
  ScratchDir dir;
  image::DiscResult result;
  std::string image;
  std::string toc;
};

// One MPEG track per entry of `pal`, PAL where it says so.
void build(Disc& d, int still_packs, const std::vector<bool>& pal = {true, true}) {
  test_support::write_file(d.dir / "still.mpg", stream_of(still_packs, 0xE1));
  image::DiscJob job;
  for (std::size_t t = 0; t < pal.size(); ++t) {
    const auto path = d.dir / ("track" + std::to_string(t + 1) + ".mpg");
    test_support::write_file(path, stream_of(200 - 40 * static_cast<int>(t % 2), 0xE0));
    job.tracks.push_back({.path = path.string()});
  }
  job.image_path = (d.dir / "vcd_image.bin").string();
  job.toc_path = (d.dir / "vcd.toc").string();
  job.cue_path = (d.dir / "vcd_image.cue").string();
  job.date = 946684798;
  job.out = job.err = std::tmpfile();
  job.vcd20 = image::Vcd20Job{
      one_menu(static_cast<int>(pal.size())), {{(d.dir / "still.mpg").string(), true}}, pal};
  d.result = image::build_disc(job);
  std::fclose(job.out);
  d.image = test_support::read_file(d.dir / "vcd_image.bin");
  d.toc = test_support::read_file(d.dir / "vcd.toc");
}

bool operator==(const Subheader& a, const Subheader& b) {
  return a.file == b.file && a.channel == b.channel && a.submode == b.submode &&
         a.coding == b.coding && a.copies_agree == b.copies_agree;
}

struct AreaCase {
  int still_packs;  // the end code fits the last pack: as many records
  int32_t segment_end;
  int32_t first_track;
};

class SegmentArea : public testing::TestWithParam<AreaCase> {};

// The still's records from sector 225 on (file 1, channel 2, still video;
// the last one ends the file), the rest of its segments file 1, channel
// 0; Form 1 zero sectors from there up to the end of track 1, and the first
// MPEG track's pregap behind it.
TEST_P(SegmentArea, SectorsOfTheSegmentsAndWhereTrack2Starts) {
  Disc d;
  build(d, GetParam().still_packs);
  const int32_t records = GetParam().still_packs;
  const std::string stream = test_support::read_file(d.dir / "still.mpg");
  EXPECT_EQ(test_support::without_end_code(test_support::form2_payloads(d.image, 225, records)),
            test_support::without_end_code(stream));
  for (int32_t s = 225; s < GetParam().segment_end; ++s) {
    const Subheader expected = s < 225 + records - 1    ? Subheader{1, 2, 0x62, 0x1F, true}
                               : s == 225 + records - 1 ? Subheader{1, 2, 0xE2, 0x1F, true}
                                                        : Subheader{1, 0, 0x60, 0x00, true};
    ASSERT_TRUE(test_support::subheader_at(d.image, s) == expected) << "sector " << s;
  }
  const int32_t track1_end = GetParam().first_track - 150;
  // Track 1's free sectors behind the segment area, when there are any.
  for (int32_t s = GetParam().segment_end; s < track1_end; ++s) {
    ASSERT_TRUE((test_support::subheader_at(d.image, s) == Subheader{0, 0, 0x08, 0, true}))
        << "sector " << s;
  }
  EXPECT_TRUE((test_support::subheader_at(d.image, track1_end) == Subheader{0, 0, 0x20, 0, true}));
  ASSERT_EQ(d.result.track_start.size(), 2u);
  EXPECT_EQ(d.result.track_start[0], GetParam().first_track);
  const std::vector<test_support::TocTrack> toc = test_support::parse_toc(d.toc);
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(toc[0].length_sectors, GetParam().first_track);
  EXPECT_EQ(toc[1].start_sector, GetParam().first_track);

  const auto blocks = test_support::image_blocks(d.image);
  const test_support::Info20 info = test_support::parse_info20(blocks(150));
  EXPECT_EQ(info.version, 2);
  EXPECT_EQ(info.first_segment, 225);
  EXPECT_EQ(info.segments, (GetParam().segment_end - 225) / 150);
  ASSERT_FALSE(info.content.empty());
  EXPECT_EQ(info.content[0], 0x14);  // PAL still, no audio
  for (std::size_t i = 1; i < info.content.size(); ++i) EXPECT_EQ(info.content[i], 0x34) << i;
  EXPECT_EQ(test_support::volume_space_size(blocks), static_cast<uint32_t>(track1_end));
  const auto item = test_support::find_entry(blocks, "SEGMENT/ITEM0001.DAT;1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size, static_cast<uint32_t>(records) * 2048);
}

INSTANTIATE_TEST_SUITE_P(Stills, SegmentArea,
                         testing::Values(AreaCase{12, 375, 1050},
                                         AreaCase{800, 225 + 6 * 150, 1125 + 150}));

// The recording program takes the TOC and a disc reader the cue sheet of
// a disc whose track 1 grew past 900 sectors.
TEST(Vcd20Disc, OutsideReadersTakeALongTrack1) {
  if (!test_support::have_program("cdrdao") || !test_support::have_program("cd-info")) {
    GTEST_SKIP() << "cdrdao and cd-info are needed";
  }
  Disc d;
  build(d, 800);
  const auto toc = test_support::cdrdao_toc_info(d.dir / "vcd.toc");
  EXPECT_EQ(toc.status, 0) << toc.err;
  const auto info = test_support::cd_info(d.dir.path());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(test_support::cd_info_sees_video_cd(info.out)) << info.out;
  EXPECT_NE(info.out.find("/SEGMENT/"), std::string::npos) << info.out;
}

// INFO.VCD's PAL flags as vcd-info reads them: it prints the flags of the
// first eight MPEG tracks from the first track on ("1" = PAL).
TEST(Vcd20Disc, PalFlagsAsADiscReaderReadsThem) {
  if (!test_support::have_program("vcd-info")) GTEST_SKIP() << "vcd-info is needed";
  const struct {
    std::vector<bool> pal;
    std::string printed;
  } cases[] = {
      {{true}, "10000000"}, {{false, true}, "01000000"}, {{true, true, false}, "11000000"}};
  for (const auto& c : cases) {
    Disc d;
    build(d, 12, c.pal);
    const auto report = test_support::run_program(
        test_support::find_program("vcd-info"),
        {"--no-banner", "--show-format", "--show-info-all", "-c", "vcd_image.cue"},
        {.cwd = d.dir.path()});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("VCD 2.0 detected"), std::string::npos) << report.out;
    const auto at = report.out.find("pal flags");
    ASSERT_NE(at, std::string::npos) << report.out;
    EXPECT_EQ(report.out.substr(report.out.find_first_of("01", at), 8), c.printed) << report.out;
  }
}

TEST(Vcd20Disc, MissingSegmentStreamRemovesTheOutputs) {
  ScratchDir dir;
  test_support::write_file(dir / "a.mpg", stream_of(200, 0xE0));
  image::DiscJob job;
  job.tracks = {{.path = (dir / "a.mpg").string()}};
  job.image_path = (dir / "vcd_image.bin").string();
  job.toc_path = (dir / "vcd.toc").string();
  job.cue_path = (dir / "vcd_image.cue").string();
  job.out = job.err = std::tmpfile();
  job.vcd20 = image::Vcd20Job{one_menu(1), {{(dir / "none.mpg").string(), true}}, {true}};
  try {
    image::build_disc(job);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("Can not open file " + (dir / "none.mpg").string() + "\n", 0),
        0u)
        << e.what();
  }
  std::fclose(job.out);
  EXPECT_EQ(test_support::folder_listing(dir.path()), std::vector<std::string>{"a.mpg"});
}

}  // namespace
