// Every example of the README and of the manual pages, run as written, as a
// user copies it: each document's command blocks in its order, in one
// folder of its own that holds the files the examples name (videos made
// with ffmpeg, the repository's samples).  A block passes when the shell
// ends it with status 0.  Only the burning of a disc cannot run here: a
// "cdrdao write --device DEVICE FILE" becomes "cdrdao toc-info FILE" in the
// same folder, which reads the same files the same way.  A block that is
// no example (installing, building, a layout drawing) is named below, so
// that a new example cannot slip past unrun.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const fs::path kSourceDir = VCD_SOURCE_DIR;

// The first lines of the blocks that are not examples of the programs.
const std::set<std::string> kNotExamples = {
    "bash scripts/install-deps.sh && bash scripts/demo.sh",      // installs and builds
    "bash scripts/install-deps.sh && bash scripts/test-all.sh",  // the test suite
    "cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF",  // builds
    "ctest --test-dir build -L unit          # the fast tests",                      // tests
    "MPEG clock ticks/frame: 3600, fields/frame: 1",  // fennlode's report, not a command
    "CD_ROM_XA",                                      // a TOC file's contents
    "FILE \"vcd_image.bin\" BINARY",                  // a cue sheet's contents
    "sector 0          900       1050  1080        1080+R 1120+R     1125+R    1275+R",  // the
                                                                                         // disc's
                                                                                         // layout

};

// The words a command block begins with (after NAME=value assignments).
const std::set<std::string> kCommands = {"hollin", "fennlode", "tarnwick", "cdrdao",
                                         "ffmpeg", "cd",       "rm",       "printf"};

// The lines of a document, without their line ends; a last line without
// one counts too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    from = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::vector<std::string> readme_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::string block;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("```", 0) == 0) {
      if (inside) blocks.push_back(block);
      inside = !inside;
      block.clear();
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// A line of a page's .nf block as the reader sees it.
std::string unescaped_roff(std::string line) {
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\&", ""}};
  for (const auto& [from, to] : escapes) {
    for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
      line.replace(at, from.size(), to);
  }
  return line;
}

// The .nf ... .fi blocks of the page's EXAMPLES section.
std::vector<std::string> page_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::string block;
  bool examples = false;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(".SH", 0) == 0) examples = line == ".SH EXAMPLES";
    if (!examples) continue;
    if (line == ".nf") {
      inside = true;
      block.clear();
    } else if (line == ".fi" && inside) {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += unescaped_roff(line) + "\n";
    }
  }
  return blocks;
}

std::string first_line(const std::string& block) {
  return block.substr(0, block.find('\n'));
}

bool is_command_block(const std::string& block) {
  static const std::regex assignment(R"(^([A-Z_]+=(\$\([^)]*\)|\S+)\s+)*)");
  const std::string line = std::regex_replace(first_line(block), assignment, "");
  return kCommands.count(line.substr(0, line.find(' '))) > 0;
}

// Burning needs a recorder: the same file read by cdrdao in the same folder.
std::string without_burning(const std::string& block) {
  static const std::regex burn(R"(cdrdao write --device \S+ )");
  return std::regex_replace(block, burn, "cdrdao toc-info ");
}

// The files the examples name, in `dir`.
void lay_out_inputs(const fs::path& dir) {
  using test_support::clip;
  using test_support::clip_recipe;
  const auto copy = [&](const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
  };
  copy(clip(clip_recipe(160, 120, "25", "mp4", 2)), "holiday.mp4");
  copy(clip(clip_recipe(160, 120, "30000/1001", "mkv", 2)), "party.mkv");
  copy(clip(clip_recipe(160, 120, "25", "avi", 2)), "clip.avi");
  copy(clip(clip_recipe(160, 120, "25", "avi", 2)), "holiday.avi");
  copy(clip(clip_recipe(160, 120, "24000/1001", "mkv", 3)), "film.mkv");
  copy(clip(clip_recipe(160, 120, "25", "mp4", 2)), "extras.mp4");
  copy(clip(clip_recipe(160, 120, "25", "mkv", 2)), "one.mkv");
  copy(clip(clip_recipe(160, 120, "25", "avi", 2)), "two.avi");
  copy(clip(clip_recipe(160, 120, "25", "webm", 2)), "three.webm");
  write_file(dir / "film.en.srt", std::string("1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"));
  write_file(dir / "holiday.srt", std::string("1\n00:00:00,500 --> 00:00:01,500\nCaf\xE9\n\n"));
  fs::create_directory(dir / "samples");
  for (const char* name : {"sample.mp4", "sample.m1v", "sample.mp2"})
    fs::copy_file(kSourceDir / "samples" / name, dir / "samples" / name);
}

