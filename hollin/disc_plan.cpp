#include "hollin/disc_plan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "hollin/failure.h"
#include "hollin/menu.h"
#include "hollin/times.h"
#include "hollin/utf8.h"
#include "image/disc_layout.h"
#include "image/svcd_disc.h"
#include "isofs/svcd.h"
#include "isofs/vcd20.h"
#include "streams/vcd_rates.h"

namespace hollin {

namespace {

constexpr int64_t kSectorsPerMinute = 60 * int64_t{kSectorsPerSecond};

// Records of a stream beside its playing time: the audio and the video
// system header packs, and the end sector.
constexpr int64_t kStreamExtraRecords = 2 + 1;
// The margin for the padding packs of the buffer-bounded schedule and the
// rounding of the stream's start and end: one second, and one record for
// every 720 records of playing time (5 seconds an hour).
constexpr int64_t kMarginRecords = kSectorsPerSecond;
constexpr int64_t kMarginRate = 720;

// Source chapters within this many seconds of a track's start add nothing
// to the entry the track has there.
constexpr double kChapterLeadIn = 0.5;
// The shortest part a cut leaves on either side (a stream needs more than
// 150 records; a part of a few seconds is no use to a viewer either).
constexpr double kMinPartSeconds = 5;
// A cut moves back to a chapter at most this share of the part's length,
// and never so far that the set needs one more disc.
constexpr int64_t kChapterWindowShare = 10;
constexpr double kMaxChapterWindowSeconds = 300;

constexpr size_t kAlbumIdLength = 16;

int64_t ceil_div(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// Time on the disc's picture grid.
struct PictureClock {
  int64_t num;  // pictures per `den` seconds
  int64_t den;

  explicit PictureClock(const DiscFormat& format)
      : num(format.frame_rate.num), den(format.frame_rate.den) {}
  double seconds(int64_t pictures) const {
    return static_cast<double>(pictures * den) / static_cast<double>(num);
  }
  double exact(double seconds) const {
    return seconds * static_cast<double>(num) / static_cast<double>(den);
  }
  // Pictures that cover `seconds` (a partial picture counts whole).
  int64_t covering(double seconds) const {
    return static_cast<int64_t>(std::ceil(exact(seconds) - 1e-6));
  }
  int64_t nearest(double seconds) const { return std::llround(exact(seconds)); }
};

// What a second of playing time costs on the disc and how the image
// builder lays the records out: 75 records a second on a Video CD; the
// packs of the plan's video rate and GOPs on a Super Video CD.
struct StreamCost {
  int64_t per_second = kSectorsPerSecond;  // records; at least, on a Super Video CD
  bool super_video_cd = false;
  int64_t video_rate = 0;    // bit/s, on a Super Video CD
  int64_t gop_pictures = 0;  // the longest GOP, on a Super Video CD
};

int64_t records_for(int64_t pictures, const PictureClock& clock, const StreamCost& cost = {}) {
  if (cost.super_video_cd) {
    const int64_t gops = ceil_div(pictures, cost.gop_pictures);
    return svcd_stream_packs(clock.seconds(pictures), gops, cost.video_rate) + kStreamExtraRecords;
  }
  const int64_t playing = ceil_div(pictures * clock.den * cost.per_second, clock.num);
  return playing + kStreamExtraRecords + kMarginRecords + ceil_div(playing, kMarginRate);
}

// The playing time of a Super Video CD track (for its TRACKS.SVD entry
// and scan points) is taken from its records at the fewest packs a
// second: never less than the track's.
int64_t sectors_of(const std::vector<int64_t>& records, const StreamCost& cost) {
  if (!cost.super_video_cd) return image::disc_sectors(records);
  std::vector<double> seconds;
  for (const int64_t r : records) {
    seconds.push_back(static_cast<double>(r) / static_cast<double>(cost.per_second));
  }
  return image::svcd_disc_sectors(records, seconds);
}

StreamCost stream_cost(const DiscFormat& format, int64_t video_rate, int64_t gop_pictures) {
  if (!format.super_video_cd) return {};
  const int64_t per_second =
      std::max<int64_t>(1, (video_rate + streams::kVcdAudioBitRate) / kSvcdPackPayloadBits);
  return {per_second, true, video_rate, gop_pictures};
}

// The average video rate the plan lays a Super Video CD out at: the one
// asked for, or the lowest hollin chooses (the rate is then raised to fill
// the disc).
int64_t plan_video_rate(const Options& options) {
  return options.video_rate_kbit > 0 ? int64_t{options.video_rate_kbit} * 1000 : kSvcdVideoFloor;
}

// A stretch of one video's pictures that becomes one track.
struct Piece {
  int video;
  int64_t first;
  int64_t count;
};

struct DiscLayout {
  std::vector<Piece> pieces;
  std::vector<int64_t> records;  // per piece
};

// What the layout needs of each video, on the disc's picture grid.
struct VideoSpan {
  int64_t pictures;               // covering the whole video
  std::vector<int64_t> chapters;  // pictures where the source's chapters begin
};

struct Layout {
  int64_t capacity;  // sectors
  StreamCost cost;
  bool split;
  int64_t min_part;    // pictures
  int64_t max_window;  // pictures a cut moves back to a chapter at most
  const PictureClock& clock;
  const std::vector<VideoSpan>& spans;
};

// The most pictures of `rest` that fit onto `disc` as its last track.
int64_t fitting_pictures(const DiscLayout& disc, int64_t rest, const Layout& layout) {
  std::vector<int64_t> records = disc.records;
  records.push_back(0);
  auto fits = [&](int64_t pictures) {
    records.back() = records_for(pictures, layout.clock, layout.cost);
    return sectors_of(records, layout.cost) <= layout.capacity;
  };
  if (fits(rest)) return rest;
  int64_t low = 0;  // fits, or nothing
  int64_t high = rest;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (fits(mid) ? low : high) = mid;
  }
  return low;
}

// Where to end a part of video `video` that begins at picture `from`, when
// `fit` of the `rest` pictures fit: a cut leaves at least a minimal part on
// both sides and moves back to a chapter within `window` pictures.
int64_t cut_length(int video, int64_t from, int64_t fit, int64_t rest, int64_t window,
                   const Layout& layout) {
  int64_t length = std::min(fit, rest - layout.min_part);
  const std::vector<int64_t>& chapters = layout.spans[static_cast<size_t>(video)].chapters;
  for (auto it = chapters.rbegin(); it != chapters.rend(); ++it) {
    const int64_t at = *it - from;
    if (at > length) continue;
    if (at >= length - window && at >= layout.min_part) length = at;
    break;
  }
  return length;
}

std::vector<DiscLayout> lay_out(const Layout& layout, int64_t window_share) {
  std::vector<DiscLayout> discs(1);
  for (size_t v = 0; v < layout.spans.size(); ++v) {
    const int video = static_cast<int>(v);
    const int64_t total = layout.spans[v].pictures;
    int64_t from = 0;
    while (from < total) {
      DiscLayout& disc = discs.back();
      const int64_t rest = total - from;
      const int64_t fit = disc.pieces.size() < static_cast<size_t>(kMaxVideos)
                              ? fitting_pictures(disc, rest, layout)
                              : 0;
      int64_t length = rest;
      if (fit < rest && layout.split) {
        const int64_t window = window_share > 0 ? fit / window_share : 0;
        length = cut_length(video, from, fit, rest, std::min(window, layout.max_window), layout);
        if (length < layout.min_part && !disc.pieces.empty()) {
          discs.emplace_back();
          continue;
        }
        length = std::max<int64_t>(length, 1);
      }
      disc.pieces.push_back(Piece{video, from, length});
      disc.records.push_back(records_for(length, layout.clock, layout.cost));
      from += length;
    }
  }
  return discs;
}

VideoSpan video_span(const SourceInfo& source, double speed, const Options& options,
                     const PictureClock& clock) {
  VideoSpan span{clock.covering(std::max(source.duration / speed, kMinTrackSeconds)), {}};
  if (options.chapters != ChapterMode::Source) return span;
  for (const Chapter& chapter : source.chapters) {
    if (chapter.start <= kChapterLeadIn) continue;
    const int64_t at = clock.nearest(chapter.start / speed);
    if (at < span.pictures) span.chapters.push_back(at);
  }
  std::sort(span.chapters.begin(), span.chapters.end());
  span.chapters.erase(std::unique(span.chapters.begin(), span.chapters.end()), span.chapters.end());
  return span;
}

// Entry points after the track's start, on the disc's picture grid,
// relative to the track's first picture.  An entry point starts a GOP of
// its own: one within a GOP of the track's end would play for less than
// that, and is left out.
std::vector<int64_t> track_chapters(const TrackPlan& track, const VideoSpan& span, double speed,
                                    const Options& options, const PictureClock& clock,
                                    int64_t gop) {
  std::vector<int64_t> chapters;
  const int64_t last = clock.covering(track.disc_seconds) - gop;  // the latest entry's picture
  if (options.chapters == ChapterMode::Every) {
    for (int k = 1;; ++k) {
      const int64_t picture = clock.nearest(k * options.chapter_every);
      if (picture > last) break;
      if (picture > 0 && (chapters.empty() || picture > chapters.back())) {
        chapters.push_back(picture);
      }
    }
  } else if (options.chapters == ChapterMode::Source) {
    const int64_t lead_in = clock.covering(kChapterLeadIn / speed);
    for (const int64_t picture : span.chapters) {
      const int64_t at = picture - track.first_picture;
      if (at > lead_in && at <= last && at < track.pictures) chapters.push_back(at);
    }
  }
  return chapters;
}

// The base letters of the accented Latin letters U+00C0 to U+017F, upper
// case, for an identifier of A-Z, 0-9 and "_": "" where there is none
// (the signs of multiplication and division).
std::string_view latin_base(unsigned code) {
  // U+00C0 to U+00FF, one entry each.
  static constexpr std::array<std::string_view, 64> kLatin1{
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
      "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "SS",
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
      "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "Y"};
  // U+0100 to U+017F in runs: the first code of each run and its letter.
  struct Run {
    unsigned first;
    std::string_view base;
  };
  static constexpr std::array<Run, 22> kExtendedA{
      {{0x100, "A"}, {0x106, "C"},  {0x10E, "D"}, {0x112, "E"}, {0x11C, "G"}, {0x124, "H"},
       {0x128, "I"}, {0x132, "IJ"}, {0x134, "J"}, {0x136, "K"}, {0x139, "L"}, {0x143, "N"},
       {0x14C, "O"}, {0x152, "OE"}, {0x154, "R"}, {0x15A, "S"}, {0x162, "T"}, {0x168, "U"},
       {0x174, "W"}, {0x176, "Y"},  {0x179, "Z"}, {0x17F, "S"}}};
  if (code >= 0xC0 && code <= 0xFF) return kLatin1[code - 0xC0];
  if (code < 0x100 || code > 0x17F) return "";
  std::string_view base;
  for (const Run& run : kExtendedA)
    if (code >= run.first) base = run.base;
  return base;
}

// INFO.VCD's album identifier from the first video's name: its letters and
// digits in upper case, accented Latin letters as their base letters,
// blanks, "-" and "_" as "_", up to the first "." or 16 characters.
std::string album_id_for(const std::vector<SourceInfo>& sources) {
  const std::string name = std::filesystem::path(sources.front().path).filename().string();
  std::string id;
  for (std::size_t i = 0; i < name.size() && name[i] != '.';) {
    const auto u = static_cast<unsigned char>(name[i]);
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence(name, i));
    std::string piece;
    if (length > 1) {
      piece = latin_base(static_cast<unsigned>(utf8_code_point(name, i, length)));
    } else if (std::isalnum(u) != 0) {
      piece = static_cast<char>(std::toupper(u));
    } else if (u == '_' || u == '-' || u == ' ') {
      piece = "_";
    }
    if (id.size() + piece.size() > kAlbumIdLength) break;
    id += piece;
    i += length;
  }
  return id.empty() ? "1" : id;
}

// The sizes of the blanks sold, in minutes.
constexpr std::array<int, 4> kBlankMinutes{74, 80, 90, 99};

void refuse_too_long(int64_t needed, const Options& options) {
  std::vector<int> blanks;
  for (const int minutes : kBlankMinutes)
    if (minutes > options.disc_minutes && minutes * kSectorsPerMinute >= needed)
      blanks.push_back(minutes);
  const std::string way_out = options.svcd ? "a lower --video-rate or --split" : "--split";
  std::string hint;
  if (blanks.empty()) {
    hint = "a disc holds at most " + std::to_string(kMaxDiscMinutes) + " minutes: use " + way_out;
  } else {
    std::string sizes;
    for (std::size_t i = 0; i < blanks.size(); ++i)
      sizes += (i == 0 ? "" : i + 1 == blanks.size() ? " or " : ", ") + std::to_string(blanks[i]);
    hint = "use a blank of " + sizes + " minutes (--disc-minutes " + std::to_string(blanks[0]) +
           "), or " + way_out;
  }
  const std::string at =
      options.svcd ? " at " + std::to_string(plan_video_rate(options) / 1000) + " kbit/s" : "";
  throw Failure(
      "hollin: the videos need disc time " +
      disc_time_text(static_cast<double>(needed) / kSectorsPerSecond, options.disc_minutes) + at +
      " (--disc-minutes " + std::to_string(options.disc_minutes) + "); " + hint + "\n");
}

// Entry points lie on GOPs: chapters closer together than a GOP would
// pile up on the same pictures.
void check_chapter_every(const Options& options, const DiscFormat& format, double gop_seconds) {
  if (options.chapters != ChapterMode::Every || options.chapter_every >= gop_seconds - 1e-9) return;
  char text[96];
  std::snprintf(text, sizeof text, "--chapter-every: %g s is shorter than a GOP (%.2g s on %s)",
                options.chapter_every, gop_seconds, format.name);
  throw Failure(std::string("hollin: ") + text + "\n");
}

// The limit holds for both kinds of disc.
static_assert(kMaxVideos == isofs::svcdmap::kMaxTracks);

void refuse_too_many_tracks(size_t tracks) {
  throw Failure("hollin: " + std::to_string(tracks) + " videos, but a disc holds at most " +
                std::to_string(kMaxVideos) + " tracks; use --split to make a set of discs\n");
}

void check_entries(const SetPlan& plan) {
  for (size_t d = 0; d < plan.discs.size(); ++d) {
    size_t entries = 0;
    for (const TrackPlan& track : plan.discs[d].tracks) entries += 1 + track.chapters.size();
    if (entries <= static_cast<size_t>(kMaxEntryPoints)) continue;
    const std::string where =
        plan.discs.size() > 1 ? "disc " + std::to_string(d + 1) + " would have " : "";
    throw Failure("hollin: " + where + std::to_string(entries) +
                  " entry points (tracks and chapters), more than the " +
                  std::to_string(kMaxEntryPoints) +
                  " a Video CD holds; use --chapter-every with a longer time, or --no-chapters\n");
  }
}

TrackPlan make_track(const Piece& piece, const SourceInfo& source, double speed,
                     const PictureClock& clock, bool last_part) {
  TrackPlan track;
  track.video = piece.video;
  track.first_picture = piece.first;
  track.pictures = piece.count;
  track.start = clock.seconds(piece.first) * speed;
  // A video shorter than the shortest track is held to it.
  const double whole = std::max(source.duration / speed, kMinTrackSeconds);
  if (last_part) {
    track.disc_seconds = whole - clock.seconds(piece.first);
  } else {
    track.length = clock.seconds(piece.count) * speed;
    track.disc_seconds = clock.seconds(piece.count);
  }
  return track;
}

}  // namespace

int64_t gop_pictures(const Options& options, const DiscFormat& format) {
  return options.compat ? kCompatGop : format.max_gop;
}

int64_t estimated_records(int64_t pictures, const DiscFormat& format) {
  return records_for(pictures, PictureClock(format));
}

namespace {

// A menu's stills lie in track 1, one 150-sector segment a page, from the
// first whole second after the playback control files; past the 900
// sectors of track 1 they make it longer.  The plan keeps room for the
// pages of a menu of a full disc.
// `tracks`: the menu's tracks where they are known (the rate of a Super
// Video CD is chosen for the discs as planned).
int64_t menu_growth(const Options& options, const DiscFormat& format, int tracks = kMaxVideos) {
  if (!options.menu) return 0;
  const int per_page = menu_layout(format, options.safe_area, tracks).per_page;
  const int pages = (tracks + per_page - 1) / per_page;
  if (format.super_video_cd) {
    // On a Super Video CD also the playback control files, behind which the
    // segment area begins; a full disc at the top rate for the rest.
    const int64_t seconds = int64_t{options.disc_minutes} * 60;
    const auto gops = static_cast<int64_t>(
        std::ceil(static_cast<double>(seconds) * format.frame_rate.value() / format.max_gop));
    const std::vector<int64_t> packs{
        svcd_stream_packs(static_cast<double>(seconds), gops, kSvcdVideoTop)};
    const std::vector<double> times{static_cast<double>(seconds)};
    const std::size_t psd = isofs::encode_pbc(menu_pbc(tracks, per_page, 0), true).psd.size();
    return image::svcd_disc_sectors(packs, times, psd, pages) -
           image::svcd_disc_sectors(packs, times);
  }
  isofs::Vcd20Disc disc;
  disc.items.assign(static_cast<size_t>(pages), isofs::SegmentItem{1, 0});
  return disc.track1_sectors() - isofs::vcdmap::kTrack1Sectors;
}

}  // namespace

namespace {

// The discs of a layout; a set takes the cuts that need the fewest discs,
// with or without the moves back to chapters.
std::vector<DiscLayout> lay_out_discs(const Layout& layout) {
  std::vector<DiscLayout> discs = lay_out(layout, kChapterWindowShare);
  if (layout.split) {
    std::vector<DiscLayout> tight = lay_out(layout, 0);
    if (tight.size() < discs.size()) discs = std::move(tight);
  }
  return discs;
}

// A set of Super Video CDs whose rate hollin chooses: as few discs as hold
// the videos at the lowest rate it chooses, and the highest rate, up to the
// top and in steps of 10 kbit/s, at which that many discs still hold them.
// The cuts are made at that rate, so that every disc but the last is full.
int64_t set_video_rate(Layout layout, const DiscFormat& format, std::size_t discs) {
  auto holds = [&](int64_t rate) {
    layout.cost = stream_cost(format, rate, layout.cost.gop_pictures);
    return lay_out_discs(layout).size() <= discs;
  };
  constexpr int64_t kStep = 10000;
  if (holds(kSvcdVideoTop)) return kSvcdVideoTop;
  int64_t low = kSvcdVideoFloor / kStep;  // holds
  int64_t high = kSvcdVideoTop / kStep;   // needs more discs
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (holds(mid * kStep) ? low : high) = mid;
  }
  return low * kStep;
}

}  // namespace

