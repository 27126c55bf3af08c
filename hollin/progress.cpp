/*
 * Turns an encoder's key=value progress text into numbers, and shows the progress of several
 * tracks on one output stream. start, update and finish each lock the meter, change one row and
 * hand it to report, which prints step lines, redraws the block of rows or does nothing, depending
 * on the mode. A redraw asks for the terminal size, lets view choose the lines and remembers their
 * widths for the next redraw. Callers pass the time in, and start must come before update, since
 * speed is measured from the time it sets.
 */
#include "hollin/progress.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "hollin/utf8.h"

namespace hollin {
namespace {

// The speed is sampled over at least this long, then smoothed.
constexpr double kSpeedInterval = 0.5;    // seconds
constexpr double kSpeedSmoothing = 0.3;   // weight of the newest sample
constexpr double kRedrawInterval = 0.25;  // seconds between redraws on a terminal
// Serves both as the number of steps in a whole and as the percent in one step, which agree only
// because 10 x 10 is 100.
constexpr int kDeciles = 10;
constexpr std::size_t kNameWidth = 24;
// The narrowest a name is cut to before the speed goes.
constexpr std::size_t kMinNameWidth = 8;

// Rounds down, so 59.9 of 60 seconds is 99. A total of zero would divide by zero, so such a row
// stays at 0 until it is finished.
int percent(const ProgressRow& row) {
  if (row.total <= 0) return row.finished ? 100 : 0;
  return std::clamp(static_cast<int>(100 * row.done / row.total), 0, 100);
}

}  // namespace

bool read_progress_line(std::string_view line, EncoderProgress& progress) {
  constexpr std::string_view kOutTime = "out_time_us=";
  constexpr std::string_view kProgress = "progress=";
  if (line.substr(0, kOutTime.size()) == kOutTime) {
    line.remove_prefix(kOutTime.size());
    long long micros = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), micros);
    if (error != std::errc() || micros < 0) return false;  // "N/A" before the first packet
    progress.seconds = static_cast<double>(micros) / 1e6;
    return true;
  }
  constexpr std::string_view kPsnr = "stream_0_0_psnr_y=";
  if (line.substr(0, kPsnr.size()) == kPsnr) {
    line.remove_prefix(kPsnr.size());
    double psnr = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), psnr);
    // "nan" parses as a number but fails the >= 0 test, so the earlier value stays.
    if (error == std::errc() && psnr >= 0) progress.psnr = psnr;
    return false;
  }
  constexpr std::string_view kFrame = "frame=";
  if (line.substr(0, kFrame.size()) == kFrame) {
    line.remove_prefix(kFrame.size());
    long long frames = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), frames);
    if (error == std::errc() && frames >= 0) progress.frames = frames;
    return false;
  }
  if (line.substr(0, kProgress.size()) == kProgress) {
    progress.end = line.substr(kProgress.size()) == "end";
    return progress.end;
  }
  return false;
}

// Tries the layouts from widest to narrowest. With a status of 25 columns and a speed of 20, the
// full row needs 69, a shortened name fits down to 53, and the speed is dropped below that; under
// 33 the status itself is cut.
std::string row_text(const ProgressRow& row, std::size_t columns) {
  std::string status = "  waiting";
  std::string speed;
  if (row.started) {
    char text[160];
    std::snprintf(text, sizeof text, " %3d %%  %s of %s", percent(row),
                  clock_text(row.done).c_str(), clock_text(row.total).c_str());
    status = text;
    if (row.finished) {
      status += "  done";
    } else if (row.speed > 0) {
      // Output seconds still to come over the speed: 600 left at 2.0x is 300 seconds of waiting.
      const double left = std::max(0.0, row.total - row.done) / row.speed;
      std::snprintf(text, sizeof text, "  %.1fx  %s left", row.speed, clock_text(left).c_str());
      speed = text;
    }
  }
  if (columns == 0 || kNameWidth + status.size() + speed.size() <= columns)
    return fit_columns(row.name, kNameWidth) + status + speed;
  // Narrower: the name gives way first, then the speed and time left.
  if (columns >= kMinNameWidth + status.size() + speed.size())
    return fit_columns(row.name, columns - status.size() - speed.size()) + status + speed;
  // Dropping the speed can free more than the usual name width, hence the cap.
  if (columns >= kMinNameWidth + status.size())
    return fit_columns(row.name, std::min(kNameWidth, columns - status.size())) + status;
  // Also keeps the unsigned subtraction below from wrapping round.
  if (columns <= kMinNameWidth) return fit_columns(row.name, columns);
  return fit_columns(row.name, kMinNameWidth) + status.substr(0, columns - kMinNameWidth);
}

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

ProgressMeter::ProgressMeter(std::FILE* err, Mode mode, SizeSource size)
    : err_(err), mode_(mode), size_(std::move(size)) {
  if (!size_) size_ = [err] { return err ? terminal_size(fileno(err)) : TerminalSize{}; };
}

// Rows are only ever appended, so a returned number stays valid.
int ProgressMeter::add_row(std::string name, double total_seconds) {
  std::lock_guard lock(mutex_);
  ProgressRow row;
  row.name = std::move(name);
  row.total = total_seconds;
  rows_.push_back(std::move(row));
  return static_cast<int>(rows_.size()) - 1;
}

