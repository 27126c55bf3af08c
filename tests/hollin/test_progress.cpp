// The progress meter: ffmpeg's progress lines read, the rows as the user
// sees them, and the plain lines when standard error is no terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "hollin/progress.h"
#include "hollin/utf8.h"
#include "tests/support/capture.h"

namespace {

TEST(ReadProgressLine, OutTimeAndEnd) {
  struct Case {
    std::vector<const char*> lines;
    double seconds;
    bool end;
    long long frames = 0;
    double psnr = -1;
  };
  const std::vector<Case> cases{
      {{"out_time_us=1500000"}, 1.5, false},
      {{"out_time_us=N/A"}, 0, false},  // before the first packet
      {{"out_time_us=-23220"}, 0, false},
      {{"out_time_us=2000000", "out_time_ms=9999999", "out_time=00:00:09.99"}, 2, false},
      {{"out_time_us=3000000", "progress=continue"}, 3, false},
      {{"out_time_us=3000000", "progress=end"}, 3, true},
      {{"frame=12", "speed=2.5x", "bitrate=1150.0kbits/s"}, 0, false, 12},
      {{"frame=12", "frame=N/A"}, 0, false, 12},
      // The luma PSNR of the first output's video, the last report the
      // whole stream's; the other planes and outputs are not it.
      {{"stream_0_0_psnr_y=47.54", "stream_0_0_psnr_u=44.59", "stream_0_0_psnr_all=46.34"},
       0,
       false,
       0,
       47.54},
      {{"stream_0_0_psnr_y=40.00", "stream_0_0_psnr_y=38.50"}, 0, false, 0, 38.5},
      {{"stream_1_0_psnr_y=30.00", "stream_0_0_psnr_y=N/A"}, 0, false, 0, -1},
  };
  for (const auto& c : cases) {
    hollin::EncoderProgress progress;
    for (const char* line : c.lines) hollin::read_progress_line(line, progress);
    EXPECT_DOUBLE_EQ(progress.seconds, c.seconds) << c.lines.front();
    EXPECT_EQ(progress.end, c.end) << c.lines.front();
    EXPECT_EQ(progress.frames, c.frames) << c.lines.front();
    EXPECT_DOUBLE_EQ(progress.psnr, c.psnr) << c.lines.front();
  }
}

TEST(RowText, NamePercentTimesSpeedAndTimeLeft) {
  hollin::ProgressRow row;
  row.name = "holiday.mkv";
  row.total = 120;
  EXPECT_EQ(hollin::row_text(row), "holiday.mkv               waiting");
  row.started = true;
  row.done = 30;
  EXPECT_EQ(hollin::row_text(row), "holiday.mkv               25 %  0:30 of 2:00");
  row.speed = 3;
  EXPECT_EQ(hollin::row_text(row), "holiday.mkv               25 %  0:30 of 2:00  3.0x  0:30 left");
  row.finished = true;
  row.done = 120;
  EXPECT_EQ(hollin::row_text(row), "holiday.mkv              100 %  2:00 of 2:00  done");
  row.name = "a-very-long-folder-name/and-a-long-file-name.mkv";
  EXPECT_EQ(hollin::row_text(row).substr(0, 25), "...-a-long-file-name.mkv ");
}

// A line at every 10 % step passed, also the steps that one update (or
// the end) jumped over.
TEST(ProgressMeter, PlainLineEveryTenPercentWhenNotATerminal) {
  test_support::Capture err;
  hollin::ProgressMeter meter(err.get(), hollin::ProgressMeter::Mode::Lines);
  const int row = meter.add_row("a.mkv", 100);
  meter.start(row, 0);
  for (int done = 1; done <= 25; ++done) meter.update(row, done, done);
  meter.update(row, 47, 26);
  meter.update(row, 81, 27);
  meter.finish(row, 30);
  std::string expected;
  for (int step = 10; step <= 100; step += 10) {
    expected +=
        "a.mkv: " + std::to_string(step) + " % (" + hollin::clock_text(step) + " of 1:40)\n";
  }
  EXPECT_EQ(err.text(), expected);
}

// Names are cut and padded by the columns a terminal gives them: a wide
// (CJK) character takes two, a combining mark none, and no character is
// cut in two.
TEST(FitColumns, ByWhatTheTerminalShows) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string fitted;
  };
  const std::vector<Case> cases{
      {"holiday.mkv", 14, "holiday.mkv   "},
      {"日本語日本語日本語.mp4", 24, "日本語日本語日本語.mp4  "},
      {"日本語日本語日本語日本語日本語.mp4", 24, "...本語日本語日本語.mp4 "},
      {"日本語日本語.mp4", 8, "....mp4 "},
      {"日本語日本語.mp4", 9, "...語.mp4"},
      {"cafe\xCC\x81.mkv", 9, "cafe\xCC\x81.mkv "},
      {"a\xFF\xE6\x97"
       "b",
       6, "a???b "},
      {"a-long-name.mkv", 2, "  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hollin::fit_columns(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
    EXPECT_EQ(hollin::text_columns(hollin::fit_columns(c.text, c.columns)), c.columns) << c.text;
  }
}

