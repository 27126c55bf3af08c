// Probing: ffprobe's JSON, in small fixtures that each hold one of the
// traps of real files, and the messages for files that are no video.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hollin/failure.h"
#include "hollin/probe.h"
#include "tests/support/run_program.h"

namespace {

using hollin::SourceInfo;

// A fixture: one video stream with the given fields, 10 s long.
std::string with_video(const std::string& fields, const std::string& more_streams = "",
                       const std::string& format_fields = "") {
  // The pieces are pasted in as raw JSON. fields follows a comma, so it must hold at least one
  // member and bring no closing brace; more_streams and format_fields follow a finished value, so
  // each has to start with its own comma.
  return R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", )" + fields +
         "}" + more_streams +
         R"(], "format": {"format_name": "matroska,webm", "duration": "10.0")" + format_fields +
         "}}";
}

// Both rates are equal, so a parser that compares them has no reason to call this video variable.
constexpr char kPlain[] =
    R"("width": 1280, "height": 720, "sample_aspect_ratio": "1:1", "avg_frame_rate": "24000/1001", "r_frame_rate": "24000/1001", "field_order": "progressive")";

// Turns the outcome into one comparable string: the Failure's text, or a marker that no expected
// message equals, so a wrongly accepted fixture shows up as a plain mismatch. Any other exception
// type passes through and fails the test by itself.
std::string failure_of(const std::string& json) {
  try {
    // The name is fixed, which is why expected messages say clip.mkv even where the fixture stands
    // for another container.
    hollin::parse_probe_json("clip.mkv", json);
  } catch (const hollin::Failure& failure) {
    return failure.what();
  }
  return "(accepted)";
}

// The second audio stream and the bitmap subtitle differ from the streams that should be picked,
// so choosing the wrong one changes a checked value.
TEST(ParseProbeJson, AVideoWithAudioChaptersAndTitle) {
  const std::string json = R"({
    "streams": [
      {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720,
       "sample_aspect_ratio": "1:1", "avg_frame_rate": "24000/1001", "r_frame_rate": "24000/1001",
       "field_order": "progressive", "disposition": {"attached_pic": 0}},
      {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 6,
       "sample_rate": "48000"},
      {"index": 2, "codec_type": "audio", "codec_name": "mp3", "channels": 2,
       "sample_rate": "44100"},
      {"index": 3, "codec_type": "subtitle", "codec_name": "hdmv_pgs_subtitle"},
      {"index": 4, "codec_type": "subtitle", "codec_name": "subrip", "tags": {"language": "eng"}}
    ],
    "chapters": [
      {"id": 1, "start_time": "0.000000", "end_time": "10.000000", "tags": {"title": "One"}},
      {"id": 2, "start_time": "10.000000", "end_time": "20.500000", "tags": {"title": "Two"}}
    ],
    "format": {"format_name": "matroska,webm", "duration": "20.500000",
               "tags": {"TITLE": "Holiday"}}
  })";
  const SourceInfo info = hollin::parse_probe_json("clip.mkv", json);
  EXPECT_EQ(info.path, "clip.mkv");
  // None of these streams gives a length of its own, so the container's has to be used.
  EXPECT_DOUBLE_EQ(info.duration, 20.5);
  // The tag's key is in capitals here, so a lookup of lower-case "title" alone would miss it.
  EXPECT_EQ(info.title, "Holiday");
  EXPECT_EQ(info.video_index, 0);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.frame_rate.num, 24000);
  EXPECT_EQ(info.frame_rate.den, 1001);
  EXPECT_FALSE(info.variable_rate);
  EXPECT_EQ(info.field_order, "progressive");
  EXPECT_TRUE(info.has_audio);
  EXPECT_EQ(info.audio_index, 1);  // the first audio stream
  // Stream 2 has 2 channels at 44100 Hz; seeing either number here would mean that fields of two
  // streams were mixed.
  EXPECT_EQ(info.audio_channels, 6);
  EXPECT_EQ(info.audio_sample_rate, 48000);
  // ASSERT rather than EXPECT, because the lines below index the second chapter and would read
  // past the end of a shorter list.
  ASSERT_EQ(info.chapters.size(), 2u);
  EXPECT_DOUBLE_EQ(info.chapters[1].start, 10.0);
  EXPECT_DOUBLE_EQ(info.chapters[1].end, 20.5);
  EXPECT_EQ(info.chapters[1].title, "Two");
  // Only the text stream can be drawn; its ordinal counts the bitmap one.
  ASSERT_EQ(info.text_subtitles.size(), 1u);
  // The ordinal runs over subtitle streams alone: the bitmap one is 0 and this one 1, although its
  // stream index in the file is 4.
  EXPECT_EQ(info.text_subtitles[0].index, 1);
  EXPECT_EQ(info.text_subtitles[0].codec, "subrip");
  EXPECT_EQ(info.text_subtitles[0].language, "eng");
}

