/*
 * Divides a video's pictures among parallel encoders and later turns their streams back into one.
 * plan_segments works on picture numbers alone, before anything is encoded; join_segments then
 * takes the finished parts strictly in order, since each part's buffer run starts from the level
 * the part before it left. For each part, picture_sizes reads the coded sizes, run_vbv plays them
 * through the buffer, and append_file adds the bytes to the joined file. Nothing is kept between
 * calls.
 */
#include "hollin/segments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "hollin/failure.h"
#include "streams/start_codes.h"
#include "streams/vcd_rates.h"

namespace hollin {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

// The error number is a parameter, so callers pass errno before the message's strings are built,
// which could change it.
[[noreturn]] void fail_file(const char* what, const std::string& path, int error) {
  throw Failure("hollin: cannot " + std::string(what) + " " + path + ": " + std::strerror(error) +
                "\n");
}

class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {
    if (fd_ < 0) fail_file(flags & O_WRONLY ? "write" : "read", path, errno);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Closes early so the caller sees the result, which the destructor drops. The descriptor is
  // forgotten first, so the destructor does not close the number a second time.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `n` bytes; 0 at the end of the file.
std::size_t read_some(int fd, uint8_t* into, std::size_t n, const std::string& path) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail_file("read", path, errno);
  }
}

bool picture_unit_start(uint8_t name) {
  return name == streams::kPictureCode || name == streams::kSequenceHeaderCode ||
         name == streams::kGroupCode;
}

// Where a segment would begin near `ideal`, strictly between `low` and
// `high`; -1 when no place is far enough from both.
int64_t segment_start(int64_t ideal, int64_t low, int64_t high, int64_t reach, int64_t shortest,
                      const std::vector<int64_t>& chapters, int gop) {
  // The nearest chapter wins, the earlier of two equally near. If it does not fit, no other
  // chapter is tried and the grid decides.
  int64_t best = -1;
  for (int64_t chapter : chapters) {
    if (std::llabs(chapter - ideal) > reach) continue;
    if (best < 0 || std::llabs(chapter - ideal) < std::llabs(best - ideal)) best = chapter;
  }
  const auto fits = [&](int64_t at) { return at - low >= shortest && high - at >= shortest; };
  if (best >= 0 && fits(best)) return best;
  // Rounds to the nearest whole GOP: with a GOP of 15, an ideal of 1000 gives 1007 / 15 = 67, so
  // picture 1005.
  const int64_t grid = (ideal + gop / 2) / gop * gop;
  return fits(grid) ? grid : -1;
}

}  // namespace

std::vector<Segment> plan_segments(int64_t pictures, int encoders, const std::vector<int64_t>& cuts,
                                   const std::vector<int64_t>& chapters, const DiscFormat& format) {
  const auto shortest =
      static_cast<int64_t>(std::ceil(kMinSegmentSeconds * format.frame_rate.value()));
  std::vector<int64_t> ends{0};  // segment starts, then the estimated end
  // Cuts at 0, repeated, out of order or at or past the estimated end are passed over, so each
  // span holds at least one picture.
  for (int64_t cut : cuts)
    if (cut > ends.back() && cut < pictures) ends.push_back(cut);
  ends.push_back(std::max(pictures, ends.back() + 1));
  std::vector<int64_t> starts;
  for (std::size_t span = 0; span + 1 < ends.size(); ++span) {
    const int64_t from = ends[span];
    const int64_t to = ends[span + 1];
    starts.push_back(from);
    const double share = static_cast<double>(to - from) / static_cast<double>(pictures);
    // Each span gets encoders by its share of the pictures, but at least one and no more than fit
    // at the shortest length. With 9000 pictures at 25 pictures a second, a cut at 6000 and 4
    // encoders, the spans get 2.67 and 1.33, rounded to 3 and 1.
    const auto count = std::max<int64_t>(
        1, std::min<int64_t>(std::llround(encoders * share), (to - from) / shortest));
    const int64_t reach = (to - from) / (4 * count);
    for (int64_t k = 1; k < count; ++k) {
      const int64_t ideal = from + (to - from) * k / count;
      const int64_t start =
          segment_start(ideal, starts.back(), to, reach, shortest, chapters, format.max_gop);
      // Without a fitting place the start is left out, and the segment before it simply runs on to
      // the next start or the span's end.
      if (start > 0) starts.push_back(start);
    }
  }
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const bool last = i + 1 == starts.size();
    // The last length stays open because `pictures` is only an estimate.
    segments.push_back({starts[i], last ? -1 : starts[i + 1] - starts[i]});
  }
  return segments;
}

