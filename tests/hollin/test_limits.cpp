// Encoders at once within the open-files and process limits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hollin/limits.h"

namespace {

// Descriptors open now, the listing's own not counted.
long open_descriptors() {
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count - 1;
}

// Under an open-files limit of `spare` descriptors beyond those open, the
// number of encoders allowed and whether the limit is named as the reason.
int allowed_under(long spare, bool& named) {
  const auto limit = static_cast<rlim_t>(open_descriptors() + spare);
  const rlimit files{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) return -1;
  const hollin::EncoderLimit result = hollin::limit_encoders(8);
  named = result.reason == "the open-files limit (ulimit -n " + std::to_string(limit) + ")";
  return static_cast<int>(result.encoders);
}

// Each encoder needs six descriptors of hollin, the rest of the run eight:
// the encoders allowed are what is left over, at least one.
TEST(LimitEncodersDeathTest, OpenFilesLimitDecides) {
  struct Case {
    long spare;
    int encoders;
    bool named;
  };
  const Case cases[] = {
      {1000, 8, false}, {8 + 3 * 6, 3, true}, {8 + 3 * 6 - 1, 2, true}, {4, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spare);
    EXPECT_EXIT(
        {
          bool named = false;
          const int encoders = allowed_under(c.spare, named);
          std::exit(encoders == c.encoders && named == c.named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
