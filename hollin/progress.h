// Progress of the encoders: ffmpeg's -progress lines read, and one row per
// video shown to the user.  On a terminal the rows are redrawn in place
// (several encoders run at once, so the block of rows is redrawn), fitted
// to the terminal as it is at each redraw: rows no wider than it, and no
// more of them than it has lines (the videos in progress, then a count of
// the others); when standard error is not a terminal a plain line at
// every 10 % step passed; nothing when quiet.
#pragma once

#include <cstdio>
#include <functional>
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
  // stream_0_0_psnr_y: the luma PSNR of the first output's pictures (with
  // -flags +psnr), dB; at the end, over all of them.  < 0: not reported.
  double psnr = -1;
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
// speed, time left, in at most `columns` columns (the name shortened
// first, down to a few columns, then the speed and time left dropped).
// Without a width the name takes its usual 24 columns.
std::string row_text(const ProgressRow& row, std::size_t columns = 0);

// The size of the terminal on `fd` (TIOCGWINSZ); 0 x 0 when it has none.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
TerminalSize terminal_size(int fd);

class ProgressMeter {
 public:
  enum class Mode { Terminal, Lines, Quiet };
  using SizeSource = std::function<TerminalSize()>;

  // On a terminal, `size` says its size now; by default that of `err`.
  ProgressMeter(std::FILE* err, Mode mode, SizeSource size = {});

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
  std::vector<std::string> view(const TerminalSize& size) const;

  std::FILE* err_;
  Mode mode_;
  SizeSource size_;
  std::mutex mutex_;
  std::vector<ProgressRow> rows_;
  // Columns of each line on the terminal now, to move back over them (as
  // the terminal wraps them anew when it has narrowed).
  std::vector<std::size_t> drawn_;
  double last_draw_ = -1;  // wall seconds of the last redraw
};

// Wall seconds of a steady clock, for the progress meter.
double wall_seconds();

}  // namespace hollin
