/*
 * Makes test clips by turning a recipe or a raw argument list into an ffmpeg command, running it
 * in a scratch folder and keeping the result in a cache folder that processes share. The side
 * files are written and the command is complete before the cache is looked at, because the cached
 * name is a hash of the command and the side files' texts. ffmpeg runs only when no file of that
 * name exists. Whatever changes an argument, even the spelling of a number, therefore gives a new
 * clip, while an unchanged command goes on using the old one.
 */
#include "tests/support/clips.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// mkv and mp4 have no line of their own: they, and names not listed, fall through to the last
// return.
std::string usual_video_codec(const std::string& container) {
  if (container == "avi") return "mpeg4";
  if (container == "webm") return "libvpx";
  if (container == "mpg") return "mpeg2video";
  return "libx264";
}

std::string usual_audio_codec(const std::string& container) {
  if (container == "avi") return "libmp3lame";
  if (container == "webm") return "libopus";
  if (container == "mpg") return "mp2";
  return "aac";
}

// An mp4 file cannot carry SRT as it is, so its text is converted to mov_text; webm likewise takes
// WebVTT.
std::string subtitle_codec(const std::string& container) {
  if (container == "mp4") return "mov_text";
  if (container == "webm") return "webvtt";
  return "srt";
}

// A stream drops trailing zeros and keeps six significant digits, so 3.0 gives "3" and 2.5 gives
// "2.5"; std::to_string would give "3.000000".
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// An FFMETADATA file with one chapter from each start to the next.
std::string chapter_metadata(const ClipRecipe& recipe) {
  std::string text = ";FFMETADATA1\n";
  for (std::size_t i = 0; i < recipe.chapters.size(); ++i) {
    // The last chapter has no next start and runs to the clip's end: starts 0 and 1.5 in a 3
    // second clip give 0 to 1500 and 1500 to 3000 ms.
    const double end = i + 1 < recipe.chapters.size() ? recipe.chapters[i + 1] : recipe.seconds;
    text += "[CHAPTER]\nTIMEBASE=1/1000\n";
    // Adding 0.5 makes the cast round to the nearest millisecond instead of cutting, so a product
    // that lands just below 1001 is still written as 1001.
    text +=
        "START=" + std::to_string(static_cast<long long>(recipe.chapters[i] * 1000 + 0.5)) + "\n";
    text += "END=" + std::to_string(static_cast<long long>(end * 1000 + 0.5)) + "\n";
    text += "title=Chapter " + std::to_string(i + 1) + "\n";
  }
  return text;
}

// "a" or "a/b" times two.
std::string doubled_rate(const std::string& rate) {
  // Only the numerator is doubled: "24000/1001" becomes "48000/1001" and "25" becomes "50". The
  // rate must be a whole number or a fraction, since stoll stops at a decimal point.
  const std::size_t slash = rate.find('/');
  const long long num = std::stoll(rate.substr(0, slash));
  return std::to_string(2 * num) + (slash == std::string::npos ? "" : rate.substr(slash));
}

// testsrc2 at the clip's rate, or at twice the rate for woven fields.
std::string video_source(const ClipRecipe& recipe) {
  const std::string rate = recipe.interlaced ? doubled_rate(recipe.rate) : recipe.rate;
  return "testsrc2=size=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
         ":rate=" + rate + ":duration=" + number(recipe.seconds);
}

std::string video_filter(const ClipRecipe& recipe) {
  std::string filter = "setsar=" + recipe.sample_aspect;
  // The weave must see the source's frames first: it joins each two into one of the same height,
  // which brings the doubled rate back to the recipe's (50 to 25). setfield then marks the result
  // as top field first.
  if (recipe.interlaced) filter = "tinterlace=mode=interleave_top,setfield=tff," + filter;
  return filter + ",format=yuv420p";
}

void add_video_codec(const ClipRecipe& recipe, std::vector<std::string>* args) {
  const std::string codec =
      recipe.video_codec.empty() ? usual_video_codec(recipe.container) : recipe.video_codec;
  args->insert(args->end(), {"-c:v", codec});
  if (codec == "libx264") args->insert(args->end(), {"-preset", "ultrafast"});
  if (codec == "libvpx") {
    args->insert(args->end(), {"-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"});
  }
  if (recipe.interlaced) {
    args->insert(args->end(), {"-flags", "+ildct+ilme", "-top", "1"});
    // x264 gets its field order through its own parameters, on top of the general flags above.
    if (codec == "libx264") args->insert(args->end(), {"-x264-params", "interlaced=1:tff=1"});
  }
}

