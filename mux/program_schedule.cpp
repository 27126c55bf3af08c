#include "mux/program_schedule.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mux/program_pack.h"
#include "mux/sysout.h"
#include "streams/m2v.h"

namespace mux {

namespace {

// The bytes of a pack behind its header, for the one PES packet.
constexpr int32_t kPacketRoom = kPackSize - kProgramPackHeaderSize;
constexpr int64_t kNoTime = INT64_MAX;

// An inserted scan information block: user data start code, tag, length
// and four fields that the pass after the schedule fills in.
constexpr uint8_t kInsertedBlock[streams::kScanInfoBlockBytes] = {0x00,
                                                                  0x00,
                                                                  0x01,
                                                                  0xB2,
                                                                  streams::kScanInfoTag,
                                                                  streams::kScanInfoBytes,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF,
                                                                  0xFF};

struct PacketPlan {
  int32_t payload = 0;
  int32_t pstd = 0;         // bytes of the PES extension with the P-STD field
  int32_t stamps = 0;       // 0, 5 (PTS) or 10 (PTS and DTS)
  size_t stamped_unit = 0;  // the unit whose time stamps the packet carries
};

// What the schedule follows of one stream.
struct Progress {
  const EsStream* stream = nullptr;
  std::vector<int64_t> ends;       // ends[k]: bytes of units 0..k
  std::vector<size_t> next_ap;     // next_ap[k]: first access point unit >= k, or units
  std::vector<int32_t> scan_slot;  // unit -> index in the outcome's scans, or -1
  int64_t total = 0;
  int64_t sent = 0;
  size_t unit = 0;     // the unit of the next byte to send
  size_t removed = 0;  // units before this one have left the buffer
  bool started = false;

  bool done() const { return sent >= total; }
  int64_t unit_begin(size_t k) const { return k == 0 ? 0 : ends[k - 1]; }
};

class Scheduler {
 public:
  Scheduler(const std::vector<EsStream>& streams, int64_t delay, Sysout* out)
      : delay_(delay), out_(out) {
    progress_.resize(streams.size());
    for (size_t s = 0; s < streams.size(); ++s) prepare(progress_[s], streams[s]);
  }

  ScheduleOutcome run() {
    first_pack();
    while (true) {
      const int chosen = choose();
      if (chosen == -2) break;
      if (chosen == -1) continue;  // the clock moved on
      send(progress_[static_cast<size_t>(chosen)]);
    }
    last_pack();
    outcome_.packs = pack_;
    return std::move(outcome_);
  }

 private:
  void prepare(Progress& p, const EsStream& stream) {
    p.stream = &stream;
    const size_t n = stream.units.size();
    p.ends.resize(n);
    p.next_ap.resize(n + 1);
    p.scan_slot.assign(n, -1);
    int64_t at = 0;
    for (size_t k = 0; k < n; ++k) {
      at += stream.units[k].size;
      p.ends[k] = at;
      if (stream.units[k].scan >= 0 && out_ != nullptr) {
        p.scan_slot[k] = static_cast<int32_t>(outcome_.scans.size());
        outcome_.scans.emplace_back();
        outcome_.scans.back().pts = stream.units[k].pts + delay_;
      }
    }
    p.next_ap[n] = n;
    for (size_t k = n; k-- > 0;) p.next_ap[k] = stream.units[k].access_point ? k : p.next_ap[k + 1];
    p.total = at;
  }

  // Bytes in the stream's buffer at `time`: units leave at their DTS once
  // all their bytes were sent.
  int64_t fullness(Progress& p, int64_t time) const {
    const std::vector<EsUnit>& units = p.stream->units;
    while (p.removed < units.size() && units[p.removed].dts + delay_ <= time &&
           p.ends[p.removed] <= p.sent) {
      ++p.removed;
    }
    return p.sent - p.unit_begin(p.removed);
  }

