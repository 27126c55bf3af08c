// tarnwick against programs of other makers: a real multiplexer's streams
// as input, the recording program as reader of the TOC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::ScratchDir;

// Runs tarnwick on MPEG system streams, some made by ffmpeg and some built in memory, and checks
// the image and TOC left in a scratch directory. The ffmpeg test finds the packs by its own walk
// of each stream and compares them one by one with the sector payloads in vcd_image.bin. Both
// tests predict the track starts from pack counts, and check_with_recorder holds them against what
// cdrdao reads from vcd.toc. That check has to come after the tarnwick run, in the same directory,
// since it needs both files.
constexpr std::size_t kSectorBytes = 2352;
// The payload lies 24 bytes into a sector, which leaves 4 bytes behind it: 24 + 2324 + 4 = 2352.
constexpr std::size_t kPayloadBytes = 2324;

// Takes the first PATH entry that holds the name, passing over empty entries. With no match the
// bare name goes back to the caller.
std::string find_program(const std::string& name) {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && fs::exists(candidate)) return candidate.string();
  }
  return name;
}

test_support::RunResult run_in(const ScratchDir& dir, const std::string& program,
                               const std::vector<std::string>& args) {
  test_support::RunOptions options;
  options.cwd = dir.path();
  return run_program(program, args, options);
}

// Reads four bytes, highest first; the caller makes sure that i + 4 is within the string. The cast
// to uint8_t keeps a byte such as 0xBA from being sign-extended over the bits above it.
uint32_t code_at(const std::string& s, std::size_t i) {
  uint32_t code = 0;
  for (std::size_t k = 0; k < 4; ++k) code = (code << 8) | static_cast<uint8_t>(s[i + k]);
  return code;
}

// Where the packs of an MPEG-1 system stream begin, found by walking its
// syntax: a 12-byte pack header, packets of start code, 16-bit length and
// body, zero stuffing, the next pack start code.
std::vector<std::size_t> pack_offsets(const std::string& s) {
  std::vector<std::size_t> packs;
  std::size_t i = 0;
  while (i + 4 <= s.size()) {
    // A zero is stuffing unless 00 00 01 starts right here. In 00 00 00 01 BA the first zero is
    // skipped, and the code is then read from the second.
    if (s[i] == 0 && code_at(s, i) >> 8 != 1) {
      ++i;
      continue;
    }
    const uint32_t code = code_at(s, i);
    if (code == 0x1BA) {
      packs.push_back(i);
      i += 12;
    } else if (code == 0x1B9) {
      break;
    } else {
      EXPECT_TRUE(code >> 8 == 1 && code > 0x1BA) << "start code " << code << " at " << i;
      // EXPECT_TRUE does not leave the function, so the walk has to stop here before it takes a
      // length from bytes that are no packet.
      if (code >> 8 != 1 || code <= 0x1BA) break;
      // Start code and length field take 6 bytes, so a length of 07 D0 (2000) moves the walk on by
      // 2006.
      i += 6 + ((static_cast<std::size_t>(static_cast<uint8_t>(s[i + 4])) << 8) |
                static_cast<uint8_t>(s[i + 5]));
    }
  }
  return packs;
}

struct TocTrack {
  int number;
  long start;
  long end;
  bool operator==(const TocTrack&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TocTrack& t) {
  return os << "track " << t.number << " [" << t.start << ", " << t.end << ")";
}

// The tracks that `cdrdao show-toc` reports, in sectors from the start of
// the disc: "TRACK  n ...", "START  mm:ss:ff(  sectors)", "END ...".
std::vector<TocTrack> shown_tracks(const std::string& report) {
  std::vector<TocTrack> tracks;
  std::istringstream lines(report);
  std::string line;
  // stol skips the blanks after the bracket and stops at the closing one: "00:14:00(  1050)" gives
  // 1050.
  auto sectors = [](const std::string& l) { return std::stol(l.substr(l.find('(') + 1)); };
  while (std::getline(lines, line)) {
    const std::size_t word = line.find_first_not_of(' ');
    if (word == std::string::npos) continue;
    const std::string rest = line.substr(word);
    // Start and end stay -1 until their lines turn up, so a track reported without them cannot
    // equal an expected one.
    if (rest.rfind("TRACK ", 0) == 0) tracks.push_back({std::stoi(rest.substr(6)), -1, -1});
    if (rest.rfind("START ", 0) == 0 && !tracks.empty()) tracks.back().start = sectors(rest);
    if (rest.rfind("END ", 0) == 0 && !tracks.empty()) tracks.back().end = sectors(rest);
  }
  return tracks;
}

// Expected tiling: track 1 up to the first track start, every MPEG track up
// to the next one's start, the last up to the end of the image.
std::vector<TocTrack> expected_tracks(const std::vector<long>& starts, long image_sectors) {
  // Needs at least one start. Starts 1050 and 1426 give [0, 1050), [1050, 1426) and [1426,
  // image_sectors).
  std::vector<TocTrack> tracks = {{1, 0, starts.front()}};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    tracks.push_back({static_cast<int>(i) + 2, starts[i],
                      i + 1 < starts.size() ? starts[i + 1] : image_sectors});
  }
  return tracks;
}

