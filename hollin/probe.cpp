#include "hollin/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "hollin/child.h"
#include "hollin/failure.h"

namespace hollin {
namespace {

using nlohmann::json;

// The subtitle codecs that the subtitles filter draws from text; bitmap
// subtitles (DVD, PGS) are not among them.
constexpr std::array<std::string_view, 6> kTextSubtitleCodecs{"subrip",   "ass",    "ssa",
                                                              "mov_text", "webvtt", "text"};

// Relative difference of avg_frame_rate and r_frame_rate above which the
// source's picture rate counts as variable (phones, screen recordings).
constexpr double kVariableRateTolerance = 0.001;

// ffprobe's status for a file it cannot read.
constexpr int kProbeRefused = 1;

[[noreturn]] void refuse(const std::string& path, const std::string& what,
                         const std::string& tool_words = "") {
  throw Failure("hollin: " + path + ": " + what + "\n" + tool_words);
}

// ffprobe writes some numbers as JSON numbers and others as strings;
// "N/A" and absent fields are no number.
std::optional<double> number(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "30000/1001" or "16:15"; anything else (N/A, 0/0, 0:1) is no ratio.
std::optional<Rational> ratio(const std::string& value, char separator) {
  const auto at = value.find(separator);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const long long num = std::strtoll(value.c_str(), &end, 10);
  if (end != value.c_str() + at) return std::nullopt;
  const long long den = std::strtoll(value.c_str() + at + 1, &end, 10);
  if (*end != '\0' || num <= 0 || den <= 0) return std::nullopt;
  return Rational{num, den};
}

// A tag by name, whatever its case (Matroska writes TITLE, MP4 title).
std::string tag(const json& object, std::string_view name) {
  const auto tags = object.find("tags");
  if (tags == object.end() || !tags->is_object()) return {};
  for (const auto& [key, value] : tags->items()) {
    const bool same = key.size() == name.size() &&
                      std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
    if (same && value.is_string()) return value.get<std::string>();
  }
  return {};
}

bool is_cover_art(const json& stream) {
  const auto disposition = stream.find("disposition");
  if (disposition == stream.end() || !disposition->is_object()) return false;
  const auto attached = disposition->find("attached_pic");
  return attached != disposition->end() && attached->is_number() && attached->get<int>() == 1;
}

// Degrees of the display matrix (or of the older rotate tag).
double rotation(const json& stream) {
  const auto list = stream.find("side_data_list");
  if (list != stream.end() && list->is_array()) {
    for (const auto& side_data : *list) {
      if (text(side_data, "side_data_type") != "Display Matrix") continue;
      if (auto degrees = number(side_data, "rotation")) return *degrees;
    }
  }
  const std::string rotate = tag(stream, "rotate");
  return rotate.empty() ? 0 : std::strtod(rotate.c_str(), nullptr);
}

// A quarter turn either way: the picture is shown with width and height
// (and the pixel shape) exchanged, as ffmpeg's autorotation turns it.
bool quarter_turn(double degrees) {
  const long turns = std::lround(std::fabs(degrees) / 90.0);
  return turns % 2 == 1;
}

void read_video(const std::string& path, const json& stream, SourceInfo& info) {
  info.video_index = static_cast<int>(number(stream, "index").value_or(-1));
  info.video_codec = text(stream, "codec_name");
  info.width = static_cast<int>(number(stream, "width").value_or(0));
  info.height = static_cast<int>(number(stream, "height").value_or(0));
  if (info.width <= 0 || info.height <= 0) refuse(path, "its video stream has no picture size");
  info.sample_aspect = ratio(text(stream, "sample_aspect_ratio"), ':').value_or(Rational{1, 1});
  const double degrees = rotation(stream);
  info.rotation = static_cast<int>(((std::lround(degrees) % 360) + 360) % 360);
  if (quarter_turn(degrees)) {
    std::swap(info.width, info.height);
    std::swap(info.sample_aspect.num, info.sample_aspect.den);
  }
  const auto average = ratio(text(stream, "avg_frame_rate"), '/');
  const auto real = ratio(text(stream, "r_frame_rate"), '/');
  if (!average && !real) refuse(path, "its video stream has no frame rate");
  info.frame_rate = average ? *average : *real;
  if (average && real) {
    const double a = average->value();
    const double r = real->value();
    info.variable_rate = std::fabs(a - r) > kVariableRateTolerance * r;
  }
  info.field_order = text(stream, "field_order");
}

void read_audio(const json& stream, SourceInfo& info) {
  info.has_audio = true;
  info.audio_index = static_cast<int>(number(stream, "index").value_or(-1));
  info.audio_codec = text(stream, "codec_name");
  info.audio_channels = static_cast<int>(number(stream, "channels").value_or(0));
  info.audio_sample_rate = static_cast<int>(number(stream, "sample_rate").value_or(0));
}

void read_streams(const std::string& path, const json& streams, SourceInfo& info) {
  int subtitle_ordinal = 0;
  bool cover_art = false;
  for (const auto& stream : streams) {
    const std::string type = text(stream, "codec_type");
    if (type == "video") {
      if (is_cover_art(stream)) {
        cover_art = true;
      } else if (info.video_index < 0) {
        read_video(path, stream, info);
      }
    } else if (type == "audio" && !info.has_audio) {
      read_audio(stream, info);
    } else if (type == "subtitle") {
      const std::string codec = text(stream, "codec_name");
      if (std::find(kTextSubtitleCodecs.begin(), kTextSubtitleCodecs.end(), codec) !=
          kTextSubtitleCodecs.end())
        info.text_subtitles.push_back({subtitle_ordinal, codec, tag(stream, "language"),
                                       static_cast<int>(number(stream, "index").value_or(-1))});
      ++subtitle_ordinal;
    }
  }
  if (info.video_index < 0)
    refuse(path, cover_art ? "has no video stream, only a cover picture" : "has no video stream");
}

void read_chapters(const json& chapters, SourceInfo& info) {
  for (const auto& chapter : chapters) {
    const auto start = number(chapter, "start_time");
    const auto end = number(chapter, "end_time");
    if (!start) continue;
    info.chapters.push_back({*start, end.value_or(*start), tag(chapter, "title")});
  }
}

// Single pictures and pictures in sequence (PNG, JPEG) are read by
// ffmpeg's image demuxers: they have no length of their own.
bool is_still_picture(const std::string& format_name) {
  return format_name.find("_pipe") != std::string::npos ||
         format_name.find("image2") != std::string::npos;
}

// Demuxers that read a list of other files (or of segments) instead of a
// video: what they open is not the file that was named.
constexpr std::array<std::string_view, 4> kPlaylistFormats{"hls", "concat", "dash", "imf"};

bool is_playlist_format(const std::string& format_name) {
  return std::find(kPlaylistFormats.begin(), kPlaylistFormats.end(), format_name) !=
         kPlaylistFormats.end();
}

// "0:00:10.023000000", as Matroska's DURATION tag holds a stream's length.
std::optional<double> tag_length(const json& stream) {
  const std::string value = tag(stream, "duration");
  int hours = 0;
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(value.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
  const double length = hours * 3600.0 + minutes * 60.0 + seconds;
  return length > 0 && std::isfinite(length) ? std::optional<double>(length) : std::nullopt;
}

// The length of the pictures and the sound that are used: a subtitle,
// data or attachment stream that runs longer (the container's duration is
// the longest stream's) adds no time to the track.  0 when neither says.
double pictures_and_sound_length(const json& streams, const SourceInfo& info) {
  double length = 0;
  for (const auto& stream : streams) {
    const int index = static_cast<int>(number(stream, "index").value_or(-1));
    if (index < 0 || (index != info.video_index && index != info.audio_index)) continue;
    const auto own = number(stream, "duration");
    length = std::max(length, own && *own > 0 ? *own : tag_length(stream).value_or(0));
  }
  return length;
}

}  // namespace

SourceInfo parse_probe_json(const std::string& path, const std::string& answer) {
  const json root = json::parse(answer, nullptr, false);
  if (root.is_discarded() || !root.is_object()) refuse(path, "not a video that ffmpeg can read");
  const json empty = json::object();
  const auto format_it = root.find("format");
  const json& format = format_it != root.end() && format_it->is_object() ? *format_it : empty;
  const auto streams = root.find("streams");
  if (streams == root.end() || !streams->is_array() || streams->empty())
    refuse(path, "not a video that ffmpeg can read");
  if (is_playlist_format(text(format, "format_name"))) refuse(path, "is a playlist, not a video");
  if (is_still_picture(text(format, "format_name")))
    refuse(path, "is a still picture, not a video");

  SourceInfo info;
  info.path = path;
  read_streams(path, *streams, info);
  info.duration = pictures_and_sound_length(*streams, info);
  if (info.duration <= 0) info.duration = number(format, "duration").value_or(0);
  if (info.duration <= 0) refuse(path, "its length is unknown");
  for (const auto& stream : *streams) {
    if (number(stream, "index").value_or(-1) != info.video_index) continue;
    const auto start = number(stream, "start_time");
    if (start) info.video_start = *start - number(format, "start_time").value_or(0);
  }
  info.title = tag(format, "title");
  const auto chapters = root.find("chapters");
  if (chapters != root.end() && chapters->is_array()) read_chapters(*chapters, info);
  return info;
}

namespace {

// The exact messages for a file that is not there or cannot be read,
// before ffprobe is asked.
void check_readable(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) refuse(path, "no such file");
    refuse(path, std::string("cannot be read: ") + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) refuse(path, "is a folder, not a video");
  // A pipe or a device cannot be read twice (probing, then encoding).
  if (!S_ISREG(status.st_mode)) refuse(path, "is not a regular file");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse(path, std::string("cannot be read: ") + std::strerror(errno));
  close(fd);
}

// The first words of playlists and manifests that ffprobe's demuxers follow
// to the files they name (HLS, concatenation scripts, DASH and IMF XML),
// compared without regard to case.
constexpr std::array<std::string_view, 4> kPlaylistHeads{"#extm3u", "ffconcat version", "<?xml",
                                                         "<mpd"};
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kHeadBytes = 256;

bool starts_like_playlist(std::string_view head) {
  if (head.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
    head.remove_prefix(kUtf8ByteOrderMark.size());
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front())))
    head.remove_prefix(1);
  return std::any_of(kPlaylistHeads.begin(), kPlaylistHeads.end(), [&](std::string_view word) {
    return head.size() >= word.size() &&
           std::equal(word.begin(), word.end(), head.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// ffprobe opens what a playlist names while it probes, so a playlist is
// refused by its first bytes before ffprobe sees it.
void check_not_playlist(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse(path, std::string("cannot be read: ") + std::strerror(errno));
  std::array<char, kHeadBytes> head{};
  ssize_t got;
  do {
    got = read(fd, head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  const int read_error = errno;
  close(fd);
  if (got < 0) refuse(path, std::string("cannot be read: ") + std::strerror(read_error));
  if (starts_like_playlist(std::string_view(head.data(), static_cast<std::size_t>(got))))
    refuse(path, "is a playlist, not a video");
}

}  // namespace

SourceInfo probe(const std::string& path) {
  check_readable(path);
  check_not_playlist(path);
  Child child(ChildRequest{
      .argv = {"ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams",
               "-show_chapters", "-protocol_whitelist", "file", file_argument(path)},
      .package = "ffmpeg",
      .capture_stdout = true});
  child.drain();
  const ToolResult result = child.wait();
  // ffprobe ends with status 1 on what it cannot read; anything else is
  // ffprobe's own failure, whatever the file is.
  if (result.status == kProbeRefused)
    refuse(path, "not a video that ffmpeg can read", result.err_tail);
  if (result.status != 0) refuse(path, result.failure_text("ffprobe"), result.err_tail);
  return parse_probe_json(path, child.out());
}

std::vector<SourceInfo> probe_all(const Options& options) {
  std::vector<SourceInfo> sources;
  for (const auto& video : options.videos) {
    throw_if_stopped();
    sources.push_back(probe(video.path));
  }
  return sources;
}

}  // namespace hollin
