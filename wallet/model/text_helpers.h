#pragma once

// Small text and hashing steps that several wallet files take alike.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::wallet {

// The text with each byte through std::tolower, for the ASCII texts compared
// without regard to case (hex digits, script type names, address suffixes).
inline std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Characters of UTF-8 text as UTF-16 code units, the unit in which some
// limits are set: a character beyond the basic plane counts twice.
inline std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Mixes a value's hash into a running hash code, in order.
inline std::size_t hashCombine(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace qm::wallet