// Also writes the chapter and subtitle files next to `out`, so that folder must exist. The order
// of the arguments matters to ffmpeg: options apply to the next file named, so each "-f" stands
// before its own "-i", and the maps and codecs follow the last input.
std::vector<std::string> clip_arguments(const ClipRecipe& recipe, const fs::path& out) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y",
                                   "-f", "lavfi", "-i",       video_source(recipe)};
  // Input 0 is the test pattern, and each optional input takes the next free number; -1 marks one
  // that is absent. With audio, chapters and subtitles they are 1, 2 and 3; without audio the
  // chapters become 1. A new input must be numbered in the order its "-i" is added.
  int next_input = 1;
  int audio_input = -1;
  int chapter_input = -1;
  int subtitle_input = -1;
  if (recipe.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + number(recipe.tone_hz) +
                                 ":sample_rate=" + std::to_string(recipe.sample_rate) +
                                 ":duration=" + number(recipe.seconds)});
    audio_input = next_input++;
  }
  if (!recipe.chapters.empty()) {
    const fs::path meta = fs::path(out).replace_extension(".chapters.txt");
    write_file(meta, chapter_metadata(recipe));
    args.insert(args.end(), {"-f", "ffmetadata", "-i", meta.string()});
    chapter_input = next_input++;
  }
  if (!recipe.subtitles.empty()) {
    const fs::path srt = fs::path(out).replace_extension(".srt");
    write_file(srt, recipe.subtitles);
    args.insert(args.end(), {"-i", srt.string()});
    subtitle_input = next_input++;
  }
  // Once one "-map" is given, ffmpeg no longer picks streams by itself, so each wanted stream has
  // to be mapped here.
  args.insert(args.end(), {"-map", "0:v"});
  if (audio_input >= 0) args.insert(args.end(), {"-map", std::to_string(audio_input) + ":a"});
  if (subtitle_input >= 0) {
    args.insert(args.end(), {"-map", std::to_string(subtitle_input) + ":s"});
  }
  // A negative index tells ffmpeg to copy no chapters, so the -1 of an absent chapter file can be
  // passed as it is.
  args.insert(args.end(), {"-map_chapters", std::to_string(chapter_input)});
  args.insert(args.end(), {"-vf", video_filter(recipe)});
  add_video_codec(recipe, &args);
  if (audio_input >= 0) {
    const std::string codec =
        recipe.audio_codec.empty() ? usual_audio_codec(recipe.container) : recipe.audio_codec;
    // The sine source is mono; aformat has it converted to the wanted layout before the encoder
    // sees it.
    args.insert(args.end(),
                {"-af", "aformat=channel_layouts=" + recipe.channel_layout, "-c:a", codec});
  }
  if (subtitle_input >= 0) args.insert(args.end(), {"-c:s", subtitle_codec(recipe.container)});
  if (!recipe.title.empty()) args.insert(args.end(), {"-metadata", "title=" + recipe.title});
  // These come after the options set above, so that a recipe can override them: ffmpeg uses the
  // last value of a repeated option.
  args.insert(args.end(), recipe.output_options.begin(), recipe.output_options.end());
  args.push_back(out.string());
  return args;
}

// FNV-1a, 64 bits: a name that stays the same from build to build.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    // Without the cast, a byte above 0x7F could be sign-extended and change the upper bits of the
    // hash too, depending on whether char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// The clip's name: a hash of its ffmpeg command, with the folder it is made
// in taken out, so that the same clip gets the same name in every process,
// and of the side files' contents (`sides`).
std::string name_of(const std::string& sides, const std::vector<std::string>& args,
                    const fs::path& work) {
  std::string command = sides;
  for (std::string arg : args) {
    // An argument may hold the folder more than once, so the search repeats until none is left. It
    // ends only because "WORK" does not itself contain the folder's path.
    for (std::size_t at; (at = arg.find(work.string())) != std::string::npos;) {
      arg.replace(at, work.string().size(), "WORK");
    }
    // The newline keeps neighbours apart: "ab", "c" and "a", "bc" must not hash alike.
    command += arg + '\n';
  }
  char name[32];
  std::snprintf(name, sizeof name, "clip-%016llx", static_cast<unsigned long long>(fnv1a(command)));
  return name;
}

}  // namespace

