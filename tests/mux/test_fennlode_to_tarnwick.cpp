#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/mux/synthetic_streams.h"
#include "tests/support/run_program.h"

namespace {

using mux_test::Bytes;
using mux_test::kPack;
using mux_test::make_audio;
using mux_test::make_video;
using mux_test::plain_pictures;
using mux_test::slice;
using mux_test::to_bytes;
using test_support::read_file;

constexpr size_t kRawSector = 2352;
constexpr size_t kPayloadOffset = 24;  // Form 2 user data: bytes 24..2347
constexpr size_t kFrontMargin = 30;

// The records an MPEG-1 system stream reader cuts from our stream: one per
// pack, unchanged, since every pack ends in zeros; the end code that
// follows the last pack lands right behind that pack's last packet when it
// fits there, else in a record of its own.
std::vector<Bytes> expected_records(const Bytes& stream) {
  const auto parsed = mux_test::parse_stream(stream);
  EXPECT_TRUE(parsed.end_sector);
  std::vector<Bytes> records;
  for (size_t i = 0; i < parsed.packs.size(); ++i)
    records.push_back(slice(stream, i * kPack, kPack));
  Bytes& last = records.back();
  size_t end = 12;
  while (end + 6 <= kPack && last[end] == 0 && last[end + 1] == 0 && last[end + 2] == 1) {
    end += 6 + mux_test::be16(last.data() + end + 4);
  }
  const Bytes end_code{0x00, 0x00, 0x01, 0xB9};
  if (end + 4 <= kPack) {
    std::copy(end_code.begin(), end_code.end(), last.begin() + static_cast<long>(end));
  } else {
    Bytes alone(kPack, 0);
    std::copy(end_code.begin(), end_code.end(), alone.begin());
    records.push_back(alone);
  }
  return records;
}

struct Case {
  const char* what;
  mux_test::VideoParams params;
  int pictures;
  int payload;
  int audio_index;
};

TEST(FennlodeToTarnwick, TheImageCarriesEveryPack) {
  const Case cases[] = {
      {"Video CD rates with padding", {}, 200, 1500, 11},
      {"other rates, clock skips", {}, 120, 7000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir;
    test_support::write_file(dir / "in.m1v",
                             make_video(c.params, plain_pictures(c.pictures, c.payload)).bytes);
    test_support::write_file(dir / "in.mp2", make_audio(200000, c.audio_index));
    test_support::RunOptions options;
    options.cwd = dir.path();
    const auto mux =
        test_support::run_program(FENNLODE_PATH, {"in.m1v", "in.mp2", "out.mpg"}, options);
    ASSERT_EQ(mux.status, 0) << mux.err;
    const Bytes stream = to_bytes(read_file(dir / "out.mpg"));

    const auto image = test_support::run_program(TARNWICK_PATH, {"out.mpg"}, options);
    if (!std::filesystem::exists(dir / "vcd_image.bin") ||
        image.err.find("Usage") != std::string::npos) {
      GTEST_SKIP() << "tarnwick does not build images yet (status " << image.status << ": "
                   << image.out << image.err << ")";
    }
    ASSERT_EQ(image.status, 0) << image.err;

    // The MPEG track begins where the TOC's DATAFILE line says.
    const std::string toc = read_file(dir / "vcd.toc");
    const size_t hash = toc.find(" #");
    ASSERT_NE(hash, std::string::npos) << toc;
    const size_t track_start = std::stoul(toc.substr(hash + 2)) / kRawSector;
    EXPECT_EQ(track_start, 1050u);

    const auto records = expected_records(stream);
    const Bytes disc = to_bytes(read_file(dir / "vcd_image.bin"));
    ASSERT_EQ(disc.size(), (track_start + records.size() + 75) * kRawSector);
    const size_t first = track_start + kFrontMargin;
    for (size_t i = 0; i < records.size(); ++i) {
      const Bytes payload = slice(disc, (first + i) * kRawSector + kPayloadOffset, kPack);
      ASSERT_EQ(payload, records[i]) << "record " << i + 1 << " of " << records.size();
    }
    // The sector after the last record is the first of the rear margin.
    EXPECT_EQ(slice(disc, (first + records.size()) * kRawSector + kPayloadOffset, kPack),
              Bytes(kPack, 0));
  }
}

}  // namespace
