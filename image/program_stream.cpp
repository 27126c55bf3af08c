/*
 * Checks a program stream pack by pack and gathers facts about it. For each pack the scan walks
 * the packets, joins their video payloads in one buffer, then searches that buffer for start
 * codes; a broken rule throws StreamFault and ends the pack there. Facts and the lowest and
 * highest PTS build up across packs, while the buffer and packet list start afresh with each.
 * Times relative to the first picture are settled only at the end, so finish() must follow the
 * last add().
 */
#include "image/program_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace image {
namespace {

constexpr int kStartCodeSize = 4;
constexpr int64_t kTicks25Hz = 3600;    // one picture at 25 Hz, in 90 kHz ticks
constexpr int64_t kTicks2997Hz = 3003;  // at 30000/1001 Hz
constexpr int kSvcdWidth = 480;
constexpr int kPalHeight = 576;
constexpr int kNtscHeight = 480;

bool is_start_code(const uint8_t* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

int read_u16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}

// Joins the 33 bits of a PTS from groups of 3, 8, 7, 8 and 7, dropping the marker bits between
// them. For example, 21 00 05 BF 21 gives 2 << 15 | 191 << 7 | 16 = 90000, one second.
int64_t read_pts(const uint8_t* p) {
  return (int64_t{p[0] >> 1} & 7) << 30 | int64_t{p[1]} << 22 | int64_t{p[2] >> 1} << 15 |
         int64_t{p[3]} << 7 | p[4] >> 1;
}

std::string hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool all_zero(const uint8_t* p, int n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

uint8_t StreamFacts::content() const {
  uint8_t audio = isofs::content::kNoAudio;
  if (extension_audio) {
    audio = 3;
  } else if (second_audio) {
    audio = isofs::svcdcontent::kTwoAudioStreams;
  } else if (first_audio) {
    audio = isofs::content::kOneAudioStream;
  }
  // Motion video outranks stills when an item holds both.
  uint8_t picture = isofs::content::kNoVideo;
  if (video) {
    picture = pal ? isofs::content::kPalMotion : isofs::content::kNtscMotion;
  } else if (still) {
    picture = pal ? isofs::content::kPalStill : isofs::content::kNtscStill;
  }
  // The channel mask becomes a two-bit code: channel 0 alone gives 1, channels 0 and 1 give 2, and
  // any other set gives 3, even channel 1 alone (mask 2).
  uint8_t subtitles = 0;
  if (subtitle_channels == 1) {
    subtitles = 1;
  } else if (subtitle_channels == 3) {
    subtitles = 2;
  } else if (subtitle_channels != 0) {
    subtitles = 3;
  }
  return static_cast<uint8_t>(audio | picture | subtitles << 6);
}

PackKind ProgramStreamScan::add(const uint8_t* pack) {
  if (!is_start_code(pack) || pack[3] != ps::kPackStartCode) {
    throw StreamFault("no pack header at its start (not a stream of 2324-byte packs)");
  }
  if ((pack[4] & 0xC0) != 0x40) {
    throw StreamFault("an MPEG-1 pack header; a Super Video CD takes MPEG-2 program streams");
  }
  PackKind kind = PackKind::Empty;
  es_size_ = 0;
  packet_count_ = 0;
  walk_packets(pack, kind);
  scan_video();
  // Counted only after scan_video(), which uses the count so far as this pack's index, from 0.
  ++facts_.packs;
  return kind;
}

void ProgramStreamScan::walk_packets(const uint8_t* pack, PackKind& kind) {
  int at = ps::kPackHeaderSize + (pack[ps::kPackStuffing] & 7);
  while (at + kStartCodeSize <= ps::kPackSize) {
    const uint8_t* p = pack + at;
    if (!is_start_code(p)) {
      // Zeros are accepted only if they reach the end of the pack; a zero gap with another packet
      // behind it is a fault.
      if (all_zero(p, ps::kPackSize - at)) return;
      throw StreamFault("bytes that are no packet at byte " + std::to_string(at));
    }
    if (p[3] == ps::kEndCode) {
      at += kStartCodeSize;
      continue;
    }
    if (at + ps::kPacketHeadSize > ps::kPackSize) {
      throw StreamFault("a packet cut off by the end of the pack");
    }
    const int length = read_u16(p + kStartCodeSize);
    // A packet may end exactly at the pack's end: at byte 14, a length of 2304 gives 14 + 6 + 2304
    // = 2324 and passes, 2305 throws.
    if (at + ps::kPacketHeadSize + length > ps::kPackSize) {
      throw StreamFault("a packet longer than the rest of its pack");
    }
    take_packet(p[3], p + ps::kPacketHeadSize, length, kind);
    at += ps::kPacketHeadSize + length;
  }
}

void ProgramStreamScan::take_packet(uint8_t id, const uint8_t* body, int length, PackKind& kind) {
  // Returning before `kind` is touched leaves a pack of only these packets Empty.
  if (id == ps::kSystemHeaderCode || id == ps::kPaddingStream) return;
  const bool video = id == ps::kMotionVideo || (item_ && id == ps::kStillVideo);
  const bool audio = id == ps::kFirstAudio || id == ps::kSecondAudio || id == ps::kExtensionAudio;
  if (!video && !audio && id != ps::kPrivateStream1) {
    throw StreamFault("stream " + hex(id) + ", which a Super Video CD does not carry");
  }
  if (length < ps::kPesFixedSize || (body[0] & 0xC0) != 0x80) {
    throw StreamFault("a packet of stream " + hex(id) +
                      " without an MPEG-2 header; a Super Video CD takes MPEG-2 program streams");
  }
  const int header = ps::kPesFixedSize + body[2];
  if (header > length) throw StreamFault("a packet header longer than its packet");
  // The flag alone is not enough: with fewer than 5 header bytes, read_pts would run on into the
  // payload.
  const bool has_pts = (body[1] & 0x80) != 0 && body[2] >= ps::kPtsSize;
  const int64_t pts = has_pts ? read_pts(body + ps::kPesFixedSize) : 0;
  const uint8_t* payload = body + header;
  const int size = length - header;
  PackKind own = PackKind::Video;
  if (video) {
    (id == ps::kMotionVideo ? facts_.video : facts_.still) = true;
    take_video(payload, size, has_pts, pts);
  } else if (audio) {
    own = id == ps::kFirstAudio ? PackKind::FirstAudio : PackKind::OtherAudio;
    (id == ps::kFirstAudio    ? facts_.first_audio
     : id == ps::kSecondAudio ? facts_.second_audio
                              : facts_.extension_audio) = true;
  } else {
    if (size < 2 || payload[0] != ps::kSubtitleSubstream || payload[1] > 3) {
      throw StreamFault("private stream 1 data that is no subtitle channel 0 to 3");
    }
    own = PackKind::Subtitles;
    facts_.subtitle_channels |= 1u << payload[1];
  }
  // Later packets still add their facts, but the first one decides the kind.
  if (kind == PackKind::Empty) kind = own;
}

void ProgramStreamScan::take_video(const uint8_t* payload, int length, bool has_pts, int64_t pts) {
  if (has_pts) {
    // Pictures are sent in decoding order, so PTS values can step back; hence the minimum and
    // maximum, not the first and last seen.
    first_pts_ = any_pts_ ? std::min(first_pts_, pts) : pts;
    last_pts_ = any_pts_ ? std::max(last_pts_, pts) : pts;
    any_pts_ = true;
  }
  packets_[packet_count_++] = {es_size_, has_pts, pts};
  // Fits without a check: the payloads are separate parts of one pack, and `es_` is as large as a
  // pack. Joining them lets a start code split between two packets be found.
  std::copy(payload, payload + length, es_ + es_size_);
  es_size_ += length;
}

void ProgramStreamScan::note_sequence_header(int at) {
  // Only the first header that lies whole in its pack's video counts; one cut short leaves the
  // width 0, so a later one is tried.
  if (facts_.width != 0 || at + 8 > es_size_) return;
  const uint8_t* h = es_ + at + kStartCodeSize;
  // Width and height are 12 bits each: 1E 02 40 gives 0x1E0 = 480 and 0x240 = 576.
  facts_.width = h[0] << 4 | h[1] >> 4;
  facts_.height = (h[1] & 0x0F) << 8 | h[2];
  facts_.rate_code = h[3] & 0x0F;
  facts_.pal = facts_.height == kPalHeight || facts_.height == kPalHeight / 2;
}

// Finds the access point of the pack, if it has one, and the sequence facts.
void ProgramStreamScan::scan_video() {
  int sequence = -1;
  int group = -1;
  int packet = 0;
  int first_picture_of_packet = -1;
  for (int at = 0; at + kStartCodeSize <= es_size_; ++at) {
    if (!is_start_code(es_ + at)) continue;
    // Moves on to the packet in which this start code's first byte lies, since that packet's PTS
    // applies.
    while (packet + 1 < packet_count_ && packets_[packet + 1].begin <= at) {
      ++packet;
      first_picture_of_packet = -1;
    }
    const uint8_t code = es_[at + 3];
    if (code == ps::kSequenceHeaderCode) {
      note_sequence_header(at);
      sequence = at;
      group = -1;
    } else if (code == ps::kExtensionCode && at + 4 < es_size_ &&
               es_[at + 4] >> 4 == ps::kSequenceExtensionId) {
      facts_.mpeg2 = true;
    } else if (code == ps::kGroupCode && sequence >= 0) {
      group = at;
    } else if (code == ps::kPictureCode) {
      if (first_picture_of_packet < 0) first_picture_of_packet = at;
      // The coding type follows a 10-bit temporal reference, so it sits in bits 5 to 3 of the
      // second byte after the start code.
      const bool intra = at + 5 < es_size_ && (es_[at + 5] >> 3 & 7) == ps::kIntraCoded;
      // The PTS of a packet is the time of the first picture that begins in it.
      const VideoPacket& own = packets_[packet];
      if (intra && group > sequence && sequence >= 0 && own.has_pts &&
          first_picture_of_packet == at) {
        // The ticks stay 0 until finish(), because a later pack may still lower the first PTS. The
        // two vectors grow together, index for index.
        facts_.access_points.push_back({facts_.packs, 0});
        access_point_pts_.push_back(own.pts);
      }
      // Any picture uses up the headers before it, so the next access point needs its own sequence
      // and group headers.
      sequence = group = -1;
    }
  }
}

StreamFacts ProgramStreamScan::finish() {
  const int64_t picture = facts_.rate_code == ps::kRateCode2997 ? kTicks2997Hz : kTicks25Hz;
  // The last PTS marks when the last picture starts, so its own duration is added: 25 pictures at
  // 25 Hz span 24 * 3600 + 3600 = 90000 ticks.
  if (any_pts_) facts_.ticks = last_pts_ - first_pts_ + picture;
  for (std::size_t i = 0; i < facts_.access_points.size(); ++i) {
    facts_.access_points[i].ticks = access_point_pts_[i] - first_pts_;
  }
  return facts_;
}

void check_track_video(const StreamFacts& facts) {
  if (!facts.video) throw StreamFault("no motion video stream (0xE0)");
  if (!facts.mpeg2) {
    throw StreamFault("MPEG-1 video (no sequence extension); a Super Video CD takes MPEG-2");
  }
  // Size and rate must match as a pair: 480x576 at 29.97 Hz fits neither format. The `pal` fact is
  // not used here, as it also holds for 288 lines.
  const bool pal =
      facts.width == kSvcdWidth && facts.height == kPalHeight && facts.rate_code == ps::kRateCode25;
  const bool ntsc = facts.width == kSvcdWidth && facts.height == kNtscHeight &&
                    facts.rate_code == ps::kRateCode2997;
  if (!pal && !ntsc) {
    throw StreamFault(std::to_string(facts.width) + "x" + std::to_string(facts.height) +
                      " pictures of frame rate code " + std::to_string(facts.rate_code) +
                      "; a Super Video CD takes 480x576 at 25 Hz or 480x480 at 29.97 Hz");
  }
}

}  // namespace image
