/*
 * Reads a Video CD image from its raw sectors up: ISO 9660 directories and files, the INFO, PSD
 * and LOT contents, and sector subheaders. File access goes through a BlockSource, which maps a
 * sector number to its user data, so the directory code does not depend on the raw layout.
 * disc_file joins find_entry and read_file_bytes. parse_psd needs two passes, because a list may
 * name one that comes later: it gathers link offsets first and turns them into list ids at the
 * end.
 */
#include "tests/support/vcd20_reader.h"

#include <stdexcept>

namespace test_support {
namespace {

constexpr int kRaw = 2352;
// The user data follows 12 bytes of sync, 4 of header and 8 of subheader.
constexpr int kUserData = 24;
constexpr int kBlock = 2048;

int u8(const std::string& s, std::size_t at) {
  // The cast keeps bytes above 0x7F from turning negative where char is signed; at() throws
  // std::out_of_range past the end.
  return static_cast<unsigned char>(s.at(at));
}
int be16(const std::string& s, std::size_t at) {
  return u8(s, at) << 8 | u8(s, at + 1);
}
uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(u8(s, at)) | static_cast<uint32_t>(u8(s, at + 1)) << 8 |
         static_cast<uint32_t>(u8(s, at + 2)) << 16 | static_cast<uint32_t>(u8(s, at + 3)) << 24;
}
uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(be16(s, at)) << 16 | static_cast<uint32_t>(be16(s, at + 2));
}
int from_bcd(int byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}
// BCD minutes, seconds, frames of disc time as a sector address.
int32_t bcd_time_sector(const std::string& s, std::size_t at) {
  // 00:04:10 gives 4 * 75 + 10 - 150 = 160.
  return (from_bcd(u8(s, at)) * 60 + from_bcd(u8(s, at + 1))) * 75 + from_bcd(u8(s, at + 2)) - 150;
}

}  // namespace

// ISO 9660 9.1: length, extended attribute length, extent (both orders),
// data length (both orders), date, flags, ..., name length at 32, name at
// 33; the CD-ROM XA field, when there is one, the last 14 bytes with "XA"
// at 6 and the file number at 8.
std::vector<IsoEntry> read_directory(const BlockSource& blocks, int32_t extent) {
  const std::string dir = blocks(extent);
  std::vector<IsoEntry> entries;
  for (std::size_t at = 0; at < dir.size();) {
    const int length = u8(dir, at);
    // A zero length marks the end of the records, and stepping by it would keep the loop in place
    // forever.
    if (length == 0) break;
    const int name_length = u8(dir, at + 32);
    IsoEntry entry;
    entry.name = dir.substr(at + 33, static_cast<std::size_t>(name_length));
    entry.extent = static_cast<int32_t>(le32(dir, at + 2));
    entry.size = le32(dir, at + 10);
    entry.directory = (u8(dir, at + 25) & 2) != 0;
    // A name of even length is followed by a padding byte, so the system use area starts at an
    // even offset: 33 + 13 = 46 for 12 characters, 33 + 11 = 44 for 11.
    const std::size_t system_use = 33 + static_cast<std::size_t>(name_length + 1 - name_length % 2);
    if (static_cast<std::size_t>(length) >= system_use + 14) {
      const std::size_t xa = at + static_cast<std::size_t>(length) - 14;
      if (dir.compare(xa + 6, 2, "XA") == 0) {
        entry.xa_file = u8(dir, xa + 8);
        entry.xa_attributes = static_cast<uint16_t>(be16(dir, xa + 4));
      }
    }
    // The one-byte names 0 and 1 stand for the directory itself and its parent, and are left out.
    if (!(name_length == 1 && (entry.name[0] == '\0' || entry.name[0] == '\1'))) {
      entries.push_back(entry);
    }
    at += static_cast<std::size_t>(length);
  }
  return entries;
}

// The returned function holds a reference to `image`, so the string must outlive it. Sector 16
// starts at byte 16 * 2352 + 24 = 37656.
BlockSource image_blocks(const std::string& image) {
  return [&image](int32_t sector) {
    return image.substr(static_cast<std::size_t>(sector) * kRaw + kUserData, kBlock);
  };
}

uint32_t volume_space_size(const BlockSource& blocks) {
  return le32(blocks(16), 80);
}

std::optional<IsoEntry> find_entry(const BlockSource& blocks, const std::string& path) {
  const std::string pvd = blocks(16);
  if (pvd.compare(1, 5, "CD001") != 0) return std::nullopt;
  // The root directory's own record lies at byte 156 of the volume descriptor, with its extent at
  // offset 2.
  int32_t dir = static_cast<int32_t>(le32(pvd, 156 + 2));
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    // For "MPEG2/AVSEQ01.MPG;1" the first part is "MPEG2" and the next starts at 6. The last part
    // has no slash and takes the rest of the path. Names must match exactly, with the ";1".
    const std::string part = path.substr(from, slash == std::string::npos ? slash : slash - from);
    std::optional<IsoEntry> found;
    for (const IsoEntry& entry : read_directory(blocks, dir)) {
      if (entry.name == part) found = entry;
    }
    if (!found || slash == std::string::npos) return found;
    dir = found->extent;
    from = slash + 1;
  }
}

