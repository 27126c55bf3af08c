// fennlode: multiplexes an MPEG-1 video and a Layer II audio elementary
// stream into a Video CD system stream of 2324-byte packs.
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "mux/setup.h"

int main(int argc, char** argv) {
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
