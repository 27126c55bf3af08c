/*
 * Turns playback lists into the bytes of PSD.VCD and LOT.VCD in two passes. lay_out first fixes
 * the offset of each list from its size; only then does Encoder write the lists, because a link
 * may point forward to a list not yet written. Both passes must get the same selection_areas
 * value, since it changes the sizes. encode_pbc then fills the LOT from the same offsets. Errors
 * leave by exception, so no partial result is returned.
 */
#include "isofs/pbc.h"

#include <stdexcept>
#include <string>

#include "isofs/iso_fields.h"

namespace isofs {
namespace {

constexpr int kSecondsPerStep = 10;
constexpr int kLastSecondsCode = 60;
constexpr int kLastTimedCode = 254;

std::size_t area_block_size(std::size_t selections) {
  return psd::kAreaSize * (psd::kKeyAreas + selections);
}

// Counts the bytes before padding. Three selections take 20 + 6 = 26 bytes, or 54 with areas,
// which add 4 x (4 + 3) = 28.
std::size_t list_size(const PbcList& list, bool selection_areas) {
  if (const auto* play = std::get_if<PlayList>(&list)) {
    return psd::kPlayListFixedSize + psd::kItemSize * play->items.size();
  }
  if (const auto* selection = std::get_if<SelectionList>(&list)) {
    const std::size_t n = selection->selections.size();
    return psd::kSelectionListFixedSize + psd::kItemSize * n +
           (selection_areas ? area_block_size(n) : 0);
  }
  return psd::kEndListSize;
}

// Rounds up to a multiple of 8, so that the next list's start divides exactly into an offset:
// three play items make 20 bytes, padded to 24.
std::size_t padded(std::size_t size) {
  return (size + psd::kOffsetUnit - 1) / psd::kOffsetUnit * psd::kOffsetUnit;
}

[[noreturn]] void refuse(std::size_t index, const char* why) {
  throw std::runtime_error("playback control list " + std::to_string(index + 1) + ": " + why +
                           "\n");
}

// Where each list begins, in units of 8 bytes, and the size of the whole.
struct Layout {
  std::vector<uint16_t> offsets;
  std::size_t size = 0;
};

Layout lay_out(const Pbc& pbc, bool selection_areas) {
  Layout layout;
  for (std::size_t i = 0; i < pbc.lists.size(); ++i) {
    const std::size_t offset = layout.size / psd::kOffsetUnit;
    // 0xFFFF marks a link that does nothing, so the highest usable offset is 65534 and the cast
    // below loses nothing.
    if (offset >= psd::kNoOffset) refuse(i, "beyond the offsets PSD.VCD can hold");
    layout.offsets.push_back(static_cast<uint16_t>(offset));
    layout.size += padded(list_size(pbc.lists[i], selection_areas));
  }
  return layout;
}

// Holds references, so the layout and the buffer must outlive it. The buffer must already have
// layout.size zero bytes, because the padding is not written here.
class Encoder {
 public:
  Encoder(const Pbc& pbc, const Layout& layout, std::vector<uint8_t>& psd, bool selection_areas)
      : pbc_(pbc), layout_(layout), psd_(psd), selection_areas_(selection_areas) {}

  void put(std::size_t index) {
    at_ = psd_.data() + std::size_t{layout_.offsets[index]} * psd::kOffsetUnit;
    index_ = index;
    std::visit([this](const auto& list) { put_list(list); }, pbc_.lists[index]);
  }

 private:
  // Ids count from 1 and positions from 0, hence the - 1. Behind lists of 16 and 24 bytes, list 3
  // starts at byte 40, so id 3 gives 5.
  uint16_t offset_of(ListId id) const {
    if (id == kNoList) return psd::kNoOffset;
    if (id > pbc_.lists.size()) refuse(index_, "links to a list that does not exist");
    return layout_.offsets[id - 1u];
  }
  void link(int field, ListId id) { set_722(at_ + field, offset_of(id)); }
  ListId own_id() const { return static_cast<ListId>(index_ + 1); }

