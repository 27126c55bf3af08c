/*
 * Answers which installed font can draw a text by testing its characters against the character
 * sets that fontconfig reports. The queries walk the text through each_character and reach the
 * font list through fonts(), which loads it on first use and fills the mutable members shared by
 * the const methods. Choosing a font also uses fontconfig's ranking, which needs the configuration
 * kept from that load.
 */
#include "hollin/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>

#include "hollin/utf8.h"

namespace hollin {
namespace {

// Characters that are drawn as nothing, so need no font: controls, blanks,
// joiners and marks of direction, variation selectors, the byte order mark.
bool needs_no_glyph(char32_t c) {
  return c < 0x21 || (c >= 0x7F && c <= 0xA0) || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x3000;
}

// Calls `take` with each code point of the valid UTF-8 sequences of `text`.
template <typename Take>
void each_character(std::string_view text, Take take) {
  // An invalid byte is stepped over alone, so the walk picks up again at the next valid sequence.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    const char32_t c = utf8_code_point(text, i, length);
    i += length;
    // A false from `take` ends the walk; characters without a glyph are not passed to it.
    if (!needs_no_glyph(c) && !take(c)) return;
  }
}

}  // namespace

struct InstalledFonts::Font {
  std::string file;
  FcCharSet* characters;  // owned
};

InstalledFonts::InstalledFonts() = default;

const std::vector<InstalledFonts::Font>& InstalledFonts::fonts() const {
  if (loaded_) return fonts_;
  // Set before the load, so that a load that fails is not tried again and the list stays empty.
  loaded_ = true;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return fonts_;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_FILE, FC_CHARSET, nullptr);
  FcFontSet* set = FcFontList(config, all, wanted);
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    FcCharSet* characters = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch)
      continue;
    // Destroying the set below frees what `file` and `characters` point to: the path is copied,
    // and the character set gets a reference of its own that the destructor gives back.
    fonts_.push_back({reinterpret_cast<const char*>(file), FcCharSetCopy(characters)});
  }
  if (set != nullptr) FcFontSetDestroy(set);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(all);
  // Stays open for sorted_files(); null tells it that the load failed.
  config_ = config;
  return fonts_;
}

InstalledFonts::~InstalledFonts() {
  for (Font& font : fonts_) FcCharSetDestroy(font.characters);
  if (config_ != nullptr) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

// The installed font files from the nearest to a plain sans-serif face
// (bold when asked) to the farthest, as fontconfig ranks them.
std::vector<std::string> InstalledFonts::sorted_files(bool bold) const {
  std::vector<std::string> files;
  // Called for its effect: it sets config_ when this is the first query.
  fonts();
  if (config_ == nullptr) return files;
  auto* config = static_cast<FcConfig*>(config_);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  // Both substitutions must come before the sort, which expects a pattern completed by the
  // configuration's rules and then by the defaults.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // FcFalse keeps the fonts that add no characters to those ranked before them, since one of them
  // may still cover the text alone.
  FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  for (int i = 0; sorted != nullptr && i < sorted->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      files.push_back(reinterpret_cast<const char*>(file));
  }
  if (sorted != nullptr) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return files;
}

std::optional<char32_t> InstalledFonts::first_missing(std::string_view text) const {
  std::optional<char32_t> missing;
  each_character(text, [&](char32_t c) {
    // With no font known, the first character that needs a glyph counts as missing.
    for (const Font& font : fonts())
      if (FcCharSetHasChar(font.characters, c)) return true;
    missing = c;
    return false;
  });
  return missing;
}

bool InstalledFonts::covers(const Font& font, std::string_view text) const {
  // Stays true for a text without visible characters, so any font covers it.
  bool all = true;
  each_character(text, [&](char32_t c) {
    if (FcCharSetHasChar(font.characters, c)) return true;
    // A character no font has is no reason to leave this one.
    for (const Font& other : fonts())
      if (FcCharSetHasChar(other.characters, c)) return all = false;
    return true;
  });
  return all;
}

std::string InstalledFonts::font_for(std::string_view text, const std::string& preferred) const {
  // The paths are compared as strings, so `preferred` must be spelled as fontconfig reports it to
  // be found here.
  for (const Font& font : fonts())
    if (font.file == preferred && covers(font, text)) return preferred;
  const bool bold = preferred.find("Bold") != std::string::npos;
  for (const std::string& file : sorted_files(bold)) {
    // The ranking yields paths only, so each is looked up again for its character set.
    for (const Font& font : fonts())
      if (font.file == file && covers(font, text)) return file;
  }
  // Then any font of the list that covers the text, even if the ranking did not give it.
  for (const Font& font : fonts())
    if (covers(font, text)) return font.file;
  // No single file has every character, as when two scripts need two fonts, or no font is known.
  return preferred;
}

std::string character_name(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  if (needs_no_glyph(c)) return code;
  // The character itself, in UTF-8, beside its number.
  std::string bytes;
  // The code point's bits go out six at a time behind a lead byte that tells the length: U+1F600
  // becomes F0 9F 98 80.
  const auto u = static_cast<uint32_t>(c);
  if (u < 0x80) {
    bytes = static_cast<char>(u);
  } else if (u < 0x800) {
    bytes = {static_cast<char>(0xC0 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))};
  } else if (u < 0x10000) {
    bytes = {static_cast<char>(0xE0 | u >> 12), static_cast<char>(0x80 | (u >> 6 & 0x3F)),
             static_cast<char>(0x80 | (u & 0x3F))};
  } else {
    bytes = {static_cast<char>(0xF0 | u >> 18), static_cast<char>(0x80 | (u >> 12 & 0x3F)),
             static_cast<char>(0x80 | (u >> 6 & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
  }
  return std::string(code) + " (" + bytes + ")";
}

}  // namespace hollin
