#pragma once

// `LocaleRules`: what a catalogue locale decides inside its messages, the
// CLDR plural category of a count and the written form of a number, pinned
// so that every locale writes what the catalogue's texts expect: ASCII
// digits everywhere (Arabic and Urdu included), grouping from four digits
// on (ICU's minimum grouping would leave Spanish "1234" ungrouped), and the
// locale's own marks and group sizes (hi 12,34,567; af and xh U+00A0; es, id,
// pt and vi "."). Xhosa numbers use the symbols that locale_data.h fixes.
//
// One instance per catalogue language, made on first use and kept for the
// life of the process; instances are immutable and may be used from any
// thread. ICU stays inside the source file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm::l10n {

enum class PluralCategory : std::uint8_t { zero, one, two, few, many, other };

// "zero", "one", "two", "few", "many", "other".
std::string_view pluralCategoryName(PluralCategory category);

class LocaleRules {
 public:
  // The rules of a catalogue locale: "en", "ar", ... ; the pseudo-locales
  // take their language's ("en_XA" those of "en", "ar_XB" those of "ar").
  // A language ICU does not know gets the root locale's rules (every count
  // "other", no grouping marks of its own).
  static const LocaleRules& forLocale(std::string_view localeName);

  LocaleRules(const LocaleRules&) = delete;
  LocaleRules& operator=(const LocaleRules&) = delete;
  ~LocaleRules();

  // The language whose rules these are ("en", "ar", ...).
  const std::string& language() const { return language_; }

  // The CLDR plural category of a whole number.
  PluralCategory category(std::int64_t n) const;
  // Whether the locale's plural rules ever give the category (for some
  // whole or decimal number); "other" always.
  bool hasCategory(PluralCategory category) const;

  // Appends the number in the locale's decimal pattern.
  void appendGrouped(std::int64_t value, std::string& out) const;
  // Appends the fraction (1.0 = all) as a whole percentage in the locale's
  // percent pattern, value × 100 rounded half away from zero. A value that
  // is not finite is written as the locale writes it (ICU's "NaN", "∞").
  void appendPercent(double fraction, std::string& out) const;

 private:
  struct Icu;
  explicit LocaleRules(std::string language);

  std::string language_;
  std::unique_ptr<Icu> icu_;
};

// Appends a whole number as ASCII digits with a leading "-" when negative.
void appendPlainDigits(std::int64_t value, std::string& out);

}  // namespace qm::l10n
