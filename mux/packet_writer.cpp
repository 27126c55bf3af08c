#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "mux/pack.h"
#include "mux/sysout.h"

namespace mux {

namespace {

constexpr const char* kSectorSizeExceeded = "Internal error: sector size exceeded!\n";

// The smallest padding packet: start code, length and the 0F byte, with one
// 0xFF byte.
constexpr int32_t kMinPaddingPacket = 8;
// A padding packet that begins at p has packet_length kPaddingLengthBase - p,
// so that it ends with the pack.
constexpr int32_t kPaddingLengthBase = kPackSize - 6;
constexpr uint8_t kPaddingByte = 0xFF;

}  // namespace

void Packs::write_pack_packet(int padding) {
  if (npb > kPackSize) throw std::runtime_error(kSectorSizeExceeded);
  // packet_length (bytes 16..17) is filled in last; with nothing behind the
  // pack header those bytes belong to the padding packet.
  const int32_t length = npb - kPacketBodyOffset;
  if (length >= 0) {
    packet[kPacketLengthOffset] = static_cast<uint8_t>(length >> 8);
    packet[kPacketLengthOffset + 1] = static_cast<uint8_t>(length & 0xFF);
  }
  if (padding != 0 && npb <= kPackSize - kMinPaddingPacket) {
    const int32_t padding_length = kPaddingLengthBase - npb;
    const uint8_t header[7] = {0x00,
                               0x00,
                               0x01,
                               kPaddingStreamId,
                               static_cast<uint8_t>(padding_length >> 8),
                               static_cast<uint8_t>(padding_length & 0xFF),
                               kNoTimeStamps};
    append(header, sizeof header);
    std::memset(packet + npb, kPaddingByte, static_cast<size_t>(kPackSize - npb));
    npb = kPackSize;
  }
  // A pack space is not cleared when the pack begins: most packs fill it,
  // and the few that do not get their zeros here.
  if (npb < kPackSize) std::memset(packet + npb, 0, static_cast<size_t>(kPackSize - npb));
  sysout.commit_pack();
}

Sysout::Sysout(int fd)
    : fd_(fd), writer_(kSysoutBufferSize, kSysoutBuffers), buffer_(writer_.block()) {}

Sysout::~Sysout() {
  if (fd_ < 0) return;
  if (writer_.error() == 0) writer_.hand_over(fd_, fill_, {io::kAtFilePosition});
  writer_.finish();
  ::close(fd_);
}

void Sysout::check_usable() const {
  if (fd_ < 0 || writer_.error() != 0) throw WriteFailed(fd_ < 0 ? EBADF : writer_.error());
}

uint8_t* Sysout::pack_space() {
  if (fill_ >= kSysoutBlockSize) write_block();
  return buffer_ + fill_;
}

void Sysout::commit_pack() {
  check_usable();
  fill_ += kPackSize;
}

void Sysout::write(const uint8_t* bytes, size_t n) {
  check_usable();
  while (n > 0) {
    if (fill_ >= kSysoutBlockSize) write_block();
    const size_t part = std::min(n, kSysoutBlockSize - fill_);
    std::memcpy(buffer_ + fill_, bytes, part);
    fill_ += part;
    bytes += part;
    n -= part;
  }
}

void Sysout::write_block() {
  check_usable();
  const uint8_t* spill = buffer_ + kSysoutBlockSize;
  fill_ -= kSysoutBlockSize;
  buffer_ = writer_.hand_over(fd_, kSysoutBlockSize, {io::kAtFilePosition});
  std::memcpy(buffer_, spill, fill_);
  check_usable();
}

bool Sysout::write_failed() {
  return writer_.finish() != 0;
}

void Sysout::close() {
  check_usable();
  writer_.hand_over(fd_, fill_, {io::kAtFilePosition});
  fill_ = 0;
  const int write_error = writer_.finish();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && write_error == 0) throw WriteFailed(errno);
  if (write_error != 0) throw WriteFailed(write_error);
}

}  // namespace mux