  // The packet the stream would send now.  A packet never runs on into an
  // access point: that begins the next pack.  Time stamps are those of the
  // first unit that begins in the packet, where they still fit.
  PacketPlan plan(const Progress& p) const {
    PacketPlan plan;
    plan.pstd = p.started ? 0 : kPesPstdSize;
    const int64_t base = kPacketRoom - kPesFixedSize - plan.pstd;
    const size_t ap = p.next_ap[p.unit + 1];
    const int64_t to_ap = (ap < p.stream->units.size() ? p.unit_begin(ap) : p.total) - p.sent;
    const int64_t data = std::min(p.total - p.sent, to_ap);
    size_t k = p.unit;
    const std::vector<EsUnit>& units = p.stream->units;
    if (p.unit_begin(k) + units[k].start < p.sent) ++k;
    const int64_t limit = std::min(base, data);
    if (k >= units.size() || p.unit_begin(k) + units[k].start >= p.sent + limit) {
      plan.payload = static_cast<int32_t>(limit);
      return plan;
    }
    const int64_t start = p.unit_begin(k) + units[k].start;
    const int32_t stamps = units[k].dts != units[k].pts ? 2 * kTimeStampSize : kTimeStampSize;
    const int64_t with_stamps = std::min(base - stamps, data);
    if (start < p.sent + with_stamps) {
      plan.payload = static_cast<int32_t>(with_stamps);
      plan.stamps = stamps;
      plan.stamped_unit = k;
    } else {
      plan.payload = static_cast<int32_t>(start - p.sent);
    }
    return plan;
  }

  // The stream whose next unit is due first among those whose buffer has
  // room for their next packet; -1 when none has, after moving the clock
  // to the next time a unit leaves; -2 when every stream is sent.
  int choose() {
    int best = -1;
    int64_t best_due = kNoTime;
    int fallback = -1;
    int64_t fallback_due = kNoTime;
    for (size_t s = 0; s < progress_.size(); ++s) {
      Progress& p = progress_[s];
      if (p.done()) continue;
      const int64_t due = p.stream->units[p.unit].dts;
      if (due < fallback_due) {
        fallback = static_cast<int>(s);
        fallback_due = due;
      }
      if (fullness(p, scr_) + plan(p).payload > p.stream->buffer_bytes) continue;
      if (due < best_due) {
        best = static_cast<int>(s);
        best_due = due;
      }
    }
    if (fallback < 0) return -2;
    if (best >= 0) return best;
    const int64_t next = next_departure();
    if (next == kNoTime) return fallback;  // a unit larger than its buffer: send it anyway
    scr_ = std::max(scr_, next);
    return -1;
  }

  int64_t next_departure() const {
    int64_t next = kNoTime;
    for (const Progress& p : progress_) {
      if (p.done() || p.removed >= p.stream->units.size() || p.ends[p.removed] > p.sent) continue;
      const int64_t leaves = p.stream->units[p.removed].dts + delay_;
      if (leaves > scr_) next = std::min(next, leaves);
    }
    return next;
  }

  uint8_t* begin_pack() {
    if (scr_ > kMaxTicks) throw std::runtime_error(kInputTooLong);
    uint8_t* pack = out_ != nullptr ? out_->pack_space() : nullptr;
    if (pack != nullptr) store_program_pack_header(scr_, pack);
    return pack;
  }

  void end_pack() {
    if (out_ != nullptr) out_->commit_pack();
    ++pack_;
    scr_ += kProgramPackTicks;
  }

  void first_pack() {
    uint8_t* pack = begin_pack();
    if (pack != nullptr) {
      int32_t at = kProgramPackHeaderSize;
      at += store_program_system_header(progress_.front().stream->id,
                                        static_cast<int32_t>(progress_.size()) - 1, pack + at);
      store_padding_packet(kPackSize - at, pack + at);
    }
    end_pack();
  }