void check_with_recorder(const ScratchDir& dir, const std::vector<long>& starts) {
  const long image_sectors = static_cast<long>(fs::file_size(dir / "vcd_image.bin") / kSectorBytes);
  const std::string cdrdao = find_program("cdrdao");
  auto shown = run_in(dir, cdrdao, {"show-toc", "vcd.toc"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown_tracks(shown.out + shown.err), expected_tracks(starts, image_sectors));
  auto info = run_in(dir, cdrdao, {"toc-info", "vcd.toc"});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  // Exit status 0 is not enough: the text on both output streams must also be free of complaints.
  EXPECT_EQ((info.out + info.err).find("inconsistent"), std::string::npos) << info.err;
  EXPECT_EQ((info.out + info.err).find("WARNING"), std::string::npos) << info.err;
}

// A system stream of `packs` packs of one video packet each, zero-filled
// to 2324 bytes, closed by the end code inside the last pack.
std::string synthetic_stream(int packs) {
  std::string s;
  for (int p = 0; p < packs; ++p) {
    // The explicit length is needed because the literal begins with a zero byte. The last two
    // bytes announce the 2000-byte body added below.
    std::string pack("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x1B\x83\x00\x00\x01\xE0\x07\xD0",
                     18);
    for (int i = 0; i < 2000; ++i) pack.push_back(static_cast<char>(p + i));
    // The 2018 bytes used leave room for the 4-byte end code, so it needs no sector of its own and
    // the sector count stays equal to `packs`.
    pack.resize(kPayloadBytes, '\0');
    s += pack;
  }
  return s + std::string("\x00\x00\x01\xB9", 4);
}

TEST(TarnwickClients, FfmpegStreamsBecomeTracksPackByPack) {
  if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!test_support::have_program("cdrdao")) GTEST_SKIP() << "cdrdao is not installed";
  ScratchDir dir;
  const std::vector<std::string> clip = {
      "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
      "-f", "lavfi", "-i", "sine",  "-t", "3"};
  struct Variant {
    const char* file;
    std::vector<std::string> format;
  } variants[] = {{"plain.mpg", {"-f", "vcd"}}, {"pal.mpg", {"-target", "pal-vcd"}}};
  std::vector<std::string> streams;
  for (const Variant& v : variants) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), v.format.begin(), v.format.end());
    args.push_back(v.file);
    auto made = run_in(dir, find_program("ffmpeg"), args);
    ASSERT_EQ(made.status, 0) << made.err;
    streams.push_back(test_support::read_file(dir / v.file));
  }

  auto run = run_in(dir, TARNWICK_PATH, {variants[0].file, variants[1].file});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string image = test_support::read_file(dir / "vcd_image.bin");
  std::vector<long> starts;
  long start = 1050;
  for (std::size_t f = 0; f < streams.size(); ++f) {
    const std::string& s = streams[f];
    std::vector<std::size_t> packs = pack_offsets(s);
    ASSERT_GE(packs.size(), 151u) << variants[f].file;
    EXPECT_NE(run.err.find("Done with " + std::string(variants[f].file) + ", got " +
                           std::to_string(packs.size()) + " sectors\n"),
              std::string::npos)
        << run.err;
    for (std::size_t p = 0; p < packs.size(); ++p) {
      // The last pack runs to the end of the file and so takes the end code with it.
      const std::size_t end = p + 1 < packs.size() ? packs[p + 1] : s.size();
      // Checked before the resize below, which would silently cut a longer pack down to size.
      ASSERT_LE(end - packs[p], kPayloadBytes) << variants[f].file << " pack " << p;
      std::string pack = s.substr(packs[p], end - packs[p]);
      pack.resize(kPayloadBytes, '\0');
      // The first pack of a track lies 30 sectors after the track's start, so at 1080 for the
      // first file.
      const std::size_t sector = static_cast<std::size_t>(start) + 30 + p;
      ASSERT_LT(sector * kSectorBytes + 24 + kPayloadBytes, image.size() + 1);
      EXPECT_EQ(image.substr(sector * kSectorBytes + 24, kPayloadBytes), pack)
          << variants[f].file << " pack " << p;
    }
    starts.push_back(start);
    // A stream of 200 packs starting at 1050 puts the next start at 1475.
    start += static_cast<long>(packs.size()) + 75 + 150;
  }
  check_with_recorder(dir, starts);
}

TEST(TarnwickClients, RecorderAcceptsShortLastTrack) {
  if (!test_support::have_program("cdrdao")) GTEST_SKIP() << "cdrdao is not installed";
  struct Case {
    std::vector<int> records;
  } cases[] = {{{151}}, {{151, 151}}, {{300, 224}}};
  for (const Case& c : cases) {
    // A fresh directory for each case keeps the image and TOC of the case before out of the check.
    ScratchDir dir;
    std::vector<std::string> names;
    std::vector<long> starts;
    long start = 1050;
    for (int records : c.records) {
      // The running index keeps names apart when counts repeat: f151_0.mpg, f151_1.mpg.
      names.push_back("f" + std::to_string(records) + "_" + std::to_string(names.size()) + ".mpg");
      test_support::write_file(dir / names.back(), synthetic_stream(records));
      starts.push_back(start);
      // For 300 and 224 records the starts are 1050 and 1575.
      start += records + 75 + 150;
    }
    auto run = run_in(dir, TARNWICK_PATH, names);
    ASSERT_EQ(run.status, 0) << run.err;
    check_with_recorder(dir, starts);
  }
}

}  // namespace
