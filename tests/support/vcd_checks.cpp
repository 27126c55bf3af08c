/*
 * Reads a finished disc folder back and collects what outside programs make of it, so that tests
 * can compare both with what they expect. DiscFolder loads the image, TOC and cue sheet into
 * memory once; its sector methods then work on that copy, and form1_block cuts the blocks that
 * parse_entries and parse_info decode. The other half runs command-line tools and turns their
 * text, JSON or raw output into values. Unusable input mostly ends in an exception, while the disc
 * readers' objections come back as lists of strings. The media helpers build on one another:
 * probe_media and decoded_frames go through ffprobe, and gray_frame takes its picture size from
 * probe_media.
 */
#include "tests/support/vcd_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Cue sheet times: mm:ss:ff, 75 frames a second.
int32_t cue_time(const std::string& text) {
  int minutes = 0, seconds = 0, frames = 0;
  char extra = 0;
  // The trailing %c catches text after the frames: "00:02:00" converts three fields and passes,
  // "00:02:00x" converts four and is refused.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &minutes, &seconds, &frames, &extra) != 3 ||
      seconds > 59 || frames > 74) {
    throw std::runtime_error("cue sheet: bad time " + text);
  }
  return (minutes * 60 + seconds) * 75 + frames;
}

// Two decimal digits, one in each half of the byte: 0x45 gives 4 * 10 + 5 = 45.
int bcd(unsigned char byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}

// The casts keep bytes above 0x7F from being sign-extended, and at() throws std::out_of_range when
// the block is too short. Bytes 01 02 give 258.
int big_endian16(const std::string& block, std::size_t at) {
  return static_cast<unsigned char>(block.at(at)) << 8 |
         static_cast<unsigned char>(block.at(at + 1));
}

// The header of ENTRIES.VCD and of INFO.VCD: an 8-byte identifier, the
// version and the system profile tag.
constexpr std::size_t kIdSize = 8;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kProfileAt = 9;
// ENTRIES.VCD: the count at 10-11, then 4 bytes an entry from 12: track,
// minutes, seconds, frames, each one BCD byte.
constexpr std::size_t kEntryCountAt = 10;
constexpr std::size_t kEntriesAt = 12;
constexpr std::size_t kEntrySize = 4;
// INFO.VCD: album identifier 10-25, volume count 26-27, volume number 28-29.
constexpr std::size_t kAlbumAt = 10;
constexpr std::size_t kAlbumSize = 16;
constexpr std::size_t kVolumesAt = 26;
constexpr std::size_t kVolumeAt = 28;
// Two seconds at 75 sectors each: disc time 00:02:00 is sector 0 of the image.
constexpr int32_t kSectorsBeforeTrack1 = 150;
constexpr int kForm1DataOffset = 24;
constexpr int kForm1DataSize = 2048;

// The explicit length is needed because the literal begins with a zero byte. Without it the string
// would be empty, and the comparisons below would match every sector.
const std::string kPackStartCode("\x00\x00\x01\xba", 4);

std::string ffmpeg_path() {
  const std::string path = find_program("ffmpeg");
  if (path.empty()) throw std::runtime_error("ffmpeg is not installed");
  return path;
}

std::string ffprobe_path() {
  const std::string path = find_program("ffprobe");
  if (path.empty()) throw std::runtime_error("ffprobe is not installed");
  return path;
}

// The prefix keeps ffmpeg and ffprobe from taking a colon in the name for a protocol, or a leading
// dash for an option.
std::string file_url(const fs::path& path) {
  return "file:" + path.string();
}

