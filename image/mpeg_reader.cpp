#include "image/mpeg_reader.h"

#include <sys/uio.h>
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
  ahead_ = nullptr;
  ahead_taken_ = 0;
  ahead_size_ = 0;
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

int MpegReader::read_mpeg_sec(uint8_t* data, int places) {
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
  const int result = fill_record(data, places, filled);
  // Whatever the record does not fill is zero.
  std::memset(data + filled, 0, kRecordSize - filled);
  return result;
}

// A multiplexer that writes one pack per Form 2 payload lays out nearly every
// record like this in the file:
//
//   | pack start code | rest of pack header | packet | ... | packet | 0 ... 0 | next pack start
//   code | |        4        |          8          |  6 + L |     |  6 + L |         |          4 |
//   |<---------------------------- kRecordSize --------------------------->|
//
// with every packet beginning 00 00 01 and a stream, system header or
// padding code, no zero bytes between them, and only zero bytes, if any,
// behind the last.  read_tag and read_bytes would then give the record
// exactly as it stands in the file (the zeros they skip are the zeros the
// record ends with), so it is taken in one piece, with the stream id they
// would find; and read straight into its place, it need not be copied at
// all.  Anything else (zero bytes between packets, an end code, a record of
// another size, a packet that does not fit, a file that ends) takes the
// byte-wise way.
namespace {

constexpr std::size_t kPackBody = kRecordSize - kStartCodeSize;

int32_t start_code_at(const uint8_t* p) {
  if (p[0] != 0x00 || p[1] != 0x00 || p[2] != 0x01) return -1;
  return static_cast<int32_t>(0x100u | p[3]);
}

// The stream id of the whole pack whose kPackBody bytes behind its start
// code are `body`, when `next` (4 bytes) is the next pack start code; -1
// when it is not such a pack.
int whole_pack_stream_id(const uint8_t* body, const uint8_t* next) {
  int id = 0;
  std::size_t at = kPackHeaderSize - kStartCodeSize;
  while (at + kPacketHeadSize <= kPackBody) {
    const int32_t code = start_code_at(body + at);
    if (code < kSystemHeaderCode) break;  // not a packet, or no start code
    const std::size_t length = (std::size_t{body[at + 4]} << 8) | body[at + 5];
    if (at + kPacketHeadSize + length > kPackBody) return -1;
    if (code == kSystemHeaderCode && length == kSingleStreamSystemHeaderLength) {
      id = body[at + kPacketHeadSize + kSystemHeaderStreamIdOffset];
    } else if (is_stream_code(code)) {
      id = low_byte(code);
    }
    at += kPacketHeadSize + length;
  }
  if (std::any_of(body + at, body + kPackBody, [](uint8_t b) { return b != 0; })) return -1;
  return start_code_at(next) == kPackStartCode ? id : -1;
}

}  // namespace

bool MpegReader::take_whole_pack(uint8_t* data, int places, int& stream_id) {
  if (ahead_size_ > 0) return take_in_place(data, stream_id);
  if (end_ - pos_ >= kPackBody + kStartCodeSize) return take_from_buffer(data, stream_id);
  if (places < 2 || at_end_ || end_ - pos_ >= kPackBody) return false;
  read_into_places(data, places);
  return take_in_place(data, stream_id);
}

bool MpegReader::take_from_buffer(uint8_t* data, int& stream_id) {
  const uint8_t* body = buf_ + pos_;
  const int id = whole_pack_stream_id(body, body + kPackBody);
  if (id < 0) return false;
  copy_tag(data);
  // All of it is in the buffer: one copy, then the next pack start code is
  // taken as read_tag would take it.
  read_bytes(data + kStartCodeSize, kPackBody);
  pos_ += kStartCodeSize;
  stream_id = id;
  return true;
}

bool MpegReader::take_in_place(uint8_t* data, int& stream_id) {
  if (data != ahead_ || ahead_taken_ != kStartCodeSize || ahead_size_ < kRecordSize) return false;
  const bool next_ahead = ahead_size_ >= kRecordSize + kStartCodeSize;
  if (!next_ahead && (ahead_size_ != kRecordSize || end_ - pos_ < kStartCodeSize)) return false;
  const uint8_t* next = next_ahead ? data + kPlaceStride : buf_ + pos_;
  const int id = whole_pack_stream_id(data + kStartCodeSize, next);
  if (id < 0) return false;
  // The record is where it was read; its successor's start code is taken.
  if (next_ahead) {
    ahead_ += kPlaceStride;
    ahead_size_ -= kRecordSize;
  } else {
    ahead_ = nullptr;
    ahead_taken_ = 0;
    ahead_size_ = 0;
    pos_ += kStartCodeSize;
  }
  stream_id = id;
  return true;
}

void MpegReader::read_into_places(uint8_t* data, int places) {
  const std::size_t rest = end_ - pos_;
  copy_tag(data);
  std::memcpy(data + kStartCodeSize, buf_ + pos_, rest);
  pos_ = end_ = 0;
  const int later = std::min(places - 1, kMaxPlacesAhead);
  iovec parts[kMaxPlacesAhead + 2];
  parts[0] = {data + kStartCodeSize + rest, kPackBody - rest};
  for (int i = 1; i <= later; ++i)
    parts[i] = {data + static_cast<std::size_t>(i) * kPlaceStride, kRecordSize};
  const std::size_t in_places = kPackBody - rest + static_cast<std::size_t>(later) * kRecordSize;
  // What is read, and the rest of this record, fit into the buffer.
  parts[later + 1] = {buf_, kInputBufferSize - rest - in_places};
  ssize_t got;
  do {
    got = ::readv(fd_, parts, later + 2);
  } while (got < 0 && errno == EINTR);
  if (got < 0) read_errno_ = errno;
  if (got <= 0) at_end_ = true;
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  ahead_ = data;
  ahead_taken_ = kStartCodeSize;
  ahead_size_ = kStartCodeSize + rest + std::min(n, in_places);
  end_ = n > in_places ? n - in_places : 0;
}

void MpegReader::spill() {
  if (ahead_size_ == 0) return;
  const std::size_t ahead = ahead_size_ - ahead_taken_;
  std::memmove(buf_ + ahead, buf_ + pos_, end_ - pos_);
  end_ = ahead + end_ - pos_;
  pos_ = 0;
  for (std::size_t i = ahead_taken_, out = 0; i < ahead_size_;) {
    const std::size_t offset = i % kRecordSize;
    const std::size_t n = std::min(kRecordSize - offset, ahead_size_ - i);
    std::memcpy(buf_ + out, ahead_ + (i / kRecordSize) * kPlaceStride + offset, n);
    out += n;
    i += n;
  }
  ahead_ = nullptr;
  ahead_taken_ = 0;
  ahead_size_ = 0;
}

int MpegReader::fill_record(uint8_t* data, int places, std::size_t& filled) {
  int stream_id = 0;
  if (tag == kPackStartCode && take_whole_pack(data, places, stream_id)) {
    filled = kRecordSize;
    return stream_id;
  }
  spill();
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
