// Text that hollin hands ffmpeg inside a filter graph, and the UTF-8 it
// reads from files and tags: one rule each for every part of hollin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hollin {

// `value` as an option value inside one filter of a filter graph: every
// byte that is not a letter, a digit or one of "/._-" behind a backslash,
// for the option parser and again for the graph parser, so that nothing
// in it (':', ',', quotes, brackets, blanks) is read as syntax.
std::string filter_graph_value(std::string_view value);

// Length of the UTF-8 sequence that starts at text[i], 0 when it is not a
// valid one (a stray continuation byte, a cut-off sequence, an overlong
// form, a surrogate or a value above U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t i);

}  // namespace hollin
