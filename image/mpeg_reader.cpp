#include "image/mpeg_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace image {
namespace {

constexpr int kMinTagBytes = 4;
constexpr char kUnexpectedEof[] = "... Unexpected EOF in MPEG file\n";

bool is_stream_code(int32_t code) {
  return code >= kFirstStreamCode && code <= kLastStreamCode;
}

int low_byte(int32_t code) {
  return static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
}

}  // namespace

void MpegReader::attach(int fd) {
  fd_ = fd;
  pos_ = 0;
  end_ = 0;
  at_end_ = false;
  read_errno_ = 0;
}

// Refills the buffer once it is used up.  A failed read ends the input like
// the end of the file, but is remembered so that it is reported as a read
// error and not taken for a complete file.
bool MpegReader::fill() {
  while (!at_end_) {
    ssize_t got = ::read(fd_, buf_, sizeof buf_);
    if (got > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_errno_ = errno;
    at_end_ = true;
  }
  return false;
}

std::size_t MpegReader::read_bytes(uint8_t* dst, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count) {
    if (pos_ == end_ && !fill()) break;
    std::size_t chunk = std::min(count - copied, end_ - pos_);
    std::memcpy(dst + copied, buf_ + pos_, chunk);
    pos_ += chunk;
    copied += chunk;
  }
  return copied;
}

int MpegReader::read_tag() {
  uint32_t value = 0;
  int count = 0;
  for (;;) {
    if (pos_ == end_ && !fill()) {
      tag = static_cast<int32_t>(value);
      return -1;
    }
    if (value == 0) {
      // While everything held is zero, a zero byte changes nothing but the
      // count: skip the whole run in memory.
      const uint8_t* first = buf_ + pos_;
      const uint8_t* last = buf_ + end_;
      const uint8_t* nonzero = std::find_if(first, last, [](uint8_t b) { return b != 0; });
      std::size_t zeros = static_cast<std::size_t>(nonzero - first);
      count = static_cast<int>(
          std::min<std::size_t>(static_cast<std::size_t>(count) + zeros, kMinTagBytes));
      pos_ += zeros;
      if (pos_ == end_) continue;
    }
    value = (value << 8) | buf_[pos_++];
    if (count < kMinTagBytes) ++count;
    if (count >= kMinTagBytes && (value >> 8) != 0) {
      tag = static_cast<int32_t>(value);
      return 0;
    }
  }
}

