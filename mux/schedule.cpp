#include "mux/schedule.h"

#include <algorithm>
#include <cstring>

#include "mux/pack.h"
#include "mux/sysout.h"
#include "streams/m1v.h"
#include "streams/mp2.h"

namespace mux {

namespace {

// The first picture and the first audio are due 0.8 s after time 0, 0.4 s
// after the first SCR.
constexpr int64_t kTimeOffset = 72000;
constexpr int64_t kClockRate = 90000;

// Audio packet: 00 00 01 C0, length, 40 20, PTS, then up to 2279 bytes.
constexpr int32_t kAudioPacketBytes = 2279;
// Play time in ticks x bytes per millisecond of the 1817 audio bytes that
// fit into the 4096-byte audio buffer beside one packet: 90 x 1817.
constexpr int64_t kAudioRoomTicks = 163530;
// Without padding in front, this pack carries the first audio packet.
constexpr int32_t kFirstAudioPack = 6;

// A continuation packet: 0F and at most 2305 unit bytes.
constexpr int32_t kContinuationLimit = 2306;
// The most unit bytes a packet that begins a picture carries: behind the
// packet header and a PTS alone.
constexpr int32_t kMaxBeginningBytes = kPackSize - kPacketBodyOffset - kTimeStampSize;

// A start code takes four bytes: 00 00 01 and its name.
constexpr int32_t kStartCodeBytes = 4;

// A picture due more than 0.5 s after the SCR of its first pack is early
// enough that the next pack may be padding (or clock time skipped).
constexpr int64_t kMaxLeadTicks = 45000;
// The buffer report counts one pack per 1200 ticks.
constexpr int64_t kReportTicksPerPack = 1200;

constexpr int32_t kPictureI = 1;
constexpr int32_t kPictureP = 2;

constexpr uint8_t kVideoPacketStart[4] = {0x00, 0x00, 0x01, kVideoStreamId};
constexpr uint8_t kAudioPacketStart[4] = {0x00, 0x00, 0x01, kAudioStreamId};

// The stream ends with a sector of its own that holds the
// iso_11172_end_code 00 00 01 B9 and zeros.
constexpr uint8_t kEndSector[kPackSize] = {0x00, 0x00, 0x01, 0xB9};

}  // namespace

Schedule::Schedule(Packs& packs, streams::VideoReader& video, streams::AudioReader& audio,
                   const ScheduleParams& params, std::FILE* out, std::FILE* err)
    : packs_(packs), video_(video), audio_(audio), params_(params), out_(out), err_(err) {}

void Schedule::run() {
  while (step()) {
  }
}

bool Schedule::step() {
  packs_.system_clock += params_.sector_ticks;
  ++sector_no;
  packs_.make_pack_header();
  if (pad_next) {
    padding_pack();
    return true;
  }
  const int64_t pts = audio_pts();
  if (audio_due(pts)) {
    audio_pack(pts);
    return true;
  }
  if (params_.bounded_video_buffer && !video_fits()) {
    packs_.write_pack_packet(1);
    return true;
  }
  return video_pack();
}

void Schedule::padding_pack() {
  packs_.write_pack_packet(1);
  std::fprintf(err_, "Inserted padding sector %d\n", sector_no);
  pad_next = false;
}

// Whether the buffer keeps the bytes of the next video pack at every
// decoding time: the pictures decoded by this pack's SCR have left, every
// other byte sent is still held, and so are all of this pack's.  A pack
// that begins a picture is taken to be as full as it can be.  A picture
// larger than the buffer thus waits, once the buffer is full, until its
// decoding time has passed: it comes late, but the buffer never holds more
// than it takes.
bool Schedule::video_fits() {
  buffer_.decode_by(packs_.system_clock);
  if (video_ended) return true;
  const int32_t rem = video_.MPEG_frame_len - video_pos;
  const int32_t bytes = rem > kUnitRestSize ? continuation_bytes(rem) : kMaxBeginningBytes;
  return buffer_.fullness() + bytes <= kVideoBufferBytes && buffer_.can_begin_picture();
}

// Whole milliseconds of the audio carried so far.
int64_t Schedule::audio_pts() const {
  const int64_t bytes_per_ms = params_.AudioBitRate / 8;
  return kTimeOffset + 90 * (audio_bytes / bytes_per_ms);
}

bool Schedule::audio_due(int64_t pts) const {
  if (audio_eof) return false;
  if (audio_packets == 0 && sector_no == kFirstAudioPack) return true;
  const int64_t bytes_per_ms = params_.AudioBitRate / 8;
  return pts - packs_.system_clock <= kAudioRoomTicks / bytes_per_ms;
}

void Schedule::audio_pack(int64_t pts) {
  packs_.append(kAudioPacketStart, sizeof kAudioPacketStart);
  packs_.npb += 2;  // packet_length, filled in by write_pack_packet
  packs_.append(kAudioStd, sizeof kAudioStd);
  packs_.append_time_stamp(pts, kPrefixPtsAlone);
  const size_t n = audio_.read(packs_.packet + packs_.npb, kAudioPacketBytes);
  packs_.npb += static_cast<int32_t>(n);
  if (n < kAudioPacketBytes) {
    audio_eof = true;
    std::fprintf(out_, "------ Audio EOF at %d secs %d bytes -------\n",
                 static_cast<int>(audio_bytes / (int64_t{params_.AudioBitRate} * 125)),
                 static_cast<int>(audio_bytes + static_cast<int64_t>(n)));
  }
  packs_.write_pack_packet(0);
  audio_bytes += kAudioPacketBytes;
  ++audio_packets;
}

bool Schedule::video_pack() {
  packs_.append(kVideoPacketStart, sizeof kVideoPacketStart);
  packs_.npb += 2;  // packet_length, filled in by write_pack_packet
  if (video_ended) {
    end_stream(0);
    return false;
  }
  if (unit_waiting) {
    unit_waiting = false;
    begin_picture(0);
    return true;
  }
  const int32_t rem = video_.MPEG_frame_len - video_pos;
  if (rem > kUnitRestSize) {
    continue_unit(rem);
    return true;
  }
  std::memcpy(unit_rest, video_.MPEGvbuff + video_pos, static_cast<size_t>(rem));
  unit_sent(video_pos, rem);
  if (video_.get_m1v_frame(err_) != 0) {
    end_stream(rem);
    return false;
  }
  begin_picture(rem);
  return true;
}

// A unit with more than 2290 bytes unsent: as much of it as fits, but never
// its last byte when the rest would fill the packet exactly or nearly, so
// that the next picture begins in a packet that carries its time stamps.
void Schedule::continue_unit(int32_t rem) {
  packs_.append(kNoTimeStamps);
  const int32_t k = continuation_bytes(rem);
  packs_.append(video_.MPEGvbuff + video_pos, k);
  unit_sent(video_pos, k);
  video_pos += k;
  packs_.write_pack_packet(0);
}

int32_t Schedule::continuation_bytes(int32_t rem) {
  return (rem < kContinuationLimit ? rem : kContinuationLimit) - 1;
}

void Schedule::begin_picture(int32_t rem) {
  video_pos = 0;
  warn_if_late();
  report_sequence_header(append_time_stamps());
  follow_new_unit();
  report_progress();
  packs_.append(unit_rest, rem);
  append_unit();
  if (params_.full_video_packets) fill_packet();
  packs_.write_pack_packet(0);
  note_lead();
}

// The pack's SCR has reached the decoding time of the picture whose last
// bytes it carries.
void Schedule::warn_if_late() {
  if (packs_.system_clock >= decode_time) {
    std::fputs("***** BUFFER underrun - output may not play correctly *****\n", err_);
  }
}

// As much of the current unit as the packet takes.
void Schedule::append_unit() {
  const int32_t left = video_.MPEG_frame_len - video_pos;
  const int32_t n = left < packs_.room() ? left : packs_.room();
  packs_.append(video_.MPEGvbuff + video_pos, n);
  unit_sent(video_pos, n);
  video_pos += n;
}

// The units after one that ended inside the packet, while the packet has
// room for the next one's picture start code and a decoder, which takes a
// picture without time stamps to be due one picture period after the one
// in front of it, would decode it at its own time.  A unit that would be
// decoded at another time begins the next packet, with its time stamps; at
// the end of the stream the sequence end code goes into a packet of its own.
void Schedule::fill_packet() {
  while (video_pos == video_.MPEG_frame_len && may_follow_in_packet()) {
    warn_if_late();
    if (video_.get_m1v_frame(err_) != 0) {
      video_ended = true;
      return;
    }
    video_pos = 0;
    const int64_t inferred = decode_time + params_.frame_ticks / params_.frame_fields;
    if (own_decode_time() != inferred) {
      unit_waiting = true;
      return;
    }
    decode_time = static_cast<int32_t>(inferred);
    follow_new_unit();
    report_progress();
    append_unit();
  }
}

// Whether the next picture may begin in the packet under construction
// without time stamps of its own.
bool Schedule::may_follow_in_packet() const {
  if (packs_.room() < kStartCodeBytes || header_place >= 0) return false;
  return !params_.bounded_video_buffer || buffer_.can_begin_picture();
}

// Bytes [from, from + n) of the current unit go into the pack under
// construction: where its sequence header lands, and what the buffer holds.
void Schedule::unit_sent(int32_t from, int32_t n) {
  const int32_t pack = sector_no - 1;
  const int32_t last = header_place + kStartCodeBytes - 1;
  if (header_place >= 0 && header_place >= from && header_place < from + n) {
    header_first_pack = pack;
  }
  if (header_place >= 0 && last >= from && last < from + n) header_pack = pack;
  if (!params_.bounded_video_buffer) return;
  const int32_t split = header_place < 0 ? from + n : std::clamp(header_place, from, from + n);
  buffer_.add_current(split - from);
  buffer_.add_next(from + n - split);
}

// The picture just begun follows the sequence header that the last unit
// carried at its end; the first picture follows the one that opens the
// stream, in front of it in its own unit and in this pack.
void Schedule::report_sequence_header(int64_t pts) {
  if (video_.MPEG_frame_no == 0) {
    header_first_pack = sector_no - 1;
    header_pack = sector_no - 1;
  }
  if (header_pack < 0 || !params_.on_sequence_header) return;
  params_.on_sequence_header({header_pack, header_first_pack, pts, video_.MPEG_frame_seq});
}

// The unit just delivered becomes the current one.
void Schedule::follow_new_unit() {
  header_place = video_.MPEG_seqhdr_place;
  header_first_pack = -1;
  header_pack = -1;
  if (!params_.bounded_video_buffer) return;
  buffer_.begin_picture(decode_time, header_place >= 0 ? header_place : video_.MPEG_frame_len);
  if (buffer_.current_size() > kVideoBufferBytes) {
    std::fprintf(err_,
                 "Warning: picture %d (%d bytes) does not fit into the video buffer of %d bytes, "
                 "sent as early as the buffer allows\n",
                 video_.MPEG_frame_seq, buffer_.current_size(),
                 static_cast<int>(kVideoBufferBytes));
  }
}

int64_t Schedule::append_time_stamps() {
  const int64_t pts = display_ticks(video_.MPEG_frame_seq) + kTimeOffset;
  if (has_dts()) {
    packs_.append(kVideoStd, sizeof kVideoStd);
    packs_.append_time_stamp(pts, kPrefixPtsBeforeDts);
    packs_.append_time_stamp(own_decode_time(), kPrefixDts);
  } else {
    packs_.append_time_stamp(pts, kPrefixPtsAlone);
  }
  decode_time = static_cast<int32_t>(own_decode_time());
  return pts;
}

// I and P pictures carry a DTS; any other is decoded at its PTS.
bool Schedule::has_dts() const {
  return video_.MPEG_frame_type == kPictureI || video_.MPEG_frame_type == kPictureP;
}

// The decoding time of the current unit's picture.  With filled packets
// the decoding times step by one picture period in decoding order, as a
// decoder counts on for the pictures that come without time stamps: a B
// picture, decoded when it is shown, is one period behind its place in
// decoding order, and so is every I and P picture there.
int64_t Schedule::own_decode_time() const {
  if (!has_dts()) return display_ticks(video_.MPEG_frame_seq) + kTimeOffset;
  const int32_t index = video_.MPEG_frame_no - (params_.full_video_packets ? 1 : 0);
  return display_ticks(index) + kTimeOffset;
}

void Schedule::report_progress() {
  const int64_t seconds = display_ticks(video_.MPEG_frame_seq) / kClockRate;
  if (seconds > seconds_done + 10) {
    seconds_done += 10;
    std::fprintf(out_, "%4d seconds done\n", seconds_done);
  }
}

void Schedule::note_lead() {
  const int64_t lead = decode_time - packs_.system_clock;
  if (lead > max_lead) max_lead = static_cast<int32_t>(lead);
  pad_next = lead > kMaxLeadTicks;
  if (pad_next && !params_.vcd_mode) {
    packs_.system_clock += params_.sector_ticks;
    pad_next = false;
  }
}

// The last video packet carries the rest of the last unit and the
// sequence_end_code; then the end sector closes the stream.
void Schedule::end_stream(int32_t rem) {
  packs_.append(kNoTimeStamps);
  packs_.append(unit_rest, rem);
  packs_.append(kSequenceEndCode, sizeof kSequenceEndCode);
  if (params_.bounded_video_buffer) buffer_.add_current(sizeof kSequenceEndCode);
  packs_.write_pack_packet(0);
  if (params_.send_all_audio) audio_tail();
  packs_.sysout.write(kEndSector, sizeof kEndSector);
  packs_.sysout.close();
  const int64_t kilobytes = (max_lead / kReportTicksPerPack) * kPackSize / 1024;
  std::fprintf(out_, "Max buffer required: %d KB\n", static_cast<int>(kilobytes));
}

// The audio still unsent when the video has ended: each pack carries an
// audio packet when the audio buffer has room for it and padding when it
// has not, until the short read that ends the audio input.
void Schedule::audio_tail() {
  while (!audio_eof) {
    packs_.system_clock += params_.sector_ticks;
    ++sector_no;
    packs_.make_pack_header();
    const int64_t pts = audio_pts();
    if (audio_due(pts)) {
      audio_pack(pts);
    } else {
      packs_.write_pack_packet(1);
    }
  }
}

// Display time of a picture index (without the offset); the full product is
// divided, so two fields of 3003 ticks step by 1501 and 1502 in turn.
int64_t Schedule::display_ticks(int32_t index) const {
  return int64_t{params_.frame_ticks} * index / params_.frame_fields;
}

}  // namespace mux
