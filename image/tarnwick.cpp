// tarnwick: builds the raw Video CD image "vcd_image.bin", its TOC file
// "vcd.toc" and its cue sheet "vcd_image.cue" from one to 32 MPEG-1 system
// streams.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "image/disc_job.h"
#include "image/driver.h"

namespace {

// The lines of the help after the usage line.
constexpr const char* kHelp[] = {
    "Builds a Video CD image from 1 to 32 MPEG-1 system streams of 2324-byte",
    "packs, one track each, and writes it into the current folder:",
    "  vcd_image.bin  the raw image, 2352 bytes a sector",
    "  vcd.toc        its TOC, for cdrdao",
    "  vcd_image.cue  its cue sheet, for other recording programs and image readers",
    "When SOURCE_DATE_EPOCH is set, its time in seconds dates the volume",
    "instead of the clock.",
    "Exit status: 0 when the image is complete, 1 after any failure.",
    "See tarnwick(1) for the details.",
};

// `tarnwick --help` and `tarnwick --version`, when that is the only
// argument; any other argument list names the inputs.
bool answer_info_option(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::printf("Usage: %s MPEG-files ....\n", argv[0] ? argv[0] : "tarnwick");
    for (const char* line : kHelp) std::puts(line);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("tarnwick %s\n", VCD_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_info_option(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;

  // A file-size limit must show as a failed write with its message, not as
  // a process killed by a signal.
  std::signal(SIGXFSZ, SIG_IGN);

  image::DiscParams params;
  try {
    if (const char* date = std::getenv("SOURCE_DATE_EPOCH")) {
      params.volume.date = image::parse_source_date_epoch(date);
    }
  } catch (const std::exception& failure) {
    std::fputs(failure.what(), stderr);
    return 1;
  }

  static image::Driver driver(stdout, stderr, std::move(params));
  try {
    driver.run(argc, argv);
    return 0;
  } catch (const image::InputFailure& failure) {
    std::fputs(failure.what(), stderr);
    driver.remove_outputs();
  } catch (const std::exception& failure) {
    std::fputs(failure.what(), stderr);
    driver.close_outputs();
  }
  return 1;
}