// Each fixture holds one trap of real files; the fields it shows.
struct VideoCase {
  std::string json;
  // The size as shown, after any turn: 1920x1080 turned by -90 or 270 is expected as 1080x1920,
  // while a turn of 180 leaves it alone.
  int width, height;
  // The shape of one pixel after the turn, so 8:9 with a quarter turn becomes 9:8. A shape that is
  // absent, 0:1 or N/A is expected as 1:1.
  int64_t aspect_num, aspect_den;
  // The average rate as an exact fraction, or the base rate where the average is 0/0: 0/0 with
  // 50/1 gives 50/1.
  int64_t rate_num, rate_den;
  // True where a usable average differs from the base rate: 9000/301 is about 29.90 against 30. An
  // average of 0/0 is no such difference, so that case expects false.
  bool variable_rate;
  // Names the case in a failure's output; it is not compared with anything.
  const char* what;
};

TEST(ParseProbeJson, PictureFactsOfRealFiles) {
  const std::vector<VideoCase> cases{
      {with_video(kPlain), 1280, 720, 1, 1, 24000, 1001, false, "plain"},
      {with_video(R"("width": 720, "height": 576, "sample_aspect_ratio": "16:15",
                     "avg_frame_rate": "25/1", "r_frame_rate": "25/1")"),
       720, 576, 16, 15, 25, 1, false, "non-square pixels"},
      {with_video(R"("width": 640, "height": 480, "sample_aspect_ratio": "0:1",
                     "avg_frame_rate": "30/1", "r_frame_rate": "30/1")"),
       640, 480, 1, 1, 30, 1, false, "unknown pixel shape 0:1 is square"},
      {with_video(R"("width": 640, "height": 480, "sample_aspect_ratio": "N/A",
                     "avg_frame_rate": "30/1", "r_frame_rate": "30/1")"),
       640, 480, 1, 1, 30, 1, false, "N/A pixel shape is square"},
      {with_video(R"("width": 640, "height": 480, "avg_frame_rate": "0/0",
                     "r_frame_rate": "50/1")"),
       640, 480, 1, 1, 50, 1, false, "no average rate: the real base rate"},
      {with_video(R"("width": 1920, "height": 1080, "avg_frame_rate": "9000/301",
                     "r_frame_rate": "30/1")"),
       1920, 1080, 1, 1, 9000, 301, true, "phone video, variable rate"},
      {with_video(R"("width": 1920, "height": 1080, "sample_aspect_ratio": "1:1",
                     "avg_frame_rate": "30/1", "r_frame_rate": "30/1",
                     "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}])"),
       1080, 1920, 1, 1, 30, 1, false, "portrait phone video, rotated -90"},
      {with_video(R"("width": 1920, "height": 1080, "avg_frame_rate": "30/1",
                     "r_frame_rate": "30/1",
                     "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 270}])"),
       1080, 1920, 1, 1, 30, 1, false, "rotated 270"},
      {with_video(R"("width": 1920, "height": 1080, "avg_frame_rate": "30/1",
                     "r_frame_rate": "30/1",
                     "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 180}])"),
       1920, 1080, 1, 1, 30, 1, false, "upside down keeps its size"},
      {with_video(R"("width": 720, "height": 480, "sample_aspect_ratio": "8:9",
                     "avg_frame_rate": "30000/1001", "r_frame_rate": "30000/1001",
                     "tags": {"rotate": "90"})"),
       480, 720, 9, 8, 30000, 1001, false, "older rotate tag; the pixel shape turns too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SourceInfo info = hollin::parse_probe_json("clip.mkv", c.json);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.sample_aspect.num, c.aspect_num);
    EXPECT_EQ(info.sample_aspect.den, c.aspect_den);
    EXPECT_EQ(info.frame_rate.num, c.rate_num);
    EXPECT_EQ(info.frame_rate.den, c.rate_den);
    EXPECT_EQ(info.variable_rate, c.variable_rate);
    // These two values come from the wrapper in with_video, which adds no audio stream and gives
    // 10.0 as the container's length, so they hold for every case.
    EXPECT_FALSE(info.has_audio);
    EXPECT_DOUBLE_EQ(info.duration, 10.0);
  }
}

TEST(ParseProbeJson, CoverArtIsNotTheVideo) {
  // The cover has a picture size and a base rate like a real video stream; the attached_pic flag
  // is what sets it apart from the stream in the next fixture.
  constexpr char kCover[] =
      R"({"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
          "avg_frame_rate": "0/0", "r_frame_rate": "90000/1", "disposition": {"attached_pic": 1}})";
  const std::string json = std::string(R"({"streams": [)") + kCover + R"(,
      {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 640, "height": 360,
       "avg_frame_rate": "25/1", "r_frame_rate": "25/1", "disposition": {"attached_pic": 0}}],
      "format": {"format_name": "mov,mp4", "duration": "3.0"}})";
  const SourceInfo info = hollin::parse_probe_json("clip.mp4", json);
  // The cover comes first in the list, so taking the first video stream would give index 0 and a
  // width of 600.
  EXPECT_EQ(info.video_index, 1);
  EXPECT_EQ(info.width, 640);

  const std::string only_cover = std::string(R"({"streams": [)") + kCover + R"(,
      {"index": 1, "codec_type": "audio", "codec_name": "mp3", "channels": 2,
       "sample_rate": "44100"}], "format": {"format_name": "mp3", "duration": "180.0"}})";
  // With only a cover the reason is worded differently from a file without any video stream, since
  // the user may well see a picture in a player.
  EXPECT_EQ(failure_of(only_cover),
            "hollin: clip.mkv: has no video stream, only a cover picture\n");
}

