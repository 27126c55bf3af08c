// How many encoders may run at once within the process's limits: each
// encoder holds pipes in hollin (open files) and runs as a process with
// threads of its own (processes and threads count alike against the
// process limit).
#pragma once

#include <cstddef>
#include <string>

namespace hollin {

struct EncoderLimit {
  std::size_t encoders = 0;  // at least 1; the most that both limits allow
  // What decides when it is a limit: "the open-files limit (ulimit -n 16)",
  // "the process limit (ulimit -u 200)"; empty when neither limits.
  std::string reason;
};

// `wanted` encoders, or fewer as the limits allow now.
EncoderLimit limit_encoders(std::size_t wanted);

}  // namespace hollin
