/*
 * Builds the two 2048-byte blocks of the volume descriptor set in memory, the primary descriptor
 * in ipd and the terminator in buff2048; writing them to the disc is left to the caller. make_ipd
 * clears its block and then has the private setters fill it field by field at the pvd offsets. It
 * needs the final path table size and time stamp in the IsoDir, so the directories have to be laid
 * out first. make_terminator depends on none of this and can be called at any time.
 */
#include "isofs/volume_descriptor.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace isofs {
namespace {

constexpr char kStandardIdText[] = "CD001";
// The volume is a CD-ROM XA disc of the CD-i Bridge kind: the system
// identifier and the XA signature say so.
constexpr char kSystemIdText[] = "CD-RTOS CD-BRIDGE";
constexpr char kXaSignatureText[] = "CD-XA001";
constexpr char kBlankText[] = " ";
constexpr char kUnspecifiedDate[] = "0000000000000000";
constexpr int kDateDigits = 16;

constexpr uint32_t kVolumeSetSizeValue = 1;
constexpr uint32_t kVolumeSequenceValue = 1;

// The - 1 leaves out the string's closing NUL, which the field has no room for.
static_assert(sizeof kXaSignatureText - 1 == pvd::kXaSignatureSize);
static_assert(sizeof kUnspecifiedDate - 1 == kDateDigits);

}  // namespace

// Checks plain ASCII ranges, so the locale has no say: "MY_DISC1" passes, "My Disc" fails at the
// "y". set_identifiers does not call this, and kDefaultVolumeId, with its spaces, would not pass.
bool is_volume_identifier(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(pvd::kShortIdSize)) return false;
  for (const char c : text) {
    const bool d_character = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!d_character) return false;
  }
  return true;
}

// Writes 17 bytes to dest, without a closing NUL. tm_year counts from 1900 and tm_mon from 0, so
// 124, 2, 1, 14:05:09 gives "2024030114050900"; the last two digits are hundredths. The time is
// taken as it stands, with no zone conversion.
void VolumeDescriptor::format_date(const std::tm& t, uint8_t* dest) {
  char text[64];
  std::snprintf(text, sizeof text, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::memcpy(dest, text, kDateDigits);
  dest[kDateDigits] = 0;  // offset from GMT in 15-minute steps
}

void VolumeDescriptor::set_identifiers(const char* volume_id) {
  ipd[pvd::kType] = pvd::kTypePrimary;
  std::memcpy(ipd + pvd::kStandardId, kStandardIdText, pvd::kStandardIdSize);
  ipd[pvd::kVersion] = pvd::kDescriptorVersion;
  set_str(ipd + pvd::kSystemId, kSystemIdText, pvd::kShortIdSize);
  set_str(ipd + pvd::kVolumeId, volume_id, pvd::kShortIdSize);
}

void VolumeDescriptor::set_numbers(const IsoDir& dir, const VolumeLayout& layout) {
  set_733(ipd + pvd::kVolumeSpaceSize, layout.volume_space_size);
  set_723(ipd + pvd::kVolumeSetSize, kVolumeSetSizeValue);
  set_723(ipd + pvd::kVolumeSequenceNumber, kVolumeSequenceValue);
  set_723(ipd + pvd::kLogicalBlockSize, kBlockSize);
  set_733(ipd + pvd::kPathTableSize, static_cast<uint32_t>(dir.path_table_size));
  set_731(ipd + pvd::kPathTableL, layout.path_table_l_sector);
  // Zero says that there is no optional copy of the table.
  set_731(ipd + pvd::kOptionalPathTableL, 0);
  set_732(ipd + pvd::kPathTableM, layout.path_table_m_sector);
  set_732(ipd + pvd::kOptionalPathTableM, 0);
}

// Builds the record in place inside ipd. A record has 33 fixed bytes and the one-byte name makes
// 34, exactly the room of the field; any other count throws. The length given is one block, so the
// root directory has to fit in 2048 bytes.
void VolumeDescriptor::set_root_record(IsoDir& dir, uint32_t root_sector) {
  const char self = dirrec::kSelfName;
  int used = 0;
  dir.add_dirent(ipd + pvd::kRootRecord, &used, pvd::kRootRecordSize, &self, 1, root_sector,
                 kBlockSize, dirrec::kFlagDirectory, -1);
  if (used != pvd::kRootRecordSize) throw std::runtime_error("Internal error in make_ipd\n");
}

void VolumeDescriptor::set_dates(const std::tm& t) {
  uint8_t date[pvd::kDateSize];
  format_date(t, date);
  std::memcpy(ipd + pvd::kCreationDate, date, sizeof date);
  std::memcpy(ipd + pvd::kModificationDate, date, sizeof date);
  // Here sizeof takes in the closing NUL on purpose: 16 "0" digits and a zero offset byte fill the
  // 17-byte field.
  std::memcpy(ipd + pvd::kExpirationDate, kUnspecifiedDate, sizeof kUnspecifiedDate);
  std::memcpy(ipd + pvd::kEffectiveDate, date, sizeof date);
}

void VolumeDescriptor::make_ipd(IsoDir& dir, const VolumeLayout& layout, const VolumeIds& ids) {
  // Must come first: the reserved and unused fields are never set below and rely on being zero.
  std::memset(ipd, 0, sizeof ipd);
  set_identifiers(ids.volume);
  set_numbers(dir, layout);
  set_root_record(dir, layout.root_sector);
  set_str(ipd + pvd::kVolumeSetId, kBlankText, pvd::kLongIdSize);
  set_str(ipd + pvd::kPublisherId, kBlankText, pvd::kLongIdSize);
  set_str(ipd + pvd::kDataPreparerId, kBlankText, pvd::kLongIdSize);
  set_str(ipd + pvd::kApplicationId, ids.application, pvd::kLongIdSize);
  set_str(ipd + pvd::kCopyrightFileId, kBlankText, pvd::kFileIdSize);
  set_str(ipd + pvd::kAbstractFileId, kBlankText, pvd::kFileIdSize);
  set_str(ipd + pvd::kBibliographicFileId, kBlankText, pvd::kFileIdSize);
  set_dates(dir.t);
  ipd[pvd::kFileStructureVersion] = pvd::kFileStructureVersion1;
  // Offset 1024 lies 141 bytes into the application use area, which starts at 883.
  std::memcpy(ipd + pvd::kXaSignature, kXaSignatureText, pvd::kXaSignatureSize);
}

void VolumeDescriptor::make_terminator() {
  std::memset(buff2048, 0, sizeof buff2048);
  buff2048[pvd::kType] = pvd::kTypeTerminator;
  std::memcpy(buff2048 + pvd::kStandardId, kStandardIdText, pvd::kStandardIdSize);
  buff2048[pvd::kVersion] = pvd::kDescriptorVersion;
}

}  // namespace isofs
