// The volume descriptor set of the volume: the primary volume descriptor and
// the set terminator, the two blocks that follow the 16-block system area.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "isofs/iso_dir.h"
#include "isofs/iso_fields.h"

namespace isofs {

// Primary volume descriptor (ISO 9660 8.4); byte offsets of its fields:
//
//     0 type  1 "CD001"  6 version  7 0  8 system id (32)  40 volume id (32)  72 0 (8)
//    80 volume space size (8 both)  88 0 (32)  120 volume set size (4 both)
//   124 volume sequence number (4 both)  128 logical block size (4 both)
//   132 path table size (8 both)  140 L path table (4 LSB)  144 optional L path table
//   148 M path table (4 MSB)  152 optional M path table  156 root directory record (34)
//   190 volume set id (128)  318 publisher id (128)  446 data preparer id (128)
//   574 application id (128)  702 copyright file id (37)  739 abstract file id (37)
//   776 bibliographic file id (37)  813 creation date (17)  830 modification date (17)
//   847 expiration date (17)  864 effective date (17)  881 file structure version
//   882 0  883 application use (512; the CD-ROM XA signature at 1024)  1395 reserved (653)
namespace pvd {
inline constexpr int kType = 0;
inline constexpr int kStandardId = 1;
inline constexpr int kStandardIdSize = 5;
inline constexpr int kVersion = 6;
inline constexpr int kSystemId = 8;
inline constexpr int kVolumeId = 40;
inline constexpr int kShortIdSize = 32;
inline constexpr int kVolumeSpaceSize = 80;
inline constexpr int kVolumeSetSize = 120;
inline constexpr int kVolumeSequenceNumber = 124;
inline constexpr int kLogicalBlockSize = 128;
inline constexpr int kPathTableSize = 132;
inline constexpr int kPathTableL = 140;
inline constexpr int kOptionalPathTableL = 144;
inline constexpr int kPathTableM = 148;
inline constexpr int kOptionalPathTableM = 152;
inline constexpr int kRootRecord = 156;
inline constexpr int kRootRecordSize = 34;
inline constexpr int kVolumeSetId = 190;
inline constexpr int kPublisherId = 318;
inline constexpr int kDataPreparerId = 446;
inline constexpr int kApplicationId = 574;
inline constexpr int kLongIdSize = 128;
inline constexpr int kCopyrightFileId = 702;
inline constexpr int kAbstractFileId = 739;
inline constexpr int kBibliographicFileId = 776;
inline constexpr int kFileIdSize = 37;
inline constexpr int kCreationDate = 813;
inline constexpr int kModificationDate = 830;
inline constexpr int kExpirationDate = 847;
inline constexpr int kEffectiveDate = 864;
inline constexpr int kDateSize = 17;
inline constexpr int kFileStructureVersion = 881;
inline constexpr int kXaSignature = 1024;
inline constexpr int kXaSignatureSize = 8;

inline constexpr uint8_t kTypePrimary = 1;
inline constexpr uint8_t kTypeTerminator = 255;
inline constexpr uint8_t kDescriptorVersion = 1;
inline constexpr uint8_t kFileStructureVersion1 = 1;

static_assert(kVolumeId == kSystemId + kShortIdSize);
static_assert(kRootRecord + kRootRecordSize == kVolumeSetId);
static_assert(kApplicationId + kLongIdSize == kCopyrightFileId);
static_assert(kBibliographicFileId + kFileIdSize == kCreationDate);
static_assert(kEffectiveDate + kDateSize == kFileStructureVersion);
}  // namespace pvd

// Where the descriptor says the path tables and the root directory are, and
// how many blocks the volume has.
struct VolumeLayout {
  uint32_t volume_space_size;
  uint32_t path_table_l_sector;
  uint32_t path_table_m_sector;
  uint32_t root_sector;
};

// The identifiers the descriptor gives the volume.  A Video CD's volume
// names its CD-i application; a Super Video CD has none.
inline constexpr char kDefaultVolumeId[] = "LINUX VIDEO CD";
struct VolumeIds {
  const char* volume = kDefaultVolumeId;
  const char* application = "CDI/CDI_VCD.APP;1";
};

// A volume identifier a disc may be given: 1 to 32 d-characters (A-Z, 0-9
// and "_"), as ISO 9660 allows them there.
bool is_volume_identifier(std::string_view text);

class VolumeDescriptor {
 public:
  // Fills ipd.  `dir` supplies the time stamp t and the final
  // path_table_size; its idr is used to build the root record.
  void make_ipd(IsoDir& dir, const VolumeLayout& layout, const VolumeIds& ids = {});

  // Fills buff2048 with the volume descriptor set terminator.
  void make_terminator();

  // The 16 digits and the GMT offset byte of an ISO 9660 8.4.26.1 date.
  static void format_date(const std::tm& t, uint8_t* dest);

  uint8_t ipd[kBlockSize] = {};
  uint8_t buff2048[kBlockSize] = {};

 private:
  void set_identifiers(const char* volume_id);
  void set_numbers(const IsoDir& dir, const VolumeLayout& layout);
  void set_root_record(IsoDir& dir, uint32_t root_sector);
  void set_dates(const std::tm& t);
};

static_assert(sizeof(VolumeDescriptor::ipd) == 2048);
static_assert(sizeof(VolumeDescriptor::buff2048) == 2048);

}  // namespace isofs
