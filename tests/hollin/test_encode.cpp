// The encoding plan: the ffmpeg command of one track, checked for the
// properties a Video CD player and the multiplexer depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hollin/encode.h"
#include "hollin/segments.h"
#include "tests/hollin/encoder_fixtures.h"

namespace hollin {
namespace {

using hollin_test::source;
using hollin_test::value_of;

// Each constant gives width, height, picture rate and, where pixels are not square, their shape.
// The shapes matter to the geometry tests: 720 * 16/15 = 768, and 768:576 is 4:3, so the DVD frame
// fills the disc's frame although 720:576 alone would not.
const SourceInfo kWide = source(1280, 720, {24000, 1001});
const SourceInfo kDvd = source(720, 576, {25, 1}, {16, 15});
const SourceInfo kPortrait = source(1080, 1920, {30, 1});
const SourceInfo kNtscSd = source(640, 480, {30000, 1001});

// One planned command with its two filter chains already picked out of the argument list. A chain
// is empty when its flag is absent.
struct Planned {
  EncoderCommand plan;
  std::string video_filters;
  std::string audio_filters;
};

// Runs encoder_command() on a job with fixed output paths, which other tests search for literally.
// The defaults ask for no forced key frames, no progress pipe (-1) and no explicit video rate (0).
// Jobs that need a start, a length or separate outputs are built by hand in their tests.
Planned plan(const SourceInfo& s, const Options& options, const DiscFormat& format,
             std::vector<double> key_frames = {}, int progress_fd = -1, int64_t video_rate = 0) {
  VideoArg arg{s.path, "", ""};
  EncodeJob job{s, arg, options, format};
  job.m1v_path = "work/avseq01.m1v";
  job.mp2_path = "work/avseq01.mp2";
  job.key_frames = std::move(key_frames);
  job.progress_fd = progress_fd;
  job.video_rate = video_rate;
  Planned p{encoder_command(job), "", ""};
  p.video_filters = value_of(p.plan.args, "-vf");
  p.audio_filters = value_of(p.plan.args, "-af");
  return p;
}

// Filter name -> its arguments, for a chain without escaped text.
std::multimap<std::string, std::string> filters(const std::string& chain) {
  // A multimap, since a chain may use one filter twice, as the sound chain does with atrim.
  std::multimap<std::string, std::string> out;
  size_t begin = 0;
  // The bound is <= so that the last piece ends the loop: for "a=1,b" begin goes 0, 4, 6 and stops
  // past the size of 5. An empty chain yields one entry with an empty name, which matches no real
  // filter.
  while (begin <= chain.size()) {
    size_t end = chain.find(',', begin);
    if (end == std::string::npos) end = chain.size();
    const std::string one = chain.substr(begin, end - begin);
    // Only the first '=' splits name from arguments, so later ones, as in
    // "scale=352:216:flags=lanczos", stay in the arguments.
    const size_t eq = one.find('=');
    out.emplace(one.substr(0, eq), eq == std::string::npos ? "" : one.substr(eq + 1));
    begin = end + 1;
  }
  return out;
}

std::string filter_args(const std::string& chain, const std::string& name) {
  const auto all = filters(chain);
  const auto it = all.find(name);
  return it == all.end() ? "<none>" : it->second;
}

// Takes a plain function pointer, so a table row can hold a lambda as long as it captures nothing.
// Null leaves the default options.
Options with(void (*change)(Options&)) {
  Options o;
  if (change != nullptr) change(o);
  return o;
}

struct GeometryCase {
  const char* what;
  const SourceInfo* source;
  const DiscFormat* format;
  void (*change)(Options&);
  const char* scale;  // width:height the picture is scaled to
  const char* pad;    // pad arguments, "<none>" when it fills the frame
  const char* crop;   // crop arguments, "<none>" when nothing is cut
};

// The expected sizes follow from the 4:3 shape of the whole frame. 16:9 on PAL gets 288 * (4/3) /
// (16/9) = 216 lines, and (288 - 216) / 2 = 36 is the offset. Sizes are the nearest even number:
// 148.5 gives 148, and 90 % of 288 is 259.2, which gives 260. Offsets go down to an even number:
// (288 - 174) / 2 = 57 gives 56. A crop is counted in source pixels: 720 * 4/3 = 960.
const GeometryCase kGeometry[] = {
    {"16:9 on PAL: letterbox 352x216 centred", &kWide, &kPal, nullptr, "352:216",
     "352:288:0:36:black", "<none>"},
    {"16:9 on NTSC: letterbox 352x180 centred", &kWide, &kNtsc, nullptr, "352:180",
     "352:240:0:30:black", "<none>"},
    {"PAL DVD frame with 16:15 pixels is 4:3: whole frame", &kDvd, &kPal, nullptr, "352:288",
     "<none>", "<none>"},
    {"portrait on PAL: pillarbox 148x288 centred", &kPortrait, &kPal, nullptr, "148:288",
     "352:288:102:0:black", "<none>"},
    {"4:3 square pixels on NTSC: whole frame", &kNtscSd, &kNtsc, nullptr, "352:240", "<none>",
     "<none>"},
    {"--fill cuts the sides of 16:9 to 4:3 source pixels", &kWide, &kPal,
     [](Options& o) { o.fill = true; }, "352:288", "<none>", "960:720"},
    {"--fill cuts top and bottom of a portrait video", &kPortrait, &kPal,
     [](Options& o) { o.fill = true; }, "352:288", "<none>", "1080:810"},
    {"--safe-area 90: 4:3 picture in 90 % of each side, centred", &kDvd, &kPal,
     [](Options& o) { o.safe_area = 90; }, "316:260", "352:288:18:14:black", "<none>"},
    {"--safe-area 80 with letterbox inside it", &kWide, &kPal, [](Options& o) { o.safe_area = 80; },
     "282:174", "352:288:34:56:black", "<none>"},
    {"--fill with --safe-area fills only the safe area", &kWide, &kNtsc,
     [](Options& o) {
       // Both options together: the crop is the same 960:720 as without a safe area, because the
       // safe area keeps the frame's shape. Only the scaled size and the bars change: 240 * 0.9 =
       // 216 lines, with 12 above.
       o.fill = true;
       o.safe_area = 90;
     },
     "316:216", "352:240:18:12:black", "960:720"},
};

TEST(EncoderCommand, PictureKeepsItsDisplayAspectInTheFrame) {
  for (const GeometryCase& c : kGeometry) {
    SCOPED_TRACE(c.what);
    const Planned p = plan(*c.source, with(c.change), *c.format);
    const std::string scale = filter_args(p.video_filters, "scale");
    // Compares only the leading width:height and leaves the colour and scaler options after it to
    // other checks. Without ":out_" the whole text is compared, which then fails.
    EXPECT_EQ(scale.substr(0, scale.find(":out_")), c.scale);
    // The downscale is lanczos, the sharpest of the scaler's filters.
    EXPECT_NE(scale.find(":flags=lanczos"), std::string::npos) << scale;
    EXPECT_EQ(filter_args(p.video_filters, "pad"), c.pad);
    EXPECT_EQ(filter_args(p.video_filters, "crop"), c.crop);
    // The pixels' shape makes the frame 4:3 on the television.
    EXPECT_EQ(filter_args(p.video_filters, "setsar"), c.format == &kPal ? "12/11" : "10/11");
  }
}

struct RateCase {
  // More than a label: the test looks for the words "film on NTSC" in it to decide whether 3:2
  // pulldown is expected. Rewording such a row changes what is checked.
  const char* what;
  SourceInfo source;
  const DiscFormat* format;
  bool keep_speed;
  const char* fps;     // fps filter arguments, "<none>" when absent
  // For film on PAL this is 25 / (24000/1001) = 25025/24000, about 1.0427; it is 1 wherever the
  // speed is kept.
  double speed;        // source seconds per disc second
  bool film_renumber;  // pictures renumbered at the disc rate (25/24)
};

// Works on its own copy, so the shared constants stay as they are.
SourceInfo variable(SourceInfo s) {
  s.variable_rate = true;
  return s;
}

SourceInfo interlaced(SourceInfo s, const char* order) {
  s.field_order = order;
  return s;
}

// Rows hold copies of the sources above, so this table must stay below them in the file: objects
// are initialised in order of definition. On the two pulldown rows, 24000/1001 * 5/4 is exactly
// 30000/1001 and needs no fps filter, whereas 24 * 5/4 = 30 still has to be brought to 29.97 Hz.
const RateCase kRates[] = {
    {"25 Hz on PAL: already at the disc rate", kDvd, &kPal, false, "<none>", 1, false},
    {"29.97 Hz on NTSC: already at the disc rate", kNtscSd, &kNtsc, false, "<none>", 1, false},
    {"variable rate at 25 Hz on average is made constant", variable(kDvd), &kPal, false,
     "25/1:start_time=0", 1, false},
    {"30 Hz on PAL", kPortrait, &kPal, false, "25/1:start_time=0", 1, false},
    {"25 Hz on NTSC", kDvd, &kNtsc, false, "30000/1001:start_time=0", 1, false},
    {"23.976 Hz film on PAL plays 25/24 faster", kWide, &kPal, false, "<none>", 25025.0 / 24000,
     true},
    {"24 Hz film on PAL plays 25/24 faster", source(1920, 1080, {24, 1}), &kPal, false, "<none>",
     25.0 / 24, true},
    {"film rate given as 2997/125", source(1920, 1080, {2997, 125}), &kPal, false, "<none>",
     25025.0 / 24000, true},
    {"--keep-speed repeats pictures instead", kWide, &kPal, true, "25/1:start_time=0", 1, false},
    {"film on NTSC: 3:2 to 29.97 Hz at its own speed", kWide, &kNtsc, false, "<none>", 1, false},
    {"24 Hz film on NTSC: 3:2 to 30 Hz, then 29.97", source(1920, 1080, {24, 1}), &kNtsc, false,
     "30000/1001:start_time=0", 1, false},
    {"24 Hz interlaced is not film", interlaced(source(720, 480, {24, 1}), "tt"), &kPal, false,
     "25/1:start_time=0", 1, false},
    {"24 Hz with a variable rate is not film", variable(source(720, 480, {24, 1})), &kPal, false,
     "25/1:start_time=0", 1, false},
};

TEST(EncoderCommand, PictureRateBecomesTheDiscRate) {
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(c.what);
    Options options;
    options.keep_speed = c.keep_speed;
    const Planned p = plan(c.source, options, *c.format);
    EXPECT_EQ(filter_args(p.video_filters, "fps"), c.fps);
    EXPECT_DOUBLE_EQ(p.plan.speed, c.speed);
    // playback_speed() has to agree with the plan, since other code may ask for the speed without
    // building a command.
    EXPECT_DOUBLE_EQ(playback_speed(c.source, options, *c.format), c.speed);
    // A faster video is shorter on the disc: ten seconds of 23.976 Hz film last about 9.59 s at 25
    // Hz.
    EXPECT_NEAR(p.plan.disc_seconds, c.source.duration / c.speed, 1e-9);
    // Film that is sped up keeps every picture and only gets new timestamps from its picture
    // number, so it shows "setpts=N/" where a converted rate shows an fps filter.
    EXPECT_EQ(p.video_filters.find("setpts=N/") != std::string::npos, c.film_renumber);
    // 3:2 pulldown exactly for film on an NTSC disc, after the scaling.
    const bool film_on_ntsc = std::string(c.what).find("film on NTSC") != std::string::npos;
    EXPECT_EQ(filter_args(p.video_filters, "telecine") != "<none>", film_on_ntsc);
    if (film_on_ntsc) {
      // Pulldown weaves lines of two pictures into one frame, so scaling afterwards would blur the
      // fields into each other.
      EXPECT_GT(p.video_filters.find("telecine"), p.video_filters.find("scale=")) << "telecine";
    }
    // The sound is tempo-corrected exactly when the pictures run faster.
    const std::string tempo = filter_args(p.audio_filters, "atempo");
    // An exact comparison is enough, because the rows state the unchanged speed as the literal 1.
    if (c.speed == 1) {
      EXPECT_EQ(tempo, "<none>");
    } else {
      EXPECT_NEAR(std::stod(tempo), c.speed, 1e-6);
    }
    EXPECT_EQ(value_of(p.plan.args, "-r"), c.format == &kPal ? "25/1" : "30000/1001");
  }
}

TEST(EncoderCommand, InterlacedSourcesAreDeinterlacedBeforeScaling) {
  // The four interlaced field orders must all be recognised; "progressive" and an unknown, empty
  // order must leave the pictures alone.
  const struct {
    const char* order;
    bool deinterlaced;
  } cases[] = {{"tt", true}, {"bb", true},           {"tb", true},
               {"bt", true}, {"progressive", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const Planned p = plan(interlaced(kDvd, c.order), Options{}, kPal);
    const size_t bwdif = p.video_filters.find("bwdif=");
    EXPECT_EQ(bwdif != std::string::npos, c.deinterlaced);
    if (c.deinterlaced) {
      // An interlaced frame holds lines of two moments. Scaling its height first would mix them,
      // and no deinterlacer could separate them again.
      EXPECT_LT(bwdif, p.video_filters.find("scale="));
    }
  }
}

TEST(EncoderCommand, EveryPathIsAFileUrlAndEveryInputRestrictedToFiles) {
  for (const SourceInfo* s : {&kWide, &kDvd}) {
    SourceInfo silent = *s;
    // The silent variant has a second input, the generated silence, which has to carry its own
    // whitelist too.
    silent.has_audio = false;
    // The cast gives both list elements the type const SourceInfo*; without it the compiler cannot
    // deduce one type for the list.
    for (const SourceInfo* one : {s, static_cast<const SourceInfo*>(&silent)}) {
      const Planned p = plan(*one, Options{}, kPal);
      const auto& args = p.plan.args;
      int inputs = 0;
      bool whitelisted = false;  // since the last input
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-protocol_whitelist") {
          // Stops here if the flag is the last argument, before the next line reads past the end.
          ASSERT_LT(i + 1, args.size());
          EXPECT_EQ(args[i + 1], "file");
          whitelisted = true;
        }
        if (args[i] == "-i") {
          // Each input carries its own whitelist, given before it.
          ++inputs;
          EXPECT_TRUE(whitelisted) << "input " << inputs;
          // Cleared after each input, because ffmpeg applies input options only to the next -i.
          // One whitelist must not count for two inputs.
          whitelisted = false;
        }
        for (const std::string path : {"in/clip.mkv", "work/avseq01.m1v", "work/avseq01.mp2"}) {
          if (args[i].find(path) != std::string::npos) {
            // Requires the whole argument to be "file:" and the path. With the prefix, ffmpeg
            // cannot take a colon in a name for a protocol or a leading dash for an option.
            EXPECT_EQ(args[i], "file:" + path);
          }
        }
      }
      EXPECT_EQ(inputs, one->has_audio ? 1 : 2);
    }
  }
}

