#include "hollin/probe.h"

#include "hollin/failure.h"

namespace hollin {

SourceInfo parse_probe_json(const std::string&, const std::string&) {
  throw Failure("probe: not built yet\n");
}

SourceInfo probe(const std::string&) {
  throw Failure("probe: not built yet\n");
}

}  // namespace hollin
