/*
 * Decides whether a source's MPEG-1 video and Layer II sound can go onto the disc unchanged, and
 * writes them out as two elementary streams when they can. plan_copy sorts the file by its first
 * bytes, rules out options that need encoding, then checks the head of each stream against the
 * disc format and compares their start times; the first obstacle becomes the reason in the plan's
 * note. copy_streams runs afterwards with that plan and relies on its kind, audio path and count
 * of sound bytes to skip. Planning reads only stream heads where it can, while copying goes
 * through the whole source.
 */
#include "hollin/copy.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "hollin/failure.h"
#include "hollin/subtitles.h"
#include "mux/demux.h"
#include "mux/pack.h"
#include "streams/getbits.h"
#include "streams/m1v.h"
#include "streams/m1v_fields.h"
#include "streams/mp2_frame.h"
#include "streams/vcd_rates.h"

namespace hollin {
namespace {

// How much of each stream the choice reads: the video's first sequence
// header and picture header, and the sound in front of the first picture
// that may have to be left out (about 3 s).
constexpr std::size_t kVideoHead = 8 * 1024;
// A longer lead of sound than this holds makes frames_before give up, and plan_copy then chooses
// encoding.
constexpr std::size_t kAudioHead = 96 * 1024;

// Start codes of the video stream (the byte after 00 00 01).
constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
// Picture header: temporal_reference, the 10 bits after the start code.
constexpr int32_t kTemporalReferenceBit = 32;
constexpr int32_t kTemporalReferenceBits = 10;

// Picture rate codes of the disc's two standards.
constexpr int32_t kPictureRate25 = 3;
constexpr int32_t kPictureRate2997 = 4;
// Ticks of the 90 kHz clock for one picture: 90000 / 25 = 3600, and 90000 * 1001 / 30000 = 3003.
constexpr int64_t kFrameTicks25 = 3600;
constexpr int64_t kFrameTicks2997 = 3003;
constexpr int64_t kClockRate = 90000;

// The sound the disc carries.
constexpr int32_t kVbvLimitBits = streams::kVcdVbvBufferBits;

// A sound that begins within half a Layer II frame of the first picture
// is in step with it; the multiplexer starts both at one time.
constexpr int64_t kAudioFrameTicks =
    kClockRate * streams::kLayer2FrameSamples / streams::kVcdAudioSampleRate;

// Serves both as the read size of copy_file and as the stdio buffer of each output.
constexpr std::size_t kCopyBlock = 1 << 20;

// The start of each stream, at most kVideoHead and kAudioHead bytes. The time stamps stay empty
// for an .m1v and .mp2 pair, which is read without the demultiplexer, so plan_copy makes no timing
// check there.
struct Heads {
  std::vector<uint8_t> video;
  std::vector<uint8_t> audio;
  std::optional<int64_t> video_pts;
  std::optional<int64_t> audio_pts;
  int other_streams = 0;
};

// std::tolower is undefined for negative values other than EOF, so each char goes through unsigned
// char first; bytes of non-ASCII names may be negative as plain char.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A file that cannot be opened gives an empty head, and a file shorter than `limit` gives all its
// bytes; neither is reported here.
std::vector<uint8_t> read_head(const std::string& path, std::size_t limit) {
  std::vector<uint8_t> head(limit);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  head.resize(std::fread(head.data(), 1, limit, file));
  std::fclose(file);
  return head;
}

// The byte after the first 00 00 01 of `head`, past any zero bytes in front
// of it; -1 when the head begins otherwise.
int first_start_code(const std::vector<uint8_t>& head) {
  std::size_t at = 0;
  while (at < head.size() && head[at] == 0) ++at;
  // At least two zeros must precede the 01, and a byte must follow it. For 00 00 00 01 B3, `at` is
  // 3 and the result is B3; an empty head gives -1.
  if (at < 2 || at + 1 >= head.size() || head[at] != 1) return -1;
  return head[at + 1];
}

// The RIFF wrapper is tested first because it stands in front of the packs, where no start code
// would be found. A bare video stream counts only if its sound file lies beside it; otherwise the
// result is None and codec_misfit words the reason.
CopyKind kind_of(const std::string& path, const std::vector<uint8_t>& head) {
  if (mux::is_riff_cdxa(head.data(), head.size())) return CopyKind::RiffCdxa;
  const int code = first_start_code(head);
  if (code == mux::kPackStartCode) return CopyKind::SystemStream;
  if (code == kSequenceHeaderCode && !pair_audio_path(path).empty()) return CopyKind::StreamPair;
  return CopyKind::None;
}

Heads demultiplexed_heads(const std::string& path) {
  Heads heads;
  auto take = [](std::vector<uint8_t>& to, std::size_t limit, const uint8_t* data,
                 std::size_t size) {
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 8192 and 8000
    // bytes held, a block of 2000 adds 192 bytes, and later blocks add none.
    to.insert(to.end(), data, data + std::min(size, limit - std::min(limit, to.size())));
  };
  const mux::DemuxFacts facts =
      mux::demultiplex(path, [&](mux::DemuxStream stream, const uint8_t* data, std::size_t size) {
        if (stream == mux::DemuxStream::Video) {
          take(heads.video, kVideoHead, data, size);
        } else {
          take(heads.audio, kAudioHead, data, size);
        }
        // The answer stays true while either head is short, so a stream that is full does not end
        // the reading before the other has its share.
        return heads.video.size() < kVideoHead || heads.audio.size() < kAudioHead;
      });
  heads.video_pts = facts.video_pts;
  heads.audio_pts = facts.audio_pts;
  heads.other_streams = facts.other_streams;
  return heads;
}

// Offset of the first start code 00 00 01 `code` in `bytes` from `from`.
std::optional<std::size_t> find_code(const std::vector<uint8_t>& bytes, uint8_t code,
                                     std::size_t from = 0) {
  // Written as i + 3 < size, not i < size - 3, because the latter would wrap for a vector of fewer
  // than three bytes.
  for (std::size_t i = from; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) return i;
  }
  return std::nullopt;
}

// Divides by 1000 and lets %g drop needless zeros: 1150000 gives "1150" and 44100 gives "44.1".
// The sampling rate in audio_misfit uses it too.
std::string kbits_text(int64_t bits) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(bits) / 1000);
  return text;
}