TEST(EncoderCommand, VideoCdRatesOnBothOutputs) {
  for (const DiscFormat* format : {&kPal, &kNtsc}) {
    SCOPED_TRACE(format->name);
    // Binding a reference to a member of the returned temporary keeps the whole temporary alive
    // until the reference goes. This holds only for direct member access as here, not through a
    // function that returns a reference.
    const auto& args = plan(kWide, Options{}, *format).plan.args;
    for (const char* flag : {"-b:v", "-minrate", "-maxrate"})
      EXPECT_EQ(value_of(args, flag), "1152k");
    // In bits: 40 * 1024 * 8.
    EXPECT_EQ(value_of(args, "-bufsize"), "327680");
    EXPECT_EQ(value_of(args, "-c:v"), "mpeg1video");
    EXPECT_LE(std::stoi(value_of(args, "-g")), format->max_gop);
    EXPECT_EQ(value_of(args, "-c:a"), "mp2");
    EXPECT_EQ(value_of(args, "-b:a"), "224k");
    EXPECT_EQ(value_of(args, "-ar"), "44100");
    EXPECT_EQ(value_of(args, "-ac"), "2");
    // The video goes to the .m1v, the sound to the .mp2, each as a raw stream.
    const auto m1v = std::find(args.begin(), args.end(), "file:work/avseq01.m1v");
    const auto mp2 = std::find(args.begin(), args.end(), "file:work/avseq01.mp2");
    ASSERT_NE(m1v, args.end());
    ASSERT_NE(mp2, args.end());
    // The argument right before each path is the container format, checked apart from the codec
    // that -c:v and -c:a name.
    EXPECT_EQ(*(m1v - 1), "mpeg1video");
    EXPECT_EQ(*(mp2 - 1), "mp2");
    // Output options apply to the next output file on the command line, so the picture filters
    // must come before the .m1v and the sound filters after it.
    EXPECT_LT(std::find(args.begin(), args.end(), "-vf"), m1v);
    EXPECT_LT(m1v, std::find(args.begin(), args.end(), "-af"));
  }
}