TEST(ParseProbeJson, LengthFromTheStreamWhenTheContainerHasNone) {
  const std::string json = R"({"streams": [{"index": 0, "codec_type": "video", "width": 320,
      "height": 240, "avg_frame_rate": "25/1", "r_frame_rate": "25/1", "duration": "4.2"}],
      "format": {"format_name": "avi", "duration": "N/A"}})";
  // "N/A" has to count as no length at all, not as zero or an error, for the stream's 4.2 to be
  // used.
  EXPECT_DOUBLE_EQ(hollin::parse_probe_json("clip.avi", json).duration, 4.2);
}

// The container's duration is its longest stream's: subtitles that run on
// past the pictures and the sound add no time.  MP4 gives each stream's
// length, Matroska a DURATION tag.
TEST(ParseProbeJson, LengthOfThePicturesAndSoundNotOfSubtitlesOrData) {
  struct Case {
    const char* what;
    // Continues the open video object below, so each case has to add at least one field, close the
    // brace and then list any further streams.
    std::string streams;
    // The longer of the video and the first audio stream, in seconds, with the container's length
    // only when neither gives one.
    double duration;
  };
  // Left open after a comma on purpose: the cases differ in how, or whether, the video stream
  // states its own length.
  const std::string video = R"({"index": 0, "codec_type": "video", "width": 320, "height": 240,
      "avg_frame_rate": "25/1", "r_frame_rate": "25/1", )";
  // In the first case 10.0 and 10.02 give 10.02, and the subtitle's 14 and the data stream's 30
  // are ignored. In the second, 00:00:10.023 beats 00:00:09.5, and the attachment's full hour does
  // not count. In the third, the unused audio's 13 must not beat the video's 10.
  const Case cases[] = {
      {"MP4: stream durations",
       video + R"("duration": "10.000000"}, {"index": 1, "codec_type": "audio",
       "duration": "10.020000"}, {"index": 2, "codec_type": "subtitle", "codec_name": "mov_text",
       "duration": "14.000000"}, {"index": 3, "codec_type": "data", "duration": "30.0"})",
       10.02},
      {"Matroska: DURATION tags",
       video + R"("tags": {"DURATION": "00:00:10.023000000"}}, {"index": 1, "codec_type":
       "audio", "tags": {"DURATION": "00:00:09.500000000"}}, {"index": 2, "codec_type":
       "subtitle", "codec_name": "subrip", "duration": "14.023",
       "tags": {"DURATION": "00:00:14.023000000"}}, {"index": 3, "codec_type": "attachment",
       "tags": {"DURATION": "01:00:00.0"}})",
       10.023},
      {"a second audio stream is not the sound used",
       video + R"("duration": "10.0"}, {"index": 1, "codec_type": "audio", "duration": "9.0"},
       {"index": 2, "codec_type": "audio", "duration": "13.0"})",
       10},
      {"no stream says: the container's", video + R"("duration": "N/A"})", 14},
  };
  for (const Case& c : cases) {
    // The container says 14.0 in every case, so a result of 14 in any but the last means that the
    // streams' own lengths were passed over.
    const std::string json =
        R"({"streams": [)" + c.streams +
        R"(], "format": {"format_name": "matroska,webm", "duration": "14.0"}})";
    EXPECT_DOUBLE_EQ(hollin::parse_probe_json("clip.mkv", json).duration, c.duration) << c.what;
  }
}

