#pragma once

// `locale_data`: the date and number data that formats read beside ICU's.
//
// ICU carries the date symbols and patterns of every locale and loads them
// on demand. Xhosa is the exception the application fixes itself: the date
// symbols, the 44 skeleton-to-pattern pairs and the number symbols below are
// what formats "xh", whatever ICU's own Xhosa data says (the tests compare
// the two and show where they differ). They are constants, usable before
// initializeLocaleData() has run.
//
// Nothing here changes ICU's process-wide default locale: the formatting
// locale is always named by the caller (AppLocale keeps it as a value).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/future.h"

namespace qm::l10n {

// The Xhosa date symbols. Lists run from January and from Sunday.
struct XhosaDateSymbols {
  std::array<std::string_view, 2> eras;
  std::array<std::string_view, 2> eraNames;
  std::array<std::string_view, 12> months;
  std::array<std::string_view, 12> standaloneMonths;
  std::array<std::string_view, 12> shortMonths;
  std::array<std::string_view, 12> standaloneShortMonths;
  std::array<std::string_view, 12> narrowMonths;  // both forms
  std::array<std::string_view, 7> weekdays;       // both forms
  std::array<std::string_view, 7> shortWeekdays;
  std::array<std::string_view, 7> standaloneShortWeekdays;
  std::array<std::string_view, 7> narrowWeekdays;
  std::array<std::string_view, 7> standaloneNarrowWeekdays;
  std::array<std::string_view, 4> shortQuarters;  // both forms
  std::array<std::string_view, 4> quarters;       // both forms
  std::array<std::string_view, 2> amPm;
};
const XhosaDateSymbols& xhosaDateSymbols();

// The Xhosa skeleton-to-pattern pairs ("yMMMd" → "MMM d, y").
std::span<const std::pair<std::string_view, std::string_view>> xhosaDatePatterns();

// The Xhosa number symbols and patterns.
struct XhosaNumberSymbols {
  std::string_view decimalSeparator;
  std::string_view groupingSeparator;
  std::string_view percent;
  std::string_view zeroDigit;
  std::string_view plus;
  std::string_view minus;
  std::string_view exponent;
  std::string_view perMille;
  std::string_view infinity;
  std::string_view notANumber;
  std::string_view decimalPattern;
  std::string_view percentPattern;
  std::string_view currencyPattern;
  std::string_view defaultCurrency;
};
const XhosaNumberSymbols& xhosaNumberSymbols();

// Loads ICU's date symbols and patterns of the supported languages and
// builds the Xhosa ones; the program's entry awaits it once before the first
// screen. Fails with StateError when ICU's data cannot be read.
Future<void> initializeLocaleData();

// The date pattern of a skeleton for a locale name ("en_GB", "xh"): for
// Xhosa the fixed pair (a skeleton without one takes ICU's answer), for
// every other locale ICU's best pattern. An empty text when ICU knows
// neither locale nor skeleton.
std::string datePattern(std::string_view locale, std::string_view skeleton);

// A moment (milliseconds since the Unix epoch) written with a date pattern
// for a locale name, in the IANA time zone named (empty: the process's), in
// ASCII digits; Xhosa with its fixed symbols.
std::string formatDatePattern(std::string_view locale, std::string_view pattern, std::int64_t epochMillis,
                              std::string_view timeZone = {});

}  // namespace qm::l10n
