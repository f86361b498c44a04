#pragma once

// The query of a link read as an HTML form query: pairs split at "&", the
// key from the value at the first "=", percent-escapes decoded as UTF-8 and
// "+" read as a space. A malformed escape or bytes that are not UTF-8 make
// the whole query unreadable, so a link never means two things.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::app {

struct LinkQuery {
  // The raw query of a link text: between the first "?" and the first "#"
  // after it (or the end); empty when there is no "?".
  static std::string_view rawOf(std::string_view linkText);
  // Whether every "%" is followed by two hexadecimal digits.
  static bool escapesWellFormed(std::string_view raw);
  // One decoded component; none for a bad escape or bytes that are not
  // UTF-8.
  static std::optional<std::string> decodeComponent(std::string_view component);
  // Every pair in order; a key without "=" has the empty value. None when a
  // component does not decode.
  static std::optional<std::vector<std::pair<std::string, std::string>>> decode(std::string_view raw);
  // Letters, digits and "-", ".", "_", "~" as they are, a space as "+",
  // every other byte as "%" and two upper-case hexadecimal digits.
  static void appendEncoded(std::string& out, std::string_view text);
};

}  // namespace qm::app
