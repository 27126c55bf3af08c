#include "hollin/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace hollin {
namespace {

// The speed is sampled over at least this long, then smoothed.
constexpr double kSpeedInterval = 0.5;    // seconds
constexpr double kSpeedSmoothing = 0.3;   // weight of the newest sample
constexpr double kRedrawInterval = 0.25;  // seconds between redraws on a terminal
constexpr int kDeciles = 10;
constexpr std::size_t kNameWidth = 24;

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

std::string row_text(const ProgressRow& row) {
  std::string name = row.name;
  if (name.size() > kNameWidth) name = "..." + name.substr(name.size() - (kNameWidth - 3));
  name.resize(kNameWidth, ' ');
  if (!row.started) return name + "  waiting";
  char text[160];
  std::snprintf(text, sizeof text, "%s %3d %%  %s of %s", name.c_str(), percent(row),
                clock_text(row.done).c_str(), clock_text(row.total).c_str());
  std::string line = text;
  if (row.finished) return line + "  done";
  if (row.speed > 0) {
    const double left = std::max(0.0, row.total - row.done) / row.speed;
    std::snprintf(text, sizeof text, "  %.1fx  %s left", row.speed, clock_text(left).c_str());
    line += text;
  }
  return line;
}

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
  row.done = row.total;
  row.finished = true;
  report(row, now, true);
}

void ProgressMeter::sample_speed(ProgressRow& row, double now) {
  const double elapsed = now - row.last_time;
  if (elapsed < kSpeedInterval) return;
  const double sample = (row.done - row.last_done) / elapsed;
  row.speed = row.speed > 0 ? kSpeedSmoothing * sample + (1 - kSpeedSmoothing) * row.speed : sample;
  row.last_time = now;
  row.last_done = row.done;
}

void ProgressMeter::report(ProgressRow& row, double now, bool force) {
  if (mode_ == Mode::Quiet) return;
  if (mode_ == Mode::Lines) {
    const int decile = row.finished ? kDeciles : percent(row) / kDeciles;
    if (decile <= row.decile) return;
    row.decile = decile;
    std::fprintf(err_, "%s: %d %% (%s of %s)\n", row.name.c_str(), decile * kDeciles,
                 clock_text(row.done).c_str(), clock_text(row.total).c_str());
    std::fflush(err_);
    return;
  }
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  redraw();
}

void ProgressMeter::redraw() {
  if (drawn_ > 0) std::fprintf(err_, "\x1b[%dA", drawn_);
  for (const auto& row : rows_) std::fprintf(err_, "\r%s\x1b[K\n", row_text(row).c_str());
  drawn_ = static_cast<int>(rows_.size());
  std::fflush(err_);
}

double wall_seconds() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace hollin
