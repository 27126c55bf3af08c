// Which installed fonts draw a text, as fontconfig knows them: the
// characters of subtitles and menus that the usual font lacks (Chinese,
// Japanese, Korean) are drawn in a font that has them (Debian's
// fonts-noto-cjk), and a character that no installed font has is found
// before any work, so that the user hears of the empty box it would be.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollin {

class InstalledFonts {
 public:
  // Reads fontconfig's list of the installed fonts and the characters of
  // each when first asked of a character that needs a glyph (a run with no
  // text to draw never loads it); with no fontconfig configuration, no
  // font is known.
  InstalledFonts();
  ~InstalledFonts();
  InstalledFonts(const InstalledFonts&) = delete;
  InstalledFonts& operator=(const InstalledFonts&) = delete;

  // The first character of the UTF-8 `text` that no installed font has
  // (blanks, line ends and other invisible characters need none).
  std::optional<char32_t> first_missing(std::string_view text) const;

  // A font file that has every character of `text` that any font has:
  // `preferred` when it has them, else the sans-serif one (bold beside a
  // bold `preferred`) that fontconfig ranks first.
  std::string font_for(std::string_view text, const std::string& preferred) const;

 private:
  struct Font;
  bool covers(const Font& font, std::string_view text) const;
  std::vector<std::string> sorted_files(bool bold) const;
  // The installed fonts, read on the first call.
  const std::vector<Font>& fonts() const;
  // Filled once by fonts(); what the object answers does not change.
  mutable bool loaded_ = false;
  mutable std::vector<Font> fonts_;
  mutable void* config_ = nullptr;  // fontconfig's FcConfig
};

// "U+1F600 (😀)" or "U+0007": a character named in a message.
std::string character_name(char32_t c);

}  // namespace hollin