// A Super Video CD: MPEG-2 of variable rate in its 480-pixel-wide frame.
TEST(EncoderCommand, SuperVideoCdIsMpeg2OfVariableRateInItsFrame) {
  struct Case {
    const DiscFormat* format;
    SourceInfo source;
    // Matched as plain text in the chain: the full frame shows in scale, the letterbox in pad,
    // where (576 - 432) / 2 = 72.
    const char* scale_and_pad;  // in the filter chain
    // 480 * 8/5 = 768, and 768:576 is 4:3; on NTSC 480 * 4/3 = 640, and 640:480 is 4:3.
    const char* sample_aspect;
  };
  const Case cases[] = {
      // A 4:3 DVD frame fills 480x576; 16:9 is letterboxed into 480x432.
      {&kSvcdPal, kDvd, "scale=480:576:", "setsar=8/5"},
      {&kSvcdPal, source(1280, 720, {25, 1}), "pad=480:576:0:72:black", "setsar=8/5"},
      {&kSvcdNtsc, kNtscSd, "scale=480:480:", "setsar=4/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale_and_pad);
    Options options;
    options.svcd = true;
    // Unlike the Video CD's fixed rate, the average comes from the job here and must reach -b:v
    // unchanged, while the peak and the buffer stay those of the format.
    const Planned p = plan(c.source, options, *c.format, {}, -1, 2150000);
    const EncoderCommand& command = p.plan;
    const auto& args = command.args;
    EXPECT_EQ(value_of(args, "-c:v"), "mpeg2video");
    EXPECT_EQ(value_of(args, "-b:v"), "2150000");
    EXPECT_EQ(value_of(args, "-maxrate"), "2500000");
    EXPECT_EQ(value_of(args, "-bufsize"), "1835008");
    EXPECT_EQ(value_of(args, "-scan_offset"), "1");
    EXPECT_LE(std::stoi(value_of(args, "-g")), c.format->max_gop);
    const std::string& chain = p.video_filters;
    EXPECT_NE(chain.find(c.scale_and_pad), std::string::npos) << chain;
    EXPECT_NE(chain.find(c.sample_aspect), std::string::npos) << chain;
    const auto video = std::find(args.begin(), args.end(), "file:work/avseq01.m1v");
    ASSERT_NE(video, args.end());
    EXPECT_EQ(*(video - 1), "mpeg2video");
    EXPECT_EQ(value_of(args, "-b:a"), "224k");
    EXPECT_EQ(value_of(args, "-ar"), "44100");
    // The note gives the rate in thousands: 2150000 becomes 2150.
    EXPECT_NE(std::find(command.notes.begin(), command.notes.end(),
                        "MPEG-2 video at 2150 kbit/s on average"),
              command.notes.end());
  }
}

TEST(EncoderCommand, CompatModeHasNoBPicturesAndClosedShortGops) {
  Options compat;
  compat.compat = true;
  const auto& fussy = plan(kWide, compat, kNtsc).plan.args;
  EXPECT_EQ(value_of(fussy, "-bf"), "0");
  EXPECT_EQ(value_of(fussy, "-g"), "12");
  EXPECT_EQ(value_of(fussy, "-flags"), "+cgop");
  // A threshold this high turns scene-change detection off in effect. Otherwise a cut could start
  // an extra I-picture and break the regular closed GOPs of 12.
  EXPECT_EQ(value_of(fussy, "-sc_threshold"), "1000000000");
  const auto& usual = plan(kWide, Options{}, kNtsc).plan.args;
  EXPECT_EQ(value_of(usual, "-g"), "18");
  // No flag at all is expected outside compat mode, which reads as an empty value.
  EXPECT_EQ(value_of(usual, "-flags"), "");
}

TEST(EncoderCommand, RangeKeyFramesAndProgress) {
  const SourceInfo& s = kDvd;
  VideoArg arg{s.path, "", ""};
  Options options;
  // Built by hand, since plan() offers no start or length.
  EncodeJob job{s, arg, options, kPal};
  job.start = 120.5;
  job.length = 60;
  job.key_frames = {10, 20.5};
  job.progress_fd = 7;
  job.m1v_path = "a.m1v";
  job.mp2_path = "a.mp2";
  const EncoderCommand p = encoder_command(job);
  const auto& args = p.args;
  const auto input = std::find(args.begin(), args.end(), "-i");
  // Seeking and the length are input options: accurate, before the input.
  EXPECT_LT(std::find(args.begin(), args.end(), "-ss"), input);
  EXPECT_LT(std::find(args.begin(), args.end(), "-t"), input);
  // Numbers are expected in their shortest form, 120.5 and 60, without trailing zeros.
  EXPECT_EQ(value_of(args, "-ss"), "120.5");
  EXPECT_EQ(value_of(args, "-t"), "60");
  // The requested length decides, not the duration of the source.
  EXPECT_DOUBLE_EQ(p.disc_seconds, 60);
  // Key frame times pass through unchanged: the start of 120.5 s is not added to them.
  EXPECT_EQ(value_of(args, "-force_key_frames"), "10,20.5");
  EXPECT_EQ(value_of(args, "-progress"), "pipe:7");

  // The same job with each setting put back to its "off" value: start 0, length -1, no key frames,
  // descriptor -1.
  job.start = 0;
  job.length = -1;
  job.key_frames.clear();
  job.progress_fd = -1;
  const auto& whole = encoder_command(job).args;
  for (const char* flag : {"-ss", "-t", "-force_key_frames", "-progress"}) {
    // Counts the flag instead of reading its value, because an empty value would look the same as
    // an absent flag.
    EXPECT_EQ(std::count(whole.begin(), whole.end(), flag), 0) << flag;
  }
  EXPECT_EQ(whole.front(), "ffmpeg");
  EXPECT_EQ(value_of(whole, "-v"), "error");
  EXPECT_EQ(std::count(whole.begin(), whole.end(), "-nostdin"), 1);
}

// A segment of a video, as the run plans it for one of several encoders.
EncodeJob segment_job(const SourceInfo& s, const VideoArg& arg, const Options& options,
                      const DiscFormat& format, int64_t first, int64_t pictures) {
  EncodeJob job{s, arg, options, format};
  job.m1v_path = "work/segment.m1v";
  job.mp2_path = "work/avseq01.mp2";
  // Pictures only; the sound path is set all the same, so the test can see that it is not used.
  job.outputs = EncodeJob::Outputs::Video;
  job.first_picture = first;
  job.pictures = pictures;
  job.slice_threads = 1;
  // The buffer fill a segment starts from, three quarters of the whole: 245760 of 327680 bits on a
  // Video CD and 1376256 of 1835008 on a Super Video CD.
  job.start_buffer_bits = segment_start_bits(format);
  // A Video CD job keeps the default rate, since its rate is fixed by the format.
  if (format.super_video_cd) job.video_rate = 2150000;
  return job;
}

SourceInfo starting_at(SourceInfo s, double video_start) {
  s.video_start = video_start;
  return s;
}

TEST(EncoderCommand, SegmentStartsAtItsPictureAndStopsAfterItsLast) {
  const struct {
    const char* what;
    SourceInfo source;
    const DiscFormat* format;
    double first;
    double pictures;  // < 0: to the end
    // Half a picture before the wanted one, so that rounding of timestamps cannot drop it: (375 -
    // 0.5) / 25 = 14.98. With pictures 21 ms late the value stays the same: the one at 14.981 s is
    // nearest to the disc's 15 s and must be included. Sped-up film counts pictures from the first
    // one instead, so there the 0.021 s is added.
    double seek;      // -ss, seconds of the file
  } cases[] = {
      {"25 Hz on PAL: picture 375 is at 15 s", kDvd, &kPal, 375, 150, 14.98},
      {"29.97 Hz on NTSC", kNtscSd, &kNtsc, 300, 180, 299.5 * 1001 / 30000},
      {"pictures 21 ms after the file's start: the grid is the file's", starting_at(kDvd, 0.021),
       &kPal, 375, 150, 14.98},
      {"film sped up: renumbered from the video's first picture", starting_at(kWide, 0.021), &kPal,
       200, -1, 0.021 + 199.5 * 1001 / 24000},
      {"a Super Video CD's: picture 375 is at 15 s", kDvd, &kSvcdPal, 375, 150, 14.98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoArg arg{c.source.path, "", ""};
    Options options;
    const EncodeJob job =
        segment_job(c.source, arg, options, *c.format, static_cast<int64_t>(c.first),
                    static_cast<int64_t>(c.pictures));
    const EncoderCommand p = encoder_command(job);
    const auto& args = p.args;
    const auto input = std::find(args.begin(), args.end(), "-i");
    EXPECT_LT(std::find(args.begin(), args.end(), "-ss"), input);
    EXPECT_NEAR(std::stod(value_of(args, "-ss")), c.seek, 1e-6);
    // A segment that runs to the end has no picture limit at all.
    EXPECT_EQ(value_of(args, "-frames:v"), c.pictures < 0 ? "" : std::to_string(job.pictures));
    const double rate = c.format->frame_rate.value();
    // 150 pictures at 25 Hz last 6 s. An open segment has what is left of the disc's time: the
    // duration at disc speed less the 8 s that 200 pictures take.
    EXPECT_NEAR(p.disc_seconds,
                c.pictures < 0 ? c.source.duration / p.speed - c.first / rate : c.pictures / rate,
                1e-9);
    // The segment's pictures start at its time 0, as a whole video's.
    EXPECT_EQ(value_of(args, "-vf").rfind("setpts=PTS-STARTPTS,", 0), 0u);
    EXPECT_EQ(value_of(args, "-threads:v"), "1");
    EXPECT_EQ(value_of(args, "-rc_init_occupancy"),
              c.format->super_video_cd ? "1376256" : "245760");
    if (c.format->super_video_cd) {
      // The whole video's rates and buffer, and room for the scan
      // information in every I-picture.
      EXPECT_EQ(value_of(args, "-b:v"), "2150000");
      EXPECT_EQ(value_of(args, "-maxrate"), "2500000");
      EXPECT_EQ(value_of(args, "-bufsize"), "1835008");
      EXPECT_EQ(value_of(args, "-scan_offset"), "1");
      // The output format, directly before the path.
      EXPECT_EQ(args[args.size() - 2], "mpeg2video");
    }
    // Video only, never held: the sound is the whole video's.
    EXPECT_EQ(value_of(args, "-af"), "");
    EXPECT_EQ(std::count(args.begin(), args.end(), "mp2"), 0);
    EXPECT_EQ(value_of(args, "-vf").find("tpad"), std::string::npos);
    EXPECT_EQ(args.back(), "file:work/segment.m1v");
  }
}

TEST(EncoderCommand, SoundOfAVideoInSegmentsIsEncodedOnceWhole) {
  for (bool has_audio : {true, false}) {
    SCOPED_TRACE(has_audio ? "with sound" : "silent");
    SourceInfo s = kDvd;
    s.has_audio = has_audio;
    VideoArg arg{s.path, "", ""};
    Options options;
    EncodeJob job{s, arg, options, kPal};
    job.m1v_path = "work/avseq01.m1v";
    job.mp2_path = "work/avseq01.mp2";
    // The counterpart of the segment jobs: one command for the sound, with no picture filters, no
    // video codec and no seek.
    job.outputs = EncodeJob::Outputs::Sound;
    const auto& args = encoder_command(job).args;
    EXPECT_EQ(value_of(args, "-vf"), "");
    EXPECT_EQ(value_of(args, "-c:v"), "");
    EXPECT_EQ(std::count(args.begin(), args.end(), "file:work/avseq01.m1v"), 0);
    EXPECT_EQ(args.back(), "file:work/avseq01.mp2");
    EXPECT_EQ(value_of(args, "-ss"), "");
    // A silent source still needs a sound track, so this command generates it; with real sound the
    // generator must be absent.
    EXPECT_EQ(std::count(args.begin(), args.end(), "anullsrc=r=44100:cl=stereo"),
              has_audio ? 0 : 1);
  }
}

TEST(EncoderCommand, SegmentableWhereEachDiscPictureIsOneSourcePicture) {
  // Two seconds is below the shortest track of 2.5 s, so its last picture would be repeated and no
  // longer match a source picture.
  SourceInfo short_clip = kDvd;
  short_clip.duration = 2;
  // Independent encoders can share a video only if a disc picture number leads to one source
  // picture. Rate conversion, pulldown and repeats break that. So does a start offset of exactly
  // half a picture, 20 of 40 ms, where the nearest disc picture is a tie; 21 ms has a clear
  // answer.
  const struct {
    const char* what;
    SourceInfo source;
    const DiscFormat* format;
    bool keep_speed;
    bool segmentable;
  } cases[] = {
      {"25 Hz on PAL", kDvd, &kPal, false, true},
      {"29.97 Hz on NTSC", kNtscSd, &kNtsc, false, true},
      {"film sped up on PAL", kWide, &kPal, false, true},
      {"interlaced 25 Hz, deinterlaced picture for picture", interlaced(kDvd, "tt"), &kPal, false,
       true},
      {"pictures 21 ms after the file's start", starting_at(kDvd, 0.021), &kPal, false, true},
      {"pictures half a picture after the file's start", starting_at(kDvd, 0.02), &kPal, false,
       false},
      {"30 Hz on PAL: rate converted", kPortrait, &kPal, false, false},
      {"film on PAL at its speed: pictures repeated", kWide, &kPal, true, false},
      {"film on NTSC: pulled down", kWide, &kNtsc, false, false},
      {"variable rate", variable(kDvd), &kPal, false, false},
      {"shorter than the shortest track: held", short_clip, &kPal, false, false},
      {"25 Hz on a PAL Super Video CD", kDvd, &kSvcdPal, false, true},
      {"29.97 Hz on an NTSC Super Video CD", kNtscSd, &kSvcdNtsc, false, true},
      {"film sped up on a PAL Super Video CD", kWide, &kSvcdPal, false, true},
      {"30 Hz on a PAL Super Video CD: rate converted", kPortrait, &kSvcdPal, false, false},
      {"film on an NTSC Super Video CD: pulled down", kWide, &kSvcdNtsc, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options options;
    options.keep_speed = c.keep_speed;
    EXPECT_EQ(segmentable(c.source, options, *c.format), c.segmentable);
  }
}

TEST(EncoderCommand, QualityLevelsPassTheirEncoderSettings) {
  const struct {
    Quality quality;
    std::vector<std::pair<std::string, std::string>> present;
    // Settings of the higher levels that must not leak into this one, as they cost encoding time.
    std::vector<std::string> absent;
  } cases[] = {
      {Quality::Fast,
       {{"-me_range", "64"}, {"-b_strategy", "1"}, {"-trellis", "1"}},
       {"-mbd", "-subcmp"}},
      {Quality::Good,
       {{"-me_range", "64"}, {"-mbd", "rd"}, {"-trellis", "2"}, {"-b_qfactor", "1.5"}},
       {"-subcmp", "-bidir_refine"}},
      {Quality::Best,
       {{"-me_range", "64"},
        {"-mbd", "rd"},
        {"-trellis", "2"},
        {"-subcmp", "2"},
        {"-bidir_refine", "4"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.quality));
    Options options;
    options.quality = c.quality;
    for (const DiscFormat* format : {&kPal, &kNtsc, &kSvcdPal}) {
      SCOPED_TRACE(format->super_video_cd ? "Super Video CD" : "Video CD");
      // The rate of 2000000 is handed to the Video CD formats too, which must ignore it and keep
      // 1152k.
      const auto& args = plan(kWide, options, *format, {}, -1, 2000000).plan.args;
      for (const auto& [flag, value] : c.present) EXPECT_EQ(value_of(args, flag), value) << flag;
      for (const std::string& flag : c.absent)
        EXPECT_EQ(std::count(args.begin(), args.end(), flag), 0) << flag;
      // The rate control tuned for the Video CD's constant rate only, not
      // for a Super Video CD's variable one.
      EXPECT_EQ(value_of(args, "-rc_max_vbv_use"), format->super_video_cd ? "" : "0.8");
      if (c.quality != Quality::Fast) {
        EXPECT_EQ(value_of(args, "-qsquish"), format->super_video_cd ? "" : "1");
      }
      // The longest GOP the format permits, at all three levels.
      EXPECT_EQ(value_of(args, "-g"), std::to_string(format->max_gop));
      // The checks below state the Video CD's own figures, which do not hold for a Super Video CD.
      if (format->super_video_cd) continue;
      // The disc's rate and buffer whatever the level.
      EXPECT_EQ(value_of(args, "-b:v"), "1152k");
      EXPECT_EQ(value_of(args, "-bufsize"), "327680");
    }
  }
}

TEST(EncoderCommand, SilentVideoGetsSilenceOfItsLength) {
  SourceInfo silent = kWide;
  silent.has_audio = false;
  const Planned p = plan(silent, Options{}, kPal);
  const auto& args = p.plan.args;
  // Searches for the second -i from just behind the first.
  const auto second = std::find(std::find(args.begin(), args.end(), "-i") + 1, args.end(), "-i");
  ASSERT_NE(second, args.end());
  EXPECT_EQ(*(second + 1), "anullsrc=r=44100:cl=stereo");
  // The limit stands directly before the second -i and so belongs to the silence, which would
  // otherwise never end. It is the length on the disc, not the source's: this film runs faster on
  // PAL.
  EXPECT_EQ(*(second - 1), value_of(args, "-t"));
  EXPECT_NEAR(std::stod(*(second - 1)), p.plan.disc_seconds, 1e-6);
  EXPECT_EQ(value_of(args, "-map").substr(0, 2), "0:");
  EXPECT_NE(std::find(args.begin(), args.end(), "1:a"), args.end());
}

TEST(EncoderCommand, SoundFollowsThePicturesAndTheDelay) {
  // A positive delay puts silence in front on all channels. A negative one cuts the start instead:
  // -250 ms drops the first 0.25 s.
  const struct {
    int delay_ms;
    const char* adelay;
    const char* atrim_start;
  } cases[] = {
      {0, "<none>", "<none>"}, {500, "delays=500:all=1", "<none>"}, {-250, "<none>", "start=0.25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    Options options;
    options.audio_delay_ms = c.delay_ms;
    const Planned p = plan(kDvd, options, kPal);
    EXPECT_EQ(filter_args(p.audio_filters, "adelay"), c.adelay);
    const auto all = filters(p.audio_filters);
    std::string trim_start = "<none>";
    // atrim also appears with "end=", which cuts the tail, so all its entries are searched for the
    // one that cuts the start.
    for (auto [it, end] = all.equal_range("atrim"); it != end; ++it) {
      if (it->second.rfind("start=", 0) == 0) trim_start = it->second;
    }
    EXPECT_EQ(trim_start, c.atrim_start);
    // Resampled against drift and gaps from the first picture's time on;
    // the end padded or cut to the pictures' length.
    EXPECT_EQ(p.audio_filters.rfind("aresample=44100:async=", 0), 0u);
    EXPECT_NE(p.audio_filters.find("first_pts=0"), std::string::npos);
    EXPECT_NE(p.audio_filters.find("apad=whole_dur=10,atrim=end=10"), std::string::npos);
  }
}

// A track needs more than 150 records, about two seconds: a shorter video
// is held to the shortest track a disc takes, its last picture repeated
// and its sound padded to the same length.
// The last picture repeated, on the disc's grid, 63 pictures in all.
constexpr const char* kHeldPal =
    ",tpad=stop_mode=clone:stop_duration=2.5,fps=25/1,trim=end_frame=63";

TEST(EncoderCommand, VideoShorterThanTheShortestTrackIsHeldToIt) {
  // The picture counts are 2.5 s rounded up to whole pictures: 2.5 * 25 = 62.5 gives 63, and 2.5 *
  // 30000/1001 = 74.9 gives 75. The padding is a fixed 2.5 s, enough for a clip of any length, and
  // trim then cuts the surplus. What counts is the time on the disc: 2.55 s of film passes 2.5 s
  // in the file but lasts only 2.45 s at 25 Hz.
  const struct {
    const char* what;
    const SourceInfo* source;
    double duration;
    const DiscFormat* format;
    bool has_audio;
    const char* length;  // disc seconds of the pictures and the sound
    const char* hold;    // the end of the pictures' chain, "" when not held
  } cases[] = {
      {"half a second on PAL", &kDvd, 0.5, &kPal, true, "2.5", kHeldPal},
      {"1.5 s on NTSC", &kNtscSd, 1.5, &kNtsc, true, "2.5",
       ",tpad=stop_mode=clone:stop_duration=2.5,fps=30000/1001,trim=end_frame=75"},
      {"silent 1.5 s: the silence is as long", &kDvd, 1.5, &kPal, false, "2.5", kHeldPal},
      {"2.55 s of film, 2.45 s at 25 Hz on PAL", &kWide, 2.55, &kPal, true, "2.5", kHeldPal},
      {"exactly the shortest track: not held", &kDvd, 2.5, &kPal, true, "2.5", ""},
      {"three seconds: not held", &kDvd, 3, &kPal, true, "3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceInfo s = *c.source;
    s.duration = c.duration;
    s.has_audio = c.has_audio;
    const Planned p = plan(s, Options{}, *c.format);
    EXPECT_NEAR(p.plan.disc_seconds, std::stod(c.length), 1e-9);
    const std::string hold = c.hold;
    const bool held = !hold.empty();
    // Needed besides the check of the chain's end, which an empty hold passes for any chain.
    EXPECT_EQ(p.video_filters.find("tpad") != std::string::npos, held);
    // Compares the end of the chain. The min() keeps the unsigned subtraction from wrapping when
    // the chain is shorter than the expected end.
    EXPECT_EQ(p.video_filters.substr(p.video_filters.size() -
                                     std::min(hold.size(), p.video_filters.size())),
              hold);
    const auto& notes = p.plan.notes;
    EXPECT_EQ(
        std::count(notes.begin(), notes.end(), "held to 2.5 s, the shortest track a disc takes"),
        held ? 1 : 0);
    if (c.has_audio) {
      EXPECT_EQ(filter_args(p.audio_filters, "apad"), std::string("whole_dur=") + c.length);
    } else {
      // Generated silence is limited at its input, so its length shows in -t and not in the
      // padding.
      EXPECT_EQ(value_of(p.plan.args, "-t"), c.length);
    }
  }
}

TEST(EncoderCommand, NotesNameWhatWasDone) {
  Options options;
  options.safe_area = 90;
  options.compat = true;
  options.audio_delay_ms = 500;
  const auto notes = plan(interlaced(kDvd, "tt"), options, kPal).plan.notes;
  const std::vector<std::string> expected = {"deinterlaced", "picture in 90 % of the frame",
                                             "no B-pictures, closed GOPs of at most 12",
                                             "sound 500 ms later"};
  // Each note must be present; their order and any further notes are left open here.
  for (const std::string& note : expected) {
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
  }
  // Nothing is reported when the source already fits the disc.
  EXPECT_TRUE(plan(kDvd, Options{}, kPal).plan.notes.empty());
  const auto film = plan(kWide, Options{}, kPal).plan.notes;
  // Stops the test before the indexing below if a note is missing.
  ASSERT_EQ(film.size(), 2u);
  EXPECT_NE(film[0].find("25/24 faster"), std::string::npos);
  EXPECT_EQ(film[1], "black bars above and below (letterbox)");
  Options filled;
  filled.fill = true;
  const auto cut = plan(kWide, filled, kPal).plan.notes;
  // film[1] is the letterbox note, reused so that both checks speak of the same text.
  EXPECT_EQ(std::find(cut.begin(), cut.end(), film[1]), cut.end()) << "no bars when filled";
}

// What a user would not expect is said: a phone video turned upright, its
// bars, sound of more than two channels mixed down.
TEST(EncoderCommand, NotesOfTurnedPicturesAndMixedSound) {
  // Width and height are already those of the upright picture, so the rotation adds a note but
  // does not swap the sides: the bars are still left and right.
  SourceInfo phone = kPortrait;
  phone.rotation = 90;
  phone.audio_channels = 6;
  // The whole list is compared, so order counts and an extra note fails. The change from 30 to 25
  // Hz is expected to go unmentioned.
  EXPECT_EQ(plan(phone, Options{}, kPal).plan.notes,
            (std::vector<std::string>{"turned upright (recorded turned by 90 degrees)",
                                      "black bars left and right (pillarbox)",
                                      "5.1 sound mixed down to stereo"}));
  SourceInfo surround = kDvd;
  surround.audio_channels = 8;
  EXPECT_EQ(plan(surround, Options{}, kPal).plan.notes,
            (std::vector<std::string>{"7.1 sound mixed down to stereo"}));
}

}  // namespace
}  // namespace hollin
