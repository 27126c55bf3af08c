// The manual pages: both render with man(1) without a single warning, and
// their DIAGNOSTICS sections list every message that the programs print,
// both the messages kept in the catalogue below and every message literal
// found in the programs' sources.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::have_program;
using test_support::run_program;
using test_support::RunResult;

const fs::path kSourceDir = VCD_SOURCE_DIR;

struct Program {
  std::string name;
  std::vector<std::string> source_dirs;  // the folders of its subsystems
  std::vector<std::string> messages;     // what it prints, as printf formats
};

// Every message of each program, with its printf conversions where the
// program puts in a value, and the system error report of a failed call as
// "prefix: %s".  Multi-line messages are checked line by line.
const std::vector<Program>& programs() {
  static const std::vector<Program> list = {
      {"tarnwick",
       {"image", "isofs", "sector"},
       {
           "Copying file %s\n",
           "Done with %s, got %d sectors\n",
           "Usage: %s MPEG-files ....\n",
           "Maximum of %d MPEG files exceeded!\n",
           "Can not open %s\n",
           "open: %s\n",
           "Can not open VCD toc file %s\n",
           "fopen: %s\n",
           "Can not write VCD toc file vcd.toc\n",
           "fclose: %s\n",
           "Error writing to binary MPEG output file\n",
           "write: %s\n",
           "Image too large: a Video CD holds at most 99:59:74\n",
           "Can not open file %s\n",
           "Fatal Error --- exiting\n",
           "Not enough MPEG data\n",
           "... Can not read MPEG file\n",
           "read: %s\n",
           "... internal error 1 reading MPEG file\n",
           "... file is empty!!!\n",
           "... this is not an MPEG system stream, starts with 0x%x\n",
           "... internal error 2 reading MPEG file\n",
           "... Unexpected EOF in MPEG file\n",
           "... file contains illegal MPEG tag 0x%x\n",
           "... terminating with this file!!!\n",
           "... Record in MPEG file too long for VCD\n",
           "Fatal Error: add_dirent - max dirsize exceeded\n",
           "Fatal Error: too many dirs\n",
           "Internal error in make_ipd\n",
       }},
      {"fennlode",
       {"streams", "mux"},
       {
           "Usage:\n   %s in.m1v in.mp2 out.mpg\n",
           "Output file %s already exists - will not delete it!\n",
           "Please delete file by hand and start again\n",
           "Open output file: %s\n",
           "Variable Bitrate not supported!\n",
           "Picture rate not supported!\n",
           "MPEG clock ticks/frame: %d, fields/frame: %d\n",
           "Input has VCD Bitrates - Creating 75 sectors/sec with padding\n",
           "Creating %d sectors/sec without padding\n",
           "Muxrate = %d Bit/s\n",
           "Error opening %s\n",
           "open: %s\n",
           "Error reading %s\n",
           "Error: File %s is not a MPEG 1 video stream\n",
           "Opened MPEG 1 file %s\n\n",
           "Unexpected EOF in header\n",
           "*** this is a MPEG-2 stream ***\n",
           "Progressive:     %5d\n",
           "Horizontal size: %5d\n",
           "Vertical size:   %5d\n",
           "Aspect ratio:    %5d\n",
           "Frame rate:      %5d = %.3f Pictures/sec\n",
           "bitrate:         %5d = %d bits/sec\n",
           "*** This is variable bitrate ***\n",
           "marker bit:      %5d\n",
           "VBV buffer size: %5d\n",
           "CSPF:            %5d\n",
           "Unexpected EOF in MPEG video stream\n",
           "MPEG buffer overflow - is that really a MPEG file?\n",
           "Unexpected EOF when searching for 1st frame\n",
           "Open audio file: %s\n",
           "Audio input file is not a 11172-3 Audio stream\n",
           "\nAudio input file properties:\n\n",
           "layer:               %3d\n",
           "protection:          %3d\n",
           "bit_rate:            %3d = %d KB/s\n",
           "frequency:           %3d = %2.1f kHz\n",
           "mode:                %3d = %s\n",
           "mode_extension:      %3d\n",
           "copyright:           %3d = %s\n",
           "original_copy:       %3d = %s\n",
           "emphasis:            %3d = %s\n",
           "*** Can not handle layer %d files!\n",
           "*** Audio bitrate not supported!\n",
           "Warning: Bitrate for VCD should be 224 KBit/sec!\n",
           "Warning: Frequency for VCD should be 44.1 kHz!\n",
           "Warning: Mode for VCD should be Stereo!\n",
           "*** The audio file does not comply with VCD requirements ***\n",
           "*** Resulting output might not be readable everywhere ***\n",
           "Internal error: sector size exceeded!\n",
           "Can not write to output file\n",
           "Inserted padding sector %d\n",
           "------ Audio EOF at %d secs %d bytes -------\n",
           "Max buffer required: %d KB\n",
           "***** BUFFER underrun - output may not play correctly *****\n",
           "%4d seconds done\n",
           "Input too long: time stamps would exceed the 32-bit range\n",
       }},
      {"hollin",
       {"hollin"},
       {
           "hollin: %s: no such file\n",
           "hollin: %s: cannot be read: %s\n",
           "hollin: %s: is a folder, not a video\n",
           "hollin: %s: not a video that ffmpeg can read\n",
           "hollin: %s: has no video stream\n",
           "hollin: ffprobe not found: install the ffmpeg package\n",
           "hollin: ffmpeg not found: install the ffmpeg package\n",
           "hollin: %s %s: is not a folder\n",
           "hollin: %s %s: cannot be written: %s\n",
           "hollin: %s: '%s' is not a whole number of minutes from 1 to 99\n",
           "Try 'hollin --help' for more information.\n",
           "hollin: unknown option '%s'\n",
           "hollin: option '%s' needs a value\n",
           "hollin: no VIDEO given\n",
           "hollin: %d videos: a disc holds at most 32 tracks (--split makes a set of discs)\n",
           "hollin: the videos need disc time %s of %s (--disc-minutes %d); use a blank of %d "
           "or %d minutes (--disc-minutes %d), or --split\n",
           "hollin: --chapter-every: %s s is shorter than a GOP (%s s on %s)\n",
           "hollin: --strict: %s\n",
           "%s: no installed font has the character %s; it shows as an empty box\n",
           "%s: --subtitles auto found no subtitles (no subtitle file of its name beside it, no "
           "text subtitle stream in it)\n",
           "--keep-speed has no effect on an NTSC disc: film keeps its speed there (3:2 "
           "pulldown)\n",
           "%s: only %s of its %s decoded; the file may be cut off or damaged\n",
           "%s: ffmpeg reported %d errors while decoding it (%s); the file may be cut off or "
           "damaged\n",
           "hollin: %s: ffmpeg failed (exit status %d)\n",
           "%s: %d %% (%s of %s)\n",
           "  disc time %s of %s\n",
           "Burn it, in its folder, with: cdrdao write --device /dev/srN vcd_image.cue\n",
       }},
  };
  return list;
}

