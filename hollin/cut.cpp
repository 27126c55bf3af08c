/*
 * Finds the byte offsets at which an MPEG-1 video stream and its Layer II sound can be divided at
 * given pictures, then divides the two files there. The video is scanned byte by byte for sequence
 * headers and picture start codes, while the sound is walked from one frame header to the next.
 * Both streams are searched before either is changed, so a cut that cannot be made throws while
 * the files are still whole. Dividing works from the end of a file towards its start, since each
 * stretch is dropped from the file once it has been copied out.
 */
#include "hollin/cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "hollin/failure.h"
#include "mux/pack.h"
#include "streams/mp2_frame.h"
#include "streams/start_codes.h"

namespace hollin {

namespace {

constexpr size_t kCopyBlock = size_t{1} << 20;

// The bytes that follow a picture start code:
//   | temporal_reference 10 | picture_coding_type 3 | vbv_delay 16 | ...
constexpr int kPictureHeaderBytes = 2;
constexpr int kPictureI = 1;

// Owns one descriptor and closes it on every way out, exceptions included. It cannot be copied,
// since two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up, so that the caller can close it and see the result; the destructor
  // then finds -1 and does nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The error number is a parameter so that errno is read at the call, before building the message
// can change it.
[[noreturn]] void fail_file(const char* what, const std::string& path, int error) {
  throw Failure("hollin: cannot " + std::string(what) + " " + path + ": " + std::strerror(error) +
                "\n");
}

// The mode counts only with O_CREAT and is narrowed by the umask. O_CLOEXEC keeps the descriptor
// out of programs this process starts.
int open_or_fail(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) fail_file(flags & O_CREAT ? "create" : "open", path, errno);
  return fd;
}

int64_t file_size(int fd, const std::string& path) {
  struct stat info;
  if (fstat(fd, &info) != 0) fail_file("read", path, errno);
  return info.st_size;
}

// Names a picture for messages by number and time: at 25/1 pictures a second, picture 250 becomes
// "picture 250 (10.00 s)".
std::string picture_time(int64_t picture, const DiscFormat& format) {
  const double seconds = static_cast<double>(picture * format.frame_rate.den) /
                         static_cast<double>(format.frame_rate.num);
  char text[48];
  std::snprintf(text, sizeof text, "picture %lld (%.2f s)", static_cast<long long>(picture),
                seconds);
  return text;
}

[[noreturn]] void fail_cut(const std::string& video_name, const std::string& what, int64_t picture,
                           const DiscFormat& format) {
  throw Failure("hollin: " + video_name + ": " + what + " " + picture_time(picture, format) +
                ", where the disc set cuts it\n");
}

// The video's start codes, read in blocks, with the pictures before each.
class VideoCutScan {
 public:
  // Keeps references only, so the cuts, the format and the name must outlive the scan. The cuts
  // must be increasing, since one forward pass looks for them in turn.
  VideoCutScan(const std::vector<int64_t>& cuts, const DiscFormat& format,
               const std::string& video_name)
      : cuts_(cuts), format_(format), video_name_(video_name) {}