SetPlan plan_set(const std::vector<SourceInfo>& sources, const std::vector<double>& speeds,
                 const Options& options, const DiscFormat& format) {
  const PictureClock clock(format);
  const int64_t gop = gop_pictures(options, format);
  check_chapter_every(options, format, clock.seconds(gop));
  if (!options.split && sources.size() > static_cast<size_t>(kMaxVideos)) {
    refuse_too_many_tracks(sources.size());
  }
  std::vector<VideoSpan> spans;
  for (size_t v = 0; v < sources.size(); ++v) {
    spans.push_back(video_span(sources[v], speeds[v], options, clock));
  }
  const int64_t growth = menu_growth(options, format);
  Layout layout{options.disc_minutes * kSectorsPerMinute - growth,
                stream_cost(format, plan_video_rate(options), gop),
                options.split,
                clock.covering(kMinPartSeconds),
                clock.covering(kMaxChapterWindowSeconds),
                clock,
                spans};
  std::vector<DiscLayout> discs = lay_out_discs(layout);
  if (!options.split && sectors_of(discs.front().records, layout.cost) > layout.capacity) {
    refuse_too_long(sectors_of(discs.front().records, layout.cost) + growth, options);
  }
  if (options.split && format.super_video_cd && options.video_rate_kbit == 0 && discs.size() > 1) {
    layout.cost =
        stream_cost(format, set_video_rate(layout, format, discs.size()), layout.cost.gop_pictures);
    discs = lay_out_discs(layout);
  }

  SetPlan plan;
  std::vector<int> parts(sources.size(), 0);
  for (const DiscLayout& disc : discs) {
    for (const Piece& piece : disc.pieces) ++parts[static_cast<size_t>(piece.video)];
  }
  std::vector<int> done(sources.size(), 0);
  for (const DiscLayout& layout_of_disc : discs) {
    DiscPlan disc;
    disc.estimated_sectors =
        static_cast<int32_t>(sectors_of(layout_of_disc.records, layout.cost) + growth);
    for (const Piece& piece : layout_of_disc.pieces) {
      const auto v = static_cast<size_t>(piece.video);
      TrackPlan track = make_track(piece, sources[v], speeds[v], clock, done[v] + 1 == parts[v]);
      track.part = ++done[v];
      track.parts = parts[v];
      for (const int64_t at : track_chapters(track, spans[v], speeds[v], options, clock, gop)) {
        track.chapters.push_back(clock.seconds(at));
      }
      disc.tracks.push_back(std::move(track));
    }
    plan.discs.push_back(std::move(disc));
  }
  if (plan.discs.size() > 1) plan.album_id = album_id_for(sources);
  check_entries(plan);
  return plan;
}

