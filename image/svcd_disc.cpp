/*
 * Makes the disc in two passes over the input streams. The first scans every pack for counts,
 * contents and access points, from which the track addresses and the total length follow; the
 * image is opened only once that layout fits on a disc. The second reads the same files again and
 * copies each pack into one sector. Segments and tracks go out in rising order, the file system of
 * track 1 comes last, and the TOC and cue sheet follow once the image is closed. A failure in
 * either pass removes the outputs.
 */
#include "image/svcd_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image/disc_job.h"
#include "image/driver.h"
#include "image/program_stream.h"
#include "image/sector_kind.h"
#include "isofs/svcd.h"

namespace image {
namespace {

constexpr int32_t kGapSectors = kPregapSectors;       // 150, in front of every MPEG track
constexpr int32_t kPostGapSectors = kPostgapSectors;  // 150, behind the last one
constexpr int kGapSubmode = sector::kSubmodeForm2;
constexpr int kLastPackMarks = sector::kSubmodeEndOfRecord | sector::kSubmodeEndOfFile;
// Packs read from a file at once.
constexpr int kPacksPerRead = 28;

std::string system_error(const char* call) {
  return std::string(call) + ": " + std::strerror(errno) + "\n";
}

// The packs of one file, read kPacksPerRead at a time.
class PackFile {
 public:
  PackFile(const std::string& path, const std::string& shown) : shown_(shown) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // Opening a directory for reading succeeds, so it is turned into an open failure here. The
    // descriptor is closed first because close may change errno, and because the destructor does
    // not run when a constructor throws.
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = EISDIR;
    }
    if (fd_ < 0) {
      throw InputFailure("Can not open file " + printable(shown.c_str()) + "\n" +
                         system_error("open") + "Fatal Error --- exiting\n");
    }
  }
  ~PackFile() { ::close(fd_); }
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // The next whole pack, or nullptr at the end of the file.
  const uint8_t* next() {
    // The returned pointer leads into buffer_ and holds its pack only until a later call refills
    // it, so a caller must use or copy the pack before asking for the next.
    if (at_ == end_) fill();
    if (at_ == end_) return nullptr;
    const uint8_t* pack = buffer_ + at_;
    at_ += ps::kPackSize;
    return pack;
  }

 private:
  void fill() {
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so this goes on until the buffer is full or the
    // file ends. The buffer holds a whole number of packs, so a remainder can only come from the
    // file's end: 5000 bytes are two packs and 352 bytes left over, and the input is refused
    // before either pack is handed out.
    while (got < sizeof buffer_) {
      const ssize_t n = ::read(fd_, buffer_ + got, sizeof buffer_ - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        throw InputFailure("Can not read file " + printable(shown_.c_str()) + "\n" +
                           system_error("read") + "Fatal Error --- exiting\n");
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got % ps::kPackSize != 0) {
      throw InputFailure(printable(shown_.c_str()) + ": " + std::to_string(got % ps::kPackSize) +
                         " bytes after the last whole pack: not a stream of 2324-byte packs\n"
                         "Fatal Error --- exiting\n");
    }
    at_ = 0;
    end_ = got;
  }

  std::string shown_;
  int fd_ = -1;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  uint8_t buffer_[kPacksPerRead * ps::kPackSize] = {};
};

[[noreturn]] void refuse(const std::string& shown, const std::string& why) {
  throw InputFailure(printable(shown.c_str()) + ": " + why + "\nFatal Error --- exiting\n");
}

// Every pack of the file through a scan; `each` gets each pack and its kind.
template <typename Each>
StreamFacts read_stream(const std::string& path, const std::string& shown, bool item, Each&& each) {
  auto file = std::make_unique<PackFile>(path, shown);
  auto scan = std::make_unique<ProgramStreamScan>(item);
  int32_t n = 0;
  while (const uint8_t* pack = file->next()) {
    PackKind kind = PackKind::Empty;
    try {
      kind = scan->add(pack);
    } catch (const StreamFault& fault) {
      refuse(shown, "pack " + std::to_string(n) + ": " + fault.what());
    }
    each(pack, kind);
    ++n;
  }
  if (n == 0) refuse(shown, "no packs");
  return scan->finish();
}

SvcdSectorKind sector_kind(PackKind kind) {
  switch (kind) {
    case PackKind::Video:
      return kSvcdVideoSector;
    case PackKind::Subtitles:
      return kSvcdSubtitleSector;
    case PackKind::FirstAudio:
      return kSvcdFirstAudioSector;
    case PackKind::OtherAudio:
      return kSvcdOtherAudioSector;
    case PackKind::Empty:
      break;
  }
  return kSvcdEmptySector;
}

int64_t ticks_of(double seconds) {
  return std::llround(seconds * static_cast<double>(isofs::kTicksPerSecond));
}

// Puts the MPEG tracks of `disc` behind track 1, each behind its pregap,
// and returns the sectors of the whole disc: the post-gap behind the last
// track, whose TOC track is at least 300 sectors long.
int64_t lay_out_tracks(isofs::SvcdDisc& disc) {
  // Sums are made in 64 bits and a start is capped at kAddressLimit so that it fits 32; a capped
  // start still leaves a total above the limit, which plan() refuses.
  int64_t next = disc.track1_sectors();
  for (isofs::SvcdTrack& track : disc.tracks) {
    track.start = static_cast<int32_t>(std::min<int64_t>(next + kGapSectors, kAddressLimit));
    next = int64_t{track.start} + track.packs;
  }
  // If track 1 takes 1000 sectors and the only other track has 100 packs, that track runs from
  // 1150 to 1250; the post-gap would give 1400, but the 300-sector minimum makes the total 1450.
  // With 500 packs the post-gap decides, giving 1800. disc.tracks must not be empty.
  return std::max(next + kPostGapSectors, int64_t{disc.tracks.back().start} + kMinTocTrackSectors);
}

class SvcdBuilder {
 public:
  explicit SvcdBuilder(const DiscJob& job) : job_(job), svcd_(*job.svcd) {
    for (const TrackInput& track : job.tracks) shown_.push_back(shown_name(track));
  }

