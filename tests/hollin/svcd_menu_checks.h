// The menu of a Super Video CD as a player reads it from the image, by the
// test-side readers: INFO.SVD's still segments, the playback control of
// PSD.SVD and LOT.SVD (one selection list a page, each showing its own
// still and offering its tracks' keys, the pages linked by NEXT and
// PREVIOUS, every track returning to the page that offers it), and each
// still read back through ISO 9660 and decoded by ffmpeg (one MPEG-2
// picture of the disc's size, shown 4:3, its text inside the tenth of the
// picture kept free).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/hollin/bright_pixels.h"
#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"
#include "tests/support/svcd_reader.h"
#include "tests/support/vcd20_reader.h"
#include "tests/support/vcd_checks.h"

namespace hollin_test {

// What the menu of a disc must be.
struct SvcdMenuShape {
  int pages;    // selection lists and stills
  int tracks;   // the disc's MPEG tracks, offered by the pages in order
  int height;   // of the stills; 480 wide
  int content;  // INFO.SVD's content byte of a still's segment
};

// The selection lists from list 1 on, following NEXT.
inline std::vector<const test_support::PsdList*> menu_pages(const test_support::Psd& psd) {
  std::vector<const test_support::PsdList*> pages;
  std::set<int> seen;
  for (const test_support::PsdList* page = psd.by_id(1);
       page != nullptr && seen.insert(page->list_id).second; page = psd.by_id(page->next)) {
    pages.push_back(page);
  }
  return pages;
}

// The lists of PSD.SVD (as long as INFO.SVD says) and LOT.SVD.
inline void expect_menu_lists(const test_support::BlockSource& blocks,
                              const test_support::InfoSvd& info, const SvcdMenuShape& shape) {
  using test_support::ListKind;
  using test_support::PsdList;
  const std::string psd_bytes = test_support::disc_file(blocks, "SVCD/PSD.SVD;1");
  EXPECT_EQ(info.psd_size, psd_bytes.size());
  const test_support::Psd psd = test_support::parse_psd(psd_bytes, info.psd_size);
  ASSERT_EQ(psd.fault, "");
  int selection_lists = 0;
  for (const PsdList& list : psd.lists) selection_lists += list.kind == ListKind::Selection;
  EXPECT_EQ(selection_lists, shape.pages);
  const std::vector<const PsdList*> pages = menu_pages(psd);
  ASSERT_EQ(pages.size(), static_cast<std::size_t>(shape.pages));
  int first_track = 1;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const PsdList& page = *pages[p];
    EXPECT_EQ(page.kind, ListKind::Selection);
    EXPECT_EQ(page.flags & 1, 1);  // a Super Video CD's selection areas
    EXPECT_EQ(page.item, 1000 + static_cast<int>(p));
    EXPECT_EQ(page.base, first_track);
    EXPECT_EQ(page.previous, p == 0 ? 0 : pages[p - 1]->list_id);
    for (std::size_t k = 0; k < page.selections.size(); ++k) {
      const PsdList* play = psd.by_id(page.selections[k]);
      ASSERT_TRUE(play);
      EXPECT_EQ(play->kind, ListKind::Play);
      EXPECT_EQ(play->items, std::vector<int>{first_track + 1 + static_cast<int>(k)});
      EXPECT_EQ(play->return_to, page.list_id);
    }
    first_track += static_cast<int>(page.selections.size());
  }
  EXPECT_EQ(first_track, shape.tracks + 1);
  const auto lot = test_support::parse_lot(test_support::disc_file(blocks, "SVCD/LOT.SVD;1"));
  for (const PsdList& list : psd.lists) {
    if (list.kind != ListKind::End) {
      EXPECT_EQ(lot.at(static_cast<std::size_t>(list.list_id)), list.offset) << list.list_id;
    }
  }
}

// Each still as a player reads it, written to `scratch` to be decoded;
// their pictures go to `pictures` when it is given.
inline void expect_menu_stills(const std::string& image, const SvcdMenuShape& shape,
                               const std::filesystem::path& scratch,
                               std::vector<test_support::GrayFrame>* pictures = nullptr) {
  const test_support::BlockSource blocks = test_support::image_blocks(image);
  int32_t next_item = 1;
  for (int p = 0; p < shape.pages; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "SEGMENT/ITEM%04d.MPG;1", next_item);
    SCOPED_TRACE(name);
    const auto item = test_support::find_entry(blocks, name);
    ASSERT_TRUE(item);
    next_item += static_cast<int32_t>((item->size / 2048 + 149) / 150);
    const std::filesystem::path still = scratch / ("still" + std::to_string(p + 1) + ".mpg");
    test_support::write_file(
        still,
        test_support::form2_payloads(image, item->extent, static_cast<int32_t>(item->size / 2048)));
    EXPECT_EQ(test_support::decoded_frames(still), 1);
    EXPECT_EQ(test_support::decode_messages(still), "");
    const auto facts = test_support::probe_media(still);
    EXPECT_EQ(facts.video_codec, "mpeg2video");
    EXPECT_EQ(facts.audio_codec, "");
    EXPECT_EQ(facts.width, 480);
    EXPECT_EQ(facts.height, shape.height);
    const auto probed = test_support::ffprobe(still)["streams"][0];
    EXPECT_EQ(probed["display_aspect_ratio"], "4:3");
    EXPECT_EQ(probed["id"], "0x1e1");  // the still picture stream
    const test_support::GrayFrame frame = test_support::gray_frame(still, 0);
    EXPECT_GT(bright_pixels(frame), 500) << "the menu shows no text";
    int outside = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const bool border = x < frame.width / 10 || x >= frame.width - frame.width / 10 ||
                            y < frame.height / 10 || y >= frame.height - frame.height / 10;
        outside += border && frame.at(x, y) > 128;
      }
    }
    EXPECT_EQ(outside, 0) << "text in the overscan border";
    if (pictures != nullptr) pictures->push_back(frame);
  }
}

// The whole menu of the disc whose raw image is `image`; the stills'
// pictures go to `pictures` when it is given.
inline void expect_svcd_menu(const std::string& image, const SvcdMenuShape& shape,
                             const std::filesystem::path& scratch,
                             std::vector<test_support::GrayFrame>* pictures = nullptr) {
  const test_support::BlockSource blocks = test_support::image_blocks(image);
  const auto info =
      test_support::parse_info_svd(test_support::disc_file(blocks, "SVCD/INFO.SVD;1"));
  EXPECT_EQ(info.segments, shape.pages);
  EXPECT_EQ(info.content, std::vector<int>(static_cast<std::size_t>(shape.pages), shape.content));
  EXPECT_EQ(info.multiplier, 8);
  expect_menu_lists(blocks, info, shape);
  expect_menu_stills(image, shape, scratch, pictures);
}

}  // namespace hollin_test
