#include "image/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>

namespace image {

namespace {

using sector::kSubmodeAudio;
using sector::kSubmodeEndOfFile;
using sector::kSubmodeEndOfRecord;
using sector::kSubmodeForm2;
using sector::kSubmodeRealTime;
using sector::kSubmodeVideo;

constexpr int kRealTimeForm2 = kSubmodeForm2 | kSubmodeRealTime;  // 0x60

constexpr Stretch kPregap{kPregapSectors, false, kSubmodeForm2};
constexpr Stretch kFrontMargin{30, true, kRealTimeForm2};
constexpr Stretch kRearMargin{40, true, kRealTimeForm2};
constexpr Stretch kEndOfFile{1, true, kSubmodeEndOfFile | kRealTimeForm2 | kSubmodeEndOfRecord};
constexpr Stretch kTail{4, false, kSubmodeForm2};
static_assert(kFrontMargin.sectors + kRearMargin.sectors + kEndOfFile.sectors + kTail.sectors ==
              kTrackOverhead);

// Gaps, margins and the end-of-file sector use channel 0, data sectors 1.
constexpr int kGapChannel = 0;
constexpr int kDataChannel = 1;
constexpr int kNoCoding = 0;

constexpr int kVideoStreamId = 0xE0;
constexpr int kAudioStreamId = 0xC0;

struct DataSectorKind {
  int submode;
  int coding;
};

// Submode and coding of a data sector follow from its record's stream id;
// only the first video and the first audio stream are marked as such.
constexpr DataSectorKind data_sector_kind(int stream_id) {
  if (stream_id == kVideoStreamId) return {kRealTimeForm2 | kSubmodeVideo, 0x0F};
  if (stream_id == kAudioStreamId) return {kRealTimeForm2 | kSubmodeAudio, 0x7F};
  return {kRealTimeForm2, kNoCoding};
}

constexpr int kSecondsPerMinute = 60;
constexpr int kFramesPerMinute = kSecondsPerMinute * sector::kFramesPerSecond;  // 4500

// A sector count as minutes, seconds and frames of disc time.
struct DiscTime {
  int minutes, seconds, frames;
};

constexpr DiscTime disc_time(int32_t sectors) {
  return {sectors / kFramesPerMinute, (sectors / sector::kFramesPerSecond) % kSecondsPerMinute,
          sectors % sector::kFramesPerSecond};
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  std::va_list again;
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

// In a TOC comment a control byte would let a file name start lines of its
// own that the recording program obeys.
std::string toc_comment_name(const char* name) {
  std::string safe(name);
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return safe;
}

}  // namespace

int write_toc_track(std::FILE* toc, int track_number, const char* name, int32_t start,
                    int32_t sectors) {
  const int64_t offset = int64_t{start} * sector::kSectorSize;
  int comment = std::fprintf(toc, "// Track %d: MPEG data from %s\n", track_number,
                             toc_comment_name(name).c_str());
  int mode = std::fprintf(toc, "TRACK MODE2_RAW\n");
  const DiscTime length = disc_time(sectors);
  int file = std::fprintf(toc, "DATAFILE \"%s\" #%" PRId64 " %2.2d:%2.2d:%2.2d\n\n", kImageName,
                          offset, length.minutes, length.seconds, length.frames);
  return (comment < 0 || mode < 0 || file < 0) ? -1 : 0;
}

Driver::Driver(std::FILE* out, std::FILE* err, isofs::Clock clock)
    : reader(err), out_(out), err_(err), clock_(clock) {}

Driver::~Driver() {
  close_input();
  close_outputs();
}

void Driver::run(int argc, const char* const* argv) {
  if (argc < 2) {
    throw std::runtime_error(
        format("Usage: %s MPEG-files ....\n", argc > 0 && argv[0] ? argv[0] : "tarnwick"));
  }
  const int file_count = argc - 1;
  if (file_count > kMaxFiles) {
    throw std::runtime_error(format("Maximum of %d MPEG files exceeded!\n", kMaxFiles));
  }
  open_outputs();
  write_toc_header();
  for (int n = 1; n <= file_count; ++n) copy_file(n, argv[n], n == file_count);
  finish(file_count);
}

void Driver::open_outputs() {
  image_fd_ = ::open(kImageName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (image_fd_ < 0) {
    throw std::runtime_error(format("Can not open %s\n", kImageName) + system_error("open", errno));
  }
  writer.xa_fd = image_fd_;
  toc_ = std::fopen(kTocName, "w");
  if (toc_ == nullptr) {
    throw std::runtime_error(format("Can not open VCD toc file %s\n", kTocName) +
                             system_error("fopen", errno));
  }
}

void Driver::note_toc_result(int result) {
  if (result < 0 && toc_errno_ == 0) toc_errno_ = errno;
}

void Driver::write_toc_header() {
  note_toc_result(std::fprintf(toc_, "CD_ROM_XA\n\n"));
  note_toc_result(std::fprintf(toc_, "// Track 1: Header with ISO 9660 file system\n"));
  note_toc_result(std::fprintf(toc_, "TRACK MODE2_RAW\n"));
  // Track 1 reads the file-system area and the first file's pregap.
  constexpr DiscTime length = disc_time(kFirstTrackStart);
  note_toc_result(std::fprintf(toc_, "DATAFILE \"%s\" %2.2d:%2.2d:%2.2d\n\n", kImageName,
                               length.minutes, length.seconds, length.frames));
}

void Driver::open_input(const char* name) {
  int fd = ::open(name, O_RDONLY);
  int error = errno;
  struct stat info;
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
    DataSectorKind kind = data_sector_kind(stream_id);
    if (last) kind.submode |= kSubmodeEndOfRecord;
    put_sector(file_number, kDataChannel, kind.submode, kind.coding, record);
    ++records;
    if (last) return records;
  }
}

void Driver::copy_file(int file_number, const char* name, bool last) {
  std::fprintf(out_, "Copying file %s\n", name);
  // The progress line goes out before the messages about this file on the
  // error stream, also when standard output is a pipe.
  std::fflush(out_);
  open_input(name);
  const int index = file_number - 1;
  put_stretch(kPregap, file_number);
  track_start[index] = next_sector;
  put_stretch(kFrontMargin, file_number);

  const int records = copy_records(file_number);
  std::fprintf(err_, "Done with %s, got %d sectors\n", name, records);
  track_length[index] = records + kTrackOverhead;

  put_stretch(kRearMargin, file_number);
  put_stretch(kEndOfFile, file_number);
  put_stretch(kTail, file_number);

  // Every TOC track but the last also takes in the next file's pregap.  The
  // last one is padded with further tail sectors up to the shortest track
  // the recording program accepts.
  int32_t toc_sectors = track_length[index] + kPregapSectors;
  if (last) {
    toc_sectors = track_length[index];
    if (toc_sectors < kMinTocTrackSectors) {
      put_stretch(Stretch{kMinTocTrackSectors - toc_sectors, kTail.own_file_number, kTail.submode},
                  file_number);
      toc_sectors = kMinTocTrackSectors;
    }
  }
  note_toc_result(write_toc_track(toc_, file_number + 1, name, track_start[index], toc_sectors));
  close_input();
}

void Driver::close_toc() {
  if (std::fflush(toc_) != 0) note_toc_result(-1);
  if (std::ferror(toc_) && toc_errno_ == 0) toc_errno_ = EIO;
  const int closed = std::fclose(toc_);
  toc_ = nullptr;
  if (closed != 0) note_toc_result(-1);
  if (toc_errno_ != 0) {
    throw std::runtime_error(format("Can not write VCD toc file %s\n", kTocName) +
                             system_error("fclose", toc_errno_));
  }
}

void Driver::finish(int file_count) {
  isofs::VcdFs file_system(writer, clock_);
  file_system.mk_vcd_iso_fs(file_count, track_start, track_length);
  writer.flush();
  const int closed = ::close(image_fd_);
  const int error = errno;
  image_fd_ = -1;
  writer.xa_fd = -1;
  if (closed != 0) {
    throw std::runtime_error(std::string("Error writing to binary MPEG output file\n") +
                             system_error("close", error));
  }
  close_toc();
}

void Driver::close_image() {
  if (image_fd_ >= 0) ::close(image_fd_);
  image_fd_ = -1;
  writer.xa_fd = -1;
}

void Driver::remove_outputs() {
  close_input();
  if (image_fd_ >= 0) {
    close_image();
    std::remove(kImageName);
  }
  if (toc_ != nullptr) {
    std::fclose(toc_);
    toc_ = nullptr;
    std::remove(kTocName);
  }
}

void Driver::close_outputs() {
  close_input();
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
