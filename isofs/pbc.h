// Playback control of a Video CD 2.0 disc: the lists a player follows
// (PSD.VCD), the table that finds a list by its number (LOT.VCD), and the
// numbers by which lists name what they play.
//
// Every number of these files is most significant byte first.  Offsets are
// byte offsets into PSD.VCD divided by 8; every list starts on an 8-byte
// boundary, the bytes in front of it zero.
//
// Play list, 14 + 2N bytes:
//
//   0      1   2        4          6      8        10         12     13          14
//   | 0x10 | N | list id | PREVIOUS | NEXT | RETURN | play time | wait | auto wait | N items (2
//   each)
//
// Selection list, 20 + 2N bytes:
//
//   0      1       2   3      4        6          8      10       12        14        16
//   | 0x18 | flags | N | base | list id | PREVIOUS | NEXT | RETURN | DEFAULT | TIMEOUT |
//   16             17          18          20
//   | timeout wait | loop count | play item | N offsets, one per selection (2 each)
//
// On a Super Video CD every selection list has flags bit 0 set and an area
// block behind its offsets: the PREVIOUS, NEXT, RETURN and DEFAULT areas,
// then one per selection, 4 bytes each (x1, y1, x2, y2; all zero: no area),
// 36 + 6N bytes in all.
//
// End list, 8 bytes: 0x1F and 7 zero bytes.
//
// LOT.VCD: 32 768 words; word 0 is 0, word n the offset of list n, or
// 0xFFFF for a list that cannot be chosen by its number.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace isofs {

namespace psd {
inline constexpr uint8_t kPlayListType = 0x10;
inline constexpr uint8_t kSelectionListType = 0x18;
inline constexpr uint8_t kEndListType = 0x1F;

inline constexpr int kOffsetUnit = 8;
inline constexpr uint16_t kNoOffset = 0xFFFF;  // the key does nothing

inline constexpr int kPlayListFixedSize = 14;
inline constexpr int kSelectionListFixedSize = 20;
inline constexpr int kEndListSize = 8;
inline constexpr int kItemSize = 2;

// Play list fields.
inline constexpr int kPlayItemCount = 1;
inline constexpr int kPlayListId = 2;
inline constexpr int kPlayPrevious = 4;
inline constexpr int kPlayNext = 6;
inline constexpr int kPlayReturn = 8;
inline constexpr int kPlayTime = 10;
inline constexpr int kPlayWait = 12;
inline constexpr int kPlayAutoWait = 13;
inline constexpr int kPlayItems = 14;
static_assert(kPlayItems == kPlayListFixedSize);

// Selection list fields.
inline constexpr int kSelFlags = 1;
inline constexpr int kSelCount = 2;
inline constexpr int kSelBase = 3;
inline constexpr int kSelListId = 4;
inline constexpr int kSelPrevious = 6;
inline constexpr int kSelNext = 8;
inline constexpr int kSelReturn = 10;
inline constexpr int kSelDefault = 12;
inline constexpr int kSelTimeout = 14;
inline constexpr int kSelTimeoutWait = 16;
inline constexpr int kSelLoopCount = 17;
inline constexpr int kSelItem = 18;
inline constexpr int kSelOffsets = 20;
static_assert(kSelOffsets == kSelectionListFixedSize);
inline constexpr uint8_t kSelectionAreaFlag = 0x01;
inline constexpr int kAreaSize = 4;
inline constexpr int kKeyAreas = 4;  // PREVIOUS, NEXT, RETURN, DEFAULT

// A selection list answers keys base .. base + N - 1.
inline constexpr int kMaxSelections = 99;
}  // namespace psd

namespace lot {
inline constexpr int kWords = 32768;
inline constexpr int kSize = kWords * 2;  // 65536 bytes
inline constexpr int kMaxListId = kWords - 1;
}  // namespace lot

// Numbers of play items: an MPEG track, an entry point or a segment.
inline constexpr uint16_t kFirstTrackItem = 2;  // the first MPEG track
inline constexpr uint16_t kFirstEntryItem = 100;
inline constexpr uint16_t kFirstSegmentItem = 1000;
inline constexpr int kMaxSegmentItems = 1980;

// mpeg_track counts the MPEG tracks from 1.
constexpr uint16_t track_item(int mpeg_track) {
  return static_cast<uint16_t>(kFirstTrackItem + mpeg_track - 1);
}
// segment counts the segments from 1.
constexpr uint16_t segment_item(int segment) {
  return static_cast<uint16_t>(kFirstSegmentItem + segment - 1);
}

// Time codes of waits and timeouts: 0 none, 1 to 60 seconds, 61 to 254
// = 60 + (n - 60) x 10 seconds, 255 forever.
inline constexpr uint8_t kWaitForever = 255;
inline constexpr int kLongestTimedWait = 60 + (254 - 60) * 10;  // 2000 s
// The shortest time code that waits at least `seconds` (1 to 2000); 0 gives
// kWaitForever.  Other values throw std::runtime_error.
uint8_t wait_time_code(int seconds);

// Lists are numbered from 1 in the order of Pbc::lists; 0 names no list
// (the link does nothing).
using ListId = uint16_t;
inline constexpr ListId kNoList = 0;

struct PlayList {
  ListId previous = kNoList;
  ListId next = kNoList;
  ListId return_to = kNoList;
  uint16_t play_time = 0;  // 1/15 s; 0 plays the whole items
  uint8_t wait = 0;        // time code after each item
  uint8_t auto_pause_wait = 0;
  std::vector<uint16_t> items;  // play item numbers
};

struct SelectionList {
  ListId previous = kNoList;
  ListId next = kNoList;
  ListId return_to = kNoList;
  ListId default_list = kNoList;  // the play key
  ListId timeout_list = kNoList;
  uint8_t timeout_wait = 0;  // time code
  uint8_t loop_count = 1;
  uint16_t item = 0;  // shown while the list waits
  uint8_t base = 1;   // the key that picks selections[0]
  std::vector<ListId> selections;
};

struct EndList {};

using PbcList = std::variant<PlayList, SelectionList, EndList>;

struct Pbc {
  std::vector<PbcList> lists;  // list id = position + 1
};

struct PbcFiles {
  std::vector<uint8_t> psd;  // PSD.VCD, a multiple of 8 bytes
  std::vector<uint8_t> lot;  // LOT.VCD, lot::kSize bytes
  ListId highest_list_id = 0;
};

// Lays the lists out one after the other from offset 0 and resolves the
// links.  A link to a list that does not exist, a list without items or
// selections, or a PSD whose offsets do not fit 16 bits throws
// std::runtime_error naming the list.  `selection_areas`: the selection
// lists of a Super Video CD, with their (empty) area blocks.
PbcFiles encode_pbc(const Pbc& pbc, bool selection_areas = false);

}  // namespace isofs
