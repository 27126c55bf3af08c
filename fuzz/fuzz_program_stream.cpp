// The Super Video CD disc builder's program stream reader on arbitrary
// bytes, cut into 2324-byte packs as the builder reads a file: every pack is
// either taken or refused with a StreamFault, and what the facts say of the
// packs taken holds (access points in pack order, inside the stream, their
// times not before the first picture).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "image/program_stream.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void scan(const uint8_t* data, size_t size, bool item) {
  auto reader = std::make_unique<image::ProgramStreamScan>(item);
  int32_t taken = 0;
  for (size_t at = 0; at + image::ps::kPackSize <= size; at += image::ps::kPackSize) {
    try {
      reader->add(data + at);
    } catch (const image::StreamFault&) {
      break;
    }
    ++taken;
  }
  const image::StreamFacts facts = reader->finish();
  check(facts.packs == taken);
  int32_t previous = -1;
  for (const auto& point : facts.access_points) {
    check(point.pack > previous && point.pack < taken);
    check(point.ticks >= 0);
    previous = point.pack;
  }
  try {
    image::check_track_video(facts);
  } catch (const image::StreamFault&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) return 0;
  scan(data, size, false);
  scan(data, size, true);
  return 0;
}