  // Returns one offset for each cut, in the order of the cuts. All state between bytes is in
  // members, so a start code or picture header that straddles two blocks is still recognized.
  // Reading stops at the last cut; what follows it is not looked at.
  std::vector<int64_t> run(int fd, const std::string& path) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock]);
    int64_t offset = 0;
    for (;;) {
      const ssize_t n = ::read(fd, block.get(), kCopyBlock);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_file("read", path, errno);
      if (n == 0) break;
      for (ssize_t i = 0; i < n && found_.size() < cuts_.size(); ++i)
        take(block[static_cast<size_t>(i)], offset + i);
      offset += n;
      if (found_.size() == cuts_.size()) break;
    }
    // The first cut not yet found is the one named.
    if (found_.size() < cuts_.size()) {
      fail_cut(video_name_, "the encoded video ends before", cuts_[found_.size()], format_);
    }
    return found_;
  }

 private:
  // Takes one byte of the stream, `at` being its offset. Pictures are counted in the order they
  // are coded, and a picture is counted only after it has been compared, so `pictures_` is the
  // number of pictures in front of it.
  void take(uint8_t byte, int64_t at) {
    if (header_bytes_ > 0) picture_header(byte);
    // The header byte just taken may have settled the last cut, and then cuts_[found_.size()]
    // would be past the end.
    if (found_.size() == cuts_.size()) return;
    window_ = window_ << 8 | byte;
    if ((window_ & 0xFFFFFF00u) != streams::kStartCodePrefix) return;
    if (byte == streams::kSequenceHeaderCode) {
      // `at` is the fourth byte of the start code 00 00 01 xx, so the code begins three bytes
      // earlier, and that is where the part must begin.
      header_at_ = at - 3;
      header_pictures_ = pictures_;
    } else if (byte == streams::kPictureCode) {
      // Equal counts mean that no picture has come since the sequence header. Whether this GOP
      // suits the cut depends on the two bytes that follow, so the decision is left to
      // picture_header().
      if (header_pictures_ == pictures_) {
        header_bytes_ = kPictureHeaderBytes;  // the GOP's first picture
      } else if (pictures_ == cuts_[found_.size()]) {
        // As many pictures as the cut asks for have passed, and the next one has no sequence
        // header directly in front of it, so a part could not start here.
        fail_cut(video_name_, "the encoded video has no GOP at", pictures_, format_);
      }
      ++pictures_;
    }
  }

  // The first picture behind a sequence header: an I-picture, shown at
  // header_pictures_ + temporal_reference.  The GOP is the cut's when that
  // is the cut's picture and no B-picture of the GOP is shown before it.
  void picture_header(uint8_t byte) {
    picture_[kPictureHeaderBytes - header_bytes_] = byte;
    if (--header_bytes_ > 0) return;
    // The ten bits are the first byte and the top two of the second; the type is the next three.
    // Bytes 00 08 give reference 0 and type 1, an I-picture shown first; 00 88 give reference 2
    // and type 1, an I-picture with two pictures shown before it.
    const int temporal_reference = picture_[0] << 2 | picture_[1] >> 6;
    const int picture_coding_type = picture_[1] >> 3 & 7;
    const int64_t wanted = cuts_[found_.size()];
    const int64_t shown = header_pictures_ + temporal_reference;
    if (header_pictures_ == wanted && picture_coding_type == kPictureI && temporal_reference == 0) {
      found_.push_back(header_at_);
    } else if (header_pictures_ <= wanted && shown >= wanted) {
      fail_cut(video_name_, "the encoded video has no GOP of its own at", wanted, format_);
    } else if (header_pictures_ == wanted) {
      fail_cut(video_name_, "the encoded video has no GOP at", wanted, format_);
    }
    header_pictures_ = -1;
  }

  const std::vector<int64_t>& cuts_;
  const DiscFormat& format_;
  const std::string& video_name_;
  std::vector<int64_t> found_;
  // Starts as all ones so that the first bytes of the stream cannot complete a start code with
  // zeros that were never read.
  uint32_t window_ = 0xFFFFFFFFu;
  int64_t pictures_ = 0;          // picture start codes before the current byte
  int64_t header_at_ = -1;        // the latest sequence header
  int64_t header_pictures_ = -1;  // pictures in front of it; -1 once its GOP's first is seen
  int header_bytes_ = 0;          // picture header bytes still to take
  uint8_t picture_[kPictureHeaderBytes] = {};
};

struct AudioFrame {
  int64_t length;  // bytes
  int32_t sampling_frequency;
};

