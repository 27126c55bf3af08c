// UTF-8 text as characters and as the columns a terminal gives them: file
// names in the progress view are cut and padded by what the eye sees, not
// by bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hollin {

// Length of the UTF-8 sequence that starts at text[i], 0 when it is not a
// valid one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence(std::string_view text, std::size_t i);

// The code point of the valid sequence of `length` bytes at text[i].
char32_t utf8_code_point(std::string_view text, std::size_t i, std::size_t length);

// Columns a terminal gives the character: 0 for combining marks and other
// characters that join the one before, 2 for wide East Asian characters
// (CJK ideographs, kana, Hangul, full-width forms, most emoji), else 1.
int character_columns(char32_t c);

// Columns of `text`; a byte that starts no valid character counts as the
// one column of the '?' it is shown as.
std::size_t text_columns(std::string_view text);

// `text` in at most `columns` columns: as it is when it fits, else "..."
// and as much of its end as fits (the end of a file name says the most),
// then blanks to exactly `columns`.  Bytes that start no valid character
// become '?', so that no broken character reaches the terminal.
std::string fit_columns(std::string_view text, std::size_t columns);

}  // namespace hollin
