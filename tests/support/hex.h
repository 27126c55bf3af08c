// Bytes written in tests as groups of hex digits, as format descriptions
// print them: "18 00 0001 FFFF" is 18 00 00 01 FF FF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    for (std::size_t i = 0; i < word.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(word.substr(i, 2), nullptr, 16)));
    }
  }
  return out;
}

}  // namespace test_support
