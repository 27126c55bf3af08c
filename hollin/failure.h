// The one way hollin reports a fatal condition: the exception carries the
// complete message for standard error (one line, ending in a line feed,
// plus at most the last lines of a tool's own words); main catches it,
// cleans up and ends with status 1.
#pragma once

#include <stdexcept>

namespace hollin {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hollin