struct Document {
  const char* name;
  bool readme;  // else a manual page of doc/
  // Streams that the page's examples take as made before (tarnwick's page
  // starts at fennlode and names three system streams).
  bool streams;
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name;
}

const Document kDocuments[] = {
    {"README.md", true, false},
    {"hollin.1", false, false},
    {"fennlode.1", false, false},
    {"tarnwick.1", false, true},
};

class Examples : public testing::TestWithParam<Document> {
 protected:
  void SetUp() override {
    if (!test_support::have_ffmpeg() || !test_support::have_program("cdrdao") ||
        !test_support::have_program("git"))
      GTEST_SKIP() << "ffmpeg, cdrdao or git is not installed";
  }
};

TEST_P(Examples, RunAsWritten) {
  const Document& doc = GetParam();
  const std::string text =
      read_file(doc.readme ? kSourceDir / doc.name : kSourceDir / "doc" / doc.name);
  const std::vector<std::string> blocks = doc.readme ? readme_blocks(text) : page_blocks(text);
  ASSERT_FALSE(blocks.empty());

  const test_support::ScratchDir dir;
  lay_out_inputs(dir.path());
  if (doc.streams) {
    fs::copy_file(kSourceDir / "samples" / "sample.m1v", dir / "movie.m1v");
    fs::copy_file(kSourceDir / "samples" / "sample.mp2", dir / "movie.mp2");
    for (const char* part : {"part1.mpg", "part2.mpg", "part3.mpg"}) {
      ASSERT_EQ(test_support::run_program(
                    FENNLODE_PATH, {(dir / "movie.m1v").string(), (dir / "movie.mp2").string(),
                                    (dir / part).string()})
                    .status,
                0);
    }
  }
  fs::create_directory(dir / "tmp");
  // A source tree with one commit, for the example that dates a disc by it.
  const std::string git = test_support::find_program("git");
  test_support::RunOptions here;
  here.cwd = dir.path();
  ASSERT_EQ(test_support::run_program(git, {"init", "-q"}, here).status, 0);
  ASSERT_EQ(test_support::run_program(git,
                                      {"-c", "user.name=t", "-c", "user.email=t@example.org",
                                       "commit", "-q", "--allow-empty", "-m", "sources"},
                                      here)
                .status,
            0);

  // The programs as built, before anything else on PATH.
  const char* path = std::getenv("PATH");
  test_support::RunOptions options;
  options.cwd = dir.path();
  options.env = {"PATH=" + fs::path(HOLLIN_PATH).parent_path().string() + ":" +
                     fs::path(FENNLODE_PATH).parent_path().string() + ":" +
                     fs::path(TARNWICK_PATH).parent_path().string() + ":" + (path ? path : ""),
                 "TMPDIR=" + (dir / "tmp").string(), "SOURCE_DATE_EPOCH"};
  int run = 0;
  for (const std::string& block : blocks) {
    if (kNotExamples.count(first_line(block)) > 0) continue;
    ASSERT_TRUE(is_command_block(block)) << "a block that is neither run nor named as no example:\n"
                                         << block;
    const std::string script = without_burning(block);
    const test_support::RunResult result =
        test_support::run_program("/bin/sh", {"-e", "-c", script}, options);
    EXPECT_EQ(result.status, 0) << script << "\n" << result.out << result.err;
    ++run;
  }
  EXPECT_GT(run, 0);
}

INSTANTIATE_TEST_SUITE_P(Documents, Examples, testing::ValuesIn(kDocuments),
                         [](const testing::TestParamInfo<Document>& param_info) {
                           std::string name = param_info.param.name;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