// The cases are the picture rate codes of an MPEG sequence header; the names go into the reasons
// of video_misfit.
std::string rate_name(int32_t picture_rate) {
  switch (picture_rate) {
    case 1:
      return "23.976 Hz";
    case 2:
      return "24 Hz";
    case kPictureRate25:
      return "25 Hz";
    case kPictureRate2997:
      return "29.97 Hz";
    case 5:
      return "30 Hz";
    case 6:
      return "50 Hz";
    case 7:
      return "59.94 Hz";
    case 8:
      return "60 Hz";
    default:
      return "an unknown picture rate";
  }
}

// Whatever is not PAL asks for 29.97 Hz, so a 23.976 Hz stream of NTSC size is refused for its
// rate.
int32_t disc_picture_rate(const DiscFormat& format) {
  return format.standard == Standard::Pal ? kPictureRate25 : kPictureRate2997;
}

// Why the video stream cannot go onto the disc as it is; "" when it can.
std::string video_misfit(const std::vector<uint8_t>& video, const DiscFormat& format) {
  if (video.size() < streams::kSeqHdrFixedLen || first_start_code(video) != kSequenceHeaderCode ||
      video[0] != 0)
    return "its video does not begin with a sequence header";
  const streams::SequenceFields f = streams::sequence_fields(video.data());
  const auto picture = find_code(video, kPictureStartCode);
  const auto extension = find_code(video, kExtensionStartCode);
  // MPEG-2 puts an extension right after the sequence header, so one in front of the first picture
  // tells the two apart. An extension found after a picture does not count, but one with no
  // picture in the head does.
  if (extension && (!picture || *extension < *picture)) return "its video is MPEG-2, not MPEG-1";
  const std::string size =
      std::to_string(f.horizontal_size) + "x" + std::to_string(f.vertical_size);
  // A full match with the other standard is looked for before size and rate are compared singly,
  // so that the reason names the standard and not just a differing number.
  const bool pal_stream = f.horizontal_size == kPal.width && f.vertical_size == kPal.height &&
                          f.picture_rate == kPictureRate25;
  if (pal_stream && format.standard == Standard::Ntsc)
    return "a PAL stream (" + size + ", 25 Hz) on an NTSC disc";
  const bool ntsc_stream = f.horizontal_size == kNtsc.width && f.vertical_size == kNtsc.height &&
                           f.picture_rate == kPictureRate2997;
  if (ntsc_stream && format.standard == Standard::Pal)
    return "an NTSC stream (" + size + ", 29.97 Hz) on a PAL disc";
  if (f.horizontal_size != format.width || f.vertical_size != format.height)
    return size + " pictures, the disc's are " + std::to_string(format.width) + "x" +
           std::to_string(format.height);
  if (f.picture_rate != disc_picture_rate(format))
    return rate_name(f.picture_rate) + " pictures, the disc's are " +
           rate_name(disc_picture_rate(format));
  // Must come before the multiplication below, which would turn the marker for a variable rate
  // into a very high constant one.
  if (f.bit_rate == streams::kVariableBitRate || f.bit_rate == 0)
    return "its video has a variable bit rate";
  // The header counts in units of 400 bit/s: a field of 2875 gives 1150000 bits per second.
  const int64_t bits = int64_t{f.bit_rate} * streams::kBitRateUnit;
  if (bits > streams::kVcdVideoBitRate)
    return "video at " + kbits_text(bits) + " kbit/s, more than the disc's " +
           kbits_text(streams::kVcdVideoBitRate);
  // The header counts in units of 16384 bits: a field of 20 gives 327680 bits, shown as 40 KiB.
  const int64_t vbv = int64_t{f.vbv_buffer_size} * streams::kVbvUnitBits;
  if (vbv > kVbvLimitBits)
    return "a video buffer of " + std::to_string(vbv / 8 / 1024) + " KiB, more than the disc's " +
           std::to_string(kVbvLimitBits / 8 / 1024);
  // plan_copy relies on this test: it dereferences the result of the same search without checking
  // it again.
  if (!picture) return "no picture in the first " + std::to_string(kVideoHead / 1024) + " KiB";
  return "";
}