  void last_pack() {
    uint8_t* pack = begin_pack();
    if (pack != nullptr) {
      constexpr int32_t end_at = kPackSize - static_cast<int32_t>(sizeof kProgramEndCode);
      store_padding_packet(end_at - kProgramPackHeaderSize, pack + kProgramPackHeaderSize);
      std::memcpy(pack + end_at, kProgramEndCode, sizeof kProgramEndCode);
    }
    end_pack();
  }

  void send(Progress& p) {
    const PacketPlan pl = plan(p);
    uint8_t* pack = begin_pack();
    const int32_t used = kPesFixedSize + pl.pstd + pl.stamps + pl.payload;
    const int32_t room = kPacketRoom - used;
    const int32_t stuffing = room < kPaddingPacketHead ? room : 0;
    const int32_t data_at = kProgramPackHeaderSize + used - pl.payload + stuffing;
    if (pack != nullptr) write_packet(p, pl, stuffing, pack);
    follow(p, pl.payload, data_at);
    p.started = true;
    if (pack != nullptr && room >= kPaddingPacketHead) {
      store_padding_packet(room, pack + kPackSize - room);
    }
    end_pack();
  }

  void write_packet(const Progress& p, const PacketPlan& pl, int32_t stuffing,
                    uint8_t* pack) const {
    uint8_t* h = pack + kProgramPackHeaderSize;
    const int32_t header_data = pl.stamps + pl.pstd + stuffing;
    const int32_t length = kPesFixedSize - 6 + header_data + pl.payload;
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = p.stream->id;
    h[4] = static_cast<uint8_t>(length >> 8);
    h[5] = static_cast<uint8_t>(length & 0xFF);
    h[6] = kPesMarkerByte;
    h[7] = static_cast<uint8_t>((pl.stamps > 0 ? kPesPtsFlag : 0) |
                                (pl.stamps > kTimeStampSize ? kPesDtsFlag : 0) |
                                (pl.pstd > 0 ? kPesExtensionFlag : 0));
    h[8] = static_cast<uint8_t>(header_data);
    uint8_t* f = h + kPesFixedSize;
    if (pl.stamps > 0) {
      const EsUnit& u = p.stream->units[pl.stamped_unit];
      const bool both = pl.stamps > kTimeStampSize;
      buffer_timecode(static_cast<uint32_t>(u.pts + delay_),
                      both ? kPrefixPtsBeforeDts : kPrefixPtsAlone, f);
      f += kTimeStampSize;
      if (both) {
        buffer_timecode(static_cast<uint32_t>(u.dts + delay_), kPrefixDts, f);
        f += kTimeStampSize;
      }
    }
    if (pl.pstd > 0) {
      f[0] = kPesExtensionPstdOnly;
      f[1] = p.stream->pstd[0];
      f[2] = p.stream->pstd[1];
      f += kPesPstdSize;
    }
    std::memset(f, 0xFF, static_cast<size_t>(stuffing));
    f += stuffing;
    copy_bytes(p, p.sent, pl.payload, f);
  }

  // Copies n bytes of the stream from position `at` on.
  static void copy_bytes(const Progress& p, int64_t at, int64_t n, uint8_t* dst) {
    size_t k = p.unit;
    while (n > 0) {
      while (p.ends[k] <= at) ++k;
      const EsUnit& u = p.stream->units[k];
      const int64_t offset = at - p.unit_begin(k);
      const int64_t part = std::min(n, p.ends[k] - at);
      copy_unit(*p.stream, u, offset, part, dst);
      dst += part;
      at += part;
      n -= part;
    }
  }

  static void copy_unit(const EsStream& s, const EsUnit& u, int64_t offset, int64_t n,
                        uint8_t* dst) {
    // The added end code is the unit's last bytes.
    const int64_t end_code = u.end_code ? int64_t{sizeof kSequenceEndCode} : 0;
    const int64_t before_end = std::clamp<int64_t>(u.size - end_code - offset, 0, n);
    copy_input(s, u, offset, before_end, dst);
    for (int64_t i = before_end; i < n; ++i)
      dst[i] = kSequenceEndCode[offset + i - (u.size - end_code)];
  }

