// Checks of a finished disc folder (vcd_image.bin, vcd.toc, vcd_image.cue)
// as the programs that read it see it: the cue sheet and the TOC, each MPEG
// track's system stream read back out of its data sectors, the Video CD
// control files, and what cdrdao, cd-info, ffprobe and ffmpeg make of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/disc_image.h"
#include "tests/support/run_program.h"

namespace test_support {

// ---------------------------------------------------------------- cue sheet

struct CueSheetTrack {
  int number = 0;
  std::string mode;     // "MODE2/2352"
  int32_t index0 = -1;  // sectors from the start of the file; -1 = none
  int32_t index1 = -1;
};

struct CueSheet {
  std::string file;       // the FILE line's name
  std::string file_type;  // "BINARY"
  std::vector<CueSheetTrack> tracks;
};

// Throws on a line it does not know.
CueSheet read_cue_sheet(const std::string& text);

// ---------------------------------------------------------------- control files

struct Entry {
  int track = 0;       // the disc's track number (2 is the first MPEG track)
  int32_t sector = 0;  // disc time less the 150 sectors in front of track 1
};

struct EntriesVcd {
  std::string id;  // "ENTRYVCD"
  int version = 0;
  int profile = 0;
  std::vector<Entry> entries;  // as many as the count says
};

struct InfoVcd {
  std::string id;  // "VIDEO_CD"
  int version = 0;
  int profile = 0;
  std::string album;  // 16 bytes
  int volumes = 0;    // in the album
  int volume = 0;     // this disc's number
};

// From the 2048 bytes of the file.
EntriesVcd parse_entries(const std::string& block);
InfoVcd parse_info(const std::string& block);

// ---------------------------------------------------------------- the folder

inline constexpr int32_t kInfoVcdSector = 150;
inline constexpr int32_t kEntriesVcdSector = 151;
inline constexpr int32_t kFrontMarginSectors = 30;

class DiscFolder {
 public:
  // Reads vcd.toc, vcd_image.cue and vcd_image.bin of `dir`; throws when
  // one of them is missing.
  explicit DiscFolder(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& image() const { return image_; }
  const std::string& toc_text() const { return toc_text_; }
  const std::vector<TocTrack>& toc() const { return toc_; }
  const CueSheet& cue() const { return cue_; }
  int32_t sectors() const { return static_cast<int32_t>(image_.size() / kRawSectorSize); }

  // MPEG tracks: TOC tracks less track 1.
  int mpeg_tracks() const { return static_cast<int>(toc_.size()) - 1; }

  // The first data sector of MPEG track `n` (1 = AVSEQ01, the disc's
  // track 2): behind the Video CD's front margin of empty sectors, or the
  // track's first sector where that holds a pack (a Super Video CD's);
  // and the system stream of its data sectors: the Form 2 payload
  // of each sector from there on that holds a pack (00 00 01 BA), up to the
  // first that does not.
  int32_t first_data_sector(int n) const;
  std::string track_stream(int n) const;
  // track_stream(n) written to `path`; returns `path`.
  std::filesystem::path write_track_stream(int n, const std::filesystem::path& path) const;

  // The 2048 bytes of user data of a Form 1 sector.
  std::string form1_block(int32_t sector) const;
  EntriesVcd entries() const { return parse_entries(form1_block(kEntriesVcdSector)); }
  InfoVcd info() const { return parse_info(form1_block(kInfoVcdSector)); }

 private:
  std::filesystem::path dir_;
  std::string image_;
  std::string toc_text_;
  std::vector<TocTrack> toc_;
  CueSheet cue_;
};

// The names of everything below `dir` (relative, folders with a trailing
// '/'), sorted.
std::vector<std::string> folder_listing(const std::filesystem::path& dir);

// ---------------------------------------------------------------- outside readers

// `cdrdao toc-info FILE` (a TOC file or a cue sheet), run in FILE's folder.
RunResult cdrdao_toc_info(const std::filesystem::path& file);

// `cd-info --no-device-info --iso9660 --cue-file vcd_image.cue` in `dir`.
RunResult cd_info(const std::filesystem::path& dir);

// The lines of a vcd-info run's report (both outputs) that complain: a
// warning, an error, something not found, non compliant or invalid.
std::vector<std::string> vcd_info_complaints(const RunResult& run);

// What the outside readers hold against the Super Video CD of the image,
// TOC and cue sheet in `dir`: vcd-info (showing every file, the playback
// control too) not finding a Super Video CD, failing or complaining;
// cd-info not seeing one; cdrdao refusing the TOC or the cue sheet.  Each
// fault comes with the reader's report; none: all of them accept the
// disc.  `vcd_info_report` receives vcd-info's output when given.
std::vector<std::string> svcd_reader_faults(const std::filesystem::path& dir,
                                            std::string* vcd_info_report = nullptr);

// Whether cd-info's report shows a Video CD: the CD-i Bridge ISO 9660
// volume, Video CD XA sectors and the Video CD files.
bool cd_info_sees_video_cd(const std::string& report);

// `ffprobe -v error -of json -show_format -show_streams [extra] file:PATH`.
nlohmann::json ffprobe(const std::filesystem::path& path,
                       const std::vector<std::string>& extra = {});

// The facts a Video CD player cares about, from ffprobe.
struct MediaFacts {
  std::string format;  // format_name, e.g. "mpeg"
  double duration = 0;
  std::string video_codec;  // "" = no video stream
  int width = 0;
  int height = 0;
  std::string frame_rate;   // r_frame_rate, e.g. "25/1", "30000/1001"
  std::string audio_codec;  // "" = no audio stream
  int sample_rate = 0;
  int channels = 0;
  long long audio_bit_rate = 0;
  double video_duration = 0;  // the streams' own durations, 0 when unknown
  double audio_duration = 0;
};
MediaFacts probe_media(const std::filesystem::path& path);

// What `ffmpeg -v error` prints while decoding every stream of the file:
// empty for a clean stream.
std::string decode_messages(const std::filesystem::path& path);

// Decoded video pictures of the file (ffprobe -count_frames).
int decoded_frames(const std::filesystem::path& path);

// One decoded picture as 8-bit luma, row by row.
struct GrayFrame {
  int width = 0;
  int height = 0;
  std::string luma;  // width x height bytes
  int at(int x, int y) const {
    return static_cast<unsigned char>(luma[static_cast<std::size_t>(y * width + x)]);
  }
};
// The picture shown at `seconds` from the start.
GrayFrame gray_frame(const std::filesystem::path& path, double seconds);

// The part of a frame that is not black bars: rows and columns at the
// edges whose mean luma is below `threshold` count as bars (a mean, so that
// the coder's ringing next to the picture does not count as picture).
struct PictureArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
PictureArea picture_area(const GrayFrame& frame, int threshold = 32);

// The decoded sound, 16-bit signed, interleaved, at the file's own rate and
// channel count.
std::vector<int16_t> decoded_audio(const std::filesystem::path& path);

}  // namespace test_support
