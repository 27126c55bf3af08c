// The one UTF-8 decoder of hollin (subtitle files are checked with it, the
// menu's lines and the progress view's names are cut with it): the valid
// forms of RFC 3629 and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "hollin/utf8.h"

namespace hollin {
namespace {

TEST(Utf8Sequence, ValidFormsOnly) {
  const struct {
    std::string text;
    std::size_t length;  // of the sequence at the start
  } cases[] = {
      {"a", 1},
      {"\xC3\xA4", 2},          // U+00E4
      {"\xE2\x80\xA6", 3},      // U+2026
      {"\xF0\x9F\x8E\xAC", 4},  // U+1F3AC
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last
      {"\x80", 0},              // a continuation byte alone
      {"\xC0\x80", 0},          // overlong U+0000
      {"\xC1\xBF", 0},          // overlong U+007F
      {"\xE0\x9F\xBF", 0},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0},      // a surrogate, U+D800
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // no such lead byte
      {"\xE2\x80", 0},          // cut off by the end of the text
      {"\xE2\x28\xA1", 0},      // a second byte that continues nothing
      {"\xFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(utf8_sequence(c.text, 0), c.length);
  }
}

}  // namespace
}  // namespace hollin