TEST(ParseProbeJson, WhatIsNoVideoIsRefusedWithItsReason) {
  struct BadCase {
    std::string json;
    // The whole text including the line break, compared exactly.
    const char* message;
  };
  // Some fixtures lack more than the message names, which fixes the order of the checks: the
  // png_pipe and concat ones have no duration either, so the format must be judged before the
  // length, or they would be reported as of unknown length.
  const std::vector<BadCase> cases{
      {"", "hollin: clip.mkv: not a video that ffmpeg can read\n"},
      {"{\n\n}", "hollin: clip.mkv: not a video that ffmpeg can read\n"},
      {R"({"streams": [], "format": {}})", "hollin: clip.mkv: not a video that ffmpeg can read\n"},
      {R"({"streams": [{"index": 0, "codec_type": "audio", "channels": 2}],
           "format": {"format_name": "wav", "duration": "3.0"}})",
       "hollin: clip.mkv: has no video stream\n"},
      {with_video(R"("width": 0, "height": 0, "avg_frame_rate": "25/1")"),
       "hollin: clip.mkv: its video stream has no picture size\n"},
      {with_video(R"("width": 320, "height": 240, "avg_frame_rate": "0/0",
                     "r_frame_rate": "0/0")"),
       "hollin: clip.mkv: its video stream has no frame rate\n"},
      {R"({"streams": [{"index": 0, "codec_type": "video", "width": 320, "height": 240,
           "avg_frame_rate": "25/1", "r_frame_rate": "25/1"}],
           "format": {"format_name": "avi", "duration": "N/A"}})",
       "hollin: clip.mkv: its length is unknown\n"},
      {R"({"streams": [{"index": 0, "codec_type": "video", "width": 320, "height": 240,
           "avg_frame_rate": "0/0", "r_frame_rate": "25/1"}],
           "format": {"format_name": "png_pipe"}})",
       "hollin: clip.mkv: is a still picture, not a video\n"},
      // Read by a demuxer that opens the files it names.
      {R"({"streams": [{"index": 0, "codec_type": "video", "width": 320, "height": 240,
           "avg_frame_rate": "25/1", "r_frame_rate": "25/1"}],
           "format": {"format_name": "hls", "duration": "3.0"}})",
       "hollin: clip.mkv: is a playlist, not a video\n"},
      {R"({"streams": [{"index": 0, "codec_type": "video", "width": 320, "height": 240,
           "avg_frame_rate": "25/1", "r_frame_rate": "25/1"}],
           "format": {"format_name": "concat"}})",
       "hollin: clip.mkv: is a playlist, not a video\n"},
  };
  for (const auto& c : cases) {
    // The cases carry no label, so the JSON itself identifies the one that failed.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure_of(c.json), c.message);
  }
}

