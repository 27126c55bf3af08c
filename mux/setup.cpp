#include "mux/setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mux/pack.h"
#include "mux/schedule.h"
#include "mux/sysout.h"
#include "streams/m1v.h"
#include "streams/mp2.h"

namespace mux {

namespace {

// Video CD bit rates: 1152000 bit/s video, 224 kbit/s audio.
constexpr int32_t kVcdVideoBitRate = 2880;
constexpr int32_t kVcdAudioBitRate = 224;
constexpr int32_t kVcdSectorsPerSec = 75;

// Bits of stream data per pack when the pack rate is computed: 2300 bytes.
constexpr int64_t kBitsPerPack = 2300 * 8;
// The mux rate counts raw CD sectors of 2352 bytes, in units of 50 bytes.
constexpr int32_t kRawSectorSize = 2352;
constexpr int32_t kMuxRateUnit = 50;
constexpr int32_t kMuxRateUnitBits = kMuxRateUnit * 8;

constexpr int32_t kClockRate = 90000;
constexpr int32_t kFirstScr = 36000;

constexpr int32_t kPictureRate25 = 3;
constexpr int32_t kPictureRate2997 = 4;
constexpr int32_t kFrameTicks25 = 3600;
constexpr int32_t kFrameTicks2997 = 3003;

std::string already_exists(const char* path) {
  return std::string("Output file ") + path +
         " already exists - will not delete it!\n"
         "Please delete file by hand and start again\n";
}

void refuse_variable_bit_rate(int32_t VideoBitRate) {
  if (VideoBitRate == 0 || VideoBitRate == streams::kVariableBitRate) {
    throw std::runtime_error("Variable Bitrate not supported!\n");
  }
}

}  // namespace

std::string usage(const char* program) {
  return std::string("Usage:\n   ") + program + " in.m1v in.mp2 out.mpg\n";
}

Rates choose_rates(int32_t VideoBitRate, int32_t AudioBitRate) {
  Rates rates;
  if (VideoBitRate == kVcdVideoBitRate && AudioBitRate == kVcdAudioBitRate) {
    rates.sectors_per_sec = kVcdSectorsPerSec;
    rates.vcd_mode = true;
  } else {
    // The next multiple of 5 strictly above the packs the data needs.
    const int64_t q = (int64_t{400} * VideoBitRate + int64_t{1000} * AudioBitRate) / kBitsPerPack;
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
  if (lstat(path, &status) == 0) throw std::runtime_error(already_exists(path));
}

int create_output(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == EEXIST) throw std::runtime_error(already_exists(path));
  throw std::runtime_error(std::string("Open output file: ") + std::strerror(error) + "\n");
}

void write_system_header_packs(Packs& packs, int32_t sector_ticks) {
  packs.system_clock = kFirstScr;
  packs.make_pack_header();
  packs.make_system_header(1);
  packs.write_pack_packet(1);
  packs.system_clock += sector_ticks;
  packs.make_pack_header();
  packs.make_system_header(0);
  packs.write_pack_packet(1);
}

int run_fennlode(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc != 4) throw std::runtime_error(usage(argc > 0 ? argv[0] : "fennlode"));
  const char* output_path = argv[3];
  refuse_existing_output(output_path);
  Sysout sysout(create_output(output_path));
  Packs packs(sysout);

  streams::VideoReader video;
  video.open_m1v(argv[1], out);
  refuse_variable_bit_rate(video.VideoBitRate);
  ScheduleParams params;
  params.frame_ticks = frame_ticks_for(video.FrameRate);
  params.frame_fields = video.twofields != 0 ? 2 : 1;
  std::fprintf(out, "MPEG clock ticks/frame: %d, fields/frame: %d\n", params.frame_ticks,
               params.frame_fields);

  streams::AudioReader audio;
  audio.open_mp2(argv[2], out, err);
  const Rates rates = choose_rates(video.VideoBitRate, audio.AudioBitRate);
  if (rates.vcd_mode) {
    std::fputs("Input has VCD Bitrates - Creating 75 sectors/sec with padding\n", out);
  } else {
    std::fprintf(out, "Creating %d sectors/sec without padding\n", rates.sectors_per_sec);
  }
  packs.MuxRate = rates.MuxRate;
  std::fprintf(out, "Muxrate = %d Bit/s\n", packs.MuxRate * kMuxRateUnitBits);
  params.sector_ticks = rates.sector_ticks;
  params.vcd_mode = rates.vcd_mode;
  params.AudioBitRate = audio.AudioBitRate;

  write_system_header_packs(packs, rates.sector_ticks);
  Schedule schedule(packs, video, audio, params, out, err);
  schedule.run();
  return 0;
}

}  // namespace mux
