#pragma once

// `NumberFormats`: the number forms of one formatting locale: its decimal
// mark and the group mark of its decimal pattern, whole and real numbers,
// percentages and US dollars in its patterns, in Western digits (0-9) in
// every locale, the digits the catalogue's own texts are written in ("12
// كلمة"), with the marks the locale writes beside them: where a country's
// Arabic writes Arabic-Indic digits, a sentence would otherwise hold two
// sets. Every
// number the application writes goes through here (amounts, `Formats` and
// the catalogue's numbers alike), so a locale's numbers have one form. ICU
// stays inside the source file.
//
// Grouping starts at four digits in every locale ("1.234" in Spanish too,
// where ICU's own minimum would leave "1234"), and follows the locale's
// group sizes (12,34,567 in the Indian ones).
//
// An instance is immutable and may be used from any thread: `forLocale`
// makes one per locale name for the life of the process. A name ICU does not
// know falls back to ICU's root forms (ASCII digits, "." and ",").

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::l10n {

class NumberFormats {
 public:
  // The formats of a locale name or tag ("en", "pt_BR", "en-IN").
  static const NumberFormats& forLocale(std::string_view locale);

  NumberFormats(const NumberFormats&) = delete;
  NumberFormats& operator=(const NumberFormats&) = delete;
  ~NumberFormats();

  // The number in the locale's decimal pattern: its grouping and digits.
  std::string integer(std::int64_t value) const;
  // A real number in the decimal pattern with minDecimals to maxDecimals
  // fraction digits (each clamped to 0..15, max raised to min).
  std::string decimal(double value, int maxDecimals = 1, int minDecimals = 0) const;
  // A fraction (0.5 for half) in the percent pattern with exactly one
  // fraction digit when 0 < value < 0.1, else none.
  std::string percent(double value) const;
  // US dollars in the locale's currency pattern with the narrow "$".
  std::string usd(double value) const;
  // A text of ASCII digits with an optional point and minus sign, the point
  // replaced by the locale's decimal mark and the digits by its digits.
  std::string localNumber(std::string_view asciiNumber) const;
  // Every ASCII digit of the text replaced by the locale's digit of the same
  // value; every other character kept.
  std::string localDigits(std::string_view text) const;
  // The locale's digits turned into ASCII digits; every other character kept.
  // Where the locale's own numbering writes other digits (Arabic-Indic in
  // Egypt), those and their marks are read too, as a person types them.
  std::string asciiDigits(std::string_view text) const;

  // UTF-8 texts of the locale's marks and digits.
  const std::string& groupMark() const { return groupMark_; }
  const std::string& decimalMark() const { return decimalMark_; }
  const std::array<std::string, 10>& digits() const { return digits_; }
  bool asciiLocaleDigits() const { return asciiLocaleDigits_; }

 private:
  struct Formatters;
  explicit NumberFormats(std::string_view locale);

  std::string groupMark_;
  std::string decimalMark_;
  std::array<std::string, 10> digits_;
  bool asciiLocaleDigits_ = true;
  // The locale's own digits and marks, when they are not the ones written,
  // each with what it reads as.
  std::vector<std::pair<std::string, std::string>> typed_;
  std::unique_ptr<Formatters> formatters_;
};

}  // namespace qm::l10n
