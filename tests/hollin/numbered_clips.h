// Clips in which every picture shows its own number and the sound is white
// noise, made with ffmpeg, so that a test can tell which source picture a
// decoded picture is and where in the source a stretch of decoded sound
// comes from: the measures of chapters and of the cuts of a disc set.
//
// Picture n is flat grey in two halves, each a digit of n in base 200:
//
//   | luma 16 + n mod 200 | luma 16 + (n / 200) mod 200 |
//
// which survives scaling and MPEG-1 coding to within a step or two.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/run_program.h"
#include "tests/support/vcd_checks.h"

namespace numbered {

namespace fs = std::filesystem;

inline constexpr int kDigitBase = 200;
inline constexpr int kBlack = 16;
inline constexpr int kSoundRate = 44100;
inline constexpr int kAudioFrameSamples = 1152;

inline std::string ffmpeg() {
  static const std::string path = test_support::find_program("ffmpeg");
  return path;
}

inline std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// A Matroska file (H.264 and AAC, as people have them) of `seconds` at
// 25 Hz, 160x120, with the chapters given by their start times: made once
// by the clip maker, copied to `dir` as NAME.mkv.
inline fs::path make_clip(const fs::path& dir, const std::string& name, double seconds,
                          const std::vector<double>& chapters = {}) {
  const fs::path out = dir / (name + ".mkv");
  const std::string length = seconds_text(seconds);
  std::vector<std::pair<std::string, std::string>> side_files;
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "nullsrc=s=160x120:r=25:d=" + length +
          ",geq=lum='if(lt(X,80),16+mod(N,200),16+mod(floor(N/200),200))':cb=128:cr=128",
      "-f",
      "lavfi",
      "-i",
      "anoisesrc=d=" + length + ":c=white:a=0.3:r=48000:seed=7"};
  if (!chapters.empty()) {
    std::string meta = ";FFMETADATA1\n";
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      const double end = i + 1 < chapters.size() ? chapters[i + 1] : seconds;
      meta +=
          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(std::lround(chapters[i] * 1000)) +
          "\nEND=" + std::to_string(std::lround(end * 1000)) + "\ntitle=Chapter " +
          std::to_string(i + 1) + "\n";
    }
    side_files.emplace_back("chapters.txt", meta);
    args.insert(args.end(), {"-f", "ffmetadata", "-i", "{chapters.txt}", "-map_chapters", "2"});
  }
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "50", "-c:a", "aac", "-ac", "2"});
  fs::copy_file(test_support::shared_clips().made(args, "mkv", side_files), out);
  return out;
}

// The number shown by each decoded picture of `path` (-1 where a picture
// shows none), in display order; the first `most` pictures only when > 0.
inline std::vector<int> picture_numbers(const fs::path& path, int most = 0) {
  // Decoded pictures scaled down, each half's mean kept; with accurate
  // rounding, as the fast path adds a step to some levels of a 480x576
  // picture.
  constexpr int kWidth = 44;
  constexpr int kHeight = 36;
  constexpr std::size_t kFrame = kWidth * kHeight * 3 / 2;  // yuv420p
  std::vector<std::string> args = {
      "-v",   "error", "-nostdin",  "-i",         "file:" + path.string(),
      "-map", "0:v:0", "-fps_mode", "passthrough"};
  if (most > 0) args.insert(args.end(), {"-frames:v", std::to_string(most)});
  args.insert(args.end(), {"-vf", "scale=44:36:flags=area+accurate_rnd", "-pix_fmt", "yuv420p",
                           "-f", "rawvideo", "-"});
  const test_support::RunResult decode = test_support::run_program(ffmpeg(), args);
  EXPECT_EQ(decode.status, 0) << decode.err;
  auto half = [](const unsigned char* luma, int x0) {
    double sum = 0;
    int n = 0;
    for (int y = 6; y < kHeight - 6; ++y) {
      for (int x = x0 + 4; x < x0 + kWidth / 2 - 4; ++x, ++n) sum += luma[y * kWidth + x];
    }
    return static_cast<int>(std::lround(sum / n)) - kBlack;
  };
  std::vector<int> numbers;
  for (std::size_t at = 0; at + kFrame <= decode.out.size(); at += kFrame) {
    const auto* luma = reinterpret_cast<const unsigned char*>(decode.out.data() + at);
    const int low = half(luma, 0);
    const int high = half(luma, kWidth / 2);
    const bool readable = low >= 0 && low < kDigitBase && high >= 0 && high < kDigitBase;
    numbers.push_back(readable ? low + kDigitBase * high : -1);
  }
  return numbers;
}

// The first channel of the sound of `path`, resampled to 44.1 kHz (by way
// of a WAV file beside it) and decoded.
inline std::vector<int16_t> sound(const fs::path& path) {
  const fs::path wav = fs::path(path).replace_extension(".44k.wav");
  const test_support::RunResult resample = test_support::run_program(
      ffmpeg(), {"-v", "error", "-nostdin", "-y", "-i", "file:" + path.string(), "-map", "0:a:0",
                 "-af", "aresample=44100", "-ac", "1", "file:" + wav.string()});
  EXPECT_EQ(resample.status, 0) << resample.err;
  return test_support::decoded_audio(wav);
}

// Where in `reference` the `window` samples of `sound` from `at` on come
// from: the lag (reference position less `at`) within +-`search` with the
// highest normalised correlation.
inline long sound_lag(const std::vector<int16_t>& reference, const std::vector<int16_t>& sound,
                      long at, long window, long search) {
  long best = 0;
  double best_score = -1e300;
  for (long lag = -search; lag <= search; ++lag) {
    const long from = at + lag;
    if (from < 0 || from + window > static_cast<long>(reference.size())) continue;
    double dot = 0;
    double energy = 1;
    for (long i = 0; i < window; ++i) {
      const double r = reference[static_cast<std::size_t>(from + i)];
      dot += r * sound[static_cast<std::size_t>(at + i)];
      energy += r * r;
    }
    const double score = dot / std::sqrt(energy);
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

// The longest run of nearly silent samples in sound[from, to).
inline long longest_quiet_run(const std::vector<int16_t>& sound, long from, long to) {
  constexpr int kQuiet = 100;  // the noise is some 5000 on average
  long longest = 0;
  long run = 0;
  for (long i = std::max(0L, from); i < std::min(to, static_cast<long>(sound.size())); ++i) {
    run = std::abs(sound[static_cast<std::size_t>(i)]) < kQuiet ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace numbered
