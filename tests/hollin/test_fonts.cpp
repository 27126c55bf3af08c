// The installed fonts as fontconfig knows them: which characters no font
// has, and which font draws a text that the usual one cannot.  The fonts
// of Debian's fonts-dejavu-core and fonts-noto-cjk are the fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hollin/fonts.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const std::string kFilm = "\xE6\x98\xA0\xE7\x94\xBB";  // 映画
const std::string kPrivate = "\xF3\xB0\x80\x80";       // U+F0000, in no font
const std::string kSmile = "\xF0\x9F\x98\x80";         // U+1F600

bool have_fonts() {
  return fs::exists(kDejaVu) && test_support::have_program("fc-list");
}

TEST(InstalledFonts, FirstCharacterNoFontHas) {
  if (!have_fonts()) GTEST_SKIP() << "fontconfig or the DejaVu fonts are not installed";
  const hollin::InstalledFonts fonts;
  EXPECT_EQ(fonts.first_missing("Hello, world!\r\n\t\xEF\xBB\xBF \xC3\xA9t\xC3\xA9"), std::nullopt);
  EXPECT_EQ(fonts.first_missing("ab" + kPrivate + "c" + kFilm), std::optional<char32_t>(0xF0000));
  EXPECT_EQ(fonts.first_missing("\xFF\xFE broken bytes"), std::nullopt) << "not characters";
  EXPECT_EQ(hollin::character_name(0x1F600), "U+1F600 (" + kSmile + ")");
  EXPECT_EQ(hollin::character_name(0xE9), "U+00E9 (\xC3\xA9)");
  EXPECT_EQ(hollin::character_name(0x7), "U+0007");
}

// A font for Chinese, Japanese and Korean is found through fontconfig and
// is one that fontconfig's own command lists for those characters.
TEST(InstalledFonts, AFontThatHasTheCharacters) {
  if (!have_fonts()) GTEST_SKIP() << "fontconfig or the DejaVu fonts are not installed";
  const hollin::InstalledFonts fonts;
  EXPECT_EQ(fonts.font_for("Holiday 2024", kDejaVu), kDejaVu);
  EXPECT_EQ(fonts.font_for("Holiday " + kPrivate, kDejaVu), kDejaVu)
      << "a character no font has is no reason for another font";
  const test_support::RunResult listed = test_support::run_program(
      test_support::find_program("fc-list"), {":charset=6620 7247", "file"});
  if (listed.out.empty()) GTEST_SKIP() << "no font for Chinese, Japanese and Korean is installed";
  EXPECT_EQ(fonts.first_missing(kFilm), std::nullopt);
  const std::string chosen = fonts.font_for("1 " + kFilm + " 0:42", kDejaVu);
  EXPECT_NE(chosen, kDejaVu);
  EXPECT_NE(listed.out.find(chosen + ":"), std::string::npos) << chosen << "\n" << listed.out;
}

}  // namespace
