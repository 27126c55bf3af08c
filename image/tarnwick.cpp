// tarnwick: builds the raw Video CD image "vcd_image.bin" and its TOC file
// "vcd.toc" from one to 32 MPEG-1 system streams.
#include <csignal>
#include <cstdio>
#include <exception>

#include "image/driver.h"

int main(int argc, char** argv) {
  // A file-size limit must show as a failed write with its message, not as
  // a process killed by a signal.
  std::signal(SIGXFSZ, SIG_IGN);

  static image::Driver driver(stdout, stderr);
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