std::string read_file_bytes(const BlockSource& blocks, const IsoEntry& entry) {
  std::string bytes;
  // Whole blocks are appended until the size is covered and the surplus is then cut off: 3000
  // bytes take two blocks of 2048.
  for (int32_t s = entry.extent; bytes.size() < entry.size; ++s) bytes += blocks(s);
  bytes.resize(entry.size);
  return bytes;
}

std::string disc_file(const BlockSource& blocks, const std::string& path) {
  const auto entry = find_entry(blocks, path);
  if (!entry) throw std::runtime_error(path + " is not on the disc");
  return read_file_bytes(blocks, *entry);
}

// INFO.VCD version 2: id, version, profile, album (16), volumes, volume,
// PAL flags (13), status, PSD size (4), first segment (BCD msf),
// multiplier, highest list id, segment count, 1980 content bytes.
Info20 parse_info20(const std::string& b) {
  Info20 info;
  info.id = b.substr(0, 8);
  info.version = u8(b, 8);
  info.profile = u8(b, 9);
  info.album = b.substr(10, 16);
  info.volumes = be16(b, 26);
  info.volume = be16(b, 28);
  for (int bit = 0; bit < 13 * 8; ++bit) {
    info.pal.push_back(((u8(b, 30 + static_cast<std::size_t>(bit / 8)) >> (bit % 8)) & 1) != 0);
  }
  info.status = u8(b, 43);
  info.psd_size = be32(b, 44);
  const bool no_segment = u8(b, 48) == 0 && u8(b, 49) == 0 && u8(b, 50) == 0;
  info.first_segment = no_segment ? -1 : bcd_time_sector(b, 48);
  info.multiplier = u8(b, 51);
  info.highest_list = be16(b, 52);
  info.segments = be16(b, 54);
  for (int i = 0; i < 1980; ++i) {
    const int byte = u8(b, 56 + static_cast<std::size_t>(i));
    // Bytes up to the segment count are content; a nonzero byte after them clears rest_zero, as
    // does one in the last 12 bytes of the block.
    if (i < info.segments) {
      info.content.push_back(static_cast<uint8_t>(byte));
    } else if (byte != 0) {
      info.rest_zero = false;
    }
  }
  for (std::size_t at = 2036; at < 2048; ++at) info.rest_zero = info.rest_zero && u8(b, at) == 0;
  return info;
}

namespace {

// Offsets of the lists found so far, resolved once the walk is complete.
struct RawLinks {
  // The two vectors run in step: offsets[i] is the raw link that belongs in *fields[i].
  std::vector<int*> fields;
  std::vector<int> offsets;
};

void take_link(RawLinks& raw, int* field, int offset) {
  raw.fields.push_back(field);
  raw.offsets.push_back(offset);
}

// Turns a link into a list id. 0xFFFF, no link, gives 0, a link to an end list gives -1, and an
// offset at which no list starts gives -2. Offsets count in units of 8 bytes, like
// PsdList::offset.
int resolve(const Psd& psd, int offset) {
  if (offset == 0xFFFF) return 0;
  for (const PsdList& list : psd.lists) {
    if (list.offset == offset) return list.kind == ListKind::End ? -1 : list.list_id;
  }
  return -2;
}

// Play list: 0x10, N, list id, PREVIOUS, NEXT, RETURN, play time, wait,
// auto wait, N items.
std::size_t read_play_list(const std::string& s, std::size_t at, PsdList& list, RawLinks& raw) {
  list.kind = ListKind::Play;
  const int n = u8(s, at + 1);
  list.list_id = be16(s, at + 2);
  take_link(raw, &list.previous, be16(s, at + 4));
  take_link(raw, &list.next, be16(s, at + 6));
  take_link(raw, &list.return_to, be16(s, at + 8));
  list.play_time = be16(s, at + 10);
  list.wait = u8(s, at + 12);
  list.auto_wait = u8(s, at + 13);
  for (int i = 0; i < n; ++i) list.items.push_back(be16(s, at + 14 + 2 * std::size_t(i)));
  return 14 + 2 * static_cast<std::size_t>(n);
}

// Selection list: 0x18, flags, N, base, list id, PREVIOUS, NEXT, RETURN,
// DEFAULT, TIMEOUT, timeout wait, loop count, item, N offsets; with flags
// bit 0 (a Super Video CD's selection areas) then the areas of PREVIOUS,
// NEXT, RETURN, DEFAULT and of the N selections, 4 bytes each.
std::size_t read_selection_list(const std::string& s, std::size_t at, PsdList& list,
                                RawLinks& raw) {
  list.kind = ListKind::Selection;
  list.flags = u8(s, at + 1);
  const int n = u8(s, at + 2);
  list.base = u8(s, at + 3);
  list.list_id = be16(s, at + 4);
  take_link(raw, &list.previous, be16(s, at + 6));
  take_link(raw, &list.next, be16(s, at + 8));
  take_link(raw, &list.return_to, be16(s, at + 10));
  take_link(raw, &list.default_list, be16(s, at + 12));
  take_link(raw, &list.timeout_list, be16(s, at + 14));
  list.timeout_wait = u8(s, at + 16);
  list.loop = u8(s, at + 17);
  list.item = be16(s, at + 18);
  // parse_psd registers the address of each element as a link to fill, so this vector must have
  // its final size here.
  list.selections.assign(static_cast<std::size_t>(n), 0);
  // With bit 0 set and N = 3 the areas take 4 * (4 + 3) = 28 bytes, and the whole list 20 + 6 + 28
  // = 54.
  const std::size_t areas = (list.flags & 1) != 0 ? 4 * (4 + static_cast<std::size_t>(n)) : 0;
  return 20 + 2 * static_cast<std::size_t>(n) + areas;
}

}  // namespace

