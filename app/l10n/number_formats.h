#pragma once

// `NumberFormats`: the number forms of one locale that amounts are shown and
// typed in: the locale's digits, its decimal mark and the group mark of its
// decimal pattern, and whole numbers grouped by that pattern (three by three
// in most locales, 12,34,567 in the Indian ones). ICU knows the locales; it
// stays inside the source file.
//
// An instance is immutable and shared: `forLocale` makes one per locale name
// for the life of the process. A name ICU does not know falls back to ICU's
// root forms (ASCII digits, "." and ",").

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm::app {

class NumberFormats {
 public:
  // The formats of a locale name such as "en", "de" or "en-IN".
  static const NumberFormats& forLocale(std::string_view locale);

  NumberFormats(const NumberFormats&) = delete;
  NumberFormats& operator=(const NumberFormats&) = delete;
  ~NumberFormats();

  // The number in the locale's decimal pattern: its grouping and digits.
  std::string integer(std::int64_t value) const;
  // A text of ASCII digits with an optional point and minus sign, the point
  // replaced by the locale's decimal mark and the digits by its digits.
  std::string localNumber(std::string_view asciiNumber) const;
  // The locale's digits turned into ASCII digits; every other character kept.
  std::string asciiDigits(std::string_view text) const;

  // UTF-8 texts of the locale's marks and digits.
  const std::string& groupMark() const { return groupMark_; }
  const std::string& decimalMark() const { return decimalMark_; }
  const std::array<std::string, 10>& digits() const { return digits_; }

 private:
  struct Formatter;
  explicit NumberFormats(std::string_view locale);

  std::string groupMark_;
  std::string decimalMark_;
  std::array<std::string, 10> digits_;
  bool asciiLocaleDigits_ = true;
  std::unique_ptr<Formatter> formatter_;
};

}  // namespace qm::app
