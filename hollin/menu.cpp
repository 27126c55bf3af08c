/*
 * Builds a disc's track menu: it lays out the page, draws each page with ffmpeg, wraps the picture
 * as a still and links pages and tracks with playback control lists. add_menu() runs the steps.
 * The layout comes first, because its tracks per page feed both the lists and the page texts,
 * which must split the tracks alike: list and segment numbers rest on the page order. Each page
 * passes its texts to ffmpeg in files of the work directory, and the finished stills and lists end
 * in the disc job, in a different place for a Super Video CD.
 */
#include "hollin/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hollin/captured_stream.h"
#include "hollin/child.h"
#include "hollin/failure.h"
#include "hollin/filter_graph.h"
#include "hollin/fonts.h"
#include "hollin/times.h"
#include "hollin/utf8.h"
#include "isofs/vcd20.h"
#include "mux/program_stream.h"
#include "mux/still.h"

namespace hollin {
namespace {

// Debian's fonts-dejavu-core: a fixed-pitch face, so that the columns of
// the track lines line up and the characters that fit a line are known.
constexpr char kFontDir[] = "/usr/share/fonts/truetype/dejavu/";
constexpr char kLineFont[] = "DejaVuSansMono.ttf";
constexpr char kTitleFont[] = "DejaVuSansMono-Bold.ttf";
constexpr char kFontPackage[] = "fonts-dejavu-core";
// Advance of every character of the face: 1233 of 2048 units of the em.
constexpr int kAdvanceUnits = 1233;
constexpr int kEmUnits = 2048;

constexpr char kBackground[] = "0x10206A";
constexpr char kTitleColour[] = "0xFFE070";
constexpr char kLineColour[] = "white";

// Sizes for a picture 288 lines high at full safe area; others scale.
constexpr int kDesignHeight = 288;
constexpr int kTitleSize = 24;
constexpr int kLineSize = 18;
constexpr int kLineStep = 24;
constexpr int kTitleBlock = 38;  // from the title's top to the first line
// Overscan: the text keeps a tenth of the picture free on every side.
constexpr int kTextAreaPercent = 80;

// Quality of the intra picture: fine enough for sharp text, far below the
// 46 KiB a still may take on a plain background.
constexpr char kStillQuality[] = "2";
// A Super Video CD still declares the rate and VBV buffer of the disc's
// video, which its one picture keeps to by far.
constexpr char kSvcdStillRate[] = "2500000";
constexpr char kSvcdStillBuffer[] = "1835008";
// The two values above are text for ffmpeg's command line; this stops the build when the numeric
// constants change and the text does not.
static_assert(kSvcdVideoPeak == 2500000 && kSvcdVbvBufferBits == 1835008);

// Three bytes but one character, which is why fit() counts characters and not bytes.
constexpr char kEllipsis[] = "\xE2\x80\xA6";
constexpr char kNoName[] = "(untitled)";

// Left unrounded so that callers round once, at the end: 24 at a height of 576 and a safe area of
// 90 gives 24 * 2 * 0.9 = 43.2.
double scaled(int design, const DiscFormat& format, int safe_area) {
  return static_cast<double>(design) * format.height / kDesignHeight * safe_area / 100.0;
}

// The canvas of the layout above: a Super Video CD's menu is drawn at
// twice a Video CD's width and at the disc's full height.
MenuLayout canvas(const DiscFormat& format) {
  MenuLayout layout;
  layout.height = format.height;
  layout.width = format.width;
  if (format.super_video_cd) {
    const DiscFormat& vcd = disc_format(format.standard);
    // For PAL, 352 * 576 / 288 = 704. menu_picture_args() squeezes the drawn canvas to the disc's
    // own width afterwards, so the text is laid out in the same proportions on both kinds of disc.
    layout.width = vcd.width * format.height / vcd.height;
  }
  return layout;
}

// Rounded down, so that a full line stays inside the area: 281.6 pixels at size 18 hold 281.6 *
// 2048 / (18 * 1233) = 25.98, thus 25 characters.
int chars_in(double width, int font_size) {
  return static_cast<int>(width * kEmUnits / (static_cast<double>(font_size) * kAdvanceUnits));
}

// The bytes of `text` as UTF-8 characters; a control byte becomes a blank
// (drawtext would break the line or show a box), a byte that starts no
// valid character a '?'.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence(text, i);
    // One byte is consumed, not a guessed length, so the valid characters after it survive.
    if (length == 0) {
      out.emplace_back("?");
      ++i;
      continue;
    }
    out.push_back(lead < 0x20 || lead == 0x7F ? std::string(" ") : text.substr(i, length));
    i += length;
  }
  return out;
}

