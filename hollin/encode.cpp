#include "hollin/encode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hollin/child.h"
#include "hollin/encoder_settings.h"
#include "hollin/failure.h"
#include "hollin/subtitles.h"
#include "mux/pack.h"
#include "streams/vcd_rates.h"

namespace hollin {

namespace {

// Where a trial's stream goes.
constexpr const char* kNullDevice = "/dev/null";

// Every display of a Video CD frame is 4:3, whatever its pixel shape.
constexpr double kFrameDisplayAspect = 4.0 / 3.0;

// The smallest picture side worth keeping: a source of extreme shape still
// gets a few macroblocks.
constexpr int kMinSide = 16;

// The sound of a video without any: stereo silence at the disc's rate.
std::string silence() {
  return "anullsrc=r=" + std::to_string(streams::kVcdAudioSampleRate) + ":cl=stereo";
}

// Largest drift correction of the sound, in samples per second (about
// 2 %); longer gaps are filled with silence and overlaps cut.
constexpr int kAsyncSamples = 1000;

// Time stamps a container rounds (to the millisecond) are within this of
// the picture's time.
constexpr double kSeekSlack = 0.0006;

// Pictures computed in floating point that are whole within this are
// counted as whole.
constexpr double kPictureSlack = 1e-6;

// Pixel shape of the 4:3 frame: 12:11 for 352x288, 10:11 for 352x240,
// 8:5 for 480x576, 4:3 for 480x480.
Rational frame_sample_aspect(const DiscFormat& format) {
  return format.sample_aspect;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string ratio(const Rational& r) {
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// Picture sides are even (4:2:0 chroma), rounded to the nearest.
int even(double value) {
  return std::max(kMinSide, 2 * static_cast<int>(std::lround(value / 2)));
}

bool near(double a, double b) {
  return std::fabs(a - b) < 0.01;
}

bool same_rate(const Rational& a, const Rational& b) {
  return a.num * b.den == b.num * a.den;
}

bool interlaced(const SourceInfo& source) {
  const std::string& order = source.field_order;
  return order == "tt" || order == "bb" || order == "tb" || order == "bt";
}

// The exact film rate (24000/1001 or 24) of a progressive 23.976 or 24 Hz
// source; {0, 1} when the source is not film.
Rational film_rate(const SourceInfo& source) {
  if (interlaced(source) || source.variable_rate) return {0, 1};
  const double rate = source.frame_rate.value();
  if (near(rate, 24000.0 / 1001.0)) return {24000, 1001};
  if (near(rate, 24.0)) return {24, 1};
  return {0, 1};
}

std::string rate_text(const Rational& r) {
  char text[16];
  std::snprintf(text, sizeof text, "%.6g", r.value());
  return text;
}

// The picture's place in the frame: scaled to `width` x `height` and put
// at `x`, `y` of the disc frame; with --fill the source is first cut to
// `crop_width` x `crop_height` (centred) of its own pixels.
struct Geometry {
  int crop_width = 0;  // 0: nothing cut
  int crop_height = 0;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

Geometry place_picture(const SourceInfo& source, const Options& options, const DiscFormat& format) {
  const double sar = frame_sample_aspect(format).value();
  const int area_width = even(format.width * options.safe_area / 100.0);
  const int area_height = even(format.height * options.safe_area / 100.0);
  const double area_aspect = kFrameDisplayAspect;  // the safe area keeps the frame's shape
  const double aspect = source.display_aspect() > 0 ? source.display_aspect() : area_aspect;

  Geometry g;
  g.width = area_width;
  g.height = area_height;
  if (options.fill) {
    const double source_sar = source.sample_aspect.value() > 0 ? source.sample_aspect.value() : 1;
    if (aspect > area_aspect + 1e-6) {
      g.crop_height = source.height;
      g.crop_width = std::min(source.width, even(source.height * area_aspect / source_sar));
    } else if (aspect < area_aspect - 1e-6) {
      g.crop_width = source.width;
      g.crop_height = std::min(source.height, even(source.width * source_sar / area_aspect));
    }
  } else if (aspect > area_aspect + 1e-6) {
    g.height = std::min(area_height, even(area_width * sar / aspect));
  } else if (aspect < area_aspect - 1e-6) {
    g.width = std::min(area_width, even(area_height * aspect / sar));
  }
  g.x = (format.width - g.width) / 4 * 2;
  g.y = (format.height - g.height) / 4 * 2;
  return g;
}

// What a user would not expect of the picture's shape: a phone video
// turned upright, black bars where its shape is not the frame's.
void note_shape(const SourceInfo& source, const Geometry& g, const Options& options,
                const DiscFormat& format, std::vector<std::string>& notes) {
  if (source.rotation != 0) {
    notes.push_back("turned upright (recorded turned by " + std::to_string(source.rotation) +
                    " degrees)");
  }
  const int area_width = even(format.width * options.safe_area / 100.0);
  const int area_height = even(format.height * options.safe_area / 100.0);
  if (g.height < area_height) notes.push_back("black bars above and below (letterbox)");
  if (g.width < area_width) notes.push_back("black bars left and right (pillarbox)");
}

class Chain {
 public:
  void add(std::string filter) {
    if (!text_.empty()) text_ += ',';
    text_ += filter;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void add_geometry(Chain& chain, const Geometry& g, const DiscFormat& format) {
  if (g.crop_width > 0) {
    chain.add("crop=" + std::to_string(g.crop_width) + ":" + std::to_string(g.crop_height));
  }
  // Players decode with the standard-definition matrix whatever the source
  // was made with. Lanczos keeps the detail a downscale to the disc's size
  // can keep, without the blur of the default bicubic filter.
  chain.add("scale=" + std::to_string(g.width) + ":" + std::to_string(g.height) +
            ":out_color_matrix=bt601:out_range=tv:flags=lanczos");
  if (g.width != format.width || g.height != format.height) {
    chain.add("pad=" + std::to_string(format.width) + ":" + std::to_string(format.height) + ":" +
              std::to_string(g.x) + ":" + std::to_string(g.y) + ":black");
  }
}

// Film made for NTSC, 24000/1001 Hz: 3:2 pulldown gives exactly 29.97 Hz.
constexpr Rational kFilmNtscRate{24000, 1001};

struct Timing {
  Rational film{0, 1};    // the film rate, when the source is film
  bool speed_up = false;  // PAL: 25/24 faster, sound tempo-corrected
  double speed = 1;
};

Timing source_timing(const SourceInfo& source, const Options& options, const DiscFormat& format) {
  Timing t;
  t.film = film_rate(source);
  t.speed_up = t.film.num != 0 && format.standard == Standard::Pal && !options.keep_speed;
  if (t.speed_up) t.speed = format.frame_rate.value() / t.film.value();
  return t;
}

std::string fps_filter(const DiscFormat& format) {
  return "fps=" + ratio(format.frame_rate) + ":start_time=0";
}

// Source seconds from the track's start to a segment's first picture.
double segment_start(const EncodeJob& job, const Timing& timing) {
  return static_cast<double>(job.first_picture) * timing.speed / job.format.frame_rate.value();
}

bool needs_rate_conversion(const SourceInfo& source, const DiscFormat& format) {
  return source.variable_rate || !same_rate(source.frame_rate, format.frame_rate);
}

std::string picture_chain(const EncodeJob& job, const Timing& timing, const Subtitles& subtitles,
                          std::vector<std::string>& notes) {
  const SourceInfo& source = job.source;
  const DiscFormat& format = job.format;
  Chain chain;
  // A segment's first picture is its time 0, as a whole video's is.
  if (job.first_picture > 0) chain.add("setpts=PTS-STARTPTS");
  if (interlaced(source)) {
    chain.add("bwdif=mode=send_frame:parity=auto:deint=all");
    notes.push_back("deinterlaced");
  }
  // Film on an NTSC disc is pulled down 3:2 after scaling: four film
  // pictures become ten fields, as film is shown on NTSC television.
  const bool pulldown = timing.film.num != 0 && format.standard == Standard::Ntsc;
  if (!timing.speed_up && !pulldown && needs_rate_conversion(source, format)) {
    chain.add(fps_filter(format));
  }
  if (timing.film.num != 0) {
    const std::string film = rate_text(timing.film) + " Hz film";
    if (timing.speed_up) {
      notes.push_back(film + " played at 25 Hz, 25/24 faster, pitch kept");
    } else if (format.standard == Standard::Pal) {
      notes.push_back(film + " kept at its speed: a picture repeated every second");
    } else {
      notes.push_back(film + " to 29.97 Hz by 3:2 pulldown");
    }
  }
  const Geometry geometry = place_picture(source, job.options, format);
  add_geometry(chain, geometry, format);
  note_shape(source, geometry, job.options, format, notes);
  if (pulldown) {
    chain.add("telecine=first_field=top:pattern=23");
    // 24 Hz film pulls down to 30 Hz: one picture in 1001 goes for 29.97.
    if (!same_rate(timing.film, kFilmNtscRate)) chain.add(fps_filter(format));
  }
  if (job.options.fill) notes.push_back("cut to fill the frame");
  if (job.options.safe_area != 100) {
    notes.push_back("picture in " + std::to_string(job.options.safe_area) + " % of the frame");
  }
  if (subtitles.kind != Subtitles::Kind::None) {
    // The subtitles are timed in source seconds: a part that starts later
    // in its video is moved back to its source time while they are drawn.
    const double start = job.start + segment_start(job, timing);
    const std::string offset = number(start);
    if (start > 0) chain.add("setpts=PTS+" + offset + "/TB");
    chain.add(subtitles_filter(subtitles, job.arg, job.options, format));
    if (start > 0) chain.add("setpts=PTS-" + offset + "/TB");
    notes.push_back(subtitles_note(subtitles));
  }
  if (timing.speed_up) {
    // Each film picture becomes one disc picture, numbered anew: time
    // stamps rounded by the container (milliseconds in Matroska) would
    // make a rate conversion drop one picture and repeat another.
    chain.add("setpts=N/(" + ratio(format.frame_rate) + "*TB)");
  }
  chain.add("setsar=" + ratio(frame_sample_aspect(format)));
  chain.add("format=yuv420p");
  return chain.text();
}

// A video shorter than the shortest track a disc takes: its last picture
// is repeated (the sound is padded with silence like any other's) and the
// stream ends after the pictures of that length.  The repeats are spaced
// at the rate the pictures had before any renumbering (film sped up to
// 25 Hz), so they are put on the disc's picture grid before they are
// counted.
std::string hold_last_picture(const DiscFormat& format, std::vector<std::string>& notes) {
  const auto pictures = static_cast<long long>(
      std::ceil(kMinTrackSeconds * format.frame_rate.value() - kPictureSlack));
  notes.push_back("held to " + number(kMinTrackSeconds) + " s, the shortest track a disc takes");
  return "tpad=stop_mode=clone:stop_duration=" + number(kMinTrackSeconds) +
         ",fps=" + ratio(format.frame_rate) + ",trim=end_frame=" + std::to_string(pictures);
}

std::string sound_chain(const EncodeJob& job, const Timing& timing, double disc_seconds,
                        std::vector<std::string>& notes) {
  Chain chain;
  // The sound follows its time stamps: drift is resampled away, gaps are
  // filled with silence, and it begins at the first picture's time.
  chain.add("aresample=" + std::to_string(streams::kVcdAudioSampleRate) +
            ":async=" + std::to_string(kAsyncSamples) + ":first_pts=0");
  if (timing.speed_up) {
    chain.add("atempo=" + number(timing.speed));
  }
  // The disc's sound is stereo: more channels are mixed down to two.
  const int channels = job.source.has_audio ? job.source.audio_channels : 0;
  if (channels > 2) {
    const std::string layout = channels == 6   ? "5.1"
                               : channels == 8 ? "7.1"
                                               : std::to_string(channels) + "-channel";
    notes.push_back(layout + " sound mixed down to stereo");
  }
  const int delay = job.options.audio_delay_ms;
  if (delay > 0) {
    chain.add("adelay=delays=" + std::to_string(delay) + ":all=1");
    notes.push_back("sound " + std::to_string(delay) + " ms later");
  } else if (delay < 0) {
    chain.add("atrim=start=" + number(-delay / 1000.0));
    chain.add("asetpts=PTS-STARTPTS");
    notes.push_back("sound " + std::to_string(-delay) + " ms earlier");
  }
  // As long as the pictures: the end padded or cut.
  chain.add("apad=whole_dur=" + number(disc_seconds));
  chain.add("atrim=end=" + number(disc_seconds));
  return chain.text();
}

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (std::string_view a : more) args.emplace_back(a);
}

// Where in the file (seconds from its start) a segment's first picture
// is: half a picture after the picture before it, so that the decoder,
// which drops every picture before that time, starts at the right one
// also where the container rounds time stamps (milliseconds in Matroska).
// Film played faster is renumbered picture by picture from the video's
// first; pictures kept at their rate go to the nearest slot of the disc's
// picture grid from the file's start, as a whole encode puts them.
double segment_seek(const EncodeJob& job, const Timing& timing) {
  const double before =
      (static_cast<double>(job.first_picture) - 0.5) * timing.speed / job.format.frame_rate.value();
  return timing.speed_up ? job.source.video_start + before : before;
}

void add_input_range(std::vector<std::string>& args, const EncodeJob& job, const Timing& timing) {
  double start = job.start;
  double length = job.length;
  if (job.first_picture > 0) {
    const double seek = segment_seek(job, timing);
    start += seek;
    if (length >= 0) length -= seek;
  }
  if (start > 0) append(args, {"-ss", number(start)});
  if (length >= 0) append(args, {"-t", number(std::max(0.0, length))});
}

std::string key_frame_times(const std::vector<double>& times) {
  std::string list;
  for (double t : times) {
    if (!list.empty()) list += ',';
    list += number(t);
  }
  return list;
}

// Closed GOPs; the encoder closes them only with scene change detection off.
void append_closed_gops(std::vector<std::string>& args) {
  append(args, {"-flags", "+cgop", "-sc_threshold", "1000000000"});
}

// MPEG-1 at the Video CD's constant rate.
void add_video_codec(std::vector<std::string>& args) {
  const std::string rate = std::to_string(streams::kVcdVideoBitRate / 1000) + "k";
  append(args, {"-c:v", "mpeg1video", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize",
                std::to_string(streams::kVcdVbvBufferBits)});
}

// MPEG-2 of variable rate for a Super Video CD: the plan's average, the
// peak that keeps the whole stream within 2 788 800 bit/s, the decoder
// buffer of 112 x 16 kbit, the rate tolerance that bounds how far the
// video runs ahead of its average (the disc plan counts on it), and room
// reserved in every I-picture for the scan information that the
// multiplexer fills in.  The encoder writes a sequence header in front of
// every GOP.
void add_svcd_video_codec(std::vector<std::string>& args, const EncodeJob& job,
                          std::vector<std::string>& notes) {
  append(args,
         {"-c:v", "mpeg2video", "-b:v", std::to_string(job.video_rate), "-minrate", "0", "-maxrate",
          std::to_string(kSvcdVideoPeak), "-bufsize", std::to_string(kSvcdVbvBufferBits), "-bt",
          std::to_string(job.rate_tolerance_bits > 0 ? job.rate_tolerance_bits
                                                     : kSvcdRateToleranceBits),
          "-scan_offset", "1"});
  notes.push_back("MPEG-2 video at " + std::to_string(job.video_rate / 1000) +
                  " kbit/s on average");
}

void add_video_output(std::vector<std::string>& args, const EncodeJob& job,
                      const std::string& chain, std::vector<std::string>& notes) {
  append(args, {"-map", "0:" + std::to_string(job.source.video_index), "-vf", chain});
  // The stream's picture rate is the disc's; the filters already made the
  // pictures' times exact at that rate.
  append(args, {"-r", ratio(job.format.frame_rate)});
  const bool svcd = job.format.super_video_cd;
  if (svcd) {
    add_svcd_video_codec(args, job, notes);
  } else {
    add_video_codec(args);
  }
  if (job.start_buffer_bits > 0)
    append(args, {"-rc_init_occupancy", std::to_string(job.start_buffer_bits)});
  append_encoder_settings(args, job.options.quality, job.slice_threads, !svcd, job.b_sensitivity);
  if (job.options.compat) {
    append(args, {"-bf", "0", "-g", std::to_string(kCompatGop)});
    append_closed_gops(args);
    notes.push_back("no B-pictures, closed GOPs of at most 12");
  } else {
    append(args, {"-bf", "2", "-g", std::to_string(job.format.max_gop)});
    if (job.closed_gops) append_closed_gops(args);
  }
  if (!job.key_frames.empty()) {
    append(args, {"-force_key_frames", key_frame_times(job.key_frames)});
  }
  if (job.pictures >= 0) append(args, {"-frames:v", std::to_string(job.pictures)});
  // A trial's stream goes to the null device, through the muxer of the
  // real encode: ffmpeg times the pictures by the muxer it writes to.
  if (job.trial) append(args, {"-flags", "+psnr"});
  append(args, {"-f", svcd ? "mpeg2video" : "mpeg1video",
                file_argument(job.trial ? kNullDevice : job.m1v_path)});
}

void add_sound_output(std::vector<std::string>& args, const EncodeJob& job,
                      const std::string& chain) {
  if (job.source.has_audio) {
    append(args, {"-map", "0:" + std::to_string(job.source.audio_index), "-af", chain});
  } else {
    append(args, {"-map", "1:a"});
  }
  append(args, {"-c:a", "mp2", "-b:a", std::to_string(streams::kVcdAudioBitRate / 1000) + "k",
                "-ar", std::to_string(streams::kVcdAudioSampleRate), "-ac", "2", "-f", "mp2",
                file_argument(job.mp2_path)});
}

// ffmpeg can end with status 0 after it failed to write an output's last
// packets or to close it (a full disc, a file size limit): the streams are
// then cut short.
bool reported_a_failed_write(const std::string& words) {
  for (const char* sign : {"Error writing", "Error closing"}) {
    if (words.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

double playback_speed(const SourceInfo& source, const Options& options, const DiscFormat& format) {
  return source_timing(source, options, format).speed;
}

EncoderCommand encoder_command(const EncodeJob& job) {
  EncoderCommand command;
  const Timing timing = source_timing(job.source, job.options, job.format);
  command.speed = timing.speed;
  const double source_seconds =
      job.length >= 0 ? job.length : std::max(0.0, job.source.duration - job.start);
  command.disc_seconds = source_seconds / command.speed;
  const bool segment = job.first_picture > 0 || job.pictures >= 0;
  if (segment) {
    const double rate = job.format.frame_rate.value();
    const double first = static_cast<double>(job.first_picture) / rate;
    command.disc_seconds = job.pictures >= 0 ? static_cast<double>(job.pictures) / rate
                                             : std::max(0.0, command.disc_seconds - first);
  }
  const bool held = !segment && command.disc_seconds < kMinTrackSeconds;
  if (held) command.disc_seconds = kMinTrackSeconds;

  std::string pictures = picture_chain(job, timing, job.subtitles, command.notes);
  if (held) pictures += "," + hold_last_picture(job.format, command.notes);
  const std::string sound_filters = sound_chain(job, timing, command.disc_seconds, command.notes);

  std::vector<std::string>& args = command.args;
  append(args, {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-nostats", "-y"});
  if (job.progress_fd >= 0) append(args, {"-progress", "pipe:" + std::to_string(job.progress_fd)});
  append(args, {"-protocol_whitelist", "file"});
  add_input_range(args, job, timing);
  append(args, {"-i", file_argument(job.source.path)});
  const bool video = job.outputs != EncodeJob::Outputs::Sound;
  const bool sound = job.outputs != EncodeJob::Outputs::Video;
  if (!job.source.has_audio) {
    if (sound)
      append(args, {"-protocol_whitelist", "file", "-f", "lavfi", "-t",
                    number(command.disc_seconds), "-i", silence()});
    command.notes.push_back("no sound in the video: silence");
  }
  if (video) add_video_output(args, job, pictures, command.notes);
  if (sound) add_sound_output(args, job, sound_filters);
  return command;
}

namespace {

// "[h264 @ 0x55e3...] corrupted macroblock": the address of the decoder's
// state means nothing to a user.
std::string without_address(std::string line) {
  const auto at = line.find(" @ 0x");
  if (at == std::string::npos) return line;
  const auto end = line.find(']', at);
  if (end != std::string::npos) line.erase(at, end - at);
  return line;
}

}  // namespace

EncoderOutcome run_encoder(const EncoderCommand& command, const std::string& video, int row,
                           ProgressMeter& meter) {
  meter.start(row, wall_seconds());
  const EncoderOutcome outcome = run_encoder(
      command, video, [&](double seconds) { meter.update(row, seconds, wall_seconds()); });
  meter.finish(row, wall_seconds());
  return outcome;
}

EncoderOutcome run_encoder(const EncoderCommand& command, const std::string& video,
                           const std::function<void(double)>& on_seconds) {
  throw_if_stopped();
  Child child(ChildRequest{.argv = command.args, .package = "ffmpeg", .progress_fd = kProgressFd});
  EncoderProgress progress;
  child.drain([&](std::string_view line) {
    if (read_progress_line(line, progress) && on_seconds) on_seconds(progress.seconds);
  });
  const ToolResult result = child.wait();
  if (result.status != 0)
    throw Failure("hollin: " + video + ": " + result.failure_text("ffmpeg") + "\n" +
                  result.err_tail);
  if (reported_a_failed_write(result.err_tail))
    throw Failure("hollin: " + video + ": ffmpeg could not write its streams\n" + result.err_tail);
  return {progress.frames, result.err_lines, without_address(result.err_first), progress.psnr};
}

void append_sequence_end_code(const std::string& m1v_path) {
  // The reason is the first step's that failed: the bytes are buffered,
  // so a full disc or a file size limit shows only when the file is closed.
  std::FILE* file = std::fopen(m1v_path.c_str(), "ab");
  bool failed = file == nullptr;
  int error = errno;
  if (file != nullptr) {
    const auto& bytes = mux::kSequenceEndCode;
    failed = std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes;
    error = errno;
    if (std::fclose(file) != 0 && !failed) {
      failed = true;
      error = errno;
    }
  }
  if (failed)
    throw Failure("hollin: cannot write " + m1v_path + ": " + std::strerror(error) + "\n");
}

bool segmentable(const SourceInfo& source, const Options& options, const DiscFormat& format) {
  const Timing timing = source_timing(source, options, format);
  const bool pulldown = timing.film.num != 0 && format.standard == Standard::Ntsc;
  const bool one_to_one = timing.speed_up || !needs_rate_conversion(source, format);
  // Pictures kept at their rate: none may stand near the middle between
  // two slots of the grid, where the seek and the whole encode could
  // disagree.
  const double picture = 1 / format.frame_rate.value();
  const double phase = source.video_start / picture - std::floor(source.video_start / picture);
  const bool clear_of_middle = timing.speed_up || std::fabs(phase - 0.5) * picture > kSeekSlack;
  return one_to_one && !pulldown && clear_of_middle && source.video_start >= 0 &&
         source.duration / timing.speed >= kMinTrackSeconds;
}

}  // namespace hollin
