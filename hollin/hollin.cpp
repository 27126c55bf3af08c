// hollin: from the video files people have to a Video CD image.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "hollin/options.h"
#include "hollin/run.h"

int main(int argc, char** argv) {
  // A file-size limit must show as a failed write with its message, not as
  // a process killed by a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  hollin::install_stop_signals();
  try {
    const hollin::Options options =
        hollin::parse_command_line(argc, argv, std::getenv("SOURCE_DATE_EPOCH"));
    if (options.help) {
      std::fputs(hollin::help_text().c_str(), stdout);
    } else if (options.version) {
      std::fputs(hollin::version_text().c_str(), stdout);
    } else {
      hollin::run(options, stdout, stderr);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const hollin::Interrupted& stop) {
    return 128 + stop.signal_number();
  } catch (const std::exception& failure) {
    // A failure that a stop signal caused is the signal's end.
    if (const int signal_number = hollin::stop_signal()) return 128 + signal_number;
    std::fputs(failure.what(), stderr);
    return 1;
  }
}
