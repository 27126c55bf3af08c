// Progress of the encoders: ffmpeg's -progress lines read, and one row per
// track shown to the user.  On a terminal the rows are redrawn in place
// (several encoders run at once, so the block of rows is redrawn); when
// standard error is not a terminal a plain line every 10 %; nothing when
// quiet.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hollin/times.h"

namespace hollin {

// What ffmpeg's -progress lines have said so far.
struct EncoderProgress {
  double seconds = 0;    // out_time_us: output time written
  long long frames = 0;  // frame: pictures of the video output written
  bool end = false;      // progress=end
};

// Takes one key=value line; returns true when it moved the output time or
// ended (a picture count alone does not).
bool read_progress_line(std::string_view line, EncoderProgress& progress);

// One row: a track being encoded.
struct ProgressRow {
  std::string name;
  double total = 0;  // seconds of output the track will have
  double done = 0;
  bool started = false;
  bool finished = false;
  double start_time = 0;  // wall seconds when it started
  double last_time = 0;   // wall seconds of the last speed sample
  double last_done = 0;
  double speed = 0;  // smoothed multiple of real time; 0: not known yet
  int decile = 0;    // the last 10 % step reported in line mode
};

// The text of a row on the terminal: name, percent, time done of total,
// speed, time left.
std::string row_text(const ProgressRow& row);

class ProgressMeter {
 public:
  enum class Mode { Terminal, Lines, Quiet };

  ProgressMeter(std::FILE* err, Mode mode) : err_(err), mode_(mode) {}

  // Rows are added before the encoders start; returns the row's number.
  int add_row(std::string name, double total_seconds);

  // May be called from any thread; `now` in wall seconds.
  void start(int row, double now);
  void update(int row, double done_seconds, double now);
  void finish(int row, double now);

 private:
  void sample_speed(ProgressRow& row, double now);
  void report(ProgressRow& row, double now, bool force);
  void redraw();

  std::FILE* err_;
  Mode mode_;
  std::mutex mutex_;
  std::vector<ProgressRow> rows_;
  int drawn_ = 0;          // rows on the terminal now
  double last_draw_ = -1;  // wall seconds of the last redraw
};

// Wall seconds of a steady clock, for the progress meter.
double wall_seconds();

}  // namespace hollin