VideoCuts video_cuts(const SetPlan& plan, int video, const DiscFormat& format) {
  const PictureClock clock(format);
  VideoCuts result;
  for (const DiscPlan& disc : plan.discs) {
    for (const TrackPlan& track : disc.tracks) {
      if (track.video != video) continue;
      const double start = clock.seconds(track.first_picture);
      if (track.part > 1) {
        result.cuts.push_back(track.first_picture);
        result.key_frames.push_back(start);
      }
      for (const double at : track.chapters) {
        result.key_frames.push_back(clock.seconds(track.first_picture + clock.nearest(at)));
      }
    }
  }
  return result;
}

std::string describe_plan(const SetPlan& plan, const std::vector<SourceInfo>& sources) {
  const size_t n = plan.discs.size();
  std::string text = std::to_string(n) + (n == 1 ? " disc:" : " discs:");
  for (size_t d = 0; d < n; ++d) {
    text += (d == 0 ? " disc " : ", disc ") + std::to_string(d + 1);
    const std::vector<TrackPlan>& tracks = plan.discs[d].tracks;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const TrackPlan& track = tracks[t];
      const SourceInfo& source = sources[static_cast<size_t>(track.video)];
      const double end = track.length < 0 ? source.duration : track.start + track.length;
      text += t == 0 ? " " : " + ";
      text += std::filesystem::path(source.path).filename().string() + " " +
              clock_text(track.start) + "-" + clock_text(end);
    }
  }
  return text;
}

