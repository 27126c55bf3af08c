// The progress meter: ffmpeg's progress lines read, the rows as the user
// sees them, and the plain lines when standard error is no terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hollin/progress.h"
#include "tests/support/capture.h"

namespace {

TEST(ReadProgressLine, OutTimeAndEnd) {
  struct Case {
    std::vector<const char*> lines;
    double seconds;
    bool end;
    long long frames = 0;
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
  };
  for (const auto& c : cases) {
    hollin::EncoderProgress progress;
    for (const char* line : c.lines) hollin::read_progress_line(line, progress);
    EXPECT_DOUBLE_EQ(progress.seconds, c.seconds) << c.lines.front();
    EXPECT_EQ(progress.end, c.end) << c.lines.front();
    EXPECT_EQ(progress.frames, c.frames) << c.lines.front();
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

TEST(ProgressMeter, PlainLineEveryTenPercentWhenNotATerminal) {
  test_support::Capture err;
  hollin::ProgressMeter meter(err.get(), hollin::ProgressMeter::Mode::Lines);
  const int row = meter.add_row("a.mkv", 100);
  meter.start(row, 0);
  for (int done = 1; done <= 25; ++done) meter.update(row, done, done);
  meter.finish(row, 30);
  EXPECT_EQ(err.text(),
            "a.mkv: 10 % (0:10 of 1:40)\n"
            "a.mkv: 20 % (0:20 of 1:40)\n"
            "a.mkv: 100 % (1:40 of 1:40)\n");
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
