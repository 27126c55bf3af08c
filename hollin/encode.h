// The encoding stage: the ffmpeg command that decodes a video once and
// writes its MPEG-1 video and Layer II audio elementary streams at the
// disc's rates, with every picture and sound correction the options and
// the source call for; running it with its progress read; and the
// sequence end code the raw video stream lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hollin/disc_format.h"
#include "hollin/encoder_settings.h"
#include "hollin/options.h"
#include "hollin/progress.h"
#include "hollin/source.h"
#include "hollin/subtitles.h"

namespace hollin {

struct EncodeJob {
  const SourceInfo& source;
  const VideoArg& arg;
  const Options& options;
  const DiscFormat& format;
  double start = 0;    // source seconds where this track begins (a part of a disc set)
  double length = -1;  // source seconds the track lasts; < 0: to the end
  // Track times (seconds from the track's start, as played on the disc) at
  // which a GOP with its sequence header must begin (chapters).
  std::vector<double> key_frames{};
  // Every GOP closed (no B-picture that needs the GOP before): the streams
  // of a video that a disc set cuts at its key frames.
  bool closed_gops = false;
  std::string m1v_path{};  // outputs, plain paths (the plan adds "file:")
  std::string mp2_path{};
  int progress_fd = -1;   // -progress pipe:N when >= 0
  Subtitles subtitles{};  // drawn into the picture, as the plan found them

  // What the run writes: both streams, or one of them (a video encoded in
  // segments on several encoders, its sound once for the whole video;
  // each segment's encoder is given the whole video's rates and buffer).
  enum class Outputs { Both, Video, Sound };
  Outputs outputs = Outputs::Both;
  // A segment: the disc pictures first_picture .. first_picture +
  // pictures - 1 of the track (pictures < 0: to its end), the source
  // sought to the first of them.  key_frames count from the segment's
  // start.  Only where segmentable() says so.
  int64_t first_picture = 0;
  int64_t pictures = -1;
  // Threads the encoder splits each picture among.
  int slice_threads = 4;
  // The video buffer occupancy, in bits, the encoder's rate control starts
  // from; 0: the encoder's own choice.
  int64_t start_buffer_bits = 0;
  // How readily the encoder codes B-pictures (-b_sensitivity).
  int b_sensitivity = kLowBSensitivity;
  // A trial: the video stream is encoded and thrown away, the encoder
  // reporting the PSNR of its pictures against its input.
  bool trial = false;
  // Super Video CD: the average video rate, bit/s (the video is MPEG-2 of
  // variable rate, written to m1v_path as a raw MPEG-2 video stream).
  int64_t video_rate = 0;
  // Super Video CD: how far, in bits, the encoder's rate control may let
  // the video run from that average; 0: kSvcdRateToleranceBits, the whole
  // video's.
  int64_t rate_tolerance_bits = 0;
};

// The encoder's command and what it makes.
struct EncoderCommand {
  std::vector<std::string> args;   // args[0] = "ffmpeg"
  double speed = 1;                // source seconds per second of disc time
  double disc_seconds = 0;         // how long the track plays on the disc
  std::vector<std::string> notes;  // what was done, for the summary
};

// Source seconds per second on the disc: 25/24 (25 / 23.976) for film on a
// PAL disc unless --keep-speed, else 1.
double playback_speed(const SourceInfo& source, const Options& options, const DiscFormat& format);

EncoderCommand encoder_command(const EncodeJob& job);

// The descriptor at which the encoder writes its -progress lines.
inline constexpr int kProgressFd = 3;

// What an encoder that ended well reported of its input.
struct EncoderOutcome {
  long long pictures = 0;       // of the video stream written; 0: not reported
  std::size_t error_lines = 0;  // lines on its standard error (it shows only errors)
  std::string first_error;      // the first of them
  double psnr = -1;             // a trial's luma PSNR over its pictures, dB; < 0: none
};

// Runs `command` to its end, its progress shown in `row` of `meter`; a
// failure throws Failure naming `video` with the last lines of ffmpeg's
// words.
EncoderOutcome run_encoder(const EncoderCommand& command, const std::string& video, int row,
                           ProgressMeter& meter);

// The same with each output time (seconds) the encoder reports given to
// `on_seconds`, which may be empty.
EncoderOutcome run_encoder(const EncoderCommand& command, const std::string& video,
                           const std::function<void(double)>& on_seconds);

// The raw mpeg1video output has no sequence end code; without it the
// multiplexer drops the last picture.
void append_sequence_end_code(const std::string& m1v_path);

// Whether the video can be encoded in segments that join exactly: each
// disc picture is one source picture (no rate conversion or pulldown), the
// pictures start with the file, and the track is not held to the shortest
// length.
bool segmentable(const SourceInfo& source, const Options& options, const DiscFormat& format);

}  // namespace hollin
