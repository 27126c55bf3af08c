#include "hollin/encode.h"

#include "hollin/failure.h"

namespace hollin {

double playback_speed(const SourceInfo&, const Options&, const DiscFormat&) {
  return 1;
}

void check_encode_inputs(const SourceInfo&, const VideoArg&, const Options&) {}

EncodePlan plan_encode(const EncodeJob&) {
  throw Failure("plan_encode: not built yet\n");
}

}  // namespace hollin