// `text` cut to `width` characters (the last one an ellipsis when cut),
// then padded with blanks to `width` when `pad`.
std::string fit(const std::string& text, int width, bool pad) {
  std::vector<std::string> chars = characters(text);
  // A width below 1 counts as 1, which keeps back() below valid. "Holiday" at width 5 becomes
  // "Holi" and the ellipsis.
  const auto limit = static_cast<std::size_t>(std::max(width, 1));
  if (chars.size() > limit) {
    chars.resize(limit);
    chars.back() = kEllipsis;
  }
  std::string out;
  for (const std::string& c : chars) out += c;
  // Cannot wrap around, because the cut above left at most `limit` characters.
  if (pad) out.append(limit - chars.size(), ' ');
  return out;
}

std::string video_name(const SourceInfo& source) {
  // The title the source carries comes first, then the file name without its extension, then the
  // placeholder.
  if (!source.title.empty()) return source.title;
  const std::string name = std::filesystem::path(source.path).stem().string();
  return name.empty() ? kNoName : name;
}

// The playing time shown beside a title, to the nearest second.
std::string play_length(double seconds) {
  return clock_text(seconds);
}

std::string menu_title(const MenuJob& job) {
  std::string title;
  // A title given as empty text still counts as given and leaves the title blank; the first
  // source's name stands in only when the option is absent.
  if (job.options.menu_title.has_value()) {
    title = *job.options.menu_title;
  } else if (!job.sources.empty()) {
    title = video_name(job.sources.front());
  }
  return title;
}

std::string title_line(const MenuJob& job, int width) {
  if (job.disc_count <= 1) return fit(menu_title(job), width, false);
  const std::string set =
      " - disc " + std::to_string(job.disc_number) + " of " + std::to_string(job.disc_count);
  // The disc number is kept whole and only the title is cut: at width 30, " - disc 2 of 3" takes
  // 14 and leaves 16. The suffix is plain ASCII, so its bytes are its characters.
  const int room = width - static_cast<int>(set.size());
  return fit(menu_title(job), std::max(room, 1), false) + set;
}

std::string track_name(const MenuJob& job, const TrackPlan& track) {
  // `track.video` is an index from 0 into the sources; at() throws when it is out of range.
  std::string name = video_name(job.sources.at(static_cast<std::size_t>(track.video)));
  if (track.parts > 1) {
    name += " (" + std::to_string(track.part) + "/" + std::to_string(track.parts) + ")";
  }
  return name;
}

// Keys 1 to 99 pick selections: at most 99 tracks per page, and a disc has
// at most 32.
constexpr int kNumberWidth = 2;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, because buffered text may reach the disk only now and a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) throw Failure("hollin: --menu: cannot write " + path + "\n");
}

std::vector<uint8_t> read_picture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // A file that could not be opened has the fail bit without the end-of-file bit.
  if (!in.eof() && in.fail()) throw Failure("hollin: --menu: cannot read " + path + "\n");
  return bytes;
}

std::string drawtext(const std::string& font, const std::string& text_file, int size,
                     const char* colour, int x, int y) {
  // The text itself travels in a file, so only the two paths need escaping here. With
  // expansion=none, drawtext shows a '%' or a backslash in a title as it stands.
  return "drawtext=fontfile=" + filter_graph_value(font) +
         ":textfile=" + filter_graph_value(text_file) +
         ":expansion=none:fontsize=" + std::to_string(size) + ":fontcolor=" + colour +
         ":x=" + std::to_string(x) + ":y=" + std::to_string(y);
}

