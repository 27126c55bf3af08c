// The Video CD 2.0 menu: a still picture drawn and encoded with ffmpeg and
// the playback control that offers every track of a disc.
//
// Lists of the playback control, for N tracks on P pages:
//
//   list 1            page 1 of the menu (a selection list showing segment 1)
//   lists 2 .. N+1    the play list of track 1 .. N
//   lists N+2 .. N+P  pages 2 .. P (segments 2 .. P), reached by NEXT
//   list N+P+1        the end list
//
// A page's keys are the numbers of its tracks; DEFAULT plays the page's
// first track, TIMEOUT the disc's first.  A track's NEXT goes to the next
// track (after the last, to the menu), PREVIOUS to the one before, RETURN
// to the page that lists it.
#pragma once

#include <string>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/disc_plan.h"
#include "hollin/needs.h"
#include "hollin/options.h"
#include "hollin/source.h"
#include "image/disc_job.h"
#include "isofs/pbc.h"

namespace hollin {

struct MenuJob {
  const DiscPlan& disc;
  const std::vector<SourceInfo>& sources;
  const Options& options;
  const DiscFormat& format;
  int disc_number = 1;  // of disc_count, for the title line of a set
  int disc_count = 1;
  std::string work_dir;  // private folder for the still's files
};

// Where the text goes on the picture, in pixels, and how much of it fits:
// the safe area shrinks everything around the centre, and a tenth of the
// picture on every side stays free for the television's overscan.
//
// The picture is drawn on a canvas: a Video CD's own frame; for a Super
// Video CD one of the disc's height and twice a Video CD's width, whose
// pixels have the Video CD's shape (the same text and layout at twice the
// detail), scaled to the disc's 480 columns when it is encoded.
struct MenuLayout {
  int width = 0;  // of the canvas
  int height = 0;
  int title_size = 0;  // font sizes
  int line_size = 0;
  int left = 0;  // x of every text
  int title_y = 0;
  int first_line_y = 0;
  int line_step = 0;
  int footer_y = 0;     // the page line of a menu of several pages
  int per_page = 0;     // tracks a page lists
  int line_chars = 0;   // characters of a track line
  int title_chars = 0;  // characters of the title line
};

// `tracks` decides whether one page holds them all or pages need their
// page line.
MenuLayout menu_layout(const DiscFormat& format, int safe_area, int tracks);

// What one still shows: the title line, one line per track ("number name
// length", the name cut to fit), and on menus of several pages a line that
// says which page this is and that NEXT turns it.
struct MenuPage {
  std::string title;
  std::vector<std::string> lines;
  std::string footer;  // empty on a one-page menu
  int first_track = 1;
};

std::vector<MenuPage> plan_menu_pages(const MenuJob& job, const MenuLayout& layout);

// The playback control above; `timeout_seconds` 0 waits for a key forever.
// A timeout no time code holds (beyond 2000 s) throws Failure.
isofs::Pbc menu_pbc(int tracks, int per_page, int timeout_seconds);

// The files of one page's picture.
struct PagePaths {
  std::string title_text;
  std::vector<std::string> line_texts;
  std::string footer_text;
  std::string picture;  // the elementary stream of the still (MPEG-2 on a Super Video CD)
  // The font files of the title, of each line and of the footer: empty for
  // the DejaVu fonts, else one that has characters they lack.
  std::string title_font;
  std::vector<std::string> line_fonts;
  std::string footer_font;
};

// ffmpeg's arguments that draw the page from its text files onto a plain
// background and encode it as one intra-coded picture: MPEG-1 for a Video
// CD, MPEG-2 of the disc's size with its scan information reserved for a
// Super Video CD.
std::vector<std::string> menu_picture_args(const MenuPage& page, const MenuLayout& layout,
                                           const DiscFormat& format, const PagePaths& paths);

// The font files the menu is drawn with.
std::vector<FontNeed> menu_fonts();

// What was made of the menu: its pages, and what each still's stream
// was found to hold when it was multiplexed (Super Video CD only).
struct MenuReport {
  int pages = 0;
  int still_pictures = 0;  // pictures in each still, the most of any
  int still_width = 0;
  int still_height = 0;
};

// Draws and encodes the menu of `job.disc` and adds its segments and
// playback control to `disc`: a Video CD 2.0 disc from then on, or, where
// `disc.svcd` is set, a Super Video CD with playback control.
MenuReport add_menu(const MenuJob& job, image::DiscJob& disc);

}  // namespace hollin
