// Reading the MPEG-2 program stream of a Super Video CD track (or segment
// play item) one 2324-byte pack at a time: what each pack carries, where
// the places are that a player can start from, the pictures' times and the
// video format.  Only the pack, packet and PES headers and the video start
// codes are interpreted.
//
// Pack (one Form 2 sector's payload):
//
//   | pack header | stuffing | packet | packet | ... | [end code] | 0 ... 0 |
//   |     14      |  0 .. 7  |  6 + L |  6 + L |     |  [4]       |         |
//
//   pack header: 00 00 01 BA | 01 SCR (6) | mux rate (3) | 11111 stuffing length (1)
//   packet:      00 00 01 id | length L (2) | L body bytes
//   PES body:    10xxxxxx | PTS/DTS flags | header length H | H header bytes
//                (PTS first when flagged: 5 bytes) | payload
//
// An access point is a pack in which a sequence header (00 00 01 B3), a
// group of pictures header (B8) and an I-picture's header (00) all begin, in
// that order, in the payload of its video packets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "isofs/svcd.h"
#include "sector/edc_ecc.h"

namespace image {

namespace ps {
inline constexpr int kPackSize = sector::kForm2DataSize;  // 2324
inline constexpr int kPackHeaderSize = 14;
inline constexpr int kPackStuffing = 13;  // low 3 bits: stuffing length
inline constexpr int kPacketHeadSize = 6;
inline constexpr int kPesFixedSize = 3;  // marker/flags, PTS/DTS flags, header length
inline constexpr int kPtsSize = 5;

inline constexpr uint8_t kPackStartCode = 0xBA;
inline constexpr uint8_t kSystemHeaderCode = 0xBB;
inline constexpr uint8_t kEndCode = 0xB9;
inline constexpr uint8_t kPrivateStream1 = 0xBD;
inline constexpr uint8_t kPaddingStream = 0xBE;
inline constexpr uint8_t kMotionVideo = 0xE0;
inline constexpr uint8_t kStillVideo = 0xE1;
inline constexpr uint8_t kFirstAudio = 0xC0;
inline constexpr uint8_t kSecondAudio = 0xC1;
inline constexpr uint8_t kExtensionAudio = 0xC2;
// Private stream 1 packets of subtitles begin with this byte, then the channel.
inline constexpr uint8_t kSubtitleSubstream = 0x70;

// Video start codes (the byte after 00 00 01).
inline constexpr uint8_t kPictureCode = 0x00;
inline constexpr uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr uint8_t kExtensionCode = 0xB5;
inline constexpr uint8_t kGroupCode = 0xB8;
inline constexpr int kSequenceExtensionId = 1;
inline constexpr int kIntraCoded = 1;  // picture_coding_type of an I-picture

// frame_rate_code of the two rates a Super Video CD takes.
inline constexpr int kRateCode25 = 3;
inline constexpr int kRateCode2997 = 4;
}  // namespace ps

// What a pack's first elementary stream packet is; its sector's subheader
// follows from it.
enum class PackKind { Empty, Video, FirstAudio, OtherAudio, Subtitles };

// A program stream that cannot go on a Super Video CD; the message says
// why, without the file's name.
class StreamFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The facts of one track or item, gathered pack by pack.
struct StreamFacts {
  int32_t packs = 0;
  std::vector<isofs::AccessPoint> access_points;  // ticks from the first picture
  int64_t ticks = 0;                              // playing time of the pictures
  bool video = false;                             // motion video 0xE0
  bool still = false;                             // still picture stream 0xE1
  bool mpeg2 = false;                             // a sequence extension seen
  int width = 0;                                  // of the first sequence header
  int height = 0;
  int rate_code = 0;
  bool pal = false;  // 576 or 288 lines
  bool first_audio = false, second_audio = false, extension_audio = false;
  unsigned subtitle_channels = 0;  // bit n: channel n
  // The content byte of TRACKS.SVD and INFO.SVD.
  uint8_t content() const;
};

class ProgramStreamScan {
 public:
  // `item`: a segment play item, which may hold stills (0xE1).
  explicit ProgramStreamScan(bool item = false) : item_(item) {}

  // Reads the next pack (kPackSize bytes) and returns its kind.  A pack that
  // breaks the rules throws StreamFault.
  PackKind add(const uint8_t* pack);

  // The facts once every pack was added.
  StreamFacts finish();

 private:
  void walk_packets(const uint8_t* pack, PackKind& kind);
  void take_packet(uint8_t id, const uint8_t* body, int length, PackKind& kind);
  void take_video(const uint8_t* payload, int length, bool has_pts, int64_t pts);
  void scan_video();
  void note_sequence_header(int at);

  bool item_;
  StreamFacts facts_;
  bool any_pts_ = false;
  int64_t first_pts_ = 0;
  int64_t last_pts_ = 0;
  std::vector<int64_t> access_point_pts_;
  // The video payload of the current pack and, per video packet in it,
  // where its payload begins and its PTS.
  uint8_t es_[ps::kPackSize] = {};
  int es_size_ = 0;
  struct VideoPacket {
    int begin;
    bool has_pts;
    int64_t pts;
  };
  VideoPacket packets_[ps::kPackSize / ps::kPacketHeadSize] = {};
  int packet_count_ = 0;
};

// Whether `facts` is a motion track a Super Video CD takes: MPEG-2 video of
// 480x576 at 25 Hz or 480x480 at 29.97 Hz.  Throws StreamFault saying what
// the stream is otherwise.
void check_track_video(const StreamFacts& facts);

}  // namespace image