  void put_list(const PlayList& list) {
    // The item count is stored in a single byte, hence the limit of 255.
    if (list.items.empty() || list.items.size() > 255) refuse(index_, "needs 1 to 255 items");
    at_[0] = psd::kPlayListType;
    at_[psd::kPlayItemCount] = static_cast<uint8_t>(list.items.size());
    set_722(at_ + psd::kPlayListId, own_id());
    link(psd::kPlayPrevious, list.previous);
    link(psd::kPlayNext, list.next);
    link(psd::kPlayReturn, list.return_to);
    set_722(at_ + psd::kPlayTime, list.play_time);
    at_[psd::kPlayWait] = list.wait;
    at_[psd::kPlayAutoWait] = list.auto_pause_wait;
    uint8_t* item = at_ + psd::kPlayItems;
    for (const uint16_t number : list.items) {
      set_722(item, number);
      item += psd::kItemSize;
    }
  }

  void put_list(const SelectionList& list) {
    const std::size_t count = list.selections.size();
    // The zero test comes first, so count - 1 cannot wrap. With base 90, ten selections end at key
    // 99 and pass; eleven are refused.
    if (count == 0 || count > psd::kMaxSelections || list.base + count - 1 > psd::kMaxSelections) {
      refuse(index_, "needs 1 to 99 selections on keys up to 99");
    }
    at_[0] = psd::kSelectionListType;
    // The area block stays zero: no key has an area of the picture.
    at_[psd::kSelFlags] = selection_areas_ ? psd::kSelectionAreaFlag : 0;
    at_[psd::kSelCount] = static_cast<uint8_t>(count);
    at_[psd::kSelBase] = list.base;
    set_722(at_ + psd::kSelListId, own_id());
    link(psd::kSelPrevious, list.previous);
    link(psd::kSelNext, list.next);
    link(psd::kSelReturn, list.return_to);
    link(psd::kSelDefault, list.default_list);
    link(psd::kSelTimeout, list.timeout_list);
    at_[psd::kSelTimeoutWait] = list.timeout_wait;
    at_[psd::kSelLoopCount] = list.loop_count;
    set_722(at_ + psd::kSelItem, list.item);
    uint8_t* selection = at_ + psd::kSelOffsets;
    for (const ListId id : list.selections) {
      // offset_of would turn kNoList into 0xFFFF, which is accepted for the key links above but
      // not for a selection.
      if (id == kNoList) refuse(index_, "has a selection that leads nowhere");
      link(static_cast<int>(selection - at_), id);
      selection += psd::kItemSize;
    }
  }

  void put_list(const EndList&) { at_[0] = psd::kEndListType; }

  const Pbc& pbc_;
  const Layout& layout_;
  std::vector<uint8_t>& psd_;
  bool selection_areas_;
  uint8_t* at_ = nullptr;
  std::size_t index_ = 0;
};

}  // namespace

uint8_t wait_time_code(int seconds) {
  if (seconds == 0) return kWaitForever;
  if (seconds < 0 || seconds > kLongestTimedWait) {
    throw std::runtime_error("wait of " + std::to_string(seconds) +
                             " seconds: 0 (forever) or 1 to 2000\n");
  }
  if (seconds <= kLastSecondsCode) return static_cast<uint8_t>(seconds);
  // Rounds up, so the wait is not shorter than asked: 61 seconds gives one step and code 61, which
  // stands for 70 seconds.
  const int steps = (seconds - kLastSecondsCode + kSecondsPerStep - 1) / kSecondsPerStep;
  static_assert(kLastSecondsCode + (kLongestTimedWait - kLastSecondsCode) / kSecondsPerStep ==
                kLastTimedCode);
  return static_cast<uint8_t>(kLastSecondsCode + steps);
}

PbcFiles encode_pbc(const Pbc& pbc, bool selection_areas) {
  if (pbc.lists.empty() || pbc.lists.size() > lot::kMaxListId) {
    throw std::runtime_error("playback control needs 1 to 32767 lists\n");
  }
  const Layout layout = lay_out(pbc, selection_areas);
  PbcFiles files;
  files.psd.assign(layout.size, 0);
  Encoder encoder(pbc, layout, files.psd, selection_areas);
  for (std::size_t i = 0; i < pbc.lists.size(); ++i) encoder.put(i);

  files.lot.assign(lot::kSize, 0xFF);
  set_722(files.lot.data(), 0);
  for (std::size_t i = 0; i < pbc.lists.size(); ++i) {
    // An end list keeps the 0xFFFF fill: links can still lead to it, but its number cannot.
    if (std::holds_alternative<EndList>(pbc.lists[i])) continue;
    set_722(files.lot.data() + (i + 1) * psd::kItemSize, layout.offsets[i]);
  }
  files.highest_list_id = static_cast<ListId>(pbc.lists.size());
  return files;
}

}  // namespace isofs
