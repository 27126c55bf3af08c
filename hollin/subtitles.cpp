#include "hollin/subtitles.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "hollin/filter_graph.h"
#include "hollin/utf8.h"

namespace hollin {

namespace {

namespace fs = std::filesystem;

// Subtitle files that may stand beside a video under its name.
constexpr const char* kSidecarExtensions[] = {".srt", ".ass", ".ssa", ".SRT", ".ASS", ".SSA"};

// The font of fonts-dejavu-core.
constexpr const char* kFont = "DejaVu Sans";

// Text subtitles without styles of their own are laid out by the filter on
// a 384x288 canvas (its default play resolution), scaled to the frame.
constexpr int kCanvasWidth = 384;
constexpr int kCanvasHeight = 288;
constexpr int kFontSize = 18;  // canvas lines: two lines of text fill an eighth of the frame
// Text keeps this share of the safe area's size from its edges, as titles
// on television do.
constexpr int kTextMarginPercent = 5;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool styled_extension(const std::string& path) {
  const std::string ext = lower(fs::path(path).extension().string());
  return ext == ".ass" || ext == ".ssa";
}

// Far more than the subtitles of the longest film; a larger file is not
// subtitles, and is not read into memory.
constexpr size_t kMaxSubtitleBytes = 16 << 20;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Failure("hollin: --subtitles " + path + ": cannot read it: " + std::strerror(errno) +
                  "\n");
  }
  std::string bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxSubtitleBytes) {
      throw Failure("hollin: --subtitles " + path + ": too large for a subtitle file\n");
    }
  }
  return bytes;
}

// The 1-based line of the first byte that is not UTF-8; 0 when all are.
size_t first_bad_utf8_line(std::string_view text) {
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence(text, i);
    if (n == 0) return line;
    if (text[i] == '\n') ++line;
    i += n;
  }
  return 0;
}