// Reads the four header bytes at `at`, most significant first. The result is nullopt when too few
// bytes are left or they are no frame header, so callers may pass an offset at the end of the
// head.
std::optional<streams::FrameHeader> frame_at(const std::vector<uint8_t>& audio, std::size_t at) {
  if (at + streams::kAudioHeaderLen > audio.size()) return std::nullopt;
  uint32_t header = 0;
  for (int i = 0; i < streams::kAudioHeaderLen; ++i) header = header << 8 | audio[at + i];
  if (!streams::is_frame_header(header)) return std::nullopt;
  return streams::split(header);
}

// Judges the stream by its first frame header alone, which must stand at the very first byte. An
// empty head fails the first test.
std::string audio_misfit(const std::vector<uint8_t>& audio) {
  const auto f = frame_at(audio, 0);
  if (!f) return "its sound is no MPEG-1 audio stream";
  // The header's layer code runs against the layer number, hence 4 minus it: code 1 is Layer 3 and
  // code 3 is Layer 1.
  if (f->layer_code != streams::kLayerIICode)
    return "Layer " + std::to_string(4 - f->layer_code) + " sound, the disc's is Layer II";
  const int32_t rate = streams::sampling_rate_of(*f);
  if (rate != streams::kVcdAudioSampleRate)
    return "sound at " + kbits_text(rate) + " kHz, the disc's is " +
           kbits_text(streams::kVcdAudioSampleRate) + " kHz";
  if (f->mode != streams::kVcdAudioMode) return "its sound is not plain stereo";
  const int64_t kbits = streams::bitrate_of(*f);
  if (kbits * 1000 != streams::kVcdAudioBitRate)
    return "sound at " + std::to_string(kbits) + " kbit/s, the disc's is " +
           std::to_string(streams::kVcdAudioBitRate / 1000);
  return "";
}

