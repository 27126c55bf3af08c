// Writing a track's streams: every failure reported with its own reason,
// also when the writer ends as if it had succeeded.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hollin/encode.h"
#include "hollin/failure.h"
#include "tests/support/run_program.h"

namespace {

std::string failure_of(void (*action)(const std::string&), const std::string& argument) {
  try {
    action(argument);
  } catch (const hollin::Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

void append_end_code(const std::string& path) {
  hollin::append_sequence_end_code(path);
}

TEST(AppendSequenceEndCode, ReportsTheReasonOfTheStepThatFailed) {
  test_support::ScratchDir dir;
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir / "no-such-folder/avseq01.m1v").string(), "No such file or directory"},
      // The bytes are buffered: the full device shows only when closing.
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    const std::string message = failure_of(append_end_code, c.path);
    EXPECT_EQ(message, "hollin: cannot write " + c.path + ": " + c.reason + "\n");
  }
}

TEST(AppendSequenceEndCode, EndsTheStreamWithTheSequenceEndCode) {
  test_support::ScratchDir dir;
  const std::string path = (dir / "avseq01.m1v").string();
  std::ofstream(path, std::ios::binary) << "stream";
  hollin::append_sequence_end_code(path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes, std::string("stream\x00\x00\x01\xb7", 10));
}

// A stand-in for the encoder: a shell running `script`, which writes the
// encoder's words to standard error and ends with its status.
void run_stand_in(const std::string& script) {
  hollin::EncoderCommand plan;
  plan.args = {"sh", "-c", script};
  hollin::ProgressMeter meter(nullptr, hollin::ProgressMeter::Mode::Quiet);
  const int row = meter.add_row("clip.mp4", 1);
  hollin::run_encoder(plan, "clip.mp4", row, meter);
}

TEST(RunEncoder, AFailedWriteIsAFailureWhateverTheExitStatus) {
  const struct {
    std::string script;
    std::string message;
  } cases[] = {
      {"exit 0", "(no failure)"},
      {"echo 'Error writing trailer of file:x.m1v: File too large' >&2; exit 0",
       "hollin: clip.mp4: ffmpeg could not write its streams\n"
       "Error writing trailer of file:x.m1v: File too large\n"},
      {"echo 'Error closing file file:x.mp2: No space left on device' >&2; exit 0",
       "hollin: clip.mp4: ffmpeg could not write its streams\n"
       "Error closing file file:x.mp2: No space left on device\n"},
      {"echo 'Conversion failed!' >&2; exit 1",
       "hollin: clip.mp4: ffmpeg failed (exit status 1)\nConversion failed!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(failure_of(run_stand_in, c.script), c.message);
  }
}

}  // namespace