class Converter {
 public:
  explicit Converter(const std::string& charset) : cd_(iconv_open("UTF-8", charset.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The text in UTF-8; false when it is not text of the character set.
  bool convert(const std::string& in, std::string& out) {
    out.clear();
    std::string buffer = in;
    char* from = buffer.data();
    size_t from_left = buffer.size();
    char block[4096];
    while (from_left > 0) {
      char* to = block;
      size_t to_left = sizeof block;
      const size_t r = iconv(cd_, &from, &from_left, &to, &to_left);
      out.append(block, static_cast<size_t>(to - block));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

bool starts_with_utf16_bom(const std::string& bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// The file's text in UTF-8 as the subtitles filter will read it: converted
// from the character set given, or from UTF-16 with its byte order mark;
// otherwise the bytes themselves, checked for UTF-8 only once they are
// known to be subtitles.
std::string file_text(const std::string& path, const std::string& bytes,
                      const std::string& charset) {
  std::string text;
  if (!charset.empty()) {
    Converter converter(charset);
    if (!converter.valid()) {
      throw Failure("hollin: --subtitles-charset " + charset + ": unknown character set\n");
    }
    if (!converter.convert(bytes, text)) {
      throw Failure("hollin: --subtitles " + path + ": not text in the character set " + charset +
                    " of --subtitles-charset\n");
    }
    return text;
  }
  if (starts_with_utf16_bom(bytes)) {
    Converter converter("UTF-16");
    if (converter.convert(bytes, text)) return text;
  }
  return bytes;
}

void check_utf8(const std::string& path, const std::string& text) {
  if (const size_t line = first_bad_utf8_line(text); line != 0) {
    throw Failure("hollin: --subtitles " + path + ": not valid UTF-8 (line " +
                  std::to_string(line) +
                  "); name its character set with --subtitles-charset, for example "
                  "--subtitles-charset WINDOWS-1252\n");
  }
}

std::string first_line(std::istringstream& lines) {
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
  }
  return "";
}

// SubRip: a cue number, then its times; ASS/SSA: the [Script Info]
// section; WebVTT: its signature.  Anything else (a playlist, a list of
// other files) is refused before the subtitles filter would open it.
bool looks_like_subtitles(std::string text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::istringstream lines(text);
  const std::string head = first_line(lines);
  if (head.rfind("[Script Info]", 0) == 0 || head.rfind("WEBVTT", 0) == 0) return true;
  const size_t digits = head.find_first_not_of("0123456789");
  const bool cue_number =
      digits != 0 &&
      (digits == std::string::npos || head.find_first_not_of(" \t", digits) == std::string::npos);
  return cue_number && first_line(lines).find("-->") != std::string::npos;
}

void check_charset(const std::string& charset) {
  if (charset.empty()) return;
  Converter converter(charset);
  if (!converter.valid()) {
    throw Failure("hollin: --subtitles-charset " + charset + ": unknown character set\n");
  }
}

std::string subtitle_style(const Options& options) {
  const double margin = (100.0 - options.safe_area) / 200.0 + kTextMarginPercent / 100.0;
  const int side = static_cast<int>(kCanvasWidth * margin + 0.5);
  const int bottom = static_cast<int>(kCanvasHeight * margin + 0.5);
  return std::string("FontName=") + kFont + ",FontSize=" + std::to_string(kFontSize) +
         ",PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,BorderStyle=1,Outline=1.5,Shadow=0"
         ",Alignment=2,MarginL=" +
         std::to_string(side) + ",MarginR=" + std::to_string(side) +
         ",MarginV=" + std::to_string(bottom);
}

bool is_language_tag(const std::string& tag) {
  return (tag.size() == 2 || tag.size() == 3) &&
         std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalpha(c); });
}

// Subtitle files beside the video named NAME.LANG.srt (or .ass, .ssa),
// LANG a language code of two or three letters ("movie.en.srt",
// "movie.eng.srt"), sorted by name.  The video's own extension is no
// language: "movie.mkv.srt" belongs to no video named movie.
std::vector<std::string> language_sidecars(const std::string& video) {
  const fs::path path(video);
  const std::string stem = path.stem().string();
  const std::string own = lower(path.extension().string());
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path name = it->path().filename();
    const std::string ext = lower(name.extension().string());
    if (ext != ".srt" && ext != ".ass" && ext != ".ssa") continue;
    const fs::path base = name.stem();  // NAME.LANG
    const std::string lang = base.extension().string();
    if (base.stem().string() != stem || lang.size() < 2 || "." + lower(lang.substr(1)) == own)
      continue;
    if (!is_language_tag(lang.substr(1))) continue;
    std::error_code regular;
    if (!fs::is_regular_file(it->path(), regular)) continue;
    found.push_back((path.parent_path() / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Subtitles find_subtitles(const SourceInfo& source, const VideoArg& arg) {
  Subtitles found;
  if (arg.subtitles.empty()) return found;
  if (arg.subtitles != "auto") {
    found.kind = Subtitles::Kind::File;
    found.path = arg.subtitles;
    found.styled = styled_extension(found.path);
    return found;
  }
  for (const char* ext : kSidecarExtensions) {
    fs::path beside(source.path);
    beside.replace_extension(ext);
    std::error_code error;
    if (fs::is_regular_file(beside, error)) {
      found.kind = Subtitles::Kind::File;
      found.path = beside.string();
      found.styled = styled_extension(found.path);
      return found;
    }
  }
  const std::vector<std::string> tagged = language_sidecars(source.path);
  if (!tagged.empty()) {
    found.kind = Subtitles::Kind::File;
    found.path = tagged.front();
    found.styled = styled_extension(found.path);
    for (std::size_t i = 1; i < tagged.size(); ++i)
      found.others.push_back(fs::path(tagged[i]).filename().string());
    return found;
  }
  if (!source.text_subtitles.empty()) {
    const SubtitleStream& stream = source.text_subtitles.front();
    found.kind = Subtitles::Kind::Stream;
    found.path = source.path;
    found.stream = stream.index;
    found.file_index = stream.file_index;
    found.language = stream.language;
    found.styled = stream.codec == "ass" || stream.codec == "ssa";
  }
  return found;
}

std::string check_subtitles(const Subtitles& subtitles, const VideoArg& arg) {
  check_charset(arg.subtitles_charset);
  if (subtitles.kind != Subtitles::Kind::File) return "";
  const std::string text =
      file_text(subtitles.path, read_file(subtitles.path), arg.subtitles_charset);
  if (!looks_like_subtitles(text)) {
    throw Failure("hollin: --subtitles " + subtitles.path +
                  ": not a SubRip (.srt), ASS/SSA or WebVTT subtitle file\n");
  }
  check_utf8(subtitles.path, text);
  return text;
}

std::string subtitles_filter(const Subtitles& subtitles, const VideoArg& arg,
                             const Options& options, const DiscFormat& format) {
  // The frame's pixels are not square: laid out for the 4:3 picture of the
  // same height, the text keeps its shape on the television.
  const std::string picture =
      std::to_string(format.height * 4 / 3) + "x" + std::to_string(format.height);
  std::string filter = "subtitles=filename=" + filter_graph_value(file_argument(subtitles.path)) +
                       ":original_size=" + picture;
  if (!arg.subtitles_charset.empty()) {
    filter += ":charenc=" + filter_graph_value(arg.subtitles_charset);
  }
  if (subtitles.kind == Subtitles::Kind::Stream)
    filter += ":si=" + std::to_string(subtitles.stream);
  if (!subtitles.styled) filter += ":force_style=" + filter_graph_value(subtitle_style(options));
  return filter;
}

std::string subtitles_note(const Subtitles& subtitles) {
  if (subtitles.kind == Subtitles::Kind::Stream) {
    // As ffprobe names the stream: "#0:2(eng)".
    std::string name = "#0:" + std::to_string(subtitles.file_index);
    if (!subtitles.language.empty()) name += "(" + subtitles.language + ")";
    return "subtitles of its stream " + name;
  }
  std::string note = "subtitles from " + fs::path(subtitles.path).filename().string();
  if (!subtitles.others.empty()) {
    note += " (not";
    for (std::size_t i = 0; i < subtitles.others.size(); ++i)
      note += (i == 0 ? " " : ", ") + subtitles.others[i];
    note += ")";
  }
  return note;
}

}  // namespace hollin
