#include "mux/mux_job.h"

#include <stdexcept>

namespace mux {

int run_mux(const MuxJob&) {
  throw std::runtime_error("run_mux: not built yet\n");
}

}  // namespace mux
