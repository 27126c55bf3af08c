#include "tests/support/clips.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::string usual_video_codec(const std::string& container) {
  if (container == "avi") return "mpeg4";
  if (container == "webm") return "libvpx";
  return "libx264";
}

std::string usual_audio_codec(const std::string& container) {
  if (container == "avi") return "libmp3lame";
  if (container == "webm") return "libopus";
  return "aac";
}

std::string subtitle_codec(const std::string& container) {
  if (container == "mp4") return "mov_text";
  if (container == "webm") return "webvtt";
  return "srt";
}

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Everything that tells two clips apart, as one line.
std::string describe(const ClipSpec& s) {
  std::ostringstream out;
  out << s.width << 'x' << s.height << ' ' << s.rate << ' ' << s.sample_aspect << ' ' << s.seconds
      << ' ' << s.container << ' ' << s.video_codec << ' ' << s.audio << ' ' << s.audio_codec << ' '
      << s.channel_layout << ' ' << s.sample_rate << ' ' << s.tone_hz << ' ' << s.interlaced
      << " [";
  for (double c : s.chapters) out << c << ',';
  out << "] " << s.subtitles.size() << ':' << s.subtitles << ' ' << s.title;
  return out.str();
}

// An FFMETADATA file with one chapter from each start to the next.
std::string chapter_metadata(const ClipSpec& spec) {
  std::string text = ";FFMETADATA1\n";
  for (std::size_t i = 0; i < spec.chapters.size(); ++i) {
    const double end = i + 1 < spec.chapters.size() ? spec.chapters[i + 1] : spec.seconds;
    text += "[CHAPTER]\nTIMEBASE=1/1000\n";
    text += "START=" + std::to_string(static_cast<long long>(spec.chapters[i] * 1000 + 0.5)) + "\n";
    text += "END=" + std::to_string(static_cast<long long>(end * 1000 + 0.5)) + "\n";
    text += "title=Chapter " + std::to_string(i + 1) + "\n";
  }
  return text;
}

// "a" or "a/b" times two.
std::string doubled_rate(const std::string& rate) {
  const std::size_t slash = rate.find('/');
  const long long num = std::stoll(rate.substr(0, slash));
  return std::to_string(2 * num) + (slash == std::string::npos ? "" : rate.substr(slash));
}

// testsrc2 at the clip's rate, or at twice the rate for woven fields.
std::string video_source(const ClipSpec& spec) {
  const std::string rate = spec.interlaced ? doubled_rate(spec.rate) : spec.rate;
  return "testsrc2=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
         ":rate=" + rate + ":duration=" + number(spec.seconds);
}

std::string video_filter(const ClipSpec& spec) {
  std::string filter = "setsar=" + spec.sample_aspect;
  if (spec.interlaced) filter = "tinterlace=mode=interleave_top,setfield=tff," + filter;
  return filter + ",format=yuv420p";
}

void add_video_codec(const ClipSpec& spec, std::vector<std::string>* args) {
  const std::string codec =
      spec.video_codec.empty() ? usual_video_codec(spec.container) : spec.video_codec;
  args->insert(args->end(), {"-c:v", codec});
  if (codec == "libx264") args->insert(args->end(), {"-preset", "ultrafast"});
  if (codec == "libvpx") {
    args->insert(args->end(), {"-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"});
  }
  if (spec.interlaced) {
    args->insert(args->end(), {"-flags", "+ildct+ilme", "-top", "1"});
    if (codec == "libx264") args->insert(args->end(), {"-x264-params", "interlaced=1:tff=1"});
  }
}

std::vector<std::string> clip_arguments(const ClipSpec& spec, const fs::path& out) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y",
                                   "-f", "lavfi", "-i",       video_source(spec)};
  int next_input = 1;
  int audio_input = -1;
  int chapter_input = -1;
  int subtitle_input = -1;
  if (spec.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + number(spec.tone_hz) +
                                 ":sample_rate=" + std::to_string(spec.sample_rate) +
                                 ":duration=" + number(spec.seconds)});
    audio_input = next_input++;
  }
  if (!spec.chapters.empty()) {
    const fs::path meta = fs::path(out).replace_extension(".chapters.txt");
    write_file(meta, chapter_metadata(spec));
    args.insert(args.end(), {"-f", "ffmetadata", "-i", meta.string()});
    chapter_input = next_input++;
  }
  if (!spec.subtitles.empty()) {
    const fs::path srt = fs::path(out).replace_extension(".srt");
    write_file(srt, spec.subtitles);
    args.insert(args.end(), {"-i", srt.string()});
    subtitle_input = next_input++;
  }
  args.insert(args.end(), {"-map", "0:v"});
  if (audio_input >= 0) args.insert(args.end(), {"-map", std::to_string(audio_input) + ":a"});
  if (subtitle_input >= 0) {
    args.insert(args.end(), {"-map", std::to_string(subtitle_input) + ":s"});
  }
  args.insert(args.end(), {"-map_chapters", std::to_string(chapter_input)});
  args.insert(args.end(), {"-vf", video_filter(spec)});
  add_video_codec(spec, &args);
  if (audio_input >= 0) {
    const std::string codec =
        spec.audio_codec.empty() ? usual_audio_codec(spec.container) : spec.audio_codec;
    args.insert(args.end(),
                {"-af", "aformat=channel_layouts=" + spec.channel_layout, "-c:a", codec});
  }
  if (subtitle_input >= 0) args.insert(args.end(), {"-c:s", subtitle_codec(spec.container)});
  if (!spec.title.empty()) args.insert(args.end(), {"-metadata", "title=" + spec.title});
  args.push_back(out.string());
  return args;
}

}  // namespace

ClipSpec clip_spec(int width, int height, const std::string& rate, const std::string& container,
                   double seconds) {
  ClipSpec spec;
  spec.width = width;
  spec.height = height;
  spec.rate = rate;
  spec.container = container;
  spec.seconds = seconds;
  return spec;
}

bool have_ffmpeg() {
  return have_program("ffmpeg") && have_program("ffprobe");
}

const fs::path& ClipMaker::get(const ClipSpec& spec) {
  const std::string key = describe(spec);
  const auto found = made_.find(key);
  if (found != made_.end()) return found->second;
  const fs::path out =
      dir_.path() / ("clip" + std::to_string(made_.size() + 1) + "." + spec.container);
  const RunResult made = run_program(find_program("ffmpeg"), clip_arguments(spec, out));
  if (made.status != 0) {
    throw std::runtime_error("ffmpeg could not make the clip " + key + ": " + made.err);
  }
  return made_.emplace(key, out).first->second;
}

ClipMaker& shared_clips() {
  static ClipMaker maker;
  return maker;
}

const fs::path& clip(const ClipSpec& spec) {
  return shared_clips().get(spec);
}

}  // namespace test_support