// Drops the sign, since the callers say "before" or "after" themselves, and rounds down: 6000
// ticks give "66 ms".
std::string milliseconds(int64_t ticks) {
  return std::to_string(std::llabs(ticks) * 1000 / kClockRate) + " ms";
}

// Bytes of the whole audio frames that play before the first picture,
// when the sound begins `lead` ticks before it; nullopt when the head does
// not hold them.
std::optional<int64_t> frames_before(const std::vector<uint8_t>& audio, int64_t lead) {
  // Rounds to the nearest whole frame, as a frame cannot be split. A frame of 1152 samples at 44.1
  // kHz lasts 2351 ticks, so a lead of 6000 gives (6000 + 1175) / 2351 = 3 frames.
  const int64_t frames = (lead + kAudioFrameTicks / 2) / kAudioFrameTicks;
  std::size_t at = 0;
  for (int64_t i = 0; i < frames; ++i) {
    // Each frame is measured from its own header because padding varies the length: at 224 kbit/s
    // and 44.1 kHz a frame has 731 or 732 bytes.
    const auto f = frame_at(audio, at);
    const int32_t bytes = f ? streams::layer2_frame_bytes(*f) : 0;
    if (bytes == 0) return std::nullopt;
    at += static_cast<std::size_t>(bytes);
  }
  // The sound kept must begin with a frame header too. This also refuses a head that ends exactly
  // where the kept sound would start.
  if (!frame_at(audio, at)) return std::nullopt;
  return static_cast<int64_t>(at);
}

// Why the options ask for a change that copying cannot make; "" if none.
std::string option_misfit(const CopyContext& c) {
  // Only the first obstacle found is reported, so the order of these tests decides which one the
  // user reads.
  if (c.options.reencode) return "--reencode";
  if (find_subtitles(c.source, c.arg).kind != Subtitles::Kind::None) return "subtitles to burn in";
  if (c.options.safe_area != 100) return "--safe-area " + std::to_string(c.options.safe_area);
  if (c.options.compat) return "--compat";
  if (c.options.audio_delay_ms != 0) return "--audio-delay";
  if (!c.one_track) return "cut into parts of a disc set";
  if (c.source.duration < kMinTrackSeconds) return "shorter than the shortest track a disc takes";
  return "";
}

// Words the reason for a file that kind_of put in no class. An empty codec name proves nothing
// about the video, so the search for a reason goes on to the extension.
std::string codec_misfit(const SourceInfo& source, const std::string& path) {
  if (!source.video_codec.empty() && source.video_codec != "mpeg1video")
    return "its video is " + source.video_codec + ", not MPEG-1";
  if (lower(std::filesystem::path(path).extension().string()) == ".m1v")
    return "no .mp2 of the same name beside it";
  return "not an MPEG-1 system stream";
}

// Takes the plan by value and returns it, so the kind and audio path found so far stay in the
// result beside the refusal.
CopyPlan encoded(CopyPlan plan, const std::string& why) {
  plan.copy = false;
  plan.note = "encoded: " + why;
  return plan;
}

// A size of 0 succeeds, which copy_streams needs for packets skipped whole. Since the stream is
// buffered, success here does not yet mean the bytes reached the disk; ScopedOutput::close reports
// what fails later.
void write_all(std::FILE* file, const uint8_t* data, std::size_t size, const std::string& path) {
  if (std::fwrite(data, 1, size, file) != size)
    throw Failure("hollin: cannot write " + path + ": " + std::strerror(errno) + "\n");
}