// Lines that the programs write into their output files, not on the
// console: the TOC file of tarnwick.
const std::vector<std::string> kFileContentPrefixes = {"CD_ROM_XA", "// Track", "TRACK MODE2_RAW",
                                                       "DATAFILE"};

fs::path page_of(const Program& program) {
  return kSourceDir / "doc" / (program.name + ".1");
}

bool have_man() {
  return have_program("man") && have_program("groff");
}

// man(1) as a user runs it on a page file, in a UTF-8 locale, with groff's
// warnings of every kind switched on.
RunResult render(const fs::path& page, int width) {
  return run_program("/usr/bin/env", {"LC_ALL=C.UTF-8", "MANWIDTH=" + std::to_string(width), "man",
                                      "--warnings=w", "-l", page.string()});
}

// Drops what a terminal would show as emphasis: overstrikes ("X\bX",
// "_\bX") and SGR escape sequences.
std::string plain_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\b') {
      if (!out.empty()) out.pop_back();
    } else if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && text[i] != 'm') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string collapse_spaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The names of the top-level sections, in page order.
std::vector<std::string> section_names(const std::string& rendered) {
  std::vector<std::string> names;
  for (const std::string& line : split_lines(rendered)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find('(') == std::string::npos) {
      names.push_back(line);
    }
  }
  return names;
}

// The DIAGNOSTICS section of a rendered page as one line of words.
std::string diagnostics_section(const std::string& rendered) {
  std::string section;
  bool inside = false;
  for (const std::string& line : split_lines(rendered)) {
    bool heading = !line.empty() && line[0] != ' ';
    if (heading) inside = line == "DIAGNOSTICS";
    if (inside && !heading) section += line + "\n";
  }
  return collapse_spaces(section);
}

// A value that the program puts into a message: a printf conversion or a
// {} field.
const std::regex& conversion() {
  static const std::regex pattern(
      R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|z|j|t)?[diouxXfeEgGcsp]|\{[^}]*\})");
  return pattern;
}

