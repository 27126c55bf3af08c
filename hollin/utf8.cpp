/*
 * Measures and trims UTF-8 text by the columns it takes up on a terminal. shown_characters is the
 * common path: it validates each sequence with utf8_sequence, decodes it with utf8_code_point and
 * sizes it with character_columns. text_columns adds up the result, and fit_columns builds a field
 * of fixed width from it. Malformed bytes become "?" instead of stopping the work.
 */
#include "hollin/utf8.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace hollin {
namespace {

using Range = std::pair<char32_t, char32_t>;

// Characters that join the one before (combining marks, zero-width
// joiners and variation selectors), by the ranges of the Unicode blocks
// that hold them.
constexpr std::array kJoining{
    Range{0x0300, 0x036F},   Range{0x0483, 0x0489}, Range{0x0591, 0x05BD}, Range{0x0610, 0x061A},
    Range{0x064B, 0x065F},   Range{0x0E31, 0x0E31}, Range{0x0E34, 0x0E3A}, Range{0x0E47, 0x0E4E},
    Range{0x1AB0, 0x1AFF},   Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F}, Range{0x20D0, 0x20FF},
    Range{0x302A, 0x302F},   Range{0x3099, 0x309A}, Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F},
    Range{0xE0100, 0xE01EF},
};

// Wide (two-column) characters: the East Asian wide and full-width ranges.
constexpr std::array kWide{
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},
    Range{0x23E9, 0x23EC},   Range{0x2E80, 0x303E},   Range{0x3041, 0x33FF},
    Range{0x3400, 0x4DBF},   Range{0x4E00, 0x9FFF},   Range{0xA000, 0xA4CF},
    Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},
    Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE6F},   Range{0xFF00, 0xFF60},
    Range{0xFFE0, 0xFFE6},   Range{0x1F300, 0x1F64F}, Range{0x1F900, 0x1F9FF},
    Range{0x20000, 0x2FFFD}, Range{0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t c) {
  // Both ends of a range are included, and every range may be tried, so the tables need no
  // particular order.
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range& r) { return c >= r.first && c <= r.second; });
}

// One character as shown: its bytes and its columns.
struct Shown {
  // A view into the caller's text, or of the literal "?", so it must not outlive that text.
  std::string_view bytes;
  std::size_t columns;
};

std::vector<Shown> shown_characters(std::string_view text) {
  std::vector<Shown> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(text, i);
    if (length == 0) {
      out.push_back({"?", 1});
      ++i;
      continue;
    }
    const char32_t c = utf8_code_point(text, i, length);
    out.push_back({text.substr(i, length), static_cast<std::size_t>(character_columns(c))});
    i += length;
  }
  return out;
}

// Plain ASCII, so its size in bytes is also its width in columns; fit_columns relies on that.
constexpr std::string_view kCutMark = "...";

}  // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Reads text[i] unchecked: i must be below text.size().
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  // The bounds of the second byte, narrowed below for four lead bytes: after E0 and F0 they shut
  // out overlong forms, after ED the surrogates, and after F4 values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past the end on a truncated sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

char32_t utf8_code_point(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // The mask below would be 0x3F for a length of 1 and lose a bit of ASCII letters. For longer
  // ones, C3 A9 gives 3 from the lead byte, then 3 * 64 + 0x29 = 0xE9.
  if (length == 1) return byte(0);
  // The lead byte keeps 7 - length bits; each following byte 6.
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

int character_columns(char32_t c) {
  // Joining is tested first because the tables overlap: U+302A and U+3099 also lie in wide ranges
  // but take no column.
  if (in(kJoining, c)) return 0;
  if (in(kWide, c)) return 2;
  return 1;
}

std::size_t text_columns(std::string_view text) {
  std::size_t columns = 0;
  for (const Shown& c : shown_characters(text)) columns += c.columns;
  return columns;
}

std::string fit_columns(std::string_view text, std::size_t columns) {
  const std::vector<Shown> chars = shown_characters(text);
  std::size_t total = 0;
  for (const Shown& c : chars) total += c.columns;
  std::string out;
  std::size_t used = 0;
  if (total <= columns) {
    // Rebuilt from the characters instead of copied, so bad bytes read "?" even in text that fits.
    for (const Shown& c : chars) out += c.bytes;
    used = total;
  } else if (columns >= kCutMark.size()) {
    // As many characters of the end as fit beside the mark; a wide one
    // that would cross the edge stays out.
    std::size_t from = chars.size();
    // "abcdefgh" in 6 columns starts with 3 used by the mark, takes h, g and f, and gives
    // "...fgh".
    used = kCutMark.size();
    while (from > 0 && used + chars[from - 1].columns <= columns) used += chars[--from].columns;
    out = kCutMark;
    for (std::size_t k = from; k < chars.size(); ++k) out += chars[k].bytes;
  }
  // used is at most columns on every path, so the subtraction cannot wrap. A wide character left
  // out is made up with a blank, and text too long for fewer than 3 columns gives blanks only.
  out.append(columns - used, ' ');
  return out;
}

}  // namespace hollin