PagePaths page_paths(const std::string& dir, std::size_t page, std::size_t lines,
                     const DiscFormat& format) {
  // The page index counts from 0 and the file names from 1: page 0 gives menu1-title.txt and
  // menu1-line1.txt. The number keeps the files of several pages apart in the one work directory.
  const std::string stem = dir + "/menu" + std::to_string(page + 1);
  PagePaths paths;
  paths.title_text = stem + "-title.txt";
  for (std::size_t i = 0; i < lines; ++i) {
    paths.line_texts.push_back(stem + "-line" + std::to_string(i + 1) + ".txt");
  }
  paths.footer_text = stem + "-page.txt";
  paths.picture = stem + format.video_extension;
  return paths;
}

// A Super Video CD still: the MPEG-2 picture as a program stream of the
// still picture stream; what the multiplexer found goes into `report`.
void write_svcd_still(const std::string& picture, const std::string& still, MenuReport& report) {
  // The multiplexer's messages go to the null device; its failures arrive as exceptions and are
  // reported below.
  const ScopedFile words = open_null_device();
  mux::ProgramStreamReport made;
  try {
    made = mux::run_program_stream_mux({.video_path = picture,
                                        .audio_paths = {},
                                        .output_path = still,
                                        .err = words.get(),
                                        .still = true});
  } catch (const std::runtime_error& e) {
    throw Failure(std::string("hollin: --menu: ") + e.what() + "\n");
  }
  // The report keeps the highest picture count of all pages, so a page that came out with more
  // than one picture is not hidden by a later one. Width and height are those of the page written
  // last.
  report.still_pictures = std::max(report.still_pictures, made.pictures);
  report.still_width = made.width;
  report.still_height = made.height;
}

// Draws one page and wraps it as a still stream; returns its path.
std::string make_page(const MenuJob& job, const MenuPage& page, const MenuLayout& layout,
                      std::size_t index, MenuReport& report) {
  PagePaths paths = page_paths(job.work_dir, index, page.lines.size(), job.format);
  // Characters the DejaVu fonts lack (Chinese, Japanese, Korean) are drawn
  // in an installed font that has them.
  const InstalledFonts fonts;
  // Returns an empty string when the usual font will do, which menu_picture_args() reads as its
  // default. Each line is judged by itself, so one Chinese title does not change the font of the
  // others.
  auto chosen = [&](const std::string& text, const char* usual) {
    const std::string file = std::string(kFontDir) + usual;
    const std::string font = fonts.font_for(text, file);
    return font == file ? std::string() : font;
  };
  paths.title_font = chosen(page.title, kTitleFont);
  for (const std::string& line : page.lines) paths.line_fonts.push_back(chosen(line, kLineFont));
  paths.footer_font = chosen(page.footer, kLineFont);
  // The text files must exist before ffmpeg starts, since the filters open them by path. The
  // footer's file is written under the same condition under which its filter is added.
  write_text(paths.title_text, page.title);
  for (std::size_t i = 0; i < page.lines.size(); ++i)
    write_text(paths.line_texts[i], page.lines[i]);
  if (!page.footer.empty()) write_text(paths.footer_text, page.footer);
  const ToolResult drawn = run_tool(menu_picture_args(page, layout, job.format, paths), "ffmpeg");
  if (drawn.status != 0) {
    throw Failure("hollin: ffmpeg could not draw the menu (" + drawn.ended_text() + ")\n" +
                  drawn.err_tail);
  }
  const std::string still = job.work_dir + "/menu" + std::to_string(index + 1) + ".mpg";
  if (job.format.super_video_cd) {
    write_svcd_still(paths.picture, still, report);
    return still;
  }
  try {
    mux::write_still_stream(read_picture(paths.picture), still);
  } catch (const std::runtime_error& e) {
    throw Failure(std::string("hollin: --menu: ") + e.what());
  }
  return still;
}

}  // namespace