  DiscResult build() {
    try {
      plan();
      write();
    } catch (...) {
      remove_outputs();
      throw;
    }
    return result();
  }

 private:
  void plan() {
    for (std::size_t i = 0; i < job_.tracks.size(); ++i) scan_track(i);
    for (const SegmentInput& input : svcd_.segments) scan_item(input);
    if (svcd_.pbc.has_value()) disc_.pbc = isofs::encode_pbc(*svcd_.pbc, true);
    disc_.volume.date = job_.date;
    disc_.volume.volume_id = job_.volume_id.value_or(isofs::kSvcdVolumeId);
    disc_.volume.volume_count = job_.volume_count;
    disc_.volume.volume_number = job_.volume_number;
    disc_.volume.album_id = job_.album_id;
    // The items and playback lists must be in disc_ by now, because they take part in the length
    // of track 1, from which every start is counted.
    const int64_t total = lay_out_tracks(disc_);
    // Capping one above the limit keeps the value in 32 bits; the uncapped total decides about the
    // refusal.
    total_ = static_cast<int32_t>(std::min<int64_t>(total, kAddressLimit + 1));
    if (total > kAddressLimit) {
      throw InputFailure(
          "Image too large: a disc holds at most 99:59:74\nFatal Error --- exiting\n");
    }
    disc_.check();
  }

  void scan_track(std::size_t i) {
    const std::string& shown = shown_[i];
    const StreamFacts facts = read_stream(job_.tracks[i].path, shown, false, [](auto, auto) {});
    try {
      check_track_video(facts);
    } catch (const StreamFault& fault) {
      refuse(shown, fault.what());
    }
    if (facts.access_points.empty()) {
      refuse(shown,
             "no access point: no pack in which a sequence header, a group of pictures "
             "and an I-picture begin");
    }
    isofs::SvcdTrack track;
    track.packs = facts.packs;
    track.ticks = facts.ticks;
    track.pal = facts.pal;
    track.content = facts.content();
    track.access_points = facts.access_points;
    for (const double seconds : job_.tracks[i].entry_seconds)
      track.chapter_ticks.push_back(ticks_of(seconds));
    disc_.tracks.push_back(std::move(track));
  }

  void scan_item(const SegmentInput& input) {
    const StreamFacts facts = read_stream(input.path, input.path, true, [](auto, auto) {});
    if (!facts.video && !facts.still) refuse(input.path, "no video stream (0xE0 or 0xE1)");
    disc_.items.push_back({facts.packs, facts.content()});
  }

