#include "mux/program_stream.h"

#include <stdexcept>

namespace mux {

void check_program_stream_inputs(const ProgramStreamJob&) {
  throw std::runtime_error("The Super Video CD multiplexer is not built yet");
}

ProgramStreamReport run_program_stream_mux(const ProgramStreamJob& job) {
  check_program_stream_inputs(job);
  return {};
}

}  // namespace mux