  // Copies n bytes of the stream's file from byte `at` on; the stream is
  // read forward, so what lies before them is done with.
  static void copy_file(const EsStream& s, int64_t at, int64_t n, uint8_t* dst) {
    std::memcpy(dst, s.file->data() + at, static_cast<size_t>(n));
    s.file->release_before(static_cast<size_t>(at));
  }

  // n bytes of the unit from `offset` on, before any added end code.
  static void copy_input(const EsStream& s, const EsUnit& u, int64_t offset, int64_t n,
                         uint8_t* dst) {
    if (u.insert_at < 0) {
      copy_file(s, u.file_begin + offset, n, dst);
      return;
    }
    const int64_t before = u.insert_at - u.file_begin;
    constexpr int64_t block = streams::kScanInfoBlockBytes;
    while (n > 0) {
      int64_t part;
      if (offset < before) {
        part = std::min(n, before - offset);
        copy_file(s, u.file_begin + offset, part, dst);
      } else if (offset < before + block) {
        part = std::min(n, before + block - offset);
        std::memcpy(dst, kInsertedBlock + (offset - before), static_cast<size_t>(part));
      } else {
        part = n;
        copy_file(s, u.insert_at + (offset - before - block), part, dst);
      }
      dst += part;
      offset += part;
      n -= part;
    }
  }

  // The bytes [sent, sent + n) went into this pack from byte `data_at` on:
  // which units ended, began their picture, or carried scan information.
  void follow(Progress& p, int32_t n, int32_t data_at) {
    const int64_t from = p.sent;
    const int64_t to = from + n;
    const int64_t pack_offset = int64_t{pack_} * kPackSize + data_at - from;
    const std::vector<EsUnit>& units = p.stream->units;
    for (size_t k = p.unit; k < units.size() && p.unit_begin(k) < to; ++k) {
      const EsUnit& u = units[k];
      const int64_t begin = p.unit_begin(k);
      if (p.ends[k] <= to) {
        max_late_ = std::max(max_late_, scr_ + kProgramPackTicks - (u.dts + delay_));
      }
      const int64_t start = begin + u.start;
      if (start >= from && start < to && u.access_point && begin == from && out_ != nullptr) {
        outcome_.access_points.push_back({pack_, u.pts + delay_});
      }
      if (p.scan_slot[k] >= 0)
        note_scan(outcome_.scans[static_cast<size_t>(p.scan_slot[k])], begin + u.scan, start, from,
                  to, pack_offset);
    }
    p.sent = to;
    while (p.unit < units.size() && p.ends[p.unit] <= p.sent) ++p.unit;
  }

  void note_scan(ScanBytes& scan, int64_t block, int64_t picture, int64_t from, int64_t to,
                 int64_t pack_offset) const {
    if (picture >= from && picture < to) scan.picture_pack = pack_;
    const int64_t block_end = block + streams::kScanInfoBytes;
    if (block_end <= from || block >= to) return;
    if (block >= from) {
      scan.first = pack_offset + block;
      scan.split = static_cast<int32_t>(std::min(block_end, to) - block);
    } else if (scan.second < 0) {
      if (from - block != scan.split || block_end > to) {
        throw std::runtime_error("internal error: a scan information block in three packets");
      }
      scan.second = pack_offset + from;
    }
  }

  int64_t delay_;
  Sysout* out_;
  std::vector<Progress> progress_;
  ScheduleOutcome outcome_;
  int64_t scr_ = 0;
  int32_t pack_ = 0;
  int64_t max_late_ = INT64_MIN;

 public:
  int64_t max_late() const { return max_late_; }
};

}  // namespace

ScheduleOutcome run_program_schedule(const std::vector<EsStream>& streams, int64_t delay,
                                     Sysout* out) {
  Scheduler scheduler(streams, delay, out);
  ScheduleOutcome outcome = scheduler.run();
  outcome.max_late = scheduler.max_late();
  return outcome;
}

}  // namespace mux