std::vector<int32_t> entry_records(const TrackPlan& track,
                                   const std::vector<mux::SequenceHeaderMark>& marks,
                                   const DiscFormat& format, EntryRule rule,
                                   std::vector<double>* times) {
  const PictureClock clock(format);
  std::vector<int32_t> records;
  if (times != nullptr) times->clear();
  int32_t previous = 0;  // the track's own entry is its first record
  size_t m = 0;
  for (const double at : track.chapters) {
    if (rule == EntryRule::AtOrAfter) {
      // The first picture that starts no earlier than half a picture before
      // the chapter time.
      const auto wanted = static_cast<int64_t>(std::ceil(clock.exact(at) - 0.5 - 1e-6));
      while (m < marks.size() && marks[m].picture < wanted) ++m;
      if (m == marks.size()) break;
    } else {
      if (marks.empty()) break;
      const double exact = clock.exact(at);
      auto distance = [&](size_t i) { return std::fabs(marks[i].picture - exact); };
      while (m + 1 < marks.size() && distance(m + 1) <= distance(m)) ++m;
      if (marks[m].picture <= 0) continue;
    }
    if (marks[m].pack > previous) {
      previous = marks[m].pack;
      records.push_back(previous);
      if (times != nullptr) times->push_back(clock.seconds(marks[m].picture));
    }
  }
  return records;
}