// The frame whose header is at `offset`, or length 0 at the end of the
// stream or where no Layer II frame header stands.
AudioFrame audio_frame_at(int fd, int64_t offset, const std::string& path) {
  uint8_t h[streams::kAudioHeaderLen];
  ssize_t n;
  do {
    // pread takes the offset itself and leaves the file position alone. Fewer bytes than a header
    // count as the end of the stream.
    n = ::pread(fd, h, sizeof h, offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail_file("read", path, errno);
  if (n < streams::kAudioHeaderLen) return {0, 0};
  const uint32_t header = uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
  if (!streams::is_frame_header(header)) return {0, 0};
  const streams::FrameHeader frame = streams::split(header);
  if (frame.layer_code != streams::kLayerIICode) return {0, 0};
  const int32_t length = streams::layer2_frame_bytes(frame);
  if (length == 0) return {0, 0};
  return {length, streams::sampling_rate_of(frame)};
}

// The audio frame that begins nearest the time of `picture`.
int64_t audio_frame_for(int64_t picture, int32_t frequency, const DiscFormat& format) {
  // Rounds picture time x frequency / samples per frame to the nearest whole by doubling and
  // adding one half, all in integers. At 25 pictures a second and 44100 Hz, picture 250 is at
  // sample 441000; divided by 1152 that is 382.8, so frame 383. An exact half goes to the later
  // frame.
  const int64_t num = format.frame_rate.num * int64_t{streams::kLayer2FrameSamples};
  return (2 * picture * format.frame_rate.den * frequency + num) / (2 * num);
}

std::vector<int64_t> audio_cuts(int fd, const std::string& path, const std::vector<int64_t>& cuts,
                                const DiscFormat& format, const std::string& video_name) {
  std::vector<int64_t> offsets;
  // Offset and frame number carry over from cut to cut, so the stream is walked once; this needs
  // increasing cuts.
  int64_t offset = 0;
  int64_t frame = 0;
  AudioFrame current = audio_frame_at(fd, 0, path);
  for (const int64_t picture : cuts) {
    const int64_t wanted =
        current.length > 0 ? audio_frame_for(picture, current.sampling_frequency, format) : 1;
    while (frame < wanted && current.length > 0) {
      offset += current.length;
      ++frame;
      current = audio_frame_at(fd, offset, path);
    }
    // The frame at the cut itself must exist, not just the one before it, or the next part would
    // begin without sound.
    if (current.length == 0) fail_cut(video_name, "the encoded sound ends before", picture, format);
    offsets.push_back(offset);
  }
  return offsets;
}

// A write may take only some of the bytes, so it is repeated for the rest.
void write_all(int fd, const uint8_t* bytes, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail_file("write", path, errno);
    bytes += written;
    n -= static_cast<size_t>(written);
  }
}

// Copies bytes [begin, end) of `from` to a new file `to`, with a sequence
// end code behind them when `end_code`.
void copy_out(int from, int64_t begin, int64_t end, const std::string& from_path,
              const std::string& to, bool end_code) {
  // O_EXCL makes an existing file an error instead of overwriting it.
  Fd out(open_or_fail(to, O_WRONLY | O_CREAT | O_EXCL));
  std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock]);
  for (int64_t at = begin; at < end;) {
    const auto want = static_cast<size_t>(std::min<int64_t>(end - at, kCopyBlock));
    const ssize_t n = ::pread(from, block.get(), want, at);
    if (n < 0 && errno == EINTR) continue;
    // The file ending before `end` sets no errno, so it is reported as an I/O error.
    if (n <= 0) fail_file("read", from_path, n < 0 ? errno : EIO);
    write_all(out.get(), block.get(), static_cast<size_t>(n), to);
    at += n;
  }
  if (end_code) write_all(out.get(), mux::kSequenceEndCode, sizeof mux::kSequenceEndCode, to);
  // Closing can report a write error that came late. This matters because split_file() drops the
  // source bytes right after this returns.
  if (::close(out.release()) != 0) fail_file("write", to, errno);
}