// ffprobe itself on files the test makes.
class ProbeFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, as making the files starts ffmpeg several times. Without the programs
  // it returns early and leaves dir_ null, which SetUp takes as the sign to skip.
  static void SetUpTestSuite() {
    if (!test_support::have_program("ffmpeg") || !test_support::have_program("ffprobe")) return;
    dir_ = new test_support::ScratchDir;
    // Gives back the exit status for the caller to check. -nostdin keeps ffmpeg from reading the
    // test's input, and -y from asking before it overwrites.
    const auto ffmpeg = [](const std::vector<std::string>& args) {
      std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
      all.insert(all.end(), args.begin(), args.end());
      return test_support::run_program(test_support::find_program("ffmpeg"), all).status;
    };
    const std::string landscape = (*dir_ / "landscape.mp4").string();
    // Has to come before the portrait file, which is copied from it. The only input is a picture
    // source, hence the later check that there is no audio.
    ASSERT_EQ(
        ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=1", "-c:v", "mpeg4", landscape}), 0);
    // A phone's portrait video: landscape pixels with a quarter turn to show.
    ASSERT_EQ(ffmpeg({"-i", landscape, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                      (*dir_ / "portrait.mp4").string()}),
              0);
    // Sound alone, for the message about a missing video stream.
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=d=1", (*dir_ / "tone.wav").string()}), 0);
    test_support::write_file(*dir_ / "notes.txt", std::string("just some text\n"));
  }
  static void TearDownTestSuite() {
    // Also runs when nothing was made; deleting a null pointer does nothing.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, and the bodies use dir_ without checking
    // it.
    if (dir_ == nullptr) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }

  // Inside the fixture this hides the namespace's function of the same name: it takes a path and
  // goes through probe, not JSON through the parser.
  static std::string failure_of(const std::string& path) {
    try {
      hollin::probe(path);
    } catch (const hollin::Failure& failure) {
      return failure.what();
    }
    return "(accepted)";
  }

  // Static because the whole suite shares one folder. Tests add files under names of their own and
  // must leave landscape.mp4 as it is, since others read and copy it.
  static test_support::ScratchDir* dir_;
};

test_support::ScratchDir* ProbeFiles::dir_ = nullptr;

TEST_F(ProbeFiles, RotatedVideoShowsUpright) {
  const SourceInfo landscape = hollin::probe((*dir_ / "landscape.mp4").string());
  EXPECT_EQ(landscape.width, 320);
  EXPECT_EQ(landscape.height, 180);
  EXPECT_FALSE(landscape.has_audio);
  const SourceInfo portrait = hollin::probe((*dir_ / "portrait.mp4").string());
  // The streams were copied, not encoded again, so the stored pixels are still 320x180; the
  // swapped size comes from the recorded turn.
  EXPECT_EQ(portrait.width, 180);
  EXPECT_EQ(portrait.height, 320);
  // Only that a turn was found is checked, because the same quarter turn can be written as -90 or
  // 270.
  EXPECT_NE(portrait.rotation, 0);
  EXPECT_EQ(landscape.rotation, 0);
  // With some slack, as a container may round the length or count it by whole frames.
  EXPECT_NEAR(portrait.duration, 1.0, 0.1);
}

