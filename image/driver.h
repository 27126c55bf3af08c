// The image builder's run: every input file becomes its own Mode 2 Form 2
// track of "vcd_image.bin", described by a track of "vcd.toc"; track 1 (the
// file system) is built last from the track tables, in the layout of
// image/disc_layout.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/disc_layout.h"
#include "image/mpeg_reader.h"
#include "image/sector_writer.h"
#include "image/segment_area.h"
#include "isofs/vcd_fs.h"

namespace image {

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