// Moves the stretches behind `offsets` off the end of `whole` into
// parts[1..], shortening it behind each; then renames it to parts[0].
void split_file(const std::string& whole, const std::vector<int64_t>& offsets,
                const std::vector<std::string>& parts, bool video) {
  Fd fd(open_or_fail(whole, O_RDWR));
  int64_t end = file_size(fd.get(), whole);
  // With offsets 100 and 250 in a file of 400 bytes, the first round copies 250 to 400 into
  // parts[2] and shortens the file to 250; the second copies 100 to 250 into parts[1] and shortens
  // it to 100. Copying must come before shortening, as the file holds the only copy.
  for (size_t k = offsets.size(); k > 0; --k) {
    const bool last = k == offsets.size();
    copy_out(fd.get(), offsets[k - 1], end, whole, parts[k], video && !last);
    end = offsets[k - 1];
    if (::ftruncate(fd.get(), end) != 0) fail_file("shorten", whole, errno);
  }
  if (video && !offsets.empty()) {
    // The reads so far were all by pread, so the file position is still 0 and a write would land
    // on the start of the stream.
    if (::lseek(fd.get(), 0, SEEK_END) < 0) fail_file("write", whole, errno);
    write_all(fd.get(), mux::kSequenceEndCode, sizeof mux::kSequenceEndCode, whole);
  }
  if (std::rename(whole.c_str(), parts[0].c_str()) == 0) {
    if (::close(fd.release()) != 0) fail_file("write", parts[0], errno);
    return;
  }
  // The parts' folder is on another file system: the first part is copied.
  if (errno != EXDEV) fail_file("rename", whole, errno);
  copy_out(fd.get(), 0, end, whole, parts[0], false);
  if (::unlink(whole.c_str()) != 0) fail_file("remove", whole, errno);
}

}  // namespace

CutOffsets find_cuts(const StreamPaths& whole, const std::vector<int64_t>& cuts,
                     const DiscFormat& format, const std::string& video_name) {
  CutOffsets offsets;
  // An undivided video needs no search, and its files are not even opened.
  if (cuts.empty()) return offsets;
  {
    Fd fd(open_or_fail(whole.m1v, O_RDONLY));
    offsets.video = VideoCutScan(cuts, format, video_name).run(fd.get(), whole.m1v);
  }
  Fd fd(open_or_fail(whole.mp2, O_RDONLY));
  offsets.audio = audio_cuts(fd.get(), whole.mp2, cuts, format, video_name);
  return offsets;
}

void end_sound_at(const std::string& mp2, int64_t pictures, const DiscFormat& format) {
  Fd fd(open_or_fail(mp2, O_RDWR));
  AudioFrame current = audio_frame_at(fd.get(), 0, mp2);
  // Sound that does not begin with a Layer II frame is left as it is.
  if (current.length == 0) return;
  const int64_t wanted = audio_frame_for(pictures, current.sampling_frequency, format);
  int64_t offset = 0;
  // Walks to the first frame that is to go; `offset` is then the new length, always on a frame
  // boundary.
  for (int64_t frame = 0; frame < wanted && current.length > 0; ++frame) {
    offset += current.length;
    current = audio_frame_at(fd.get(), offset, mp2);
  }
  if (current.length == 0) return;  // no longer than the pictures
  if (::ftruncate(fd.get(), offset) != 0) fail_file("shorten", mp2, errno);
}

void cut_streams(const StreamPaths& whole, const std::vector<int64_t>& cuts,
                 const std::vector<StreamPaths>& parts, const DiscFormat& format,
                 const std::string& video_name) {
  // split_file() takes the first stretch as parts[0] and the one behind offset k as parts[k + 1],
  // so the counts must match before anything is changed.
  if (parts.size() != cuts.size() + 1)
    throw std::invalid_argument("cut_streams: one part more than cuts");
  // Both lists of offsets are complete before the first file is shortened; searching the sound
  // after the video was split would leave a half-cut pair on failure.
  const CutOffsets offsets = find_cuts(whole, cuts, format, video_name);
  std::vector<std::string> m1v;
  std::vector<std::string> mp2;
  for (const StreamPaths& part : parts) {
    m1v.push_back(part.m1v);
    mp2.push_back(part.mp2);
  }
  split_file(whole.m1v, offsets.video, m1v, true);
  split_file(whole.mp2, offsets.audio, mp2, false);
}

}  // namespace hollin