TEST_F(ProbeFiles, FilesThatAreNoVideo) {
  const std::string text = (*dir_ / "notes.txt").string();
  const std::string message = failure_of(text);
  // One line of ours, then ffprobe's own words.
  EXPECT_EQ(message.rfind("hollin: " + text + ": not a video that ffmpeg can read\n", 0), 0u)
      << message;
  // Looks for a fragment only, since the rest of ffprobe's text is not ours to fix.
  EXPECT_NE(message.find("Invalid data"), std::string::npos) << message;

  const std::string missing = (*dir_ / "missing.mkv").string();
  EXPECT_EQ(failure_of(missing), "hollin: " + missing + ": no such file\n");
  EXPECT_EQ(failure_of(dir_->path().string()),
            "hollin: " + dir_->path().string() + ": is a folder, not a video\n");
  const std::string tone = (*dir_ / "tone.wav").string();
  // Equal as a whole, unlike the text file above: ffprobe can read a WAV file, so there are no
  // words of its own to add.
  EXPECT_EQ(failure_of(tone), "hollin: " + tone + ": has no video stream\n");
}

// Refused by their first words, before ffprobe could open what they name:
// the message is ours alone, without ffprobe's words.
TEST_F(ProbeFiles, PlaylistsAreRefusedBeforeProbing) {
  // The heads vary what may come before or within the first word: a UTF-8 byte order mark, blanks
  // and line breaks, and either letter case. The landscape.mp4 they name does exist beside the
  // list, so following it would find a real video.
  const std::vector<std::string> heads = {
      "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nlandscape.mp4\n#EXT-X-ENDLIST\n",
      "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,\nlandscape.mp4\n",
      " \r\n\t#extm3u\nlandscape.mp4\n",
      "ffconcat version 1.0\nfile 'landscape.mp4'\n",
      "\n  FFCONCAT VERSION 1.0\nfile landscape.mp4\n",
      "<?xml version=\"1.0\"?>\n<MPD type=\"static\"></MPD>\n",
      "<MPD type=\"static\"><BaseURL>landscape.mp4</BaseURL></MPD>\n",
  };
  // Named like a video, so the extension gives no hint and the content has to decide. Each round
  // overwrites the same file.
  const std::string list = (*dir_ / "list.mp4").string();
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    test_support::write_file(list, head);
    EXPECT_EQ(failure_of(list), "hollin: " + list + ": is a playlist, not a video\n");
  }
}

TEST_F(ProbeFiles, UnreadableFile) {
  // Permission bits do not stop root, so the refusal could not be provoked.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto locked = *dir_ / "locked.mp4";
  // Works on a copy, because taking the permissions from the shared file would break the other
  // tests.
  std::filesystem::copy_file(*dir_ / "landscape.mp4", locked,
                             std::filesystem::copy_options::overwrite_existing);
  // They need not be restored: deleting a file depends on the folder's permissions, not on its
  // own.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  EXPECT_EQ(failure_of(locked.string()),
            "hollin: " + locked.string() + ": cannot be read: Permission denied\n");
}

TEST_F(ProbeFiles, NamesAreFilesNotProtocols) {
  // Named as the user types it, in the working folder: a protocol's
  // prefix would open a.mp4 and b.mp4 (which do not exist) instead.
  const char name[] = "concat:a.mp4|b.mp4";
  // The name is an ordinary one to the file system; only ffmpeg's own syntax gives the colon and
  // the bar a meaning.
  std::filesystem::copy_file(*dir_ / "landscape.mp4", *dir_ / name,
                             std::filesystem::copy_options::overwrite_existing);
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // test ends.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir_->path());
  int width = 0;
  // Must not be an ASSERT, which would return at once on a throw and leave the later tests in the
  // scratch folder. After a throw width stays 0, so the last check fails as well.
  EXPECT_NO_THROW(width = hollin::probe(name).width);
  std::filesystem::current_path(here);
  EXPECT_EQ(width, 320);
}

}  // namespace