// ffprobe writes many numbers as JSON strings, so both forms are accepted. A missing key or text
// that is not a number gives 0. The contains() test has to come first, since operator[] on a const
// object requires the key to exist.
double json_number(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return 0;
  const nlohmann::json& value = object[key];
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    try {
      return std::stod(value.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

std::string json_text(const nlohmann::json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// The identifier, version and profile tag of a control file.
template <typename ControlFile>
void read_header(const std::string& block, ControlFile* file) {
  // substr quietly returns fewer characters for a short block; the at() calls after it are what
  // throw when the version or profile byte is missing.
  file->id = block.substr(0, kIdSize);
  file->version = static_cast<unsigned char>(block.at(kVersionAt));
  file->profile = static_cast<unsigned char>(block.at(kProfileAt));
}

}  // namespace

// Works line by line and keeps state only in the sheet itself: TRACK appends a track, and each
// INDEX belongs to the track appended last. Blank lines are skipped.
CueSheet read_cue_sheet(const std::string& text) {
  CueSheet sheet;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "FILE") {
      // The name is taken between the quotes rather than as a word, so it may contain spaces. The
      // file type is whatever word follows the closing quote.
      const std::size_t open = line.find('"');
      const std::size_t close = line.find('"', open + 1);
      if (open == std::string::npos || close == std::string::npos) {
        throw std::runtime_error("cue sheet: FILE without a quoted name: " + line);
      }
      sheet.file = line.substr(open + 1, close - open - 1);
      std::istringstream(line.substr(close + 1)) >> sheet.file_type;
    } else if (keyword == "TRACK") {
      CueSheetTrack track;
      words >> track.number >> track.mode;
      sheet.tracks.push_back(track);
    } else if (keyword == "INDEX") {
      int index = -1;
      std::string time;
      words >> index >> time;
      // An INDEX before the first TRACK has no track to go to, and back() on an empty vector would
      // be undefined. A line with no number leaves index at -1 and is refused here too.
      if (sheet.tracks.empty() || (index != 0 && index != 1)) {
        throw std::runtime_error("cue sheet: unexpected " + line);
      }
      (index == 0 ? sheet.tracks.back().index0 : sheet.tracks.back().index1) = cue_time(time);
    } else {
      throw std::runtime_error("cue sheet: unknown line " + line);
    }
  }
  return sheet;
}

EntriesVcd parse_entries(const std::string& block) {
  EntriesVcd file;
  read_header(block, &file);
  const int count = big_endian16(block, kEntryCountAt);
  for (int i = 0; i < count; ++i) {
    const std::size_t at = kEntriesAt + kEntrySize * static_cast<std::size_t>(i);
    // Must precede the reads below, which use operator[] without a bounds check. A 2048-byte block
    // has room for (2048 - 12) / 4 = 509 entries.
    if (at + kEntrySize > block.size())
      throw std::runtime_error("ENTRIES.VCD: count past the block");
    auto byte = [&](std::size_t k) { return bcd(static_cast<unsigned char>(block[at + k])); };
    Entry entry;
    entry.track = byte(0);
    // Disc time 01:02:03 is (62 * 75) + 3 = 4653 frames, which becomes sector 4503.
    entry.sector = (byte(1) * 60 + byte(2)) * 75 + byte(3) - kSectorsBeforeTrack1;
    file.entries.push_back(entry);
  }
  return file;
}

InfoVcd parse_info(const std::string& block) {
  InfoVcd file;
  read_header(block, &file);
  file.album = block.substr(kAlbumAt, kAlbumSize);
  file.volumes = big_endian16(block, kVolumesAt);
  file.volume = big_endian16(block, kVolumeAt);
  return file;
}

// Members are initialised in the order the class declares them, so toc_text_ must stay declared
// before toc_, which is parsed from it.
DiscFolder::DiscFolder(const fs::path& dir)
    : dir_(dir),
      image_(read_file(dir / "vcd_image.bin")),
      toc_text_(read_file(dir / "vcd.toc")),
      toc_(parse_toc(toc_text_)),
      cue_(read_cue_sheet(read_file(dir / "vcd_image.cue"))) {}

int32_t DiscFolder::first_data_sector(int n) const {
  if (n < 1 || n > mpeg_tracks()) throw std::runtime_error("no MPEG track " + std::to_string(n));
  // A Super Video CD's tracks have no front margin: their first pack is
  // their first sector.
  const int32_t start = toc_[static_cast<std::size_t>(n)].start_sector;
  for (int32_t s = start; s < start + kFrontMarginSectors && s < sectors(); ++s) {
    if (form2_payloads(image_, s, 1).compare(0, kPackStartCode.size(), kPackStartCode) == 0) {
      return s;
    }
  }
  // No pack turned up within the margin. This sector may hold none either, or lie past the image;
  // track_stream then returns an empty string.
  return start + kFrontMarginSectors;
}

std::string DiscFolder::track_stream(int n) const {
  std::string stream;
  for (int32_t s = first_data_sector(n); s < sectors(); ++s) {
    const std::string payload = form2_payloads(image_, s, 1);
    if (payload.compare(0, kPackStartCode.size(), kPackStartCode) != 0) break;
    stream += payload;
  }
  return stream;
}

fs::path DiscFolder::write_track_stream(int n, const fs::path& path) const {
  write_file(path, track_stream(n));
  return path;
}

std::string DiscFolder::form1_block(int32_t sector) const {
  // The cast comes before the multiplication so that the offset is computed in size_t, not in 32
  // bits. With 2352-byte sectors, sector 150 has its data at 352800 + 24 = 352824.
  const std::size_t at = static_cast<std::size_t>(sector) * kRawSectorSize + kForm1DataOffset;
  if (at + kForm1DataSize > image_.size()) throw std::runtime_error("sector past the image");
  return image_.substr(at, kForm1DataSize);
}

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) name += '/';
    names.push_back(name);
  }
  // Directory iteration has no specified order; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult cdrdao_toc_info(const fs::path& file) {
  RunOptions options;
  // The tool gets the bare file name and runs in its folder, so a relative image name inside the
  // sheet can resolve there as well.
  options.cwd = file.parent_path();
  return run_program(find_program("cdrdao"), {"toc-info", file.filename().string()}, options);
}

