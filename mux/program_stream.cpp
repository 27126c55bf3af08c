/*
 * Turns one video file and up to two audio files into a program stream file. The inputs are opened
 * and checked, then cut into units with a size, a file position and decoding and display times.
 * The schedule is tried over these units without output to settle a start delay, then run once
 * more to write the packs. Scan information comes last, since its targets include access points
 * later in the stream, so the closed file is reopened and patched in place. The unit lists refer
 * to the opened input files, which must live until the writing run is over.
 */
#include "mux/program_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "mux/program_pack.h"
#include "mux/program_schedule.h"
#include "mux/scan_info.h"
#include "mux/sysout.h"
#include "streams/m2v.h"
#include "streams/mp2.h"
#include "streams/mp2_frame.h"

namespace mux {

namespace {

constexpr int64_t kClockRate = 90000;
constexpr int64_t kMuxBitsPerSecond = int64_t{kProgramMuxRate} * kMuxRateUnitBits;
// The first picture is due this long after the first pack, more where the
// schedule finds that some unit would come late otherwise.
constexpr int64_t kFirstDelay = 27000;
// At most eight dry runs, and so at most seven raises of the delay.
constexpr int kDelayTries = 8;

struct Inputs {
  streams::Mpeg2Video video;
  streams::Mpeg1AudioFrames audio[2];
  size_t audio_count = 0;
};

// Warnings are single lines like the refusals; the line end follows.
void warn(std::FILE* err, const std::string& line) {
  std::fputs(line.c_str(), err);
  std::fputc('\n', err);
}

[[noreturn]] void refuse(const std::string& what) {
  throw std::runtime_error(what);
}

void read_inputs(const ProgramStreamJob& job, Inputs& in) {
  if (job.still && !job.audio_paths.empty())
    refuse(job.video_path + ": a still picture takes no audio stream");
  if (!job.still && (job.audio_paths.empty() || job.audio_paths.size() > 2)) {
    refuse("a Super Video CD track takes one or two audio streams, not " +
           std::to_string(job.audio_paths.size()));
  }
  in.video.open(job.video_path);
  if (job.still && (in.video.units().size() != 1)) {
    refuse(job.video_path + ": a still picture is one picture, not " +
           std::to_string(in.video.units().size()));
  }
  in.audio_count = job.audio_paths.size();
  // The declared rates are added up, and a sum equal to the mux rate still passes. With one 224
  // kbit/s audio stream, 2 788 800 - 224 000 leaves 2 564 800 bit/s for the video.
  int64_t rate = in.video.sequence().bit_rate;
  for (size_t k = 0; k < job.audio_paths.size(); ++k) {
    in.audio[k].open(job.audio_paths[k]);
    rate += int64_t{in.audio[k].max_kbps()} * 1000;
  }
  if (rate > kMuxBitsPerSecond) {
    refuse(job.video_path + ": the video's declared " +
           std::to_string(in.video.sequence().bit_rate) + " bit/s and the audio make " +
           std::to_string(rate) + " bit/s, more than the " + std::to_string(kMuxBitsPerSecond) +
           " bit/s of a Super Video CD track");
  }
  struct stat status;
  // lstat does not follow links, so a dangling symbolic link counts as existing too. A failure for
  // another reason is left to the exclusive create later.
  if (::lstat(job.output_path.c_str(), &status) == 0) {
    refuse(job.output_path + ": the output already exists");
  }
}

// Decoding and display times of the pictures, before the start delay.
// Pictures are decoded one after the other, each for its own display
// time; within a group they are shown in temporal_reference order; every
// picture is shown the same time after it is decoded or later, the
// smallest such lag for the whole stream.
struct PictureTimes {
  std::vector<int64_t> decode_fields;
  std::vector<int64_t> display_fields;
  int64_t lag_fields = 0;
};

// Times are counted in fields. Example: I P B B with temporal references 0 3 1 2 and two fields
// each are decoded at 0 2 4 6 and displayed at 0 6 2 4. The B pictures would be shown 2 fields
// before they are decoded, so the lag is 2 and the display times become 2 8 4 6.
PictureTimes picture_times(const std::vector<streams::PictureUnit>& units) {
  PictureTimes t;
  const size_t n = units.size();
  t.decode_fields.resize(n);
  t.display_fields.resize(n);
  int64_t decoded = 0;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  size_t group = 0;
  for (size_t k = 0; k <= n; ++k) {
    // The extra round k == n closes the last group; k > group keeps the first picture from closing
    // an empty one.
    if (k == n || (k > group && units[k].group)) {
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(group),
                       order.begin() + static_cast<std::ptrdiff_t>(k), [&](size_t a, size_t b) {
                         return units[a].temporal_reference < units[b].temporal_reference;
                       });
      // A group is shown from the decoding time of its first picture, which is the sum of all
      // fields before it, so groups follow each other without gap or overlap. The test for 0 also
      // keeps an empty list from being indexed.
      int64_t shown = group == 0 ? 0 : t.decode_fields[group];
      for (size_t i = group; i < k; ++i) {
        t.display_fields[order[i]] = shown;
        shown += units[order[i]].fields;
      }
      group = k;
    }
    if (k < n) {
      t.decode_fields[k] = decoded;
      decoded += units[k].fields;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    t.lag_fields = std::max(t.lag_fields, t.decode_fields[k] - t.display_fields[k]);
  }
  return t;
}

EsStream video_stream(const streams::Mpeg2Video& video, bool still, int32_t* inserted,
                      int64_t* first_pts, int64_t* end_pts) {
  EsStream s;
  s.id = still ? kStillVideoStreamId : kVideoStreamId;
  // The schedule keeps to the VBV buffer the video declares, which the
  // declared P-STD buffer holds with room to spare.
  const int64_t vbv = video.sequence().vbv_bytes;
  // A declared size of zero, or one not below the P-STD size, falls back to the P-STD size.
  s.buffer_bytes = vbv > 0 && vbv < kProgramVideoBufferBytes ? vbv : kProgramVideoBufferBytes;
  // Marker bits 01, then the scale bit: 1 counts in units of 1024 bytes, so 230 KiB gives 60 E6.
  s.pstd[0] = static_cast<uint8_t>(0x60 | (kProgramVideoBufferUnits >> 8));
  s.pstd[1] = static_cast<uint8_t>(kProgramVideoBufferUnits & 0xFF);
  s.file = &video.file();
  const auto& units = video.units();
  const PictureTimes times = picture_times(units);
  const int64_t frame_ticks = video.frame_ticks();
  // Multiplies before halving, so that rounding does not add up: at 3003 ticks a frame, 1, 2 and 3
  // fields give 1501, 3003 and 4504.
  auto ticks = [frame_ticks](int64_t fields) { return fields * frame_ticks / 2; };
  *first_pts = ticks(times.lag_fields);
  *end_pts = *first_pts;
  s.units.reserve(units.size());
  for (size_t k = 0; k < units.size(); ++k) {
    const streams::PictureUnit& p = units[k];
    EsUnit u;
    u.file_begin = p.begin;
    u.size = p.end - p.begin;
    u.start = static_cast<int32_t>(p.picture - p.begin);
    u.dts = ticks(times.decode_fields[k]);
    // The lag is the largest decoding time minus display time, so no PTS falls before its DTS.
    u.pts = ticks(times.display_fields[k] + times.lag_fields);
    *end_pts = std::max(*end_pts, ticks(times.display_fields[k] + times.lag_fields + p.fields));
    u.access_point = p.coding_type == streams::kCodingI && p.sequence_header && p.group;
    if (p.scan_info >= 0) {
      u.scan = static_cast<int32_t>(p.scan_info - p.begin + 4);
    } else if (p.coding_type == streams::kCodingI) {
      // With the first slice 60 bytes into the unit, the inserted 18 bytes take offsets 60 to 77
      // and the 14 bytes behind their start code begin at 64.
      u.insert_at = p.first_slice;
      u.size += streams::kScanInfoBlockBytes;
      u.scan = static_cast<int32_t>(p.first_slice - p.begin + 4);
      ++*inserted;
    }
    s.units.push_back(u);
  }
  // back() needs a unit; read_inputs has made sure that a still has exactly one.
  if (still && !video.had_end_code()) {
    s.units.back().end_code = true;
    s.units.back().size += static_cast<int64_t>(sizeof kSequenceEndCode);
  }
  return s;
}

EsStream audio_stream(const streams::Mpeg1AudioFrames& audio, int32_t index, int64_t first_pts) {
  EsStream s;
  s.id = static_cast<uint8_t>(kAudioStreamId + index);
  s.buffer_bytes = kProgramAudioBufferBytes;
  // Scale bit 0 counts in units of 128 bytes, so 4 KiB is 32 units and gives 40 20.
  s.pstd[0] = static_cast<uint8_t>(0x40 | (kProgramAudioBufferUnits >> 8));
  s.pstd[1] = static_cast<uint8_t>(kProgramAudioBufferUnits & 0xFF);
  s.file = &audio.file();
  const std::vector<int64_t>& frames = audio.frames();
  s.units.reserve(frames.size());
  constexpr int64_t kFrameTicks = int64_t{streams::kLayer2FrameSamples} * kClockRate;
  for (size_t k = 0; k < frames.size(); ++k) {
    EsUnit u;
    u.file_begin = frames[k];
    // A frame runs up to the start of the next and the last one to audio.size(), so bytes between
    // frames travel with the frame in front of them.
    u.size = (k + 1 < frames.size() ? frames[k + 1] : audio.size()) - frames[k];
    // Computed from k each time instead of adding a rounded step: at 44.1 kHz a frame lasts
    // 2351.02 ticks, so frame 100 is due at 235102, not 235100.
    u.dts =
        first_pts + static_cast<int64_t>(k) * kFrameTicks / streams::Mpeg1AudioFrames::kSamplingHz;
    u.pts = u.dts;
    s.units.push_back(u);
  }
  return s;
}

// The smallest start delay (of those tried) with which no unit comes late.
int64_t choose_delay(const std::vector<EsStream>& streams, std::FILE* err) {
  int64_t delay = kFirstDelay;
  for (int attempt = 0; attempt < kDelayTries; ++attempt) {
    const ScheduleOutcome dry = run_program_schedule(streams, delay, nullptr);
    if (dry.max_late <= 0) return delay;
    if (attempt + 1 == kDelayTries) {
      warn(err, "warning: some pictures or audio frames arrive up to " +
                    std::to_string(dry.max_late / 90) + " ms late");
      return delay;
    }
    // Later times can also change which packet goes where, so the raised delay is only a guess
    // until the next dry run confirms it.
    delay += dry.max_late + kProgramPackTicks;
  }
  return delay;
}

int create_output(const std::string& path) {
  // O_EXCL makes the open fail if the path has appeared since read_inputs looked, so an existing
  // file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) refuse(path + ": cannot be created: " + std::strerror(errno));
  return fd;
}

// Writes the four fields of every scan information block into the
// finished stream, and reports them.
void fill_scan_info(const std::string& path, const ScheduleOutcome& outcome,
                    ProgramStreamReport& report) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    refuse(path + ": cannot be opened to fill in the scan information: " + std::strerror(errno));
  bool failed = false;
  for (const ScanBytes& scan : outcome.scans) {
    if (scan.first < 0 || scan.picture_pack < 0) continue;
    const ScanTargets t = scan_targets(outcome.access_points, scan.picture_pack, scan.pts);
    // Bytes 0 and 1, the tag and length, stay unset here and are not written; the stream already
    // holds them.
    uint8_t block[streams::kScanInfoBytes];
    encode_scan_sector(t.previous, block + kScanFieldsOffset);
    encode_scan_sector(t.next, block + kScanFieldsOffset + kScanFieldBytes);
    encode_scan_sector(t.backward, block + kScanFieldsOffset + 2 * kScanFieldBytes);
    encode_scan_sector(t.forward, block + kScanFieldsOffset + 3 * kScanFieldBytes);
    // Example: split 5 writes bytes 2 to 4 at first + 2 and bytes 5 to 13 at second. With split 1
    // the first write is skipped, first_end is 2, and bytes 2 to 13 go to second + 1, behind the
    // length byte.
    const int32_t first_end = std::max(scan.split, kScanFieldsOffset);
    if (scan.split > kScanFieldsOffset) {
      const auto n = static_cast<size_t>(scan.split - kScanFieldsOffset);
      failed |= ::pwrite(fd, block + kScanFieldsOffset, n, scan.first + kScanFieldsOffset) !=
                static_cast<ssize_t>(n);
    }
    if (scan.split < streams::kScanInfoBytes) {
      const auto n = static_cast<size_t>(streams::kScanInfoBytes - first_end);
      failed |= ::pwrite(fd, block + first_end, n, scan.second + first_end - scan.split) !=
                static_cast<ssize_t>(n);
    }
    const int64_t last_byte = scan.split < streams::kScanInfoBytes
                                  ? scan.second + streams::kScanInfoBytes - 1 - scan.split
                                  : scan.first + streams::kScanInfoBytes - 1;
    report.scan_info.push_back({scan.picture_pack, static_cast<int32_t>(scan.first / kPackSize),
                                static_cast<int32_t>(last_byte / kPackSize), t.previous, t.next,
                                t.backward, t.forward});
  }
  // close stands first in the condition so that the descriptor is closed even when a write has
  // failed.
  if (::close(fd) != 0 || failed) refuse(path + ": cannot write the scan information");
}

}  // namespace

