/*
 * Escapes text for a filter graph by running one backslash pass twice; the second also escapes the
 * first's backslashes, so ':' ends as three backslashes and a colon.
 */
#include "hollin/filter_graph.h"

namespace hollin {
namespace {

bool plain(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
         c == '.' || c == '_' || c == '-';
}

std::string escape_once(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (!plain(c)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string filter_graph_value(std::string_view value) {
  return escape_once(escape_once(value));
}

}  // namespace hollin
