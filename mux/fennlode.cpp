// fennlode: multiplexes an MPEG-1 video and a Layer II audio elementary
// stream into a Video CD system stream of 2324-byte packs.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "mux/setup.h"

namespace {

// The lines of the help after the usage text.
constexpr const char* kHelp[] = {
    "Multiplexes an MPEG-1 video elementary stream (in.m1v) and an MPEG-1",
    "Layer II audio stream (in.mp2) into an MPEG-1 system stream (out.mpg) of",
    "2324-byte packs, one per Video CD sector, as tarnwick takes it.",
    "out.mpg must not exist yet.  Reports go to standard output, warnings and",
    "errors to standard error.",
    "Exit status: 0 when the stream is complete, 1 after any failure.",
    "See fennlode(1) for the details.",
};

// `fennlode --help` and `fennlode --version`, when that is the only
// argument; any other argument list means what it always means.
bool answer_info_option(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(mux::usage(argv[0] ? argv[0] : "fennlode").c_str(), stdout);
    for (const char* line : kHelp) std::puts(line);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("fennlode %s\n", VCD_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_info_option(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
  // A file-size limit then shows as a failed write, not as a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return mux::run_fennlode(argc, argv, stdout, stderr);
  } catch (const std::runtime_error& failure) {
    std::fflush(stdout);
    std::fputs(failure.what(), stderr);
    return 1;
  }
}