// A pattern for one line of a message: its words as they stand, each value
// standing for the placeholder word of the page (FILE, N, ...).
// A "%%" of a format prints as "%".
std::regex line_pattern(const std::string& line) {
  std::string text = collapse_spaces(line);
  for (std::size_t at = 0; (at = text.find("%%", at)) != std::string::npos; ++at) {
    text.erase(at, 1);
  }
  std::string pattern;
  std::size_t pos = 0;
  auto literal = [&pattern](const std::string& part) {
    for (char c : part) {
      if (std::string("^$\\.*+?()[]{}|").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  };
  for (std::sregex_iterator it(text.begin(), text.end(), conversion()), end; it != end; ++it) {
    literal(text.substr(pos, static_cast<std::size_t>(it->position()) - pos));
    pattern += R"(\S+)";
    pos = static_cast<std::size_t>(it->position() + it->length());
  }
  literal(text.substr(pos));
  return std::regex(pattern);
}

// A line without what only moves a terminal's cursor: carriage returns and
// escape sequences (ESC [ parameters letter).
std::string without_cursor_moves(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') continue;
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
      continue;
    }
    out += line[i];
  }
  return out;
}

// The lines of a message that carry words (not just values or blanks).
std::vector<std::string> message_lines(const std::string& message) {
  std::vector<std::string> lines;
  for (const std::string& raw : split_lines(message)) {
    const std::string line = without_cursor_moves(raw);
    std::string words = std::regex_replace(line, conversion(), "");
    bool has_letter = false;
    for (char c : words)
      has_letter = has_letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (has_letter) lines.push_back(line);
  }
  return lines;
}

void expect_listed(const std::string& diagnostics, const std::string& message,
                   const std::string& where) {
  for (const std::string& line : message_lines(message)) {
    EXPECT_TRUE(std::regex_search(diagnostics, line_pattern(line)))
        << where << ": DIAGNOSTICS does not list \"" << line << "\"";
  }
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// A quote inside a number (1'000) separates digits; anywhere else it opens a
// character literal.
bool is_digit_separator(const std::string& src, std::size_t quote) {
  std::size_t start = quote;
  while (start > 0 && (is_word_char(src[start - 1]) || src[start - 1] == '\'')) --start;
  return start < quote && std::isdigit(static_cast<unsigned char>(src[start])) != 0;
}

// The string literals of a C++ source text, adjacent literals joined, with
// their escapes decoded; comments and character literals are passed over.
std::vector<std::string> string_literals(const std::string& src) {
  std::vector<std::string> literals;
  std::string current;
  bool open = false;  // a literal ended and only blanks or comments followed
  auto flush = [&] {
    if (open) literals.push_back(current);
    current.clear();
    open = false;
  };
  std::size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      std::size_t paren = src.find('(', i + 2);
      if (paren == std::string::npos) break;
      std::string close = ")" + src.substr(i + 2, paren - i - 2) + "\"";
      std::size_t end = src.find(close, paren + 1);
      if (end == std::string::npos) break;
      current += src.substr(paren + 1, end - paren - 1);
      open = true;
      i = end + close.size();
    } else if (c == '"') {
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] != '\\' || i + 1 >= src.size()) {
          current += src[i];
          continue;
        }
        char e = src[++i];
        if (e == 'n') {
          current += '\n';
        } else if (e == 't') {
          current += '\t';
        } else if (e == 'r') {
          current += '\r';
        } else if (e == 'x' && src.compare(i + 1, 2, "1b") == 0) {
          current += '\x1b';
          i += 2;
        } else if (e == 'x' || (e >= '0' && e <= '7')) {
          while (i + 1 < src.size() && std::isxdigit(static_cast<unsigned char>(src[i + 1]))) ++i;
          current += '?';
        } else {
          current += e;
        }
      }
      ++i;
      open = true;
    } else if (c == '\'' && is_digit_separator(src, i)) {
      ++i;
    } else if (c == '\'') {
      std::size_t end = i + 1;
      while (end < src.size() && src[end] != '\'') end += src[end] == '\\' ? 2 : 1;
      flush();
      i = end + 1;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') flush();
      ++i;
    }
  }
  flush();
  return literals;
}

// Every literal of a program's sources that holds a line end: what it
// prints on the console, less the lines it writes into its output files.
std::set<std::string> source_messages(const Program& program) {
  std::set<std::string> messages;
  for (const std::string& dir : program.source_dirs) {
    for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / dir)) {
      std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      for (const std::string& literal : string_literals(test_support::read_file(entry.path()))) {
        if (literal.find('\n') == std::string::npos) continue;
        bool file_content = false;
        for (const std::string& prefix : kFileContentPrefixes) {
          file_content = file_content || literal.rfind(prefix, 0) == 0;
        }
        if (!file_content) messages.insert(literal);
      }
    }
  }
  return messages;
}