// A row never wider than the terminal: the name gives way first, down to
// 8 columns, then the speed and time left go.
TEST(RowText, FitsTheTerminalsWidth) {
  hollin::ProgressRow row;
  row.name = "my-holiday-in-the-mountains.mkv";
  row.total = 120;
  row.started = true;
  row.done = 30;
  row.speed = 3;
  struct Case {
    std::size_t columns;
    std::string text;
  };
  const std::vector<Case> cases{
      {79, "...-in-the-mountains.mkv  25 %  0:30 of 2:00  3.0x  0:30 left"},
      {49, "...tains.mkv  25 %  0:30 of 2:00  3.0x  0:30 left"},
      {45, "...s.mkv  25 %  0:30 of 2:00  3.0x  0:30 left"},
      {44, "...-in-the-mountains.mkv  25 %  0:30 of 2:00"},
      {30, "...ins.mkv  25 %  0:30 of 2:00"},
      {12, "...s.mkv  25"},
      {5, "...kv"},
  };
  for (const auto& c : cases) {
    const std::string text = hollin::row_text(row, c.columns);
    EXPECT_EQ(text, c.text) << c.columns;
    EXPECT_LE(hollin::text_columns(text), c.columns);
  }
}

// What a terminal of `size` shows of what was written to it: the
// cursor-up counts and the lines of the last view.
struct Screen {
  std::vector<int> ups;
  std::vector<std::string> last_view;
};

Screen read_screen(const std::string& written) {
  Screen screen;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < written.size();) {
    if (written.compare(at, 2, "\x1b[") == 0) {
      std::size_t end = at + 2;
      while (end < written.size() && std::isdigit(static_cast<unsigned char>(written[end]))) ++end;
      if (written[end] == 'A') {
        screen.ups.push_back(std::stoi(written.substr(at + 2, end - at - 2)));
        lines.clear();
      }
      at = end + 1;
    } else if (written[at] == '\r') {
      ++at;
    } else {
      const std::size_t end = written.find_first_of("\x1b\n", at);
      if (written[end] == '\n') {
        lines.push_back(written.substr(at, end - at));
        at = end + 1;
      } else {
        lines.push_back(written.substr(at, end - at));
        at = end;
        if (written.compare(at, 4, "\x1b[K\n") == 0) at += 4;
      }
    }
  }
  screen.last_view = lines;
  return screen;
}

// 32 videos on a 24-row terminal: the rows in progress and a count of the
// others, never more lines than the terminal has; resized (SIGWINCH) the
// view fits the new size, and the move back up counts the old lines as the
// narrower terminal wraps them.
TEST(ProgressMeter, ViewFitsTheTerminalAsItIsNow) {
  test_support::Capture err;
  hollin::TerminalSize size{80, 24};
  hollin::ProgressMeter meter(err.get(), hollin::ProgressMeter::Mode::Terminal,
                              [&size] { return size; });
  std::vector<int> rows;
  for (int i = 0; i < 32; ++i)
    rows.push_back(meter.add_row("video-" + std::to_string(i) + "-日本語.mkv", 60));
  for (int i = 0; i < 7; ++i) meter.start(rows[static_cast<std::size_t>(i)], i);
  meter.finish(rows[0], 7);
  meter.finish(rows[1], 8);
  Screen screen = read_screen(err.text());
  ASSERT_EQ(screen.last_view.size(), 6u);
  for (int i = 2; i < 7; ++i) {
    EXPECT_EQ(screen.last_view[static_cast<std::size_t>(i - 2)].rfind(
                  "video-" + std::to_string(i) + "-", 0),
              0u);
  }
  EXPECT_EQ(screen.last_view.back(), "25 waiting, 2 done");
  for (int up : screen.ups) EXPECT_LE(up, 23);
  for (const auto& line : screen.last_view) EXPECT_LE(hollin::text_columns(line), 79u);

  // Rows that the terminal cannot hold: those that do not fit are counted.
  const std::size_t written = err.text().size();
  size = {40, 4};
  meter.finish(rows[2], 9);
  screen = read_screen(err.text().substr(written));
  ASSERT_EQ(screen.ups.size(), 1u);
  // Five rows of 44 columns, two lines each on 40 columns, and the count.
  EXPECT_EQ(screen.ups.front(), 11);
  ASSERT_EQ(screen.last_view.size(), 3u);
  EXPECT_EQ(screen.last_view.back(), "2 more encoding, 25 waiting, 3 done");
  for (const auto& line : screen.last_view) EXPECT_LE(hollin::text_columns(line), 39u);
}

TEST(ProgressMeter, QuietWritesNothing) {
  test_support::Capture err;
  hollin::ProgressMeter meter(err.get(), hollin::ProgressMeter::Mode::Quiet);
  const int row = meter.add_row("a.mkv", 10);
  meter.start(row, 0);
  meter.update(row, 5, 1);
  meter.finish(row, 2);
  EXPECT_EQ(err.text(), "");
}

TEST(ProgressMeter, TerminalRowsAreRedrawnInPlace) {
  test_support::Capture err;
  hollin::ProgressMeter meter(err.get(), hollin::ProgressMeter::Mode::Terminal);
  const int first = meter.add_row("a.mkv", 10);
  const int second = meter.add_row("b.mkv", 10);
  meter.start(first, 0);
  const std::string once = err.text();
  EXPECT_EQ(once.find("\x1b["), once.find("\x1b[K"));  // nothing to move up the first time
  meter.update(first, 5, 1);                           // speed 5x after a second
  meter.start(second, 1.1);
  const std::string text = err.text().substr(once.size());
  // Back up over both rows, then both rows again.
  EXPECT_EQ(text.rfind("\x1b[2A", 0), 0u) << text;
  EXPECT_NE(text.find("\ra.mkv"), std::string::npos);
  EXPECT_NE(text.find("5.0x  0:01 left"), std::string::npos) << text;
  EXPECT_NE(text.find("\rb.mkv                      0 %"), std::string::npos) << text;
  (void)second;
}

}  // namespace