// End lists are passed over, and the first match wins. The pointer leads into `lists`, so it is
// good only while that vector stays unchanged.
const PsdList* Psd::by_id(int id) const {
  for (const PsdList& list : lists) {
    if (list.kind != ListKind::End && list.list_id == id) return &list;
  }
  return nullptr;
}

Psd parse_psd(const std::string& s, uint32_t size) {
  Psd psd;
  RawLinks raw;
  // Lists are kept in a vector whose elements must not move while `raw`
  // points into them.
  psd.lists.reserve(size / 8 + 1);
  std::size_t at = 0;
  while (at < size) {
    PsdList list;
    list.offset = static_cast<int>(at / 8);
    std::size_t length = 0;
    const int type = u8(s, at);
    // The list is stored before its fields are read, because the links must point at its final
    // place. Each list takes at least 8 bytes, which keeps the count within the reserved size / 8
    // + 1.
    psd.lists.push_back(list);
    PsdList& added = psd.lists.back();
    if (type == 0x10) {
      length = read_play_list(s, at, added, raw);
    } else if (type == 0x18) {
      length = read_selection_list(s, at, added, raw);
      for (std::size_t i = 0; i < added.selections.size(); ++i) {
        take_link(raw, &added.selections[i], be16(s, at + 20 + 2 * i));
      }
    } else if (type == 0x1F) {
      added.kind = ListKind::End;
      length = 8;
      for (std::size_t i = 1; i < 8; ++i)
        added.padding_zero = added.padding_zero && u8(s, at + i) == 0;
    } else {
      // Without a known type there is no length to step by, so the walk stops here. The lists read
      // before it are kept and their links still resolved.
      psd.fault =
          "unknown descriptor type " + std::to_string(type) + " at byte " + std::to_string(at);
      psd.lists.pop_back();
      break;
    }
    // Lists start at multiples of 8 bytes. A play list of 3 items is 14 + 6 = 20 bytes long, so
    // the next one starts 24 bytes on and the 4 bytes between must be zero for padding_zero to
    // hold.
    const std::size_t next = (at + length + 7) / 8 * 8;
    for (std::size_t i = at + length; i < next && i < size; ++i) {
      added.padding_zero = added.padding_zero && u8(s, i) == 0;
    }
    at = next;
  }
  for (std::size_t i = 0; i < raw.fields.size(); ++i) *raw.fields[i] = resolve(psd, raw.offsets[i]);
  return psd;
}

std::vector<uint16_t> parse_lot(const std::string& bytes) {
  std::vector<uint16_t> words;
  // The bound leaves out a single byte at the end of an odd-sized input.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    words.push_back(static_cast<uint16_t>(be16(bytes, i)));
  }
  return words;
}

Subheader subheader_at(const std::string& image, int32_t sector) {
  // The subheader follows 12 bytes of sync and 4 of header, and is stored twice in a row; the
  // fields come from the first copy, and copies_agree compares it with the second.
  const std::size_t at = static_cast<std::size_t>(sector) * kRaw + 16;
  Subheader h;
  h.file = u8(image, at);
  h.channel = u8(image, at + 1);
  h.submode = u8(image, at + 2);
  h.coding = u8(image, at + 3);
  h.copies_agree = image.compare(at, 4, image, at + 4, 4) == 0;
  return h;
}

}  // namespace test_support