std::vector<int32_t> picture_sizes(const std::string& m1v_path) {
  Fd fd(m1v_path, O_RDONLY);
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  std::vector<int32_t> sizes;
  // All ones, so no start code can match before its own bytes have been read. The window outlives
  // each block, so a code split between two reads is still found.
  uint32_t window = 0xFFFFFFFFu;
  int64_t offset = 0;
  int64_t unit_start = -1;  // where the current picture's unit began
  bool in_headers = false;  // a sequence or group header began the next unit
  int64_t headers_at = -1;  // where those headers began
  for (;;) {
    const std::size_t n = read_some(fd.get(), block.get(), kBlock, m1v_path);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      window = window << 8 | block[i];
      if ((window & 0xFFFFFF00u) != streams::kStartCodePrefix) continue;
      const uint8_t name = block[i];
      if (!picture_unit_start(name)) continue;
      const int64_t at = offset + static_cast<int64_t>(i) - 3;
      if (name != streams::kPictureCode) {
        // Only the first header in a row counts: a group header after a sequence header must not
        // move the unit's beginning.
        if (!in_headers) headers_at = at;
        in_headers = true;
        continue;
      }
      const int64_t begins = in_headers ? headers_at : at;
      if (unit_start >= 0) sizes.push_back(static_cast<int32_t>(begins - unit_start));
      // The first picture is counted from byte 0, whatever stands before it. With headers at 0,
      // its picture code at 20 and the next picture code at 5020, its size is 5020.
      unit_start = unit_start < 0 ? 0 : begins;
      in_headers = false;
    }
    offset += static_cast<int64_t>(n);
  }
  // The last picture runs to the end (or to a sequence end code, a few
  // bytes that make no difference to the buffer).
  if (unit_start >= 0) sizes.push_back(static_cast<int32_t>(offset - unit_start));
  return sizes;
}

VideoBuffer video_buffer(const DiscFormat& format) {
  if (format.super_video_cd) return {kSvcdVbvBufferBits, kSvcdVideoPeak};
  return {streams::kVcdVbvBufferBits, streams::kVcdVideoBitRate};
}

int64_t segment_start_bits(const DiscFormat& format) {
  return video_buffer(format).bits * 3 / 4;
}

VbvRun run_vbv(int64_t start_level, const std::vector<int32_t>& sizes, const DiscFormat& format) {
  const Rational& rate = format.frame_rate;
  const VideoBuffer buffer = video_buffer(format);
  // Bits that arrive in one picture period, kept exact as a fraction.
  const int64_t per_period_num = buffer.rate * rate.den;
  int64_t remainder = 0;
  VbvRun run;
  int64_t level = start_level;
  run.lowest = level;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int64_t bits = int64_t{sizes[i]} * 8;
    // A missing picture does not stop the run: the level goes to 0 and later pictures are still
    // counted, so the end level and the lowest remain usable.
    if (bits > level && run.first_missing < 0) run.first_missing = static_cast<int64_t>(i);
    level = std::max<int64_t>(0, level - bits);
    run.lowest = std::min(run.lowest, level);
    // The fraction is carried over, so rounding does not add up over a long video. At 1152000
    // bit/s and 30000/1001 pictures a second, 38438.4 bits arrive per period: the first three add
    // 38438, 38438 and 38439.
    remainder += per_period_num;
    level += remainder / rate.num;
    remainder %= rate.num;
    level = std::min(level, buffer.bits);
  }
  run.end_level = level;
  return run;
}

void append_file(const std::string& from, const std::string& to) {
  Fd in(from, O_RDONLY);
  // Opened without truncation because the join calls this once per part. Bytes already in the file
  // stay in front, so the joined file must be absent or empty before the first part.
  Fd out(to, O_WRONLY | O_CREAT | O_APPEND);
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  for (;;) {
    const std::size_t n = read_some(in.get(), block.get(), kBlock, from);
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is offered again.
    for (std::size_t done = 0; done < n;) {
      const ssize_t put = ::write(out.get(), block.get() + done, n - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail_file("write", to, errno);
      done += static_cast<std::size_t>(put);
    }
  }
  // A full disc can show only when the file is closed.
  if (!out.close()) fail_file("write", to, errno);
}

VbvRun join_segments(const std::vector<JoinPart>& parts, const std::string& joined,
                     const DiscFormat& format, const std::string& video, const Reencode& reencode) {
  VbvRun whole;
  whole.end_level = segment_start_bits(format);
  whole.lowest = whole.end_level;
  int64_t pictures_before = 0;
  bool ended = false;  // a part came short: the source ended in it
  for (std::size_t s = 0; s < parts.size(); ++s) {
    const JoinPart& part = parts[s];
    const int64_t level = whole.end_level;
    std::vector<int32_t> sizes = picture_sizes(part.path);
    if (ended && !sizes.empty())
      throw Failure("hollin: " + video + ": the encoders' segments do not join: pictures " +
                    "after the end of segment " + std::to_string(s) + "\n");
    // An empty part after the end is still short of its plan, so the flag holds across several of
    // them.
    ended = part.pictures >= 0 && static_cast<int64_t>(sizes.size()) < part.pictures;
    VbvRun vbv = run_vbv(level, sizes, format);
    // Encoding again helps only if the encoder counted on more bits than are really there; from
    // the same or a lower assumed level the part is kept as it is.
    if (vbv.first_missing >= 0 && level < part.assumed_bits) {
      reencode(s, level);
      // The callback has replaced the file, so the old sizes no longer hold. This happens once per
      // part; a picture still missing is reported in the result.
      sizes = picture_sizes(part.path);
      vbv = run_vbv(level, sizes, format);
    }
    // Counted from the start of the joined stream: picture 10 of a part that follows 3000 pictures
    // is 3010.
    if (vbv.first_missing >= 0 && whole.first_missing < 0)
      whole.first_missing = pictures_before + vbv.first_missing;
    whole.lowest = std::min(whole.lowest, vbv.lowest);
    whole.end_level = vbv.end_level;
    pictures_before += static_cast<int64_t>(sizes.size());
    append_file(part.path, joined);
    // Removed only after append_file has returned, since it throws on failure and the part would
    // otherwise be lost.
    std::filesystem::remove(part.path);
  }
  return whole;
}

}  // namespace hollin