  void write() {
    image_fd_ = ::open(job_.image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (image_fd_ < 0) {
      throw std::runtime_error(std::string("Can not open ") + kImageName + "\n" +
                               system_error("open"));
    }
    writer_ = std::make_unique<SectorWriter>(image_fd_);
    // Starting at the first segment makes the writer fill everything below it with Mode 0 sectors,
    // which write_svcd_track1 goes back to replace where the file system has data.
    write_segments();
    for (std::size_t i = 0; i < disc_.tracks.size(); ++i) write_track(i);
    gap(total_ - next_sector_);
    isofs::write_svcd_track1(*writer_, disc_);
    // The flush has to come before close, as sectors still held need the descriptor. Both copies
    // of the descriptor are then set to -1 so that neither remove_outputs nor the writer's
    // destructor touches a number that may have been reused.
    writer_->flush();
    const int closed = ::close(image_fd_);
    image_fd_ = -1;
    writer_->xa_fd = -1;
    if (closed != 0) {
      throw std::runtime_error(std::string("Error writing to binary MPEG output file\n") +
                               system_error("close"));
    }
    write_toc();
    write_text(job_.cue_path, cue_text(), std::string("Can not write cue sheet ") + kCueName);
  }

  void put(const uint8_t* pack, SvcdSectorKind kind, int marks) {
    uint8_t* payload = writer_->form2_payload(next_sector_);
    std::memcpy(payload, pack, ps::kPackSize);
    writer_->output_form2(next_sector_, kSvcdFileNumber, kind.channel, kind.submode | marks,
                          kSvcdCoding, payload);
    ++next_sector_;
  }

  void gap(int32_t sectors) {
    static const uint8_t kZero[ps::kPackSize] = {};
    for (int32_t i = 0; i < sectors; ++i) {
      writer_->output_form2(next_sector_++, 0, 0, kGapSubmode, 0, kZero);
    }
  }

  // Copies the packs of a file, each sector's kind from its pack, the last
  // one (of the `count` the scan found) marked as the end of the file.
  void copy_packs(const std::string& path, const std::string& shown, bool item, int32_t count) {
    int32_t copied = 0;
    // The addresses in the plan rest on count, so a file that has grown or shrunk since the scan
    // is refused. copied is raised before the marks are chosen: with count 3, the first two packs
    // get no marks, the third gets kLastPackMarks, and a fourth is refused before it is written.
    read_stream(path, shown, item, [&](const uint8_t* pack, PackKind kind) {
      if (copied == count) refuse(shown, "changed while the disc was being made");
      ++copied;
      put(pack, sector_kind(kind), copied == count ? kLastPackMarks : 0);
    });
    if (copied != count) refuse(shown, "changed while the disc was being made");
  }

  void write_segments() {
    next_sector_ = disc_.first_segment_sector();
    for (std::size_t i = 0; i < svcd_.segments.size(); ++i) {
      const isofs::SegmentItem& item = disc_.items[i];
      const int32_t end = next_sector_ + item.segments() * isofs::vcd20map::kSegmentSectors;
      copy_packs(svcd_.segments[i].path, svcd_.segments[i].path, true, item.data_sectors);
      gap(end - next_sector_);
    }
    next_sector_ = disc_.track1_sectors();
  }

  void write_track(std::size_t i) {
    const isofs::SvcdTrack& track = disc_.tracks[i];
    writer_->settle();
    std::fprintf(job_.out, "Copying file %s\n", printable(shown_[i].c_str()).c_str());
    std::fflush(job_.out);
    gap(track.start - next_sector_);
    copy_packs(job_.tracks[i].path, shown_[i], false, track.packs);
    writer_->settle();
    std::fprintf(job_.err, "Done with %s, got %d sectors\n", printable(shown_[i].c_str()).c_str(),
                 track.packs);
  }

  void write_toc() {
    std::string toc =
        "CD_ROM_XA\n\n// Track 1: Header with ISO 9660 file system\nTRACK MODE2_RAW\n";
    const int32_t first = disc_.tracks.front().start;
    toc += "DATAFILE \"" + std::string(kImageName) + "\" " + msf(first) + "\n\n";
    std::FILE* file = std::fopen(job_.toc_path.c_str(), "w");
    const std::string failure = std::string("Can not write VCD toc file ") + kTocName;
    if (file == nullptr) throw std::runtime_error(failure + "\n" + system_error("fopen"));
    bool ok = std::fputs(toc.c_str(), file) >= 0;
    for (std::size_t i = 0; i < disc_.tracks.size(); ++i) {
      const int32_t start = disc_.tracks[i].start;
      // A track reaches to the next one's start, the last to the end of the disc: with starts 1150
      // and 1800 and a total of 2600, the lengths are 650 and 800.
      const int32_t end = i + 1 < disc_.tracks.size() ? disc_.tracks[i + 1].start : total_;
      ok = write_toc_track(file, static_cast<int>(i) + 2, shown_[i].c_str(), start, end - start) >=
               0 &&
           ok;
    }
    ok = std::fflush(file) == 0 && ok;
    // errno is kept because fclose may overwrite it. The file is closed in either case, and an
    // earlier failure takes precedence over one from fclose.
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) {
      errno = ok ? errno : error;
      throw std::runtime_error(failure + "\n" + system_error("fclose"));
    }
  }