std::vector<FontNeed> menu_fonts() {
  std::vector<FontNeed> fonts;
  for (const char* font : {kLineFont, kTitleFont})
    fonts.push_back({std::string(kFontDir) + font, kFontPackage, "--menu", "the DejaVu fonts"});
  return fonts;
}

MenuLayout menu_layout(const DiscFormat& format, int safe_area, int tracks) {
  MenuLayout layout = canvas(format);
  // At a safe area of 100 on a 352 by 288 picture the text area is 80 percent, 281.6 by 230.4
  // pixels. That puts the left edge at 35, the title at 29 and the first line at 29 + 38 = 67.
  const double area = safe_area * kTextAreaPercent / 100.0;  // percent of the picture
  const double width = layout.width * area / 100.0;
  const double height = layout.height * area / 100.0;
  layout.left = static_cast<int>(std::lround((layout.width - width) / 2));
  layout.title_y = static_cast<int>(std::lround((layout.height - height) / 2));
  layout.title_size = static_cast<int>(std::lround(scaled(kTitleSize, format, safe_area)));
  layout.line_size = static_cast<int>(std::lround(scaled(kLineSize, format, safe_area)));
  const double step = scaled(kLineStep, format, safe_area);
  layout.line_step = static_cast<int>(std::lround(step));
  const double block = scaled(kTitleBlock, format, safe_area);
  layout.first_line_y = layout.title_y + static_cast<int>(std::lround(block));
  // (230.4 - 38) / 24 = 8.02, so 8 rows fit below the title in that example.
  const int fit_all = static_cast<int>((height - block) / step);
  // When the tracks need more than one page, the last row is given up for the footer: 8 tracks
  // share one page of 8 rows, while 9 tracks go on pages of 7.
  layout.per_page = tracks <= fit_all ? fit_all : fit_all - 1;
  layout.footer_y = layout.first_line_y + layout.per_page * layout.line_step;
  // Taken from the rounded font sizes, which are the ones drawn.
  layout.line_chars = chars_in(width, layout.line_size);
  layout.title_chars = chars_in(width, layout.title_size);
  return layout;
}

std::vector<MenuPage> plan_menu_pages(const MenuJob& job, const MenuLayout& layout) {
  const auto& tracks = job.disc.tracks;
  // The widest playing time sets the column for every page, so the times line up on the right and
  // the name column keeps its width from page to page.
  std::size_t length_width = 0;
  for (const TrackPlan& track : tracks) {
    length_width = std::max(length_width, play_length(track.disc_seconds).size());
  }
  // A line is number, blank, name, blank, time. With 25 characters and times up to 5 wide, the
  // name gets 25 - 2 - 2 - 5 = 16.
  const int name_width = layout.line_chars - kNumberWidth - 2 - static_cast<int>(length_width);
  const std::size_t per_page = static_cast<std::size_t>(std::max(layout.per_page, 1));
  // Rounded up: 9 tracks at 7 a page give (9 + 6) / 7 = 2 pages.
  const std::size_t pages = (tracks.size() + per_page - 1) / per_page;
  std::vector<MenuPage> out;
  for (std::size_t p = 0; p < pages; ++p) {
    MenuPage page;
    page.title = title_line(job, layout.title_chars);
    page.first_track = static_cast<int>(p * per_page) + 1;
    for (std::size_t t = p * per_page; t < std::min(tracks.size(), (p + 1) * per_page); ++t) {
      // Counts through the whole disc rather than the page, to match the selection numbers that
      // menu_pbc() gives the page.
      const std::string number = std::to_string(t + 1);
      const std::string length = play_length(tracks[t].disc_seconds);
      page.lines.push_back(
          std::string(kNumberWidth - std::min<std::size_t>(number.size(), kNumberWidth), ' ') +
          number + " " + fit(track_name(job, tracks[t]), name_width, true) + " " +
          std::string(length_width - length.size(), ' ') + length);
    }
    // A single page has no footer, and menu_layout() reserved no row for one. The last page leaves
    // out the hint because it has no next list.
    if (pages > 1) {
      page.footer = "page " + std::to_string(p + 1) + " of " + std::to_string(pages) +
                    (p + 1 < pages ? " - NEXT: more" : "");
    }
    out.push_back(page);
  }
  return out;
}

