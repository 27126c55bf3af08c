// hollin: from the video files people have to a Video CD image.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hollin/child.h"
#include "hollin/failure.h"
#include "hollin/options.h"
#include "hollin/run.h"
#include "hollin/summary.h"

namespace {

// A standard stream that was closed gets a descriptor that cannot be
// written (the null device, read-only): no file hollin opens takes its
// number, and what hollin writes there fails as on a closed stream.
void hold_closed_standard_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// Blocks of this size and more get pages of their own, which go back to
// the system when the block is freed.  The allocator would otherwise raise
// this bound to the size of the first such block freed and serve the
// later ones (the join and copy blocks, the stream readers' windows, the
// image's sector buffers, one after the other on several threads) from
// its heaps, which keep their pages: hollin's resident set would be the sum
// of the buffers it ever used, not of those it uses at once.
constexpr int kOwnPagesBytes = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, kOwnPagesBytes);
  hold_closed_standard_streams();
  // A file-size limit must show as a failed write with its message, not as
  // a process killed by a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  hollin::install_stop_signals();
  try {
    const hollin::Options options =
        hollin::parse_command_line(argc, argv, std::getenv("SOURCE_DATE_EPOCH"));
    if (options.help) {
      hollin::write_out(stdout, hollin::help_text());
    } else if (options.version) {
      hollin::write_out(stdout, hollin::version_text());
    } else {
      hollin::run(options, stdout, stderr);
    }
    return 0;
  } catch (const hollin::Interrupted& stop) {
    return 128 + stop.signal_number();
  } catch (const std::exception& failure) {
    // A failure that a stop signal caused is the signal's end.
    if (const int signal_number = hollin::stop_signal()) return 128 + signal_number;
    std::fputs(failure.what(), stderr);
    return 1;
  }
}