  static std::string msf(int32_t sectors) {
    char text[16];
    // A second has 75 sectors and a minute 4500: 5000 sectors are 1 minute, 6 seconds (5000 / 75 =
    // 66, less 60) and 50 sectors, giving 01:06:50.
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", sectors / 4500, sectors / 75 % 60,
                  sectors % 75);
    return text;
  }

  std::string cue_text() const {
    std::vector<int32_t> starts;
    for (const isofs::SvcdTrack& track : disc_.tracks) starts.push_back(track.start);
    return cue_sheet(static_cast<int>(starts.size()), starts.data());
  }

  static void write_text(const std::string& path, const std::string& text,
                         const std::string& failure) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error(failure + "\n" + system_error("fopen"));
    const bool ok =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) {
      errno = ok ? errno : error;
      throw std::runtime_error(failure + "\n" + system_error("fclose"));
    }
  }

  void remove_outputs() {
    // The writer outlives this call, so it is flushed while the descriptor is still open. A write
    // failure is dropped, because build() is about to rethrow the exception that began the
    // cleanup.
    if (writer_ != nullptr) {
      try {
        writer_->flush();
      } catch (const std::runtime_error&) {
      }
    }
    if (image_fd_ >= 0) ::close(image_fd_);
    image_fd_ = -1;
    if (writer_ != nullptr) writer_->xa_fd = -1;
    ::unlink(job_.image_path.c_str());
    ::unlink(job_.toc_path.c_str());
    ::unlink(job_.cue_path.c_str());
  }

  DiscResult result() const {
    DiscResult result;
    for (const isofs::SvcdTrack& track : disc_.tracks) {
      result.track_start.push_back(track.start);
      result.track_length.push_back(track.packs);
      result.playing_seconds.push_back(static_cast<double>(track.ticks) /
                                       static_cast<double>(isofs::kTicksPerSecond));
    }
    result.chapter_seconds.resize(disc_.tracks.size());
    int previous_track = 0;
    for (const auto& [number, sector] : disc_.entry_sectors()) {
      result.entry_sectors.push_back(sector);
      // Only a change of number marks a track's first entry, so this relies on each track's
      // entries standing together. That first entry goes into entry_sectors but is no chapter.
      const bool own = number != previous_track;  // the track's first entry
      previous_track = number;
      if (own) continue;
      const isofs::SvcdTrack& track = disc_.tracks[static_cast<std::size_t>(number - 2)];
      for (const isofs::AccessPoint& point : track.access_points) {
        // An entry at sector 1450 in a track starting at 1150 lies on pack 300, and the access
        // point with that pack number supplies the chapter's time. The index is number - 2 because
        // track 1 holds the file system.
        if (point.pack != sector - track.start) continue;
        result.chapter_seconds[static_cast<std::size_t>(number - 2)].push_back(
            static_cast<double>(point.ticks) / static_cast<double>(isofs::kTicksPerSecond));
      }
    }
    result.total_sectors = total_;
    return result;
  }

  const DiscJob& job_;
  const SvcdJob& svcd_;
  std::vector<std::string> shown_;
  isofs::SvcdDisc disc_;
  int32_t total_ = 0;
  // Address of the next sector to go out; put() and gap() advance it, and write_segments() sets
  // it.
  int32_t next_sector_ = 0;
  int image_fd_ = -1;
  std::unique_ptr<SectorWriter> writer_;
};

}  // namespace

int64_t svcd_disc_sectors(const std::vector<int64_t>& packs, const std::vector<double>& seconds,
                          std::size_t psd_bytes, int32_t segments) {
  isofs::SvcdDisc disc;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    isofs::SvcdTrack track;
    track.packs = static_cast<int32_t>(std::min<int64_t>(packs[i], kAddressLimit));
    track.ticks = i < seconds.size() ? ticks_of(seconds[i]) : 0;
    disc.tracks.push_back(track);
  }
  // lay_out_tracks reads the last track, so a disc without tracks is answered here.
  if (disc.tracks.empty()) return 0;
  disc.pbc.psd.assign(psd_bytes, 0);
  // All segments are entered as one item that fills them exactly; three segments make 450 data
  // sectors.
  if (segments > 0) disc.items.push_back({segments * isofs::vcd20map::kSegmentSectors, 0});
  return lay_out_tracks(disc);
}

DiscResult build_svcd(const DiscJob& job) {
  // The cap keeps the cast to int from overflowing while a count that is too high stays too high.
  check_file_count(static_cast<int>(std::min<std::size_t>(job.tracks.size(), kMaxFiles + 1)),
                   "hollin");
  return SvcdBuilder(job).build();
}

}  // namespace image