isofs::Pbc menu_pbc(int tracks, int per_page, int timeout_seconds) {
  uint8_t timeout = 0;
  try {
    // Turned into its code before any list is built; a time that has no code is reported under the
    // option's name.
    timeout = isofs::wait_time_code(timeout_seconds);
  } catch (const std::runtime_error&) {
    throw Failure("hollin: --menu-timeout " + std::to_string(timeout_seconds) +
                  ": 0 (wait forever) or 1 to " + std::to_string(isofs::kLongestTimedWait) +
                  " seconds\n");
  }
  const int pages = (tracks + per_page - 1) / per_page;
  // The lists are numbered page 1, the tracks, the further pages, the end list. With 9 tracks at 7
  // a page: page 1 is list 1, tracks 1 to 9 are lists 2 to 10, page 2 is 9 + 2 = 11 and the end
  // list 12. Playback control starts at list 1, so the menu opens the disc.
  auto page_list = [tracks](int page) {
    return static_cast<isofs::ListId>(page == 1 ? 1 : tracks + page);
  };
  auto track_list = [](int track) { return static_cast<isofs::ListId>(track + 1); };
  auto page_of = [per_page](int track) { return (track - 1) / per_page + 1; };

  // List numbers count from 1, so a list is stored at its number less one.
  std::vector<isofs::PbcList> lists(static_cast<std::size_t>(tracks + pages + 1));
  for (int page = 1; page <= pages; ++page) {
    isofs::SelectionList menu;
    const int first = (page - 1) * per_page + 1;
    const int last = std::min(tracks, page * per_page);
    // Previous and next are set only where such a page exists, so paging stops at both ends;
    // return leads from a later page to the first.
    if (page > 1) menu.previous = page_list(page - 1);
    if (page < pages) menu.next = page_list(page + 1);
    if (page > 1) menu.return_to = page_list(1);
    // The default is the first track shown on this page, but a timeout starts track 1 from
    // whichever page is up.
    menu.default_list = track_list(first);
    menu.timeout_list = track_list(1);
    menu.timeout_wait = timeout;
    menu.item = isofs::segment_item(page);
    // Selections are numbered from the page's first track, so key 8 picks track 8 on a page that
    // starts with it. The selections must therefore be in track order without gaps.
    menu.base = static_cast<uint8_t>(first);
    for (int track = first; track <= last; ++track) menu.selections.push_back(track_list(track));
    lists[page_list(page) - 1u] = menu;
  }
  for (int track = 1; track <= tracks; ++track) {
    isofs::PlayList play;
    if (track > 1) play.previous = track_list(track - 1);
    // The tracks play on in order, and the last one leads back to the first menu page.
    play.next = track < tracks ? track_list(track + 1) : page_list(1);
    // Return goes to the page that lists the track: with 7 a page, track 8 gives (8 - 1) / 7 + 1 =
    // 2.
    play.return_to = page_list(page_of(track));
    play.items = {isofs::track_item(track)};
    lists[track_list(track) - 1u] = play;
  }
  // The one slot that neither loop fills.
  lists.back() = isofs::EndList{};
  return isofs::Pbc{lists};
}