ClipRecipe clip_recipe(int width, int height, const std::string& rate, const std::string& container,
                       double seconds) {
  ClipRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.rate = rate;
  recipe.container = container;
  recipe.seconds = seconds;
  return recipe;
}

bool have_ffmpeg() {
  return have_program("ffmpeg") && have_program("ffprobe");
}

ClipMaker::ClipMaker(fs::path cache) : cache_(std::move(cache)) {
  fs::create_directories(cache_);
}

namespace {

// The file ffmpeg makes with `args` (its output `made` in `work`), in the
// cache under a name drawn from the command and `sides`.  The side files
// and the file are made in a folder of this process; the finished file is
// renamed into the cache, so that a process never sees half a file and two
// that make it at once both end with a whole one.
fs::path cached_output(const fs::path& cache, const std::vector<std::string>& args,
                       const std::string& sides, const ScratchDir& work, const fs::path& made,
                       const std::string& extension) {
  const fs::path cached = cache / (name_of(sides, args, work.path()) + "." + extension);
  // Existence is enough of a test, since a file gets this name only by the rename below, when it
  // is whole.
  if (fs::exists(cached)) return cached;
  const RunResult run = run_program(find_program("ffmpeg"), args);
  // Thrown before anything reaches the cache, so a failed command is tried again on the next
  // request.
  if (run.status != 0)
    throw std::runtime_error("ffmpeg could not make " + cached.string() + ": " + run.err);
  // The process id keeps two makers of the same clip out of each other's partial file. The copy is
  // made inside the cache folder because a rename is atomic only within one file system, and the
  // scratch folder may lie on another.
  const fs::path arriving = cached.string() + ".part" + std::to_string(getpid());
  fs::copy_file(made, arriving);
  fs::rename(arriving, cached);
  return cached;
}

}  // namespace

fs::path ClipMaker::get(const ClipRecipe& recipe) const {
  const ScratchDir work;
  const fs::path made = work / ("clip." + recipe.container);
  const std::vector<std::string> args = clip_arguments(recipe, made);
  // The command names the side files only by path, so their texts are passed for the hash;
  // otherwise changed subtitles would find the old clip.
  return cached_output(cache_, args, chapter_metadata(recipe) + recipe.subtitles, work, made,
                       recipe.container);
}

fs::path ClipMaker::made(const std::vector<std::string>& args, const std::string& extension,
                         const std::vector<std::pair<std::string, std::string>>& side_files) const {
  const ScratchDir work;
  std::string sides;
  std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
  for (const auto& [name, text] : side_files) {
    write_file(work / name, text);
    sides += name + '\n' + text + '\n';
  }
  for (std::string arg : args) {
    // Every "{NAME}" becomes the file's path in this run's scratch folder; name_of later turns
    // that folder into "WORK", so the cached name does not depend on it.
    for (const auto& side : side_files) {
      const std::string slot = "{" + side.first + "}";
      for (std::size_t at; (at = arg.find(slot)) != std::string::npos;)
        arg.replace(at, slot.size(), (work / side.first).string());
    }
    all.push_back(std::move(arg));
  }
  const fs::path made = work / ("made." + extension);
  all.push_back(made.string());
  return cached_output(cache_, all, sides, work, made, extension);
}

const ClipMaker& shared_clips() {
  // Built on the first call and kept for the life of the process.
  static const ClipMaker maker(VCD_CLIP_CACHE);
  return maker;
}

fs::path cbr_video_stream(const std::string& source, const std::string& rate) {
  // Equal minimum, maximum and target rates hold the encoder to a constant rate. "-bufsize" counts
  // bits: 327680 is 40960 bytes.
  return shared_clips().made(
      {"-f",     "lavfi", "-i",       source, "-an",      "-c:v", "mpeg1video",
       "-b:v",   rate,    "-minrate", rate,   "-maxrate", rate,   "-bufsize",
       "327680", "-bf",   "2",        "-g",   "15",       "-f",   "mpeg1video"},
      "m1v");
}

fs::path clip(const ClipRecipe& recipe) {
  return shared_clips().get(recipe);
}

}  // namespace test_support