// Owns the open file on every way out. The destructor ignores errors of closing, so a finished
// output must go through close(), which throws when the last buffered bytes cannot be written.
struct ScopedOutput {
  // The mode allows reading as well as writing because drop_last_picture reads back the end of the
  // video.
  explicit ScopedOutput(const std::string& name)
      : path(name), file(std::fopen(name.c_str(), "w+b")) {
    if (file == nullptr)
      throw Failure("hollin: cannot write " + path + ": " + std::strerror(errno) + "\n");
    // Has to precede any other operation on the stream.
    std::setvbuf(file, nullptr, _IOFBF, kCopyBlock);
  }
  ~ScopedOutput() {
    if (file != nullptr) std::fclose(file);
  }
  void close() {
    // The member is cleared before fclose, because the stream is gone even when fclose fails and
    // the destructor must not close it a second time.
    std::FILE* f = file;
    file = nullptr;
    if (std::fclose(f) != 0)
      throw Failure("hollin: cannot write " + path + ": " + std::strerror(errno) + "\n");
  }
  std::string path;
  std::FILE* file;
};

// The video stream written, ending in its sequence end code.
class VideoOut {
 public:
  explicit VideoOut(const std::string& path) : out_(path) {}
  void write(const uint8_t* data, std::size_t size) {
    write_all(out_.file, data, size, out_.path);
    // `last_` keeps the last four bytes across calls, so an end code split between two packets is
    // still seen: 00 00 01 in one and B7 in the next give 000001B7. Blocks shorter than four bytes
    // shift in just what they have.
    for (std::size_t i = size > 4 ? size - 4 : 0; i < size; ++i) {
      last_ = last_ << 8 | data[i];
    }
  }
  // A stream cut short ends with a picture cut short: the stream is ended
  // in front of its start code, found in the last bytes written.
  void drop_last_picture() {
    // Buffered bytes must reach the file before its size is taken and its end is read back.
    std::FILE* f = out_.file;
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_END) != 0) fail();
    const long size = std::ftell(f);
    if (size < 0) fail();
    // Only the last kVideoBufferSize bytes are searched; a shorter file is read from its
    // beginning.
    const long from = std::max<long>(0, size - static_cast<long>(streams::kVideoBufferSize));
    std::vector<uint8_t> tail(static_cast<std::size_t>(size - from));
    if (std::fseek(f, from, SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), f) != tail.size())
      fail();
    // Walks backwards with `i` on the code byte, so the first hit is the last picture. Stopping
    // above index 2 keeps i - 3 in range; with no hit the file stays as it is.
    for (std::size_t i = tail.size(); i-- > 3;) {
      if (tail[i - 3] == 0 && tail[i - 2] == 0 && tail[i - 1] == 1 &&
          tail[i] == kPictureStartCode) {
        // Cuts at the first zero of the start code: with `from` at 1000 and `i` at 53, the file
        // keeps 1050 bytes.
        if (ftruncate(fileno(f), from + static_cast<long>(i) - 3) != 0) fail();
        // The remembered bytes have been cut off. Clearing them makes close() append an end code.
        last_ = 0;
        break;
      }
    }
    // The reading left the position at the old end, beyond the cut. Without this seek the end code
    // would land there, after a gap of zeros; C also asks for a repositioning between reading and
    // writing.
    if (std::fseek(f, 0, SEEK_END) != 0) fail();
  }
  void close() {
    const auto& end = mux::kSequenceEndCode;
    const uint32_t end_code =
        uint32_t{end[0]} << 24 | uint32_t{end[1]} << 16 | uint32_t{end[2]} << 8 | end[3];
    // The end code is added only if the source did not bring its own, so it never appears twice in
    // a row here. `end` refers to the array itself, so sizeof gives its length and not that of a
    // pointer.
    if (last_ != end_code) write_all(out_.file, end, sizeof end, out_.path);
    out_.close();
  }

 private:
  [[noreturn]] void fail() const {
    throw Failure("hollin: cannot write " + out_.path + ": " + std::strerror(errno) + "\n");
  }
  ScopedOutput out_;
  uint32_t last_ = 0;
};

