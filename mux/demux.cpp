#include "mux/demux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mux/pack.h"
#include "sector/edc_ecc.h"

namespace mux {
namespace {

// RIFF/CDXA header: the RIFF chunk, the "fmt " chunk with the file's XA
// attributes, then the "data" chunk of raw sectors.
constexpr std::size_t kRiffIdSize = 4;
constexpr std::size_t kRiffChunkHead = 8;                // id, little-endian size
constexpr std::size_t kRiffFormOffset = kRiffChunkHead;  // "CDXA"
constexpr std::size_t kRiffFirstChunk = kRiffChunkHead + kRiffIdSize;
constexpr std::size_t kRiffMaxChunks = 16;
constexpr char kRiff[] = "RIFF";
constexpr char kCdxa[] = "CDXA";
constexpr char kData[] = "data";

// The submode byte of a raw sector (the first copy in the subheader), and
// its Form 2 bit.
constexpr int kSubmodeOffset = sector::kSubheaderOffset + 2;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint8_t kSync[sector::kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::size_t kBlockSectors = 28;
constexpr std::size_t kBlockBytes = kBlockSectors * sector::kSectorSize;

// Start codes of the system layer (the byte after 00 00 01).
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kFirstPacketCode = kSystemHeaderStartCode;  // BB..FF have a length
constexpr uint8_t kFirstAudioId = 0xC0;
constexpr uint8_t kLastAudioId = 0xDF;
constexpr uint8_t kFirstVideoId = 0xE0;
constexpr uint8_t kLastVideoId = 0xEF;

// The pack header's first byte after the start code: '0010' for MPEG-1,
// '01' for the MPEG-2 program stream.
constexpr uint8_t kMpeg1PackMask = 0xF0;
constexpr uint8_t kMpeg1PackMark = 0x20;
constexpr uint8_t kMpeg2PackMask = 0xC0;
constexpr uint8_t kMpeg2PackMark = 0x40;
constexpr std::size_t kPackHeaderRest = kPackHeaderSize - 4;

// Packet header fields.
constexpr uint8_t kStuffingByte = 0xFF;
constexpr int kMaxStuffing = 16;
constexpr uint8_t kStdMask = 0xC0;
constexpr uint8_t kStdMark = 0x40;
constexpr int kStdSize = 2;
constexpr uint8_t kTimeStampMask = 0xF0;
constexpr uint8_t kPtsAlone = 0x20;
constexpr uint8_t kPtsAndDts = 0x30;
constexpr int kTimeStampSize = 5;

uint32_t little_endian(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + "\n");
}

// The bytes of the system stream: the file itself, or the Form 2 payloads
// of the raw sectors of a RIFF/CDXA file.
class Input {
 public:
  explicit Input(const std::string& path) : path_(path), buffer_(new uint8_t[kBlockBytes]) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw failure(path + ": cannot be read: " + std::strerror(errno));
    uint8_t head[kRiffFirstChunk + kRiffMaxChunks * kRiffChunkHead];
    const std::size_t got = read_some(head, kRiffFirstChunk);
    if (is_riff_cdxa(head, got)) {
      riff_ = true;
      skip_to_data();
    } else {
      std::memcpy(buffer_.get(), head, got);
      end_ = got;
    }
  }
  ~Input() { ::close(fd_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool riff() const { return riff_; }

  // The next byte, or -1 at the end.
  int next() {
    if (pos_ == end_ && !refill()) return -1;
    ++taken_;
    return buffer_[pos_++];
  }

  // n bytes into dst; false when the input ends first.
  bool read(uint8_t* dst, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !refill()) return false;
      const std::size_t chunk = std::min(n, end_ - pos_);
      std::memcpy(dst, buffer_.get() + pos_, chunk);
      pos_ += chunk;
      taken_ += chunk;
      dst += chunk;
      n -= chunk;
    }
    return true;
  }