int64_t svcd_disc_estimate(const DiscPlan& disc, int64_t video_rate, const DiscFormat& format,
                           int64_t gop) {
  const PictureClock clock(format);
  const StreamCost cost = stream_cost(format, video_rate, gop > 0 ? gop : format.max_gop);
  std::vector<int64_t> records;
  for (const TrackPlan& track : disc.tracks) {
    records.push_back(records_for(track.pictures, clock, cost));
  }
  return sectors_of(records, cost);
}

int64_t choose_video_rate(const SetPlan& plan, const Options& options, const DiscFormat& format) {
  if (options.video_rate_kbit > 0) return int64_t{options.video_rate_kbit} * 1000;
  const int64_t capacity = options.disc_minutes * kSectorsPerMinute;
  const int64_t gop = gop_pictures(options, format);
  auto fits = [&](int64_t rate) {
    for (const DiscPlan& disc : plan.discs) {
      const int64_t menu = menu_growth(options, format, static_cast<int>(disc.tracks.size()));
      if (svcd_disc_estimate(disc, rate, format, gop) + menu > capacity) return false;
    }
    return true;
  };
  // In steps of 10 kbit/s: the floor fits (the plan was made at it).
  constexpr int64_t kStep = 10000;
  int64_t low = kSvcdVideoFloor / kStep;
  int64_t high = kSvcdVideoTop / kStep + 1;  // does not fit, or beyond the top
  if (fits(kSvcdVideoTop)) return kSvcdVideoTop;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (fits(mid * kStep) ? low : high) = mid;
  }
  return low * kStep;
}

}  // namespace hollin
