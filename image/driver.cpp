/*
 * Builds the disc image front to back, with next_sector as the address that the stretches and data
 * sectors share. Each input file adds its gaps, margins and records, enters its start and length
 * in the track tables and gets its TOC lines. The file system in track 1 needs those tables, so
 * finish() writes it after the last file, and the cue sheet follows. Image sectors go through a
 * writer that works on another thread, so its failures can surface later than the call that caused
 * them; TOC errors are likewise held until the TOC is closed.
 */
#include "image/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "image/sector_kind.h"

namespace image {

namespace {

using sector::kSubmodeEndOfFile;
using sector::kSubmodeEndOfRecord;
using sector::kSubmodeForm2;

constexpr Stretch kPregap{kPregapSectors, false, kSubmodeForm2};
constexpr Stretch kFrontMargin{kFrontMarginSectors, true, kRealTimeForm2};
constexpr Stretch kRearMargin{kRearMarginSectors, true, kRealTimeForm2};
constexpr Stretch kEndOfFile{kEndOfFileSectors, true,
                             kSubmodeEndOfFile | kRealTimeForm2 | kSubmodeEndOfRecord};
constexpr Stretch kTail{kTailSectors, false, kSubmodeForm2};

// Gaps, margins and the end-of-file sector use channel 0, data sectors 1.
constexpr int kGapChannel = 0;
constexpr int kDataChannel = 1;
constexpr int kNoCoding = 0;

// Submode and coding of a data sector follow from its record's stream id;
// only the first video and the first audio stream are marked as such.
constexpr SectorKind data_sector_kind(int stream_id) {
  // Ids other than these two, further audio streams for example, still get a sector, but of the
  // plain kind.
  if (stream_id == kMotionStreamId) return kMotionSector;
  if (stream_id == kAudioStreamId) return kAudioSector;
  return kPlainSector;
}

constexpr int kSecondsPerMinute = 60;
constexpr int kFramesPerMinute = kSecondsPerMinute * sector::kFramesPerSecond;  // 4500

// A sector count as minutes, seconds and frames of disc time.
struct DiscTime {
  int minutes, seconds, frames;
};

// The last sector address allowed, 449849, gives 99:57:74; its header, 150 sectors further on,
// reads 99:59:74.
constexpr DiscTime disc_time(int32_t sectors) {
  return {sectors / kFramesPerMinute, (sectors / sector::kFramesPerSecond) % kSecondsPerMinute,
          sectors % sector::kFramesPerSecond};
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  std::va_list again;
  // The first vsnprintf only measures and uses up `args`, so the second needs its own copy. A
  // negative size, which reports an error, gives an empty string.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

std::string system_error(const char* prefix, int error) {
  return format("%s: %s\n", prefix, std::strerror(error));
}

std::string msf(int32_t sectors) {
  const DiscTime time = disc_time(sectors);
  return format("%2.2d:%2.2d:%2.2d", time.minutes, time.seconds, time.frames);
}

}  // namespace

// In a TOC comment a control byte would let a file name start lines of its
// own that the recording program obeys; in a message it would break the
// message's line.
std::string printable(const char* text) {
  std::string safe(text);
  for (char& c : safe) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control byte; the
    // cast keeps UTF-8 names whole.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return safe;
}

std::string cue_sheet(int file_count, const int32_t* track_start) {
  // The lines of the sheet; each one ends in a line feed.
  constexpr char kFileLine[] = "FILE \"%s\" BINARY";
  constexpr char kTrackLine[] = "  TRACK %2.2d MODE2/2352";
  constexpr char kIndexLine[] = "    INDEX 01 %s";
  std::string cue = format(kFileLine, kImageName) + '\n';
  // Track 1, the file system, starts the image.
  cue += format(kTrackLine, 1) + '\n' + format(kIndexLine, msf(0).c_str()) + '\n';
  for (int i = 0; i < file_count; ++i) {
    // Track 1 is the file system, so the file at index 0 becomes track 2.
    cue += format(kTrackLine, i + 2) + '\n';
    cue += format(kIndexLine, msf(track_start[i]).c_str()) + '\n';
  }
  return cue;
}

int write_toc_track(std::FILE* toc, int track_number, const char* name, int32_t start,
                    int32_t sectors) {
  const int64_t offset = int64_t{start} * sector::kSectorSize;
  int comment =
      std::fprintf(toc, "// Track %d: MPEG data from %s\n", track_number, printable(name).c_str());
  int mode = std::fprintf(toc, "TRACK MODE2_RAW\n");
  const DiscTime length = disc_time(sectors);
  int file = std::fprintf(toc, "DATAFILE \"%s\" #%" PRId64 " %2.2d:%2.2d:%2.2d\n\n", kImageName,
                          offset, length.minutes, length.seconds, length.frames);
  // All three lines are attempted before the results are judged, so one failure anywhere is enough
  // for -1.
  return (comment < 0 || mode < 0 || file < 0) ? -1 : 0;
}

Driver::Driver(std::FILE* out, std::FILE* err, isofs::Clock clock)
    : reader(err), out_(out), err_(err) {
  params_.volume.clock = clock;
}

Driver::Driver(std::FILE* out, std::FILE* err, DiscParams params)
    : reader(err), out_(out), err_(err), params_(std::move(params)) {}

// Does nothing more after a finished run or after remove_outputs(), since both leave the
// descriptors at -1 and the TOC null. Otherwise close_outputs() still flushes what the writer
// holds.
Driver::~Driver() {
  close_input();
  close_outputs();
}

void check_file_count(int file_count, const char* program) {
  if (file_count < 1) throw std::runtime_error(format("Usage: %s MPEG-files ....\n", program));
  if (file_count > kMaxFiles) {
    throw std::runtime_error(format("Maximum of %d MPEG files exceeded!\n", kMaxFiles));
  }
}

void Driver::run(int argc, const char* const* argv) {
  check_file_count(argc - 1, argc > 0 && argv[0] ? argv[0] : "tarnwick");
  build(argc - 1, argv + 1);
}

void Driver::build(int file_count, const char* const* names, const char* const* shown) {
  try {
    // InputFailure derives from runtime_error, so unusable input passes through the handler below
    // too. If settle() throws there, its exception leaves in place of this one.
    write_image(file_count, names, shown);
  } catch (const std::runtime_error&) {
    // The sectors go out on another thread: a write that failed before the
    // failure at hand came to light is the one to report.
    writer.settle();
    throw;
  }
}

void Driver::write_image(int file_count, const char* const* names, const char* const* shown) {
  // Checked before open_outputs(), whose O_TRUNC would already have emptied the files of an
  // earlier run.
  isofs::check_volume_params(params_.volume, file_count);
  open_outputs();
  // Must come before the TOC header: it moves next_sector to the end of track 1, and the header
  // takes track 1's length from there.
  if (params_.vcd20.has_value()) write_segment_area();
  write_toc_header();
  for (int n = 1; n <= file_count; ++n) {
    copy_file(n, names[n - 1], n == file_count, shown != nullptr ? shown[n - 1] : nullptr);
  }
  finish(file_count);
  write_cue(file_count);
}

void Driver::open_outputs() {
  image_fd_ = ::open(params_.image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (image_fd_ < 0) {
    throw std::runtime_error(format("Can not open %s\n", kImageName) + system_error("open", errno));
  }
  writer.xa_fd = image_fd_;
  toc_ = std::fopen(params_.toc_path.c_str(), "w");
  if (toc_ == nullptr) {
    throw std::runtime_error(format("Can not open VCD toc file %s\n", kTocName) +
                             system_error("fopen", errno));
  }
}

void Driver::note_toc_result(int result) {
  // Only the first error is kept, and the run goes on; close_toc() turns it into an exception.
  // Call this straight after the write, while errno still belongs to it.
  if (result < 0 && toc_errno_ == 0) toc_errno_ = errno;
}

void Driver::write_toc_header() {
  note_toc_result(std::fprintf(toc_, "CD_ROM_XA\n\n"));
  note_toc_result(std::fprintf(toc_, "// Track 1: Header with ISO 9660 file system\n"));
  note_toc_result(std::fprintf(toc_, "TRACK MODE2_RAW\n"));
  // Track 1 reads the file-system area and the first file's pregap.
  const DiscTime length = disc_time(next_sector + kPregapSectors);
  note_toc_result(std::fprintf(toc_, "DATAFILE \"%s\" %2.2d:%2.2d:%2.2d\n\n", kImageName,
                               length.minutes, length.seconds, length.frames));
}

void Driver::open_input(const char* name) {
  int fd = ::open(name, O_RDONLY);
  // Saved at once, because fstat and close may change errno before the message is made.
  int error = errno;
  struct stat info;
  // A folder can be opened read-only without an error, so it is turned down here with the message
  // of a failed open instead of failing at the first read.
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    fd = -1;
    error = EISDIR;
  }
  if (fd < 0) {
    throw InputFailure(format("Can not open file %s\n", name) + system_error("open", error) +
                       "Fatal Error --- exiting\n");
  }
  input_fd_ = fd;
}

void Driver::close_input() {
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

void Driver::put_sector(int file_number, int channel, int submode, int coding,
                        const uint8_t* payload) {
  // Tested before the sector is handed over, so address 449849 is the last one written. The
  // failure is an InputFailure, which asks for the outputs to be removed.
  if (next_sector >= kAddressLimit) {
    throw InputFailure(
        "Image too large: a Video CD holds at most 99:59:74\nFatal Error --- exiting\n");
  }
  writer.output_form2(next_sector, file_number, channel, submode, coding, payload);
  ++next_sector;
}

void Driver::put_stretch(const Stretch& stretch, int file_number) {
  std::memset(data, 0, sizeof data);
  for (int32_t i = 0; i < stretch.sectors; ++i) {
    // Stretches between tracks, such as pregap and tail, carry file number 0; margins and the
    // end-of-file sector carry the file's own.
    put_sector(stretch.own_file_number ? file_number : 0, kGapChannel, stretch.submode, kNoCoding,
               data);
  }
}

int Driver::copy_records(int file_number) {
  reader.attach(input_fd_);
  reader.tag = kTagUnread;
  int records = 0;
  for (;;) {
    // The record is read straight into its sector's place in the writer.
    uint8_t* record = writer.form2_payload(next_sector);
    const int stream_id = reader.read_mpeg_sec(record, writer.payloads_ahead());
    const bool last = reader.tag == kTagFinished;
    // `records` does not count this last record yet.
    if (last && records < kMinRecords) {
      throw InputFailure("Not enough MPEG data\nFatal Error --- exiting\n");
    }
    if (stream_id < 0) throw InputFailure("Fatal Error --- exiting\n");
    SectorKind kind = data_sector_kind(stream_id);
    // The last record is still a full data sector; it only gains the end-of-record mark.
    if (last) kind.submode |= kSubmodeEndOfRecord;
    put_sector(file_number, kDataChannel, kind.submode, kind.coding, record);
    ++records;
    if (last) return records;
  }
}

void Driver::copy_file(int file_number, const char* path, bool last, const char* shown) {
  const char* name = shown != nullptr ? shown : path;
  // Lets a failed write of the file before come to light before this file is announced.
  writer.settle();
  std::fprintf(out_, "Copying file %s\n", name);
  // The progress line goes out before the messages about this file on the
  // error stream, also when standard output is a pipe.
  std::fflush(out_);
  open_input(path);
  const int index = file_number - 1;
  put_stretch(kPregap, file_number);
  // Taken after the pregap, so the track starts at its front margin: 900 + 150 = 1050 for the
  // first file of a plain disc.
  track_start[index] = next_sector;
  put_stretch(kFrontMargin, file_number);

  const int records = copy_records(file_number);
  writer.settle();
  std::fprintf(err_, "Done with %s, got %d sectors\n", name, records);
  track_length[index] = records + kTrackOverhead;
  // Possible only now, as the number of records is not known until the whole stream was read.
  check_entry_records(file_number, records);

  put_stretch(kRearMargin, file_number);
  put_stretch(kEndOfFile, file_number);
  put_stretch(kTail, file_number);

  // The last TOC track's padding: further tail sectors.
  const auto toc_sectors = static_cast<int32_t>(toc_track_sectors(records, last));
  // A last file of 151 records has a track length of 226, so 74 more sectors fill it up to 300.
  // The track table keeps 226; only the TOC line says 300. For other files toc_sectors counts the
  // next pregap, which the next call writes.
  if (last && toc_sectors > track_length[index]) {
    put_stretch(Stretch{toc_sectors - track_length[index], kTail.own_file_number, kTail.submode},
                file_number);
  }
  writer.settle();
  note_toc_result(write_toc_track(toc_, file_number + 1, name, track_start[index], toc_sectors));
  close_input();
}

void Driver::check_entry_records(int file_number, int records) const {
  const auto& entries = params_.volume.entry_records;
  const auto index = static_cast<std::size_t>(file_number - 1);
  // Indexes increase, so checking the last one covers them all. They count from 0: with 500
  // records, 499 is accepted and 500 is not. The list may be shorter than the number of files.
  if (index >= entries.size() || entries[index].empty() || entries[index].back() < records) return;
  throw std::runtime_error(
      format("Entry point at record %d of track %d: the track has %d records\n",
             entries[index].back(), file_number + 1, records));
}

void Driver::close_toc() {
  // Flushing first brings out errors of text still in the buffer. EIO stands in when the stream is
  // marked as failed but no errno was kept.
  if (std::fflush(toc_) != 0) note_toc_result(-1);
  if (std::ferror(toc_) && toc_errno_ == 0) toc_errno_ = EIO;
  const int closed = std::fclose(toc_);
  // Cleared before the throw below, so that the clean-up does not close the stream a second time.
  toc_ = nullptr;
  if (closed != 0) note_toc_result(-1);
  if (toc_errno_ != 0) {
    throw std::runtime_error(format("Can not write VCD toc file %s\n", kTocName) +
                             system_error("fclose", toc_errno_));
  }
}

// The segments lie in track 1 in front of the first MPEG track, which
// starts behind them.
void Driver::write_segment_area() {
  const Vcd20Job& job = *params_.vcd20;
  vcd20_disc_.pbc = isofs::encode_pbc(job.pbc);
  vcd20_disc_.pal_tracks = job.pal_tracks;
  SegmentArea area(writer, reader);
  vcd20_disc_.items = area.write(job.segments, vcd20_disc_.first_segment_sector());
  vcd20_disc_.check();
  // Track 1 may now reach beyond sector 900, and the first file's pregap has to start behind it.
  next_sector = vcd20_disc_.track1_sectors();
}

void Driver::finish(int file_count) {
  isofs::VcdFs file_system(writer, params_.volume);
  if (params_.vcd20.has_value()) file_system.vcd20 = &vcd20_disc_;
  file_system.mk_vcd_iso_fs(file_count, track_start, track_length);
  // The writer must hand over its last sectors while the descriptor is still open. A failed close
  // counts as a failed write, since some file systems report lost data only then.
  writer.flush();
  const int closed = ::close(image_fd_);
  const int error = errno;
  // Reset before the throw, so that the clean-up neither closes nor flushes this descriptor again.
  image_fd_ = -1;
  writer.xa_fd = -1;
  if (closed != 0) {
    throw std::runtime_error(std::string("Error writing to binary MPEG output file\n") +
                             system_error("close", error));
  }
  close_toc();
}

void Driver::write_cue(int file_count) {
  const std::string cue = cue_sheet(file_count, track_start);
  const std::string failure = format("Can not write cue sheet %s\n", kCueName);
  std::FILE* file = std::fopen(params_.cue_path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error(failure + system_error("fopen", errno));
  const bool written = std::fwrite(cue.data(), 1, cue.size(), file) == cue.size();
  // Each step's errno is saved before the next call can change it, because the file is closed in
  // every case. After a short write the flush is skipped, and the checks below report the first
  // step that failed.
  const int write_error = errno;
  const bool flushed = written && std::fflush(file) == 0;
  const int flush_error = errno;
  const int closed = std::fclose(file);
  const int close_error = errno;
  if (!written) throw std::runtime_error(failure + system_error("fwrite", write_error));
  if (!flushed) throw std::runtime_error(failure + system_error("fflush", flush_error));
  if (closed != 0) throw std::runtime_error(failure + system_error("fclose", close_error));
}

// Closes without flushing, which suits files about to be deleted; a caller that wants the pending
// sectors kept must flush first, as close_outputs() does.
void Driver::close_image() {
  if (image_fd_ >= 0) ::close(image_fd_);
  image_fd_ = -1;
  writer.xa_fd = -1;
}

void Driver::remove_outputs() {
  close_input();
  close_image();
  if (toc_ != nullptr) std::fclose(toc_);
  toc_ = nullptr;
  // unlink, not remove: a folder of one of these names is not ours.
  ::unlink(params_.image_path.c_str());
  ::unlink(params_.toc_path.c_str());
  ::unlink(params_.cue_path.c_str());
}

void Driver::close_outputs() {
  close_input();
  // Flushes only while the image is open, so a second call, such as the destructor's after a
  // clean-up, finds nothing to do.
  if (image_fd_ >= 0) {
    // What was written so far stays; the failure that brought us here has
    // already been reported, so a second one is not.
    try {
      writer.flush();
    } catch (const std::runtime_error&) {
    }
    close_image();
  }
  if (toc_ != nullptr) std::fclose(toc_);
  toc_ = nullptr;
}

}  // namespace image
