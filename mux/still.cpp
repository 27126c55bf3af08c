/*
 * Checks and completes one picture, counts its packs, then writes a system header pack, the video
 * packs and the end code through a Sysout. The count has to come before any writing, because the
 * first video packet already carries a PTS derived from the total. The loop must therefore split
 * the bytes exactly as packs_for counted them, which is why both use the same two packet
 * capacities.
 */
#include "mux/still.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "mux/pack.h"
#include "mux/sysout.h"

namespace mux {
namespace {

constexpr uint8_t kSequenceHeader[4] = {0x00, 0x00, 0x01, 0xB3};
constexpr uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
constexpr uint8_t kStillPacketStart[4] = {0x00, 0x00, 0x01, kStillVideoStreamId};

// 75 packs a second: 2324 x 75 bytes are 3486 units of 50 bytes, and one
// pack lasts 1200 ticks of the 90 kHz clock.
constexpr int32_t kStillMuxRate = kPackSize * 75 / 50;
constexpr int64_t kPackTicks = 90000 / 75;

constexpr int32_t kPacketLengthSize = kPacketBodyOffset - kPacketLengthOffset;
// Bytes of picture in the first video packet (behind STD and PTS) and in
// every further one (behind the 0F byte).
constexpr int32_t kFirstPacketData =
    kPackSize - kPacketBodyOffset - static_cast<int32_t>(sizeof kVideoStd) - kTimeStampSize;
constexpr int32_t kFurtherPacketData = kPackSize - kPacketBodyOffset - 1;

bool ends_with(const std::vector<uint8_t>& bytes, const uint8_t (&tail)[4]) {
  // The size test comes first: with fewer than four bytes the iterator subtraction would leave the
  // vector.
  return bytes.size() >= sizeof tail &&
         std::equal(std::begin(tail), std::end(tail), bytes.end() - sizeof tail);
}

std::vector<uint8_t> complete_picture(const std::vector<uint8_t>& picture) {
  if (picture.size() < sizeof kSequenceHeader ||
      !std::equal(std::begin(kSequenceHeader), std::end(kSequenceHeader), picture.begin())) {
    throw std::runtime_error("Still picture does not begin with a sequence header\n");
  }
  std::vector<uint8_t> complete = picture;
  if (!ends_with(complete, kSequenceEndCode)) {
    // Added before the size check, so these four bytes count towards the buffer limit too.
    complete.insert(complete.end(), std::begin(kSequenceEndCode), std::end(kSequenceEndCode));
  }
  // The declared video buffer holds the whole picture.
  if (complete.size() > kVideoBufferBytes) {
    // The limit is written out in the text and must be changed along with kVideoBufferBytes.
    throw std::runtime_error("Still picture of " + std::to_string(complete.size()) +
                             " bytes does not fit the 47104-byte video buffer\n");
  }
  return complete;
}

int32_t packs_for(std::size_t bytes) {
  const auto further = bytes > kFirstPacketData ? bytes - kFirstPacketData : 0;
  // The 2 stands for the system header pack and the first video pack; the rest is divided rounding
  // up. One byte more than kFirstPacketData gives 3 packs, and so does a full kFurtherPacketData
  // more.
  return static_cast<int32_t>(2 + (further + kFurtherPacketData - 1) / kFurtherPacketData);
}

int create_file(const std::string& path) {
  // Unlike create_output, this empties and reuses a file that already exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("Open output file: " + std::string(std::strerror(errno)) + "\n");
  }
  return fd;
}

}  // namespace

int32_t write_still_stream(const std::vector<uint8_t>& picture, const std::string& output_path) {
  // Runs before the file is opened, so a refused picture leaves an existing output untouched. The
  // result is never empty, so at least one video packet follows.
  const std::vector<uint8_t> bytes = complete_picture(picture);
  const int32_t packs_total = packs_for(bytes.size());
  Sysout sysout(create_file(output_path));
  Packs packs(sysout);
  packs.MuxRate = kStillMuxRate;

  packs.make_pack_header();
  packs.make_still_system_header();
  packs.write_pack_packet(1);

  std::size_t sent = 0;
  while (sent < bytes.size()) {
    packs.system_clock += kPackTicks;
    packs.make_pack_header();
    packs.append(kStillPacketStart, sizeof kStillPacketStart);
    packs.npb += kPacketLengthSize;  // filled in by write_pack_packet
    int32_t room = kFurtherPacketData;
    if (sent == 0) {
      packs.append(kVideoStd, sizeof kVideoStd);
      // With 10 packs the PTS is 12000, while the clock has advanced only 9 steps, 10800 ticks, by
      // the last pack.
      packs.append_time_stamp(packs_total * kPackTicks, kPrefixPtsAlone);
      room = kFirstPacketData;
    } else {
      // Only the first packet has a time stamp; this single byte takes its place, which is the 1
      // subtracted in kFurtherPacketData.
      packs.append(kNoTimeStamps);
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(room), bytes.size() - sent);
    packs.append(bytes.data() + sent, static_cast<int32_t>(n));
    sent += n;
    packs.write_pack_packet(0);
  }
  // The end code stands behind the last pack and is not part of the returned count.
  sysout.write(kEndCode, sizeof kEndCode);
  // Closed explicitly because the destructor does not report write errors.
  sysout.close();
  return packs_total;
}

}  // namespace mux