std::vector<std::string> menu_picture_args(const MenuPage& page, const MenuLayout& layout,
                                           const DiscFormat& format, const PagePaths& paths) {
  const std::string line_font = std::string(kFontDir) + kLineFont;
  const std::string title_font = std::string(kFontDir) + kTitleFont;
  auto or_else = [](const std::string& chosen, const std::string& usual) {
    return chosen.empty() ? usual : chosen;
  };
  std::string filters = drawtext(or_else(paths.title_font, title_font), paths.title_text,
                                 layout.title_size, kTitleColour, layout.left, layout.title_y);
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    // `line_fonts` may be shorter than the lines, and a line beyond its end gets the usual font.
    // `line_texts` needs a path for every line.
    const std::string font = i < paths.line_fonts.size() ? paths.line_fonts[i] : "";
    filters +=
        "," + drawtext(or_else(font, line_font), paths.line_texts[i], layout.line_size, kLineColour,
                       layout.left, layout.first_line_y + static_cast<int>(i) * layout.line_step);
  }
  if (!page.footer.empty()) {
    filters += "," + drawtext(or_else(paths.footer_font, line_font), paths.footer_text,
                              layout.line_size, kTitleColour, layout.left, layout.footer_y);
  }
  const std::string rate =
      std::to_string(format.frame_rate.num) + "/" + std::to_string(format.frame_rate.den);
  const std::string source = std::string("color=c=") + kBackground +
                             ":s=" + std::to_string(layout.width) + "x" +
                             std::to_string(layout.height) + ":r=" + rate;
  const std::string size = std::to_string(format.width) + ":" + std::to_string(format.height);
  // Comes after the text filters in the chain, because their positions and sizes are in canvas
  // pixels.
  if (layout.width != format.width) filters += ",scale=" + size;
  // The colour source has no end, so the limit of one frame is what makes ffmpeg stop.
  std::vector<std::string> args = {
      "ffmpeg", "-nostdin",  "-v",    "error", "-y",       "-protocol_whitelist",
      "file",   "-f",        "lavfi", "-i",    source,     "-vf",
      filters,  "-frames:v", "1",     "-an",   "-pix_fmt", "yuv420p"};
  // The same name serves ffmpeg as the encoder and, after -f below, as the raw stream format of
  // the output.
  const char* codec = format.super_video_cd ? "mpeg2video" : "mpeg1video";
  args.insert(args.end(), {"-c:v", codec, "-q:v", kStillQuality, "-aspect", "4:3"});
  if (format.super_video_cd) {
    args.insert(args.end(),
                {"-maxrate", kSvcdStillRate, "-bufsize", kSvcdStillBuffer, "-scan_offset", "1"});
  }
  args.insert(args.end(), {"-f", codec, file_argument(paths.picture)});
  return args;
}

MenuReport add_menu(const MenuJob& job, image::DiscJob& disc) {
  const int tracks = static_cast<int>(job.disc.tracks.size());
  // Rejected before anything else, since the lists take track 1 as the target of the timeout.
  if (tracks == 0) throw Failure("hollin: --menu: the disc has no tracks\n");
  const MenuLayout layout = menu_layout(job.format, job.options.safe_area, tracks);
  // Built before the pages are drawn, so that a bad timeout ends the run without starting ffmpeg.
  isofs::Pbc pbc = menu_pbc(tracks, layout.per_page, job.options.menu_timeout);
  const std::vector<MenuPage> pages = plan_menu_pages(job, layout);
  MenuReport report;
  report.pages = static_cast<int>(pages.size());
  std::vector<image::SegmentInput> segments;
  // The segments must be added in page order, because the list of page n shows segment item n.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    segments.push_back(
        {make_page(job, pages[i], layout, i, report), job.format.standard == Standard::Pal});
  }
  if (disc.svcd) {
    disc.svcd->segments = std::move(segments);
    disc.svcd->pbc = std::move(pbc);
    return report;
  }
  // One flag for each track, all alike, as the tracks share the disc's standard.
  const std::vector<bool> pal(static_cast<std::size_t>(tracks),
                              job.format.standard == Standard::Pal);
  disc.vcd20 = image::Vcd20Job{std::move(pbc), std::move(segments), pal};
  return report;
}

}  // namespace hollin