// Hands the bytes of `from`, after the first `skip`, to `write` block by block. `video` only names
// the source in error messages, which matters when `from` is its sound file.
void copy_file(const std::string& from, const std::string& video, int64_t skip,
               const std::function<void(const uint8_t*, std::size_t)>& write) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr)
    throw Failure("hollin: " + video + ": cannot read " + from + ": " + std::strerror(errno) +
                  "\n");
  // Closes the input also when `write` throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, &std::fclose);
  std::vector<uint8_t> block(kCopyBlock);
  if (skip > 0 && std::fseek(in, skip, SEEK_SET) != 0)
    throw Failure("hollin: " + video + ": cannot read " + from + ": " + std::strerror(errno) +
                  "\n");
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    if (got > 0) write(block.data(), got);
    // A short block means the end or an error, which ferror tells apart after the loop. A file of
    // an exact multiple of the block size ends with one more read of 0 bytes.
    if (got < block.size()) break;
  }
  if (std::ferror(in))
    throw Failure("hollin: " + video + ": cannot read " + from + ": " + std::strerror(errno) +
                  "\n");
}

}  // namespace

// The video's extension matches in any case, but the sound file is looked for only as .mp2 and
// then .MP2.
std::string pair_audio_path(const std::string& video) {
  const std::filesystem::path path(video);
  const std::string extension = path.extension().string();
  if (lower(extension) != ".m1v") return "";
  for (const char* mp2 : {".mp2", ".MP2"}) {
    std::filesystem::path audio = path;
    audio.replace_extension(mp2);
    std::error_code error;
    // The overload with an error code turns a failed lookup into "not found" instead of an
    // exception.
    if (std::filesystem::is_regular_file(audio, error)) return audio.string();
  }
  return "";
}

CopyPlan plan_copy(const CopyContext& c) {
  CopyPlan plan;
  const std::string& path = c.source.path;
  const std::vector<uint8_t> head = read_head(path, kVideoHead);
  plan.kind = kind_of(path, head);
  if (plan.kind == CopyKind::None) return encoded(plan, codec_misfit(c.source, path));
  // Options are judged before the demultiplexer runs, so a source that must be encoded anyway is
  // not read further.
  if (const std::string why = option_misfit(c); !why.empty()) return encoded(plan, why);

  Heads heads;
  if (plan.kind == CopyKind::StreamPair) {
    plan.audio_path = pair_audio_path(path);
    heads.video = head;
    heads.audio = read_head(plan.audio_path, kAudioHead);
  } else {
    try {
      heads = demultiplexed_heads(path);
    } catch (const std::runtime_error& error) {
      // The plan's note stands on one line, so the line feed goes, and so does a leading "PATH: ".
      std::string words = error.what();
      if (!words.empty() && words.back() == '\n') words.pop_back();
      if (words.rfind(path + ": ", 0) == 0) words.erase(0, path.size() + 2);
      return encoded(plan, words);
    }
    if (heads.video.empty()) return encoded(plan, "no video stream in it");
    if (heads.audio.empty()) return encoded(plan, "no sound in it");
  }
  if (std::string why = video_misfit(heads.video, c.format); !why.empty())
    return encoded(plan, why);
  if (std::string why = audio_misfit(heads.audio); !why.empty()) return encoded(plan, why);

  std::string extra;
  if (heads.video_pts && heads.audio_pts) {
    // The first picture shown comes temporal_reference pictures after the
    // one whose packet carries the first time stamp.
    const std::size_t picture = *find_code(heads.video, kPictureStartCode);
    const uint8_t* header = heads.video.data() + picture;
    const int64_t frame_ticks =
        c.format.standard == Standard::Pal ? kFrameTicks25 : kFrameTicks2997;
    // The first picture in the stream may be shown after others that follow it, so the earliest
    // one is temporal_reference frame times before the stamp. On a PAL disc, a stamp of 97200 and
    // a reference of 2 give 97200 - 2 * 3600 = 90000.
    const int64_t shown =
        *heads.video_pts -
        frame_ticks * streams::getbits(header, kTemporalReferenceBit, kTemporalReferenceBits);
    const int64_t lead = shown - *heads.audio_pts;  // > 0: the sound begins first
    // Copying can leave sound out but cannot put silence in front, so late sound means encoding.
    // Half a frame is 1175 ticks, about 13 ms: a lead of -1175 still passes, -1176 does not.
    if (-lead > kAudioFrameTicks / 2)
      return encoded(plan, "its sound begins " + milliseconds(lead) + " after its picture");
    if (lead > kAudioFrameTicks / 2) {
      const auto skip = frames_before(heads.audio, lead);
      if (!skip)
        return encoded(plan, "its sound begins " + milliseconds(lead) + " before its picture");
      // Whole frames are left out, so what remains is at most about half a frame out of step, the
      // same tolerance as for sound that needs no cut.
      plan.audio_skip = *skip;
      extra = "; the sound of the " + milliseconds(lead) + " before the first picture left out";
    }
  }
  if (heads.other_streams > 0) extra += "; only its first video and first sound stream";
  plan.copy = true;
  const char* what = plan.kind == CopyKind::StreamPair ? "its .m1v and .mp2"
                     : plan.kind == CopyKind::RiffCdxa ? "its streams (a Video CD track file)"
                                                       : "its streams";
  plan.note = std::string("copied: ") + what + " already meet the disc" + extra;
  return plan;
}

