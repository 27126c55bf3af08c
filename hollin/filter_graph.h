// Text that hollin hands ffmpeg inside a filter graph: one rule for every
// part of hollin (the subtitles filter, the menu's text).
#pragma once

#include <string>
#include <string_view>

namespace hollin {

// `value` as an option value inside one filter of a filter graph: every
// byte that is not a letter, a digit or one of "/._-" behind a backslash,
// for the option parser and again for the graph parser, so that nothing
// in it (':', ',', quotes, brackets, blanks) is read as syntax.
std::string filter_graph_value(std::string_view value);

}  // namespace hollin