RunResult cd_info(const fs::path& dir) {
  RunOptions options;
  options.cwd = dir;
  return run_program(find_program("cd-info"),
                     {"--no-device-info", "--iso9660", "--cue-file", "vcd_image.cue"}, options);
}

// Matching is done on a lower-case copy, but the line is returned as printed. It is added once for
// each word it contains, so "Error: invalid entry" appears twice.
std::vector<std::string> vcd_info_complaints(const RunResult& run) {
  std::vector<std::string> found;
  std::istringstream lines(run.out + run.err);
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"warn", "error", "not found", "non compliant", "invalid"}) {
      if (lower.find(word) != std::string::npos) found.push_back(line);
    }
  }
  return found;
}

// Each check runs whatever the earlier ones found, so one call gathers the objections of all three
// readers.
std::vector<std::string> svcd_reader_faults(const fs::path& dir, std::string* vcd_info_report) {
  std::vector<std::string> faults;
  const RunResult vcd_info =
      run_program(find_program("vcd-info"),
                  {"--no-banner", "-c", "vcd_image.cue", "--show-format", "--show-info-all",
                   "--show-entries-all", "--show-psd", "--show-lot", "--show-tracks",
                   "--show-search", "--show-scandata", "--show-filesystem"},
                  {dir});
  // Filled in before the checks, so the caller has the report even when faults follow.
  if (vcd_info_report != nullptr) *vcd_info_report = vcd_info.out;
  const std::string vcd_info_words = vcd_info.out + vcd_info.err;
  if (vcd_info.status != 0) faults.push_back("vcd-info failed: " + vcd_info_words);
  if (vcd_info.out.find("SVCD detected") == std::string::npos)
    faults.push_back("vcd-info sees no SVCD: " + vcd_info_words);
  for (const std::string& line : vcd_info_complaints(vcd_info))
    faults.push_back("vcd-info: " + line);
  // cd-info is judged by its report; its exit status is not consulted.
  const RunResult cd = cd_info(dir);
  if (cd.out.find("Super Video CD (SVCD)") == std::string::npos)
    faults.push_back("cd-info sees no Super Video CD: " + cd.out + cd.err);
  for (const char* file : {"vcd.toc", "vcd_image.cue"}) {
    const RunResult toc = cdrdao_toc_info(dir / file);
    if (toc.status != 0)
      faults.push_back(std::string("cdrdao toc-info ") + file + ": " + toc.out + toc.err);
  }
  return faults;
}

// Every phrase must occur exactly, spacing and case included, so a change in cd-info's wording
// turns the result to false.
bool cd_info_sees_video_cd(const std::string& report) {
  for (const char* wanted :
       {"CD-ROM with CD-RTOS and ISO 9660 filesystem", "XA sectors   Video CD",
        "System     : CD-RTOS CD-BRIDGE", "/MPEGAV/:", "entries.vcd", "info.vcd"}) {
    if (report.find(wanted) == std::string::npos) return false;
  }
  return true;
}

nlohmann::json ffprobe(const fs::path& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-v", "error", "-of", "json", "-show_format", "-show_streams"};
  // Extra options go in front of the input, which stays the last argument.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file_url(path));
  const RunResult probe = run_program(ffprobe_path(), args);
  if (probe.status != 0)
    throw std::runtime_error("ffprobe failed on " + path.string() + ": " + probe.err);
  return nlohmann::json::parse(probe.out);
}

