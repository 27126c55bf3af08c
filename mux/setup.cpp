/*
 * Turns three command-line paths into a MuxJob and holds the helpers that start a stream: the pack
 * rate, the output file and the two system header packs. Apart from the paths nothing is kept
 * between the calls; each helper works from its arguments alone. Failures are thrown as texts that
 * already end in a newline, so they can be printed as they are.
 */
#include "mux/setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mux/mux_job.h"
#include "mux/pack.h"
#include "sector/edc_ecc.h"
#include "streams/vcd_rates.h"

namespace mux {

namespace {

// Video CD bit rates as the stream headers give them: video in units of
// 400 bit/s, audio in kbit/s; one pack per CD sector.
constexpr int32_t kVcdVideoBitRate = streams::kVcdVideoBitRate / streams::kBitRateUnit;
constexpr int32_t kVcdAudioBitRate = streams::kVcdAudioBitRate / 1000;
constexpr int32_t kVcdSectorsPerSec = sector::kFramesPerSecond;

// Bits of stream data per pack when the pack rate is computed: 2300 bytes.
constexpr int64_t kBitsPerPack = 2300 * 8;
// The mux rate counts raw CD sectors of 2352 bytes.
constexpr int32_t kRawSectorSize = 2352;

constexpr int32_t kClockRate = 90000;
constexpr int32_t kFirstScr = 36000;

constexpr int32_t kPictureRate25 = 3;
constexpr int32_t kPictureRate2997 = 4;
constexpr int32_t kFrameTicks25 = 3600;
// 90000 × 1001 / 30000, which is exact, so picture times at 29.97 Hz gather no rounding error.
constexpr int32_t kFrameTicks2997 = 3003;

std::string already_exists(const char* path) {
  return std::string("Output file ") + path +
         " already exists - will not delete it!\n"
         "Please delete file by hand and start again\n";
}

}  // namespace

std::string usage(const char* program) {
  return std::string("Usage:\n   ") + program + " in.m1v in.mp2 out.mpg\n";
}

// Both rates must match for Video CD mode. Otherwise 2,000,000 bit/s of video (5000 units) and 192
// kbit/s of audio give q = 119, hence 120 packs a second, 750 ticks a pack and a MuxRate of 5644.
Rates choose_rates(int32_t VideoBitRate, int32_t AudioBitRate, bool up_to_vcd) {
  Rates rates;
  const bool vcd_video =
      up_to_vcd ? VideoBitRate <= kVcdVideoBitRate : VideoBitRate == kVcdVideoBitRate;
  if (vcd_video && AudioBitRate == kVcdAudioBitRate) {
    rates.sectors_per_sec = kVcdSectorsPerSec;
    rates.vcd_mode = true;
  } else {
    // The next multiple of 5 strictly above the packs the data needs.
    const int64_t q = (int64_t{400} * VideoBitRate + int64_t{1000} * AudioBitRate) / kBitsPerPack;
    // Adding 5 before the division moves an exact multiple up as well: 75 becomes 80, and 0
    // becomes 5, which keeps the division by sectors_per_sec below valid.
    rates.sectors_per_sec = static_cast<int32_t>((q + 5) / 5 * 5);
  }
  rates.MuxRate = rates.sectors_per_sec * kRawSectorSize / kMuxRateUnit;
  rates.sector_ticks = kClockRate / rates.sectors_per_sec;
  return rates;
}

int32_t frame_ticks_for(int32_t FrameRate) {
  if (FrameRate == kPictureRate25) return kFrameTicks25;
  if (FrameRate == kPictureRate2997) return kFrameTicks2997;
  throw std::runtime_error("Picture rate not supported!\n");
}

void refuse_existing_output(const char* path) {
  struct stat status;
  // lstat does not follow links, so a symbolic link whose target is gone also counts as existing.
  if (lstat(path, &status) == 0) throw std::runtime_error(already_exists(path));
}

int create_output(const char* path) {
  // O_EXCL makes the test and the creation one step, so a file that appears in between is still
  // refused.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  // Saved first, because building the message strings may change errno.
  const int error = errno;
  if (error == EEXIST) throw std::runtime_error(already_exists(path));
  throw std::runtime_error(std::string("Open output file: ") + std::strerror(error) + "\n");
}

void write_system_header_packs(Packs& packs, int32_t sector_ticks) {
  packs.system_clock = kFirstScr;
  packs.make_pack_header();
  packs.make_system_header(1);
  packs.write_pack_packet(1);
  // The clock stays at the second pack's SCR afterwards, 37200 for a step of 1200.
  packs.system_clock += sector_ticks;
  packs.make_pack_header();
  packs.make_system_header(0);
  packs.write_pack_packet(1);
}

int run_fennlode(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // An argc of 0 leaves argv[0] null, hence the fixed name.
  if (argc != 4) throw std::runtime_error(usage(argc > 0 ? argv[0] : "fennlode"));
  MuxJob job;
  job.video_path = argv[1];
  job.audio_path = argv[2];
  job.output_path = argv[3];
  job.out = out;
  job.err = err;
  return run_mux(job);
}

}  // namespace mux
