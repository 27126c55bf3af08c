// The pack schedule: after the two system header packs, one pack per step
// until the video ends, each a padding, an audio or a video pack, with the
// time stamps, the progress and buffer reports and the end of the stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "mux/mux_job.h"
#include "mux/video_buffer.h"

namespace streams {
class AudioReader;
class VideoReader;
}  // namespace streams

namespace mux {

class Packs;

// A picture unit whose unsent rest is at most this long begins the next
// picture in the same packet; longer rests are continued first.  It leaves
// room for 12 bytes of PTS and DTS and the next unit's picture start code.
inline constexpr int32_t kUnitRestSize = 2290;

struct ScheduleParams {
  int32_t sector_ticks = 0;  // SCR step per pack
  bool vcd_mode = false;     // late video gets padding packs, else a clock skip
  int32_t frame_ticks = 0;   // ticks per picture period
  int32_t frame_fields = 1;  // 2 when a frame is coded as two fields
  int32_t AudioBitRate = 0;  // kbit/s
  // A video pack only when the declared video buffer keeps its bytes.
  bool bounded_video_buffer = false;
  // After the last video pack, audio packs as the audio buffer allows, with
  // padding packs where none is due, until the audio input is exhausted.
  bool send_all_audio = false;
  // A packet in which a picture unit ends carries the units after it up
  // to its last byte, each without time stamps (a decoder takes it to be
  // due one picture period after the one in front of it), except a picture
  // behind a sequence header: an entry point begins in a packet with its
  // own time stamps.
  bool full_video_packets = false;
  std::function<void(const SequenceHeaderMark&)> on_sequence_header;  // may be empty
};

class Schedule {
 public:
  Schedule(Packs& packs, streams::VideoReader& video, streams::AudioReader& audio,
           const ScheduleParams& params, std::FILE* out, std::FILE* err);
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // Writes packs 3 and on, the last video pack and the end sector, closes
  // the output and prints the buffer report.
  void run();

  int32_t sector_no = 2;  // number of the pack under construction
  int32_t video_pos = 0;  // next unsent byte of the current unit
  uint8_t unit_rest[kUnitRestSize] = {};
  int32_t decode_time = 72000;  // DTS (I, P) or PTS (others) of the latest picture begun
  int32_t audio_packets = 0;
  int64_t audio_bytes = 0;  // audio bytes carried before the next audio packet
  bool audio_eof = false;
  bool pad_next = false;     // the next pack is a padding pack
  int32_t max_lead = 0;      // largest decode_time - SCR after a picture began
  int32_t seconds_done = 0;  // last value of the progress line
  // The sequence header at the end of the current unit: its offset in the
  // unit (-1: none) and the packs of its first and last start code byte
  // (0-based, -1: not yet sent).
  int32_t header_place = -1;
  int32_t header_first_pack = -1;
  int32_t header_pack = -1;
  // Filled packets: the stream ended behind a unit carried whole, or the
  // current unit begins the next video packet.
  bool video_ended = false;
  bool unit_waiting = false;

 private:
  bool step();
  void padding_pack();
  bool video_fits();
  int64_t audio_pts() const;
  bool audio_due(int64_t pts) const;
  void audio_pack(int64_t pts);
  bool video_pack();
  void continue_unit(int32_t rem);
  static int32_t continuation_bytes(int32_t rem);
  void begin_picture(int32_t rem);
  void warn_if_late();
  void append_unit();
  void fill_packet();
  bool may_follow_in_packet() const;
  void end_stream(int32_t rem);
  void audio_tail();
  int64_t append_time_stamps();
  bool has_dts() const;
  int64_t own_decode_time() const;
  void unit_sent(int32_t from, int32_t n);
  void report_sequence_header(int64_t pts);
  void follow_new_unit();
  void report_progress();
  void note_lead();
  int64_t display_ticks(int32_t index) const;

  Packs& packs_;
  streams::VideoReader& video_;
  streams::AudioReader& audio_;
  ScheduleParams params_;
  std::FILE* out_;
  std::FILE* err_;
  VideoBuffer buffer_;  // followed only for the bounded schedule
};

}  // namespace mux