TEST(ManPages, RenderWithoutWarningsAndWithEverySection) {
  if (!have_man()) GTEST_SKIP() << "man or groff is not installed";
  const std::vector<std::string> wanted = {"NAME",        "SYNOPSIS",    "DESCRIPTION", "FILES",
                                           "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"};
  for (const Program& program : programs()) {
    RunResult result = render(page_of(program), 80);
    EXPECT_EQ(result.status, 0) << program.name;
    EXPECT_EQ(result.err, "") << program.name << ".1 draws warnings";
    std::vector<std::string> names = section_names(plain_text(result.out));
    std::size_t next = 0;
    for (const std::string& name : names) {
      if (next < wanted.size() && name == wanted[next]) ++next;
    }
    EXPECT_EQ(next, wanted.size()) << program.name << ".1 lacks section \""
                                   << (next < wanted.size() ? wanted[next] : "") << "\" or has it "
                                   << "out of order";
    EXPECT_NE(result.out.find(program.name), std::string::npos);
  }
}

// The check above is only worth something if man really reports a faulty
// page: an undefined macro and a negative indent must show on stderr.
TEST(ManPages, WarningCheckCatchesABrokenPage) {
  if (!have_man()) GTEST_SKIP() << "man or groff is not installed";
  test_support::ScratchDir dir;
  const Program& program = programs().front();
  std::string page = test_support::read_file(page_of(program));
  test_support::write_file(dir / "broken.1", page + ".XY undefined macro\n.in -20\nend\n");
  RunResult result = render(dir / "broken.1", 80);
  EXPECT_NE(result.err.find("warning"), std::string::npos) << result.err;
}

TEST(ManPages, DiagnosticsListTheMessageCatalogue) {
  if (!have_man()) GTEST_SKIP() << "man or groff is not installed";
  for (const Program& program : programs()) {
    RunResult result = render(page_of(program), 250);
    std::string diagnostics = diagnostics_section(plain_text(result.out));
    ASSERT_FALSE(diagnostics.empty()) << program.name << ".1 has no DIAGNOSTICS section";
    for (const std::string& message : program.messages) {
      expect_listed(diagnostics, message, program.name + ".1");
    }
  }
}

TEST(ManPages, DiagnosticsListEveryMessageOfTheSources) {
  if (!have_man()) GTEST_SKIP() << "man or groff is not installed";
  for (const Program& program : programs()) {
    std::set<std::string> messages = source_messages(program);
    // The usage text is the one message that every state of the sources
    // holds; finding it shows that the scan reads them.
    bool usage_found = false;
    for (const std::string& message : messages) {
      usage_found = usage_found || message.rfind("Usage:", 0) == 0;
    }
    EXPECT_TRUE(usage_found) << "no usage text found in the sources of " << program.name;
    RunResult result = render(page_of(program), 250);
    std::string diagnostics = diagnostics_section(plain_text(result.out));
    for (const std::string& message : messages) {
      expect_listed(diagnostics, message, program.name + ".1 (from the sources)");
    }
  }
}

TEST(ManPages, MessagePatternsMatchOnlyTheirOwnWords) {
  std::string page = "Can not open file FILE Frame rate: N = RATE Pictures/sec 0 seconds done";
  EXPECT_TRUE(std::regex_search(page, line_pattern("Can not open file %s")));
  EXPECT_TRUE(std::regex_search(page, line_pattern("Frame rate:      %5d = %.3f Pictures/sec")));
  EXPECT_TRUE(std::regex_search(page, line_pattern("%4d seconds done")));
  EXPECT_FALSE(std::regex_search(page, line_pattern("Can not open files %s")));
  EXPECT_FALSE(std::regex_search(page, line_pattern("Frame rate: %d Pictures/sec")));
  EXPECT_TRUE(
      std::regex_search("clip.mp4: 40 % (0:04 of 0:10)", line_pattern("%s: %d %% (%s of %s)")));
  // Cursor moves are no words; a line of them alone is no message line.
  EXPECT_EQ(message_lines("\r%s\x1b[K\n"), std::vector<std::string>{});
  EXPECT_EQ(message_lines("\x1b[2A\rsaved\x1b[K\n"), std::vector<std::string>{"saved"});
  std::vector<std::string> literals = string_literals(
      "f(\"a\\n\" /* x \"no\" */ \"b %d\\n\"); // \"no\"\nchar q = '\"'; "
      "int k = 524'288; g(\"c\", 'x');");
  EXPECT_EQ(literals, (std::vector<std::string>{"a\nb %d\n", "c"}));
  EXPECT_EQ(string_literals("h(\"\\r%s\\x1b[K\\n\");"), std::vector<std::string>{"\r%s\x1b[K\n"});
}

}  // namespace
