// The image builder's run: every input file becomes its own Mode 2 Form 2
// track of "vcd_image.bin", described by a track of "vcd.toc"; track 1 (the
// file system) is built last from the track tables.
//
// Disc layout (sector addresses):
//
//   0 .. 899     file-system area (Form 1), written after the last file
//   900 ..       per input file n, one after the other:
//
//   | pregap | front margin | data: one sector per record | rear margin | end of file | tail |
//   |  150   |      30      |              R              |     40      |      1      |  4   |
//            ^ track start                      track length = R + 75 ...................^
//
// The header address of every sector is its sector address + 150, so the
// last sector a Video CD can hold is the one whose header reads 99:59:74.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/mpeg_reader.h"
#include "image/sector_writer.h"
#include "image/segment_area.h"
#include "isofs/vcd_fs.h"

namespace image {

inline constexpr int kMaxFiles = 32;
inline constexpr char kImageName[] = "vcd_image.bin";
inline constexpr char kTocName[] = "vcd.toc";
inline constexpr char kCueName[] = "vcd_image.cue";

inline constexpr int32_t kFileSystemSectors = 900;
inline constexpr int32_t kPregapSectors = 150;
inline constexpr int32_t kFirstTrackStart = kFileSystemSectors + kPregapSectors;  // 1050
// Sectors of a track beside its data: front margin, rear margin, end of
// file and tail.
inline constexpr int32_t kTrackOverhead = 30 + 40 + 1 + 4;  // 75
// A file must yield more than this many records.
inline constexpr int kMinRecords = 150;
// The recording program refuses TOC tracks shorter than four seconds.
inline constexpr int32_t kMinTocTrackSectors = 4 * sector::kFramesPerSecond;  // 300
// First sector address whose header would read 100:00:00.
inline constexpr int32_t kAddressLimit =
    100 * 60 * sector::kFramesPerSecond - sector::kLeadInOffset;  // 449850

// A failure after which both output files are removed (input that cannot
// be used, an image beyond the disc's capacity).
class InputFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes one MPEG track's three TOC lines: the comment (control bytes of
// `name` shown as '?'), the track mode and the data file line with the
// byte offset of `start` and the length of `sectors` as mm:ss:ff.
// Returns a negative value when the stream reports an error.
int write_toc_track(std::FILE* toc, int track_number, const char* name, int32_t start,
                    int32_t sectors);

// The cue sheet of the disc whose `file_count` MPEG tracks start at
// `track_start`: the image file, then each track with its first sector as
// disc time from the start of the image.
//
//   FILE "vcd_image.bin" BINARY
//     TRACK 01 MODE2/2352
//       INDEX 01 00:00:00
//     TRACK 02 MODE2/2352
//       INDEX 01 00:14:00      (track start 1050)
//   ...
std::string cue_sheet(int file_count, const int32_t* track_start);

// `text` with its control bytes shown as '?', fit to go into one line of a
// message or a TOC comment.
std::string printable(const char* text);

// Where a run writes and what its volume says beyond the tracks.  The files
// always name the image "vcd_image.bin", wherever it goes.
struct DiscParams {
  std::string image_path = kImageName;
  std::string toc_path = kTocName;
  std::string cue_path = kCueName;
  isofs::VolumeParams volume;
  // A Video CD 2.0 disc: its segment area is written first, and track 1
  // grows when the segments need it.
  std::optional<Vcd20Job> vcd20;
};

// Throws the usage message (with `program`) for no input file, the limit's
// message for more than kMaxFiles.
void check_file_count(int file_count, const char* program);

// One run of sectors with the same subheader and an all-zero payload.
struct Stretch {
  int32_t sectors;
  bool own_file_number;  // the file's number in the subheader, or 0
  int submode;
};

class Driver {
 public:
  // Progress goes to `out`, reports to `err`; `clock` dates the file system.
  Driver(std::FILE* out, std::FILE* err, isofs::Clock clock = nullptr);
  // The same with the output paths and the volume's settings of `params`.
  Driver(std::FILE* out, std::FILE* err, DiscParams params);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The whole run for the command line argv[0..argc-1].  Failures throw
  // std::runtime_error carrying the complete message; an InputFailure asks
  // for remove_outputs(), any other failure for close_outputs().
  void run(int argc, const char* const* argv);

  // The run for `file_count` (1..32) input files `names`, after the
  // command line was checked.
  // `shown` (one per name, or null: the names) names the files in the
  // reports and the TOC.
  void build(int file_count, const char* const* names, const char* const* shown = nullptr);

  // The steps of build(), in this order.
  void open_outputs();
  void write_toc_header();
  void copy_file(int file_number, const char* name, bool last, const char* shown = nullptr);
  void finish(int file_count);
  void write_cue(int file_count);

  // Clean-up after a failure: close the image and the TOC, then delete the
  // image, the TOC and the cue sheet, also one left by an earlier run.
  void remove_outputs();
  // Clean-up after a failure that leaves the files as they are.
  void close_outputs();

  int32_t next_sector = kFileSystemSectors;
  int32_t track_start[kMaxFiles] = {};
  int32_t track_length[kMaxFiles] = {};
  SectorWriter writer{-1};
  MpegReader reader;
  // Payload of the pregap, margin, end-of-file and tail sectors (all zero);
  // records are read straight into the writer's buffer.
  uint8_t data[kRecordSize] = {};

 private:
  void open_input(const char* name);
  void close_input();
  void close_image();
  int copy_records(int file_number);
  void put_sector(int file_number, int channel, int submode, int coding, const uint8_t* payload);
  void put_stretch(const Stretch& stretch, int file_number);
  void note_toc_result(int result);
  void close_toc();
  void check_entry_records(int file_number, int records) const;
  void write_segment_area();
  void write_image(int file_count, const char* const* names, const char* const* shown);

  std::FILE* out_;
  std::FILE* err_;
  DiscParams params_;
  isofs::Vcd20Disc vcd20_disc_;
  int image_fd_ = -1;
  std::FILE* toc_ = nullptr;
  int input_fd_ = -1;
  int toc_errno_ = 0;
};

}  // namespace image
