// The inputs users really hand hollin, beyond the clean clips of the disc
// tests: phone, web and broadcast files, odd pixel formats, odd file names,
// files that are not plain videos, lengths near the shortest track a disc
// takes, and odd places for the work.  Each ends with status 0 and a disc
// whose tracks decode silently, or with status 1 and a message that names
// what is at fault; never a hang, a changed input, or anything left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/hollin_run.h"
#include "tests/support/vcd_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// A test pattern and a tone, small and short.
const std::vector<std::string> kPicture = {"-f", "lavfi", "-i",
                                           "testsrc2=size=320x240:rate=25:duration=3"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=3"};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> picture_of(const char* seconds) {
  return {"-f", "lavfi", "-i", std::string("testsrc2=size=320x240:rate=25:duration=") + seconds};
}

// The input files of the table, each made when a case first asks for it
// (CTest runs every case in a process of its own).
class Inputs {
 public:
  Inputs() {
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> aac = {"-c:a", "aac", "-shortest"};
    encoded("plain.mp4", joined({kPicture, kTone, h264, aac}));
    encoded("hevc.mp4", joined({kPicture,
                                kTone,
                                {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                                 "yuv420p", "-tag:v", "hvc1"},
                                aac}));
    encoded("vp9.webm", joined({kPicture,
                                kTone,
                                {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                 "-c:a", "libopus", "-shortest"}}));
    encoded(
        "dvd.vob",
        joined({kPicture, kTone, {"-c:v", "mpeg2video", "-c:a", "mp2", "-shortest", "-f", "vob"}}));
    encoded("broadcast.ts",
            joined({kPicture, kTone, {"-c:v", "mpeg2video", "-c:a", "mp2", "-shortest"}}));
    encoded("ten-bit.mkv",
            joined({kPicture, kTone, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, aac}));
    encoded("four-two-two.mkv",
            joined({kPicture, kTone, {"-c:v", "libx264", "-pix_fmt", "yuv422p"}, aac}));
    // Frames 1/30 s apart for a second, then 1/10 s apart.
    encoded("variable-rate.mp4",
            joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-vf",
                     "setpts='if(lt(N,30),N/30,1+(N-30)/10)/TB'", "-fps_mode", "vfr"},
                    h264}));
    encoded("two-sound-streams.mkv",
            joined({kPicture,
                    kTone,
                    {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=3", "-map",
                     "0", "-map", "1", "-map", "2"},
                    h264,
                    aac}));
    // The display matrix of a phone held upright.
    encoded("rotated.mp4", {"-i", "{plain.mp4}", "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    encoded("short.mp4", joined({picture_of("1.5"), h264}));
    encoded("half-second.mp4", joined({picture_of("0.5"), h264}));
    encoded("picture.png", joined({kPicture, {"-frames:v", "1"}}));
    encoded("song.mp3", joined({kTone,
                                {"-i", "{picture.png}", "-map", "0", "-map", "1", "-c:a",
                                 "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"}}));
    // Playlists in files that name a clip beside them.
    encoded("segment.ts", {"-i", "{plain.mp4}", "-c", "copy"});
    made_by("concat-script.mp4", [this](const fs::path& file) {
      path("plain.mp4");
      write_file(file, "ffconcat version 1.0\nfile 'plain.mp4'\n");
    });
    made_by("playlist.m3u8", [this](const fs::path& file) {
      path("segment.ts");
      write_file(file,
                 "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nsegment.ts\n#EXT-X-ENDLIST\n");
    });
    made_by("marked-playlist.mp4", [this](const fs::path& file) {
      path("segment.ts");
      write_file(file,
                 "\xef\xbb\xbf \n#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nsegment.ts\n"
                 "#EXT-X-ENDLIST\n");
    });
    made_by("manifest.mpd", [this](const fs::path& file) {
      path("segment.ts");
      write_file(file,
                 "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                 "type=\"static\" mediaPresentationDuration=\"PT3S\">\n<Period><AdaptationSet>"
                 "<Representation id=\"1\" bandwidth=\"1\"><BaseURL>segment.ts</BaseURL>"
                 "</Representation></AdaptationSet></Period>\n</MPD>\n");
    });
    made_by("empty.mp4", [](const fs::path& file) { write_file(file, ""); });
    made_by("link.mp4",
            [this](const fs::path& file) { fs::create_symlink(path("plain.mp4"), file); });
    made_by("pipe.mp4", [](const fs::path& file) {
      if (mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("no FIFO " + file.string());
    });
  }

  // The file, made on the first request.
  std::string path(const std::string& name) {
    const fs::path file = dir_ / name;
    if (made_.insert(name).second) makers_.at(name)(file);
    return file.string();
  }
  bool has(const std::string& name) const { return makers_.count(name) != 0; }

 private:
  using Maker = std::function<void(const fs::path&)>;

  void made_by(const std::string& name, Maker maker) { makers_[name] = std::move(maker); }

  // ffmpeg `args` FILE, made once by the clip maker and copied here; an
  // argument {NAME} is the input file NAME.
  void encoded(const std::string& name, std::vector<std::string> args) {
    commands_[name] = std::move(args);
    made_by(name, [this, name](const fs::path& file) { fs::copy_file(cached(name), file); });
  }

  // The clip maker's file for the ffmpeg-made file `name`.
  fs::path cached(const std::string& name) const {
    std::vector<std::string> all;
    for (const std::string& arg : commands_.at(name)) {
      const bool input = arg.size() > 2 && arg.front() == '{' && arg.back() == '}';
      all.push_back(input ? cached(arg.substr(1, arg.size() - 2)).string() : arg);
    }
    return test_support::shared_clips().made(all, fs::path(name).extension().string().substr(1));
  }

  test_support::ScratchDir dir_;
  std::map<std::string, Maker> makers_;
  std::map<std::string, std::vector<std::string>> commands_;  // of the ffmpeg-made files
  std::set<std::string> made_;
};

Inputs& inputs() {
  static Inputs files;
  return files;
}

struct InputCase {
  const char* name;
  // Words of the arguments (after -q): {NAME} is the input file NAME; {copy} the copy
  // of `copy_of` in the run's folder under `copy_name`, which the run must
  // leave as it was; {out} the output folder; {here} the run's folder.
  std::vector<std::string> args;
  int status;
  int tracks;                      // of the disc, for status 0
  std::vector<std::string> words;  // for status 1: in the message, placeholders replaced
  std::size_t max_lines = 1;       // of standard error, for status 1
  std::string copy_of = "";
  std::string copy_name = "";
  std::string out = "out";  // the output folder, below the run's folder
  std::vector<std::string> env = {};
  long long file_size_limit = -1;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<InputCase>& input_cases() {
  static const std::vector<InputCase> cases = {
      // Codecs and containers of phones, the web, DVDs and broadcasts.
      {"HevcMp4", {"-o", "{out}", "{hevc.mp4}"}, 0, 1, {}},
      {"Vp9OpusWebm", {"-o", "{out}", "{vp9.webm}"}, 0, 1, {}},
      {"Mpeg2ProgramStream", {"-o", "{out}", "{dvd.vob}"}, 0, 1, {}},
      {"Mpeg2TransportStream", {"-o", "{out}", "{broadcast.ts}"}, 0, 1, {}},
      {"TenBitH264", {"-o", "{out}", "{ten-bit.mkv}"}, 0, 1, {}},
      {"FourTwoTwoH264", {"-o", "{out}", "{four-two-two.mkv}"}, 0, 1, {}},
      {"VariableFrameRate", {"-o", "{out}", "{variable-rate.mp4}"}, 0, 1, {}},
      {"TwoSoundStreams", {"-o", "{out}", "{two-sound-streams.mkv}"}, 0, 1, {}},
      {"RotatedPhoneVideo", {"-o", "{out}", "{rotated.mp4}"}, 0, 1, {}},
      // File names are only names.
      {"SpacesAndUnicodeInTheName",
       {"-o", "{out}", "{copy}"},
       0,
       1,
       {},
       1,
       "plain.mp4",
       "my holiday \xc3\xbc \xe5\x8b\x95\xe7\x94\xbb.mp4"},
      {"ProtocolLikeName",
       {"-o", "{out}", "concat:a.mp4"},
       0,
       1,
       {},
       1,
       "plain.mp4",
       "concat:a.mp4"},
      {"LeadingDashAfterTheEndOfOptions",
       {"-o", "{out}", "--", "-dash.mp4"},
       0,
       1,
       {},
       1,
       "plain.mp4",
       "-dash.mp4"},
      {"SymbolicLink", {"-o", "{out}", "{link.mp4}"}, 0, 1, {}},
      {"SameVideoTwice", {"-o", "{out}", "{plain.mp4}", "{plain.mp4}"}, 0, 2, {}},
      {"OutputInAFolderTreeNotThereYet",
       {"-o", "{out}", "{plain.mp4}"},
       0,
       1,
       {},
       1,
       "",
       "",
       "new/folder/tree"},
      // Files that are not videos to put on a disc.
      {"Fifo", {"-o", "{out}", "{pipe.mp4}"}, 1, 0, {"{pipe.mp4}"}},
      {"EmptyFile", {"-o", "{out}", "{empty.mp4}"}, 1, 0, {"{empty.mp4}"}, 6},
      {"StillPicture", {"-o", "{out}", "{picture.png}"}, 1, 0, {"{picture.png}", "picture"}},
      {"SongWithCoverArt", {"-o", "{out}", "{song.mp3}"}, 1, 0, {"{song.mp3}", "video"}},
      {"ConcatScript",
       {"-o", "{out}", "{concat-script.mp4}"},
       1,
       0,
       {"{concat-script.mp4}", "is a playlist, not a video"}},
      {"PlaylistNamingAnotherFile",
       {"-o", "{out}", "{playlist.m3u8}"},
       1,
       0,
       {"{playlist.m3u8}", "is a playlist, not a video"}},
      {"PlaylistAfterAByteOrderMark",
       {"-o", "{out}", "{marked-playlist.mp4}"},
       1,
       0,
       {"{marked-playlist.mp4}", "is a playlist, not a video"}},
      {"DashManifest",
       {"-o", "{out}", "{manifest.mpd}"},
       1,
       0,
       {"{manifest.mpd}", "is a playlist"}},
      // Shorter than the shortest track a disc takes: held to it.
      {"ShorterThanTwoSeconds", {"-o", "{out}", "{short.mp4}"}, 0, 1, {}},
      {"HalfASecond", {"-o", "{out}", "{half-second.mp4}"}, 0, 1, {}},
      // Odd places for the work and its results.
      {"WorkFolderMissing",
       {"-o", "{out}", "{plain.mp4}"},
       1,
       0,
       {"{here}/no-such-folder"},
       1,
       "",
       "",
       "out",
       {"TMPDIR={here}/no-such-folder"}},
      {"FileSizeLimitNamesItsReason",
       {"-o", "{out}", "{plain.mp4}"},
       1,
       0,
       {"File too large"},
       6,
       "",
       "",
       "out",
       {},
       300000},
      {"KeptStreamWouldReplaceTheVideo",
       {"--keep", "{here}", "-o", "{out}", "{copy}"},
       1,
       0,
       {"--keep {here}: avseq01.mpg would replace the video {copy}"},
       1,
       "plain.mp4",
       "avseq01.mpg"},
      // The output folder already holds the video, under the image's name.
      {"ImageWouldReplaceTheVideo",
       {"-o", "{out}", "{copy}"},
       1,
       0,
       {"--output {out}: vcd_image.bin would replace the video {copy}"},
       1,
       "dvd.vob",
       "disc/vcd_image.bin",
       "disc"},
  };
  return cases;
}

class HollinInputs : public testing::TestWithParam<InputCase> {};

TEST_P(HollinInputs, EndWithADiscOrAMessageNamingTheFault) {
  if (!test_support::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const InputCase& c = GetParam();
  test_support::HollinSandbox box;
  const fs::path out = box.dir() / c.out;
  const fs::path copy = box.dir() / c.copy_name;
  if (!c.copy_of.empty()) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(inputs().path(c.copy_of), copy);
  }
  const std::vector<std::string> out_before =
      fs::exists(out) ? test_support::folder_listing(out) : std::vector<std::string>{};
  auto replaced = [&](std::string word) {
    const std::map<std::string, std::string> places = {
        {"{out}", out.string()}, {"{copy}", copy.string()}, {"{here}", box.dir().string()}};
    for (const auto& [key, value] : places) {
      for (std::size_t at; (at = word.find(key)) != std::string::npos;)
        word.replace(at, key.size(), value);
    }
    if (word.size() > 2 && word.front() == '{' && word.back() == '}') {
      const std::string name = word.substr(1, word.size() - 2);
      if (inputs().has(name)) return inputs().path(name);
    }
    return word;
  };
  std::vector<std::string> args = {"-q"};
  for (const std::string& word : c.args) args.push_back(replaced(word));
  std::vector<std::string> env;
  for (const std::string& change : c.env) env.push_back(replaced(change));
  test_support::RunOptions options = box.options(env);
  options.file_size_limit = c.file_size_limit;

  const test_support::RunResult run = test_support::run_program(HOLLIN_PATH, args, options);
  ASSERT_EQ(run.status, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_EQ(test_support::folder_listing(out), test_support::disc_files());
    const test_support::DiscFolder disc(out);
    ASSERT_EQ(disc.mpeg_tracks(), c.tracks);
    for (int n = 1; n <= c.tracks; ++n) {
      const fs::path track = disc.write_track_stream(n, box.dir() / "track.mpg");
      EXPECT_EQ(test_support::decode_messages(track), "") << "track " << n;
    }
  } else {
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.rfind("hollin: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    std::size_t lines = 0;
    for (char ch : run.err) lines += ch == '\n' ? 1 : 0;
    EXPECT_LE(lines, c.max_lines) << run.err;
    for (const std::string& word : c.words) {
      EXPECT_NE(run.err.find(replaced(word)), std::string::npos)
          << "\"" << replaced(word) << "\" is not named in: " << run.err;
    }
    if (out_before.empty())
      EXPECT_FALSE(fs::exists(out)) << "a failed run left its output folder";
    else
      EXPECT_EQ(test_support::folder_listing(out), out_before) << "a failed run changed its output";
  }
  if (!c.copy_of.empty()) {
    EXPECT_TRUE(read_file(copy) == read_file(inputs().path(c.copy_of)))
        << "the run changed its video";
  }
  EXPECT_EQ(box.left_in_tmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, HollinInputs, testing::ValuesIn(input_cases()),
                         [](const testing::TestParamInfo<InputCase>& p) { return p.param.name; });

}  // namespace