void MpegReader::copy_tag(uint8_t* p) const {
  uint32_t value = static_cast<uint32_t>(tag);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// A failed read makes the input unusable: the run is abandoned with this
// message alone.  `tag` is left as it is, not marked finished, so that the
// failure is not also taken for a file that ended too early.
int MpegReader::report_read_error() {
  std::fprintf(err_, "... Can not read MPEG file\nread: %s\n", std::strerror(read_errno_));
  return -1;
}

// The input ended inside or after the record: the record so far is the
// file's last (after `message`, if any) unless reading failed.
int MpegReader::end_record(const char* message, int stream_id) {
  if (read_errno_ != 0) return report_read_error();
  if (message != nullptr) std::fputs(message, err_);
  tag = kTagFinished;
  return stream_id;
}

int MpegReader::terminate_file(int stream_id) {
  std::fputs("... terminating with this file!!!\n", err_);
  tag = kTagFinished;
  return stream_id;
}

int MpegReader::read_mpeg_sec(uint8_t* data) {
  if (tag == kTagFinished) {
    std::fputs("... internal error 1 reading MPEG file\n", err_);
    return -1;
  }
  if (tag == kTagUnread) {
    if (read_tag() < 0) {
      if (read_errno_ != 0) return report_read_error();
      std::fputs("... file is empty!!!\n", err_);
      return -1;
    }
    if (tag != kPackStartCode) {
      std::fprintf(err_, "... this is not an MPEG system stream, starts with 0x%x\n",
                   static_cast<unsigned>(tag));
      return -1;
    }
  }

  std::size_t filled = 0;
  const int result = fill_record(data, filled);
  // Whatever the record does not fill is zero.
  std::memset(data + filled, 0, kRecordSize - filled);
  return result;
}

// A multiplexer that writes one pack per Form 2 payload lays out nearly every
// record like this in the file:
//
//   | pack start code | rest of pack header | packet | ... | packet | next pack start code |
//   |        4        |          8          |  6 + L |     |  6 + L |          4           |
//   |<------------------------ kRecordSize ------------------------>|
//
// with every packet beginning 00 00 01 and a stream, system header or
// padding code, and no zero bytes between them.  read_tag and read_bytes
// would then copy the record exactly as it stands, so it is copied in one
// piece, with the stream id they would find.  Anything else (zero bytes to
// skip, an end code, a record of another size, a packet that does not fit,
// a record that is not whole in the buffer) takes the byte-wise way.
bool MpegReader::take_whole_pack(uint8_t* data, int& stream_id) {
  constexpr std::size_t kBody = kRecordSize - kStartCodeSize;
  if (end_ - pos_ < kBody + kStartCodeSize) return false;
  const uint8_t* body = buf_ + pos_;
  const auto start_code_at = [body](std::size_t at) -> int32_t {
    if (body[at] != 0x00 || body[at + 1] != 0x00 || body[at + 2] != 0x01) return -1;
    return static_cast<int32_t>(0x100u | body[at + 3]);
  };
  int id = 0;
  std::size_t at = kPackHeaderSize - kStartCodeSize;
  while (at < kBody) {
    if (at + kPacketHeadSize > kBody) return false;
    const int32_t code = start_code_at(at);
    if (code < kSystemHeaderCode) return false;  // not a packet, or no start code
    const std::size_t length = (std::size_t{body[at + 4]} << 8) | body[at + 5];
    if (at + kPacketHeadSize + length > kBody) return false;
    if (code == kSystemHeaderCode && length == kSingleStreamSystemHeaderLength) {
      id = body[at + kPacketHeadSize + kSystemHeaderStreamIdOffset];
    } else if (is_stream_code(code)) {
      id = low_byte(code);
    }
    at += kPacketHeadSize + length;
  }
  if (start_code_at(kBody) != kPackStartCode) return false;
  copy_tag(data);
  // All of it is in the buffer: one copy, then the next pack start code is
  // taken as read_tag would take it.
  read_bytes(data + kStartCodeSize, kBody);
  pos_ += kStartCodeSize;
  stream_id = id;
  return true;
}

int MpegReader::fill_record(uint8_t* data, std::size_t& filled) {
  int stream_id = 0;
  if (tag == kPackStartCode && take_whole_pack(data, stream_id)) {
    filled = kRecordSize;
    return stream_id;
  }
  copy_tag(data);
  filled = kStartCodeSize;
  if (tag == kEndCode) {
    tag = kTagFinished;
    return 0;
  }
  if (tag != kPackStartCode) {
    std::fputs("... internal error 2 reading MPEG file\n", err_);
    return -1;
  }
  constexpr std::size_t kPackHeaderRest = kPackHeaderSize - kStartCodeSize;
  const std::size_t header_got = read_bytes(data + filled, kPackHeaderRest);
  filled += header_got;
  if (header_got < kPackHeaderRest) return end_record(kUnexpectedEof, stream_id);

  for (;;) {
    if (read_tag() < 0) return end_record(nullptr, stream_id);
    if (tag < kEndCode || tag > kLastStreamCode) {
      std::fprintf(err_, "... file contains illegal MPEG tag 0x%x\n", static_cast<unsigned>(tag));
      return terminate_file(stream_id);
    }
    if (tag == kPackStartCode) return stream_id;
    if (tag == kEndCode) {
      if (filled + kStartCodeSize > kRecordSize) return stream_id;
      copy_tag(data + filled);
      filled += kStartCodeSize;
      tag = kTagFinished;
      return stream_id;
    }

    uint8_t length_bytes[kPacketLengthSize];
    if (read_bytes(length_bytes, kPacketLengthSize) < kPacketLengthSize) {
      return end_record(kUnexpectedEof, stream_id);
    }
    const int length = (length_bytes[0] << 8) | length_bytes[1];
    const auto body_size = static_cast<std::size_t>(length);
    if (filled + kPacketHeadSize + body_size > kRecordSize) {
      std::fputs("... Record in MPEG file too long for VCD\n", err_);
      return terminate_file(stream_id);
    }
    uint8_t* packet = data + filled;
    copy_tag(packet);
    packet[kStartCodeSize] = length_bytes[0];
    packet[kStartCodeSize + 1] = length_bytes[1];
    uint8_t* body = packet + kPacketHeadSize;
    const std::size_t body_got = read_bytes(body, body_size);
    filled += kPacketHeadSize + body_got;
    if (body_got < body_size) return end_record(kUnexpectedEof, stream_id);

    if (tag == kSystemHeaderCode && length == kSingleStreamSystemHeaderLength) {
      stream_id = body[kSystemHeaderStreamIdOffset];
    } else if (is_stream_code(tag)) {
      stream_id = low_byte(tag);
    }
  }
}

}  // namespace image