void check_program_stream_inputs(const ProgramStreamJob& job) {
  Inputs in;
  read_inputs(job, in);
}

ProgramStreamReport run_program_stream_mux(const ProgramStreamJob& job) {
  Inputs in;
  read_inputs(job, in);
  ProgramStreamReport report;
  const streams::VideoSequence& seq = in.video.sequence();
  report.width = seq.width;
  report.height = seq.height;
  report.pal = seq.height == 576;
  report.aspect_code = seq.aspect_code;
  report.audio_streams = static_cast<int32_t>(in.audio_count);
  report.pictures = static_cast<int32_t>(in.video.units().size());

  std::vector<EsStream> streams;
  streams.push_back(video_stream(in.video, job.still, &report.scan_blocks_inserted,
                                 &report.first_pts, &report.end_pts));
  for (size_t k = 0; k < in.audio_count; ++k) {
    streams.push_back(audio_stream(in.audio[k], static_cast<int32_t>(k), report.first_pts));
  }
  const int64_t delay = choose_delay(streams, job.err);
  // The units keep their times without the delay, which the schedule adds itself, so the report
  // has to add it separately.
  report.first_pts += delay;
  report.end_pts += delay;
  if (report.scan_blocks_inserted > 0) {
    warn(job.err, job.video_path + ": scan information inserted into " +
                      std::to_string(report.scan_blocks_inserted) + " I-pictures that had none");
  }

  // Stays outside the try block: if the create fails because the file exists, the handler below
  // must not unlink a file that this run did not make.
  const int fd = create_output(job.output_path);
  try {
    ScheduleOutcome outcome;
    {
      Sysout sysout(fd);
      outcome = run_program_schedule(streams, delay, &sysout);
      try {
        sysout.close();
      } catch (const std::runtime_error&) {
        refuse(job.output_path + ": cannot be written");
      }
    }
    fill_scan_info(job.output_path, outcome, report);
    report.sectors = outcome.packs;
    // Moved only now, because fill_scan_info searches these access points.
    report.access_points = std::move(outcome.access_points);
  } catch (...) {
    ::unlink(job.output_path.c_str());
    throw;
  }
  return report;
}

}  // namespace mux
