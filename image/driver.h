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
#include <stdexcept>

#include "image/mpeg_reader.h"
#include "image/sector_writer.h"
#include "isofs/vcd_fs.h"

namespace image {

inline constexpr int kMaxFiles = 32;
inline constexpr char kImageName[] = "vcd_image.bin";
inline constexpr char kTocName[] = "vcd.toc";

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
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The whole run for the command line argv[0..argc-1].  Failures throw
  // std::runtime_error carrying the complete message; an InputFailure asks
  // for remove_outputs(), any other failure for close_outputs().
  void run(int argc, const char* const* argv);

  // The steps of run(), in this order.
  void open_outputs();
  void write_toc_header();
  void copy_file(int file_number, const char* name, bool last);
  void finish(int file_count);

  // Clean-up after a failure: close the image, delete it, close the TOC,
  // delete it.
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

  std::FILE* out_;
  std::FILE* err_;
  isofs::Clock clock_;
  int image_fd_ = -1;
  std::FILE* toc_ = nullptr;
  int input_fd_ = -1;
  int toc_errno_ = 0;
};

}  // namespace image