MediaFacts probe_media(const fs::path& path) {
  // The "format" and "streams" keys read below exist because ffprobe() passes -show_format and
  // -show_streams.
  const nlohmann::json info = ffprobe(path);
  MediaFacts facts;
  facts.format = json_text(info["format"], "format_name");
  facts.duration = json_number(info["format"], "duration");
  for (const nlohmann::json& stream : info["streams"]) {
    const std::string type = json_text(stream, "codec_type");
    // An empty codec name stands for "none seen yet", so the first video stream and the first
    // audio stream supply the facts and later ones are passed over.
    if (type == "video" && facts.video_codec.empty()) {
      facts.video_codec = json_text(stream, "codec_name");
      facts.width = stream.value("width", 0);
      facts.height = stream.value("height", 0);
      facts.frame_rate = json_text(stream, "r_frame_rate");
      facts.video_duration = json_number(stream, "duration");
    } else if (type == "audio" && facts.audio_codec.empty()) {
      facts.audio_codec = json_text(stream, "codec_name");
      // ffprobe gives the sample rate, bit rate and durations as strings, hence json_number;
      // width, height and channels are plain numbers.
      facts.sample_rate = static_cast<int>(json_number(stream, "sample_rate"));
      facts.channels = stream.value("channels", 0);
      facts.audio_bit_rate = static_cast<long long>(json_number(stream, "bit_rate"));
      facts.audio_duration = json_number(stream, "duration");
    }
  }
  return facts;
}

std::string decode_messages(const fs::path& path) {
  // "-map 0" takes in every stream instead of one of each type, and the null output discards what
  // is decoded.
  const RunResult decode = run_program(
      ffmpeg_path(),
      {"-v", "error", "-nostdin", "-i", file_url(path), "-map", "0", "-f", "null", "-"});
  // The status is put in front on failure, so the result is not empty even if ffmpeg printed
  // nothing.
  return decode.status == 0 ? decode.err
                            : "status " + std::to_string(decode.status) + ": " + decode.err;
}

int decoded_frames(const fs::path& path) {
  const nlohmann::json info = ffprobe(
      path, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
  // at(0) throws when the file has no video stream, because the selection then leaves the array
  // empty.
  return static_cast<int>(json_number(info["streams"].at(0), "nb_read_frames"));
}

GrayFrame gray_frame(const fs::path& path, double seconds) {
  const MediaFacts facts = probe_media(path);
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  // With -ss after -i, ffmpeg decodes from the start and drops pictures up to the time, so the
  // result does not depend on where key frames lie.
  const RunResult decode =
      run_program(ffmpeg_path(), {"-v", "error", "-nostdin", "-i", file_url(path), "-ss", at,
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  GrayFrame frame;
  frame.width = facts.width;
  frame.height = facts.height;
  frame.luma = decode.out;
  // Raw output has no header, so its length is the proof of a whole picture: one byte a pixel, 352
  // x 288 giving 101376. A time past the end can leave the output empty with status 0, and this
  // catches it.
  if (decode.status != 0 || frame.luma.size() != static_cast<std::size_t>(frame.width) *
                                                     static_cast<std::size_t>(frame.height)) {
    throw std::runtime_error("no picture at " + std::string(at) + " s in " + path.string() + ": " +
                             decode.err);
  }
  return frame;
}

// Sums are compared with threshold times the pixel count, which avoids rounding a mean: a
// 352-pixel row at threshold 32 is dark below 11264. A mean equal to the threshold counts as
// picture.
PictureArea picture_area(const GrayFrame& frame, int threshold) {
  auto row_dark = [&](int y) {
    long long sum = 0;
    for (int x = 0; x < frame.width; ++x) sum += frame.at(x, y);
    return sum < static_cast<long long>(threshold) * frame.width;
  };
  auto column_dark = [&](int x) {
    long long sum = 0;
    for (int y = 0; y < frame.height; ++y) sum += frame.at(x, y);
    return sum < static_cast<long long>(threshold) * frame.height;
  };
  // Each edge moves inwards until it meets a row or column that is not dark. With 36 dark rows
  // above and below in 288, top is 36, bottom 252 and the height 216. An entirely dark frame ends
  // with width and height 0.
  int top = 0, bottom = frame.height, left = 0, right = frame.width;
  while (top < bottom && row_dark(top)) ++top;
  while (bottom > top && row_dark(bottom - 1)) --bottom;
  while (left < right && column_dark(left)) ++left;
  while (right > left && column_dark(right - 1)) --right;
  return PictureArea{left, top, right - left, bottom - top};
}

std::vector<int16_t> decoded_audio(const fs::path& path) {
  const RunResult decode = run_program(
      ffmpeg_path(),
      {"-v", "error", "-nostdin", "-i", file_url(path), "-map", "0:a:0", "-f", "s16le", "-"});
  if (decode.status != 0)
    throw std::runtime_error("no sound in " + path.string() + ": " + decode.err);
  std::vector<int16_t> samples(decode.out.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(decode.out[2 * i]);
    const auto hi = static_cast<unsigned char>(decode.out[2 * i + 1]);
    // Assembled byte by byte, so the host's byte order does not matter: FE FF becomes 0xFFFE,
    // which is -2.
    samples[i] = static_cast<int16_t>(lo | hi << 8);
  }
  return samples;
}

}  // namespace test_support