void ProgressMeter::start(int index, double now) {
  std::lock_guard lock(mutex_);
  ProgressRow& row = rows_[static_cast<std::size_t>(index)];
  row.started = true;
  row.start_time = row.last_time = now;
  report(row, now, true);
}

void ProgressMeter::update(int index, double done_seconds, double now) {
  std::lock_guard lock(mutex_);
  ProgressRow& row = rows_[static_cast<std::size_t>(index)];
  row.done = std::min(done_seconds, row.total);
  sample_speed(row, now);
  report(row, now, false);
}

void ProgressMeter::finish(int index, double now) {
  std::lock_guard lock(mutex_);
  ProgressRow& row = rows_[static_cast<std::size_t>(index)];
  // Shows 100 % even when the last update fell short of the total.
  row.done = row.total;
  row.finished = true;
  report(row, now, true);
}

// Until the interval has passed nothing is stored, so the window keeps growing across calls. After
// 4x, a sample of 6x gives 0.3 * 6 + 0.7 * 4 = 4.6x; the first sample is taken whole.
void ProgressMeter::sample_speed(ProgressRow& row, double now) {
  const double elapsed = now - row.last_time;
  if (elapsed < kSpeedInterval) return;
  const double sample = (row.done - row.last_done) / elapsed;
  row.speed = row.speed > 0 ? kSpeedSmoothing * sample + (1 - kSpeedSmoothing) * row.speed : sample;
  row.last_time = now;
  row.last_done = row.done;
}

// The caller holds mutex_.
void ProgressMeter::report(ProgressRow& row, double now, bool force) {
  if (mode_ == Mode::Quiet) return;
  if (mode_ == Mode::Lines) {
    // A line for every step passed, also those that one update jumped.
    const int decile = row.finished ? kDeciles : percent(row) / kDeciles;
    if (decile <= row.decile) return;
    // From step 2, an update to 57 % prints 30, 40 and 50.
    for (int step = row.decile + 1; step <= decile; ++step) {
      std::fprintf(err_, "%s: %d %% (%s of %s)\n", row.name.c_str(), step * kDeciles,
                   clock_text(row.total * step / kDeciles).c_str(), clock_text(row.total).c_str());
    }
    row.decile = decile;
    std::fflush(err_);
    return;
  }
  // A skipped redraw loses nothing: the row is already changed and the next redraw shows it.
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  redraw();
}

// The lines of the view: every row when the terminal has room for them,
// else the rows in progress and a line that counts the others.
std::vector<std::string> ProgressMeter::view(const TerminalSize& size) const {
  // The last column stays free: a line that fills it makes some terminals
  // wrap at once.
  const std::size_t width = size.columns > 1 ? static_cast<std::size_t>(size.columns - 1) : 0;
  // Each line drawn ends in a newline, so the cursor rests one line below the view and needs that
  // line free.
  const std::size_t room = size.rows > 1 ? static_cast<std::size_t>(size.rows - 1) : rows_.size();
  std::vector<std::string> lines;
  if (rows_.size() <= room) {
    for (const auto& row : rows_) lines.push_back(row_text(row, width));
    return lines;
  }
  int waiting = 0;
  int done = 0;
  int more = 0;
  // One line is held back for the counts: with room for 23, at most 22 rows are shown.
  for (const auto& row : rows_) {
    if (!row.started) {
      ++waiting;
    } else if (row.finished) {
      ++done;
    } else if (lines.size() + 1 < room) {
      lines.push_back(row_text(row, width));
    } else {
      ++more;
    }
  }
  std::string counts;
  if (more > 0) counts = std::to_string(more) + " more encoding, ";
  counts += std::to_string(waiting) + " waiting, " + std::to_string(done) + " done";
  lines.push_back(width > 0 ? fit_columns(counts, std::min(width, counts.size())) : counts);
  return lines;
}

void ProgressMeter::redraw() {
  const TerminalSize size = size_();
  // Back over the lines drawn, as many terminal lines as each takes now.
  int up = 0;
  for (std::size_t columns : drawn_) {
    const auto width = static_cast<std::size_t>(std::max(size.columns, 1));
    // Rounds up: a line of 79 columns takes two lines once the terminal is 40 wide, and an empty
    // one still takes one.
    up += size.columns > 0
              ? static_cast<int>(std::max<std::size_t>(1, (columns + width - 1) / width))
              : 1;
  }
  // Terminals commonly read a count of 0 as 1, so nothing is sent then.
  if (up > 0) std::fprintf(err_, "\x1b[%dA", up);
  drawn_.clear();
  for (const auto& line : view(size)) {
    std::fprintf(err_, "\r%s\x1b[K\n", line.c_str());
    drawn_.push_back(text_columns(line));
  }
  // Below the view, what an earlier, longer one left.
  std::fputs("\x1b[J", err_);
  std::fflush(err_);
}

// Only differences between two results mean anything; changes to the system's date do not affect
// them.
double wall_seconds() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace hollin
