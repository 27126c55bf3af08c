/*
 * Checks what a mux run settles before and around its packs: the rates derived from the input
 * streams, the refusal of unusable video or of an output path already taken, and the errors a user
 * sees. One table of rate cases drives both the direct calls to the rate choice and whole runs
 * whose packs are parsed and checked. The other tests start the program in a scratch directory
 * with synthetic inputs and compare its exit status, messages and output bytes. Output names must
 * be free before a run, since an existing path is refused.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mux/setup.h"
#include "streams/m1v.h"
#include "tests/mux/mux_run.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using mux_test::make_audio;
using mux_test::make_video;
using mux_test::parse_stream;
using mux_test::plain_pictures;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

// Follows the path in the message, hence the leading space. The early check and the later create
// are both expected to end in this same text.
const std::string kRefusal =
    " already exists - will not delete it!\n"
    "Please delete file by hand and start again\n";

// Turns a thrown message into a value that can be compared. An empty result means that nothing was
// thrown; exceptions not derived from runtime_error pass through and fail the test.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The position in the table is the Layer II bit rate index that goes into the frame header: 224
// gives 11, 192 gives 10. A rate not in the table gives 0, the same as rate 0, so new rate cases
// must use a listed rate.
int audio_index(int kbps) {
  const int rates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  for (int i = 0; i < 15; ++i) {
    if (rates[i] == kbps) return i;
  }
  return 0;
}

struct RateCase {
  // Bit rate as coded in the sequence header, in units of 400 bit/s: 2880 is 1152000 bit/s.
  int video_field;
  int audio_kbps;
  bool vcd;
  int sectors_per_sec;
  // Also in units of 400 bit/s, counting 2352 bytes for a sector and rounding down: 65 * 2352 * 8
  // / 400 = 3057.6 gives 3057.
  int mux_rate;
  // Ticks of the 90 kHz clock per sector, rounded down: 90000 / 65 = 1384.6 gives 1384.
  int sector_ticks;
};

// The first two rows differ only in the audio rate: both get 75 sectors, but only 2880 with 224
// counts as Video CD and is padded.
const RateCase kRateCases[] = {
    {2880, 224, true, 75, 3528, 1200},  {2880, 192, false, 75, 3528, 1200},
    {2000, 224, false, 60, 2822, 1500}, {2500, 128, false, 65, 3057, 1384},
    {5000, 224, false, 125, 5880, 720},
};

TEST(FennlodeRates, ChosenFromTheBitRates) {
  for (const RateCase& c : kRateCases) {
    const mux::Rates r = mux::choose_rates(c.video_field, c.audio_kbps);
    EXPECT_EQ(r.vcd_mode, c.vcd) << c.video_field << "/" << c.audio_kbps;
    EXPECT_EQ(r.sectors_per_sec, c.sectors_per_sec);
    EXPECT_EQ(r.MuxRate, c.mux_rate);
    EXPECT_EQ(r.sector_ticks, c.sector_ticks);
  }
}

// Code 3 is 25 Hz, 90000 / 25 = 3600 ticks; code 4 is 29.97 Hz, 3003 ticks. Every other code
// tried, 0 included, must throw instead of returning a duration.
TEST(FennlodeRates, PictureRates) {
  EXPECT_EQ(mux::frame_ticks_for(3), 3600);
  EXPECT_EQ(mux::frame_ticks_for(4), 3003);
  for (int code : {0, 1, 2, 5, 6, 7, 8, 9, 15}) {
    EXPECT_EQ(failure_of([&] { mux::frame_ticks_for(code); }), "Picture rate not supported!\n")
        << code;
  }
}

class FennlodeSetup : public mux_test::MuxFixture {};

// Every rate pair: its report lines, and packs 1 and 2 with the SCRs 36000
// and 36000 + sector_ticks and the mux rate in pack and system headers.
TEST_F(FennlodeSetup, ReportLinesAndFirstPacksForEachRate) {
  const auto pictures = plain_pictures(6, 4000);
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(std::to_string(c.video_field) + "/" + std::to_string(c.audio_kbps));
    mux_test::VideoParams params;
    params.bit_rate = c.video_field;
    const auto video = make_video(params, pictures);
    const auto r = mux(video.bytes, make_audio(30000, audio_index(c.audio_kbps)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mode =
        c.vcd ? "Input has VCD Bitrates - Creating 75 sectors/sec with padding\n"
              : "Creating " + std::to_string(c.sectors_per_sec) + " sectors/sec without padding\n";
    EXPECT_NE(r.out.find(mode + "Muxrate = " + std::to_string(c.mux_rate * 400) + " Bit/s\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CSPF:                0\nMPEG clock ticks/frame: 3600, fields/frame: 1\n"
                         "\nAudio input file properties:"),
              std::string::npos)
        << r.out;
    mux_test::StreamExpectation e;
    e.mux_rate = static_cast<uint32_t>(c.mux_rate);
    e.sector_ticks = static_cast<uint32_t>(c.sector_ticks);
    e.vcd_mode = c.vcd;
    e.audio_kbps = c.audio_kbps;
    mux_test::check_stream(parse_stream(r.output), r.output, e, pictures, video);
  }
}

// The output exists but is empty, so these refusals come after the file is created and before any
// pack reaches it. A bit rate field with all 18 bits set is how MPEG-1 marks variable rate; 0 is
// refused with the same message.
TEST_F(FennlodeSetup, RefusedVideoLeavesAnEmptyOutput) {
  struct Case {
    int bit_rate;
    int picture_rate;
    const char* message;
  } cases[] = {
      {0x3FFFF, 3, "Variable Bitrate not supported!\n"},
      {0, 3, "Variable Bitrate not supported!\n"},
      {2880, 2, "Picture rate not supported!\n"},
      {2880, 5, "Picture rate not supported!\n"},
  };
  for (const Case& c : cases) {
    mux_test::VideoParams params;
    params.bit_rate = c.bit_rate;
    params.picture_rate = c.picture_rate;
    const auto r = mux(make_video(params, plain_pictures(2, 100)).bytes, make_audio(5000));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(r.output_exists);
    EXPECT_TRUE(r.output.empty());
  }
}

TEST_F(FennlodeSetup, OutputModeFollowsTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    const mode_t old = umask(mask);
    const auto r = mux(make_video({}, plain_pictures(2, 100)).bytes, make_audio(5000));
    // The umask belongs to the whole process and a failed ASSERT returns at once, so the old value
    // is put back before the first check.
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "out.mpg").c_str(), &st), 0);
    // Created with 0666 less the mask: 022 gives 0644, 027 gives 0640.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// The command line, as the user meets it.
class FennlodeProgram : public ::testing::Test {
 protected:
  test_support::RunResult fennlode(const std::vector<std::string>& args,
                                   long long file_size_limit = -1) {
    test_support::RunOptions options;
    // Relative names in the arguments resolve inside the scratch directory.
    options.cwd = dir.path();
    options.file_size_limit = file_size_limit;
    return run_program(FENNLODE_PATH, args, options);
  }
  void write_inputs(int pictures = 20) {
    write_file(dir / "in.m1v", make_video({}, plain_pictures(pictures, 6000)).bytes);
    write_file(dir / "in.mp2", make_audio(100000));
  }
  test_support::ScratchDir dir;
};

TEST_F(FennlodeProgram, WrongArgumentCount) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"in.m1v", "in.mp2"}, {"in.m1v", "in.mp2", "out.mpg", "more"}}) {
    const auto r = fennlode(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Usage:\n   ") + FENNLODE_PATH + " in.m1v in.mp2 out.mpg\n");
    EXPECT_EQ(r.out, "");
    // No inputs were written, so the directory stays empty only if the usage check comes before
    // anything is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST_F(FennlodeProgram, ExistingOutputIsNeverTouched) {
  write_inputs();
  write_file(dir / "file.mpg", std::string("keep me"));
  std::filesystem::create_directory(dir / "folder.mpg");
  // The link's target does not exist, so a check that follows links would see a free path, and a
  // plain create would make the target.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.mpg");
  // A day-old time makes even a rewrite with the same content show up.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(dir / "file.mpg", old_time);
  for (const std::string name : {"file.mpg", "folder.mpg", "dangling.mpg"}) {
    const auto r = fennlode({"in.m1v", "in.mp2", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file " + name + kRefusal);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir / "file.mpg"), "keep me");
  EXPECT_EQ(std::filesystem::last_write_time(dir / "file.mpg"), old_time);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A path that appears after the check is still refused by the create.
TEST_F(FennlodeProgram, OutputAppearingAfterTheCheckIsRefused) {
  const std::string path = (dir / "late.mpg").string();
  EXPECT_EQ(failure_of([&] { mux::refuse_existing_output(path.c_str()); }), "");
  write_file(path, std::string("arrived"));
  // The create throws before close is reached; close is there for a descriptor returned against
  // expectation.
  EXPECT_EQ(failure_of([&] { close(mux::create_output(path.c_str())); }),
            "Output file " + path + kRefusal);
  EXPECT_EQ(read_file(path), "arrived");
}

// A path in a missing directory passes the check for existing files, so it is the create that
// reports the system's error text.
TEST_F(FennlodeProgram, OutputThatCannotBeCreated) {
  write_inputs();
  const auto r = fennlode({"in.m1v", "in.mp2", "missing/out.mpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Open output file: No such file or directory\n");
}

// A file-size limit makes writes fail: wherever that happens, even at the
// end sector or the final flush, the run fails and keeps the packs that
// reached the file.
TEST_F(FennlodeProgram, FailedWritesAreReported) {
  write_inputs();
  const auto good = fennlode({"in.m1v", "in.mp2", "good.mpg"});
  ASSERT_EQ(good.status, 0) << good.err;
  const std::string whole = read_file(dir / "good.mpg");
  ASSERT_GT(whole.size(), 20 * 2324u);
  // The cuts fall after ten packs, just before the last pack, and one byte short of the end, where
  // the write is only partly done.
  const long long limits[] = {10 * 2324, static_cast<long long>(whole.size()) - 2324,
                              static_cast<long long>(whole.size()) - 1};
  for (const long long limit : limits) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(dir / "cut.mpg");
    const auto r = fennlode({"in.m1v", "in.mp2", "cut.mpg"}, limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can not write to output file\n");
    // The closing report line may appear only once all the output is known to be written.
    EXPECT_EQ(r.out.find("Max buffer required"), std::string::npos);
    EXPECT_EQ(read_file(dir / "cut.mpg"), whole.substr(0, static_cast<size_t>(limit)));
  }
  std::filesystem::remove(dir / "cut.mpg");
  // A limit equal to the file's size must not count as a failure. The reports can be compared
  // because they do not contain the output's name.
  const auto exact =
      fennlode({"in.m1v", "in.mp2", "cut.mpg"}, static_cast<long long>(whole.size()));
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.out, good.out);
  EXPECT_EQ(read_file(dir / "cut.mpg"), whole);
}

// The packs go out on a thread of their own, so the run may get further
// than a failed write before it learns of it; the failed write is still
// what it reports, also when the input fails further on.
TEST_F(FennlodeProgram, WriteFailureBeforeAnInputFailureIsReported) {
  auto video = make_video({}, plain_pictures(40, 6000)).bytes;
  // A last picture that never ends overflows the reader's buffer.
  video.insert(video.end() - 4, streams::kVideoBufferSize + 1, uint8_t{0xFF});
  write_file(dir / "in.m1v", video);
  write_file(dir / "in.mp2", make_audio(100000));
  // Without a limit the input error is what gets reported, which proves that the second run meets
  // both failures; its packs also serve as the reference for the cut file.
  const auto whole = fennlode({"in.m1v", "in.mp2", "whole.mpg"});
  ASSERT_EQ(whole.status, 1);
  ASSERT_NE(whole.err.find("MPEG buffer overflow"), std::string::npos) << whole.err;
  const auto cut = fennlode({"in.m1v", "in.mp2", "cut.mpg"}, 10 * 2324);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "Can not write to output file\n");
  EXPECT_EQ(read_file(dir / "cut.mpg"), read_file(dir / "whole.mpg").substr(0, 10 * 2324));
}

}  // namespace
