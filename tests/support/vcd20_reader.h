// A reader of Video CD 2.0 discs for the tests, written from the format
// description and ISO 9660, not from the writer: it finds the control files
// through the volume's directories the way a player does and parses INFO.VCD,
// LOT.VCD and PSD.VCD field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The 2048 user bytes of the Form 1 sector at an address.
using BlockSource = std::function<std::string(int32_t sector)>;

// The blocks of a raw image of 2352-byte sectors: bytes 24..2071 of each,
// after the sync, header and subheader.  `image` must outlive the source.
BlockSource image_blocks(const std::string& image);

struct IsoEntry {
  std::string name;  // as recorded, with ";1"
  int32_t extent = 0;
  uint32_t size = 0;
  bool directory = false;
  int xa_file = -1;            // XA file number; -1: no XA field
  uint16_t xa_attributes = 0;  // when there is one
};

// The records of the directory at `extent` (its first block), "." and ".."
// left out, in their order.
std::vector<IsoEntry> read_directory(const BlockSource& blocks, int32_t extent);

// The entry of "DIR/NAME;1" below the root named by the primary volume
// descriptor; nullopt when it is not there.
std::optional<IsoEntry> find_entry(const BlockSource& blocks, const std::string& path);

// The file's bytes, `size` of them, from its extent on.
std::string read_file_bytes(const BlockSource& blocks, const IsoEntry& entry);

// The bytes of "DIR/NAME;1"; throws std::runtime_error when the volume has
// no such file.
std::string disc_file(const BlockSource& blocks, const std::string& path);

// The volume space size of the primary volume descriptor.
uint32_t volume_space_size(const BlockSource& blocks);

// INFO.VCD version 2 (the 1.1 fields: vcd_checks.h).
struct Info20 {
  std::string id;  // "VIDEO_CD"
  int version = 0;
  int profile = 0;
  std::string album;  // 16 bytes as written
  int volumes = 0;
  int volume = 0;
  std::vector<bool> pal;  // 104 bits, first track first
  int status = 0;
  uint32_t psd_size = 0;
  int32_t first_segment = -1;  // sector address from the BCD disc time; -1 when 00:00:00
  int multiplier = 0;
  int highest_list = 0;
  int segments = 0;
  std::vector<uint8_t> content;  // the first `segments` content bytes
  bool rest_zero = true;         // the content bytes after them and bytes 2036.. are zero
};
Info20 parse_info20(const std::string& block);

enum class ListKind { Play, Selection, End, Unknown };

struct PsdList {
  ListKind kind = ListKind::Unknown;
  int offset = 0;  // in units of 8 bytes
  int list_id = 0;
  // Links as list ids of the lists at their offsets; 0 for 0xFFFF (none),
  // -1 for the end list, -2 for an offset where no list begins.
  int previous = 0, next = 0, return_to = 0, default_list = 0, timeout_list = 0;
  int play_time = 0, wait = 0, auto_wait = 0;                     // play list
  int flags = 0, base = 0, timeout_wait = 0, loop = 0, item = 0;  // selection list
  std::vector<int> items;                                         // play list
  std::vector<int> selections;  // selection list, resolved like the links
  bool padding_zero = true;     // the bytes up to the next 8-byte boundary
};

struct Psd {
  std::vector<PsdList> lists;  // in the order of the file
  std::string fault;           // why the walk stopped early, empty when it did not
  // The list whose list id is `id`, or nullptr.
  const PsdList* by_id(int id) const;
};
// Walks the descriptors from offset 0 to the end of the `size` bytes.
Psd parse_psd(const std::string& bytes, uint32_t size);

// The 32768 words of LOT.VCD.
std::vector<uint16_t> parse_lot(const std::string& bytes);

// Bytes 16..19 of a raw sector: file number, channel, submode, coding; and
// whether the copy in bytes 20..23 is the same.
struct Subheader {
  int file = 0, channel = 0, submode = 0, coding = 0;
  bool copies_agree = false;
};
Subheader subheader_at(const std::string& image, int32_t sector);

}  // namespace test_support