// Expects a plan whose `copy` is true. The text returned is a warning for a source that ends
// early, or empty; failures to read or write are thrown.
std::string copy_streams(const std::string& source, const CopyPlan& plan,
                         const std::string& m1v_path, const std::string& mp2_path) {
  std::string warning;
  VideoOut video(m1v_path);
  ScopedOutput audio(mp2_path);
  if (plan.kind == CopyKind::StreamPair) {
    copy_file(source, source, 0, [&](const uint8_t* d, std::size_t n) { video.write(d, n); });
    copy_file(plan.audio_path, source, plan.audio_skip,
              [&](const uint8_t* d, std::size_t n) { write_all(audio.file, d, n, audio.path); });
  } else {
    // Counts down over the packets in the callback below, since the sound to leave out may span
    // several of them.
    int64_t skip = plan.audio_skip;
    try {
      const mux::DemuxFacts facts = mux::demultiplex(
          source, [&](mux::DemuxStream stream, const uint8_t* data, std::size_t size) {
            if (stream == mux::DemuxStream::Video) {
              video.write(data, size);
              return true;
            }
            // With 2194 bytes to skip, a packet of 2000 is dropped whole and the next loses its
            // first 194 bytes; after that everything is written.
            const auto skipped = static_cast<std::size_t>(std::min<int64_t>(skip, size));
            skip -= static_cast<int64_t>(skipped);
            write_all(audio.file, data + skipped, size - skipped, audio.path);
            return true;
          });
      if (!facts.cut_short.empty()) {
        // Must run before video.close(), which then puts the end code behind the last whole
        // picture.
        video.drop_last_picture();
        warning = "the file ends inside a pack, " + facts.cut_short +
                  ": its streams end with the last whole packet, the video with the picture "
                  "before it";
      }
    } catch (const Failure&) {
      // A Failure, such as one from write_all, already carries its message to the user. It is
      // passed on before the next handler, which would add advice to encode that does not help
      // when the output cannot be written.
      throw;
    } catch (const std::runtime_error& error) {
      std::string words = error.what();
      if (!words.empty() && words.back() == '\n') words.pop_back();
      throw Failure("hollin: " + words + "; --reencode encodes it from what ffmpeg reads of it\n");
    }
  }
  // Closed explicitly, as the destructors would neither add the video's end code nor report a
  // failed last write.
  video.close();
  audio.close();
  return warning;
}

}  // namespace hollin
