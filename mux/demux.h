// Taking the elementary streams out of an MPEG-1 system stream: the first
// video stream (ids E0..EF) and the first audio stream (C0..DF), their
// bytes as they were coded and the time stamp of their first packet.
//
// The input is a system stream as a file holds it, or a Form 2 file as a
// disc reader shows it (RIFF/CDXA): a RIFF header and then the file's raw
// sectors, whose Form 2 payloads, one after the other, are the stream:
//
//   | "RIFF" | size | "CDXA" | "fmt " | 16 | XA attributes | "data" | size | sector | sector | ...
//   |   4    |  4   |   4    |   4    | 4  |      16       |   4    |  4   |  2352  |  2352  |
//
// Packet (ISO/IEC 11172-1 packet()), after its start code and length:
//
//   | FF stuffing (0..16) | [01 STD buffer (2)] | 0010 PTS (5) | or 0011 PTS, 0001 DTS (10) | or 0F
//   | data ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mux {

enum class DemuxContainer { SystemStream, RiffCdxa };

enum class DemuxStream { Video, Audio };

struct DemuxFacts {
  DemuxContainer container = DemuxContainer::SystemStream;
  int video_id = -1;  // the stream ids taken, -1: none
  int audio_id = -1;
  std::optional<int64_t> video_pts;  // 90 kHz PTS of the first packet that has one
  std::optional<int64_t> audio_pts;
  int other_streams = 0;  // further audio or video streams, left out
  int64_t packs = 0;
  bool ended = false;  // the end code was read (else the file simply ended)
  // Where the input ends inside a pack ("at byte N", "in sector N"), or
  // "": the streams end with the last whole packet in front of it.
  std::string cut_short;
};

// Called with the next bytes of a stream; returns false to stop reading.
using DemuxSink = std::function<bool(DemuxStream stream, const uint8_t* data, std::size_t size)>;

// Reads `path` front to back and hands the two streams' bytes to `sink`.
// Input that is no MPEG-1 system stream, or that is damaged, throws
// std::runtime_error with a line that says what and at which byte; input
// that ends inside a pack is only cut short (DemuxFacts::cut_short).
DemuxFacts demultiplex(const std::string& path, const DemuxSink& sink);

// Whether the file begins like a RIFF/CDXA file.
bool is_riff_cdxa(const uint8_t* head, std::size_t size);

}  // namespace mux