  // Where the last byte taken stands, for messages.
  std::string where() const {
    const int64_t at = taken_ > 0 ? taken_ - 1 : 0;
    if (!riff_) return "at byte " + std::to_string(at);
    return "in sector " + std::to_string(at / sector::kForm2DataSize);
  }

 private:
  std::size_t read_some(uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd_, dst + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw failure(path_ + ": cannot be read: " + std::strerror(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  // The chunks after "CDXA" up to the "data" chunk, whose sectors follow.
  void skip_to_data() {
    for (std::size_t i = 0; i < kRiffMaxChunks; ++i) {
      uint8_t chunk[kRiffChunkHead];
      if (read_some(chunk, sizeof chunk) < sizeof chunk)
        throw failure(path_ + ": a RIFF/CDXA file without its data");
      if (std::memcmp(chunk, kData, kRiffIdSize) == 0) return;
      std::vector<uint8_t> skipped(little_endian(chunk + kRiffIdSize));
      if (read_some(skipped.data(), skipped.size()) < skipped.size())
        throw failure(path_ + ": a RIFF/CDXA file without its data");
    }
    throw failure(path_ + ": a RIFF/CDXA file without its data");
  }

  bool refill() {
    pos_ = end_ = 0;
    if (!riff_) {
      end_ = read_some(buffer_.get(), kBlockBytes);
      return end_ > 0;
    }
    // Sectors are read a block at a time and their payloads moved to the
    // front; Form 1 sectors (none in a motion video file) carry no packs.
    while (end_ == 0) {
      const std::size_t got = read_some(buffer_.get(), kBlockBytes);
      if (got == 0) return false;
      for (std::size_t at = 0; at + sector::kSectorSize <= got; at += sector::kSectorSize) {
        const uint8_t* raw = buffer_.get() + at;
        if (std::memcmp(raw, kSync, sizeof kSync) != 0)
          throw failure(path_ + ": not a raw sector in sector " + std::to_string(sectors_));
        ++sectors_;
        if ((raw[kSubmodeOffset] & kSubmodeForm2) == 0) continue;
        std::memmove(buffer_.get() + end_, raw + sector::kDataOffset, sector::kForm2DataSize);
        end_ += sector::kForm2DataSize;
      }
      if (got % sector::kSectorSize != 0)
        throw failure(path_ + ": ends inside sector " + std::to_string(sectors_));
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  bool riff_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  int64_t taken_ = 0;    // stream bytes taken
  int64_t sectors_ = 0;  // raw sectors read
};

class Demuxer {
 public:
  Demuxer(const std::string& path, const DemuxSink& sink) : path_(path), in_(path), sink_(sink) {
    facts_.container = in_.riff() ? DemuxContainer::RiffCdxa : DemuxContainer::SystemStream;
  }

  DemuxFacts run() {
    try {
      read_packs();
    } catch (const CutShort&) {
    }
    return facts_;
  }

 private:
  void read_packs() {
    int code = start_code();
    if (code != kPackStartCode) throw refusal("is not an MPEG-1 system stream");
    while (code >= 0) {
      if (code == kPackStartCode) {
        pack_header();
      } else if (code == kEndCode) {
        facts_.ended = true;
        break;
      } else if (code >= kFirstPacketCode) {
        if (!packet(static_cast<uint8_t>(code))) break;
      } else {
        throw refusal("has a start code 00 00 01 " + hex(code) + " where a packet belongs, " +
                      in_.where());
      }
      code = start_code();
    }
  }

  std::runtime_error refusal(const std::string& what) const { return failure(path_ + ": " + what); }
  // The input ends inside a pack: the streams end in front of it.
  struct CutShort {};
  CutShort cut_short() {
    facts_.cut_short = in_.where();
    return CutShort{};
  }

  static std::string hex(int byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
  }

  // The byte after the next 00 00 01; zero bytes in front of it (the rest
  // of a pack) are passed over.  -1 at the end of the input.
  int start_code() {
    int b = in_.next();
    int zeros = 0;
    while (b == 0) {
      ++zeros;
      b = in_.next();
    }
    if (b < 0) return -1;
    if (zeros < 2 || b != 1) throw refusal("has no start code " + in_.where());
    const int code = in_.next();
    if (code < 0) throw cut_short();
    return code;
  }

  void pack_header() {
    uint8_t rest[kPackHeaderRest];
    if (!in_.read(rest, sizeof rest)) throw cut_short();
    if ((rest[0] & kMpeg2PackMask) == kMpeg2PackMark) throw refusal("is an MPEG-2 program stream");
    if ((rest[0] & kMpeg1PackMask) != kMpeg1PackMark)
      throw refusal("has a damaged pack header " + in_.where());
    ++facts_.packs;
  }

  // A packet of stream `id`: its data goes to the sink when it belongs to
  // one of the two streams taken.  False when the sink wants no more.
  bool packet(uint8_t id) {
    uint8_t length_bytes[2];
    if (!in_.read(length_bytes, 2)) throw cut_short();
    const std::size_t length = std::size_t{length_bytes[0]} << 8 | length_bytes[1];
    body_.resize(length);
    if (!in_.read(body_.data(), length)) throw cut_short();
    const bool audio = id >= kFirstAudioId && id <= kLastAudioId;
    const bool video = id >= kFirstVideoId && id <= kLastVideoId;
    if (!audio && !video) return true;  // system header, padding, private streams
    int& taken = video ? facts_.video_id : facts_.audio_id;
    if (taken < 0) taken = id;
    if (taken != id) {
      if (seen_other_.insert(id)) ++facts_.other_streams;
      return true;
    }
    std::optional<int64_t> pts;
    const std::size_t data = data_offset(pts);
    std::optional<int64_t>& first = video ? facts_.video_pts : facts_.audio_pts;
    if (!first && pts) first = pts;
    if (data == length) return true;
    return sink_(video ? DemuxStream::Video : DemuxStream::Audio, body_.data() + data,
                 length - data);
  }

  // Where the data of the packet in body_ begins, past its header fields.
  std::size_t data_offset(std::optional<int64_t>& pts) const {
    std::size_t at = 0;
    const std::size_t size = body_.size();
    auto need = [&](std::size_t n) {
      if (at + n > size) throw refusal("has a damaged packet header " + in_.where());
    };
    for (int i = 0; i <= kMaxStuffing; ++i) {
      need(1);
      if (body_[at] != kStuffingByte) break;
      ++at;
    }
    need(1);
    if ((body_[at] & kStdMask) == kStdMark) {
      need(kStdSize);
      at += kStdSize;
      need(1);
    }
    const uint8_t mark = body_[at] & kTimeStampMask;
    if (mark == kPtsAlone || mark == kPtsAndDts) {
      const std::size_t fields = mark == kPtsAlone ? kTimeStampSize : 2 * kTimeStampSize;
      need(fields);
      pts = read_time_stamp(body_.data() + at);
      return at + fields;
    }
    if (body_[at] != kNoTimeStamps) throw refusal("has a damaged packet header " + in_.where());
    return at + 1;
  }

  // Stream ids seen besides the two taken.
  struct IdSet {
    bool seen[256] = {};
    bool insert(uint8_t id) {
      const bool fresh = !seen[id];
      seen[id] = true;
      return fresh;
    }
  };

  std::string path_;
  Input in_;
  const DemuxSink& sink_;
  DemuxFacts facts_;
  std::vector<uint8_t> body_;
  IdSet seen_other_;
};

}  // namespace

bool is_riff_cdxa(const uint8_t* head, std::size_t size) {
  return size >= kRiffFirstChunk && std::memcmp(head, kRiff, kRiffIdSize) == 0 &&
         std::memcmp(head + kRiffFormOffset, kCdxa, kRiffIdSize) == 0;
}

DemuxFacts demultiplex(const std::string& path, const DemuxSink& sink) {
  return Demuxer(path, sink).run();
}

}  // namespace mux
