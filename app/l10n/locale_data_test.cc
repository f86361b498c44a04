// The fixed Xhosa data against ICU's own, and what formats "xh" with it.

#include "app/l10n/locale_data.h"

#include <gtest/gtest.h>
#include <unicode/decimfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>

#include <set>

#include "app/l10n/locale_data_icu.h"
#include "app/l10n/locale_rules.h"
#include "platform/async/event_loop.h"

namespace qm::l10n {
namespace {

using D = icu::DateFormatSymbols;

// toUTF8String appends to its argument, so starting from an empty local string makes the result
// exactly the converted text.
std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The length is passed explicitly because a string_view need not end in a zero byte.
icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// ICU numbers weekdays from 1 (Sunday) and leaves slot 0 of its weekday arrays unused. Starting at
// 1 turns the 8 slots into the 7 names from Sunday to Saturday, the layout of the fixed lists;
// months, quarters, eras and day halves start at 0.
std::vector<std::string> texts(const icu::UnicodeString* items, int32_t count, bool weekdays) {
  std::vector<std::string> out;
  for (int32_t i = weekdays ? 1 : 0; i < count; ++i) out.push_back(toUtf8(items[i]));
  return out;
}

// Copies a fixed list into the same vector type the ICU lists are turned into, so that one ==
// compares both the length and the texts.
template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& items) {
  return {items.begin(), items.end()};
}

// One list of date symbols as an ICU symbol set holds it.
std::vector<std::string> symbolList(const D& symbols, std::string_view which) {
  // Each getter writes the length of the array it returns into n. The arrays belong to the symbol
  // set, so their texts are copied out before returning.
  int32_t n = 0;
  if (which == "eras") {
    const icu::UnicodeString* items = symbols.getEras(n);
    return texts(items, n, false);
  }
  if (which == "eraNames") {
    const icu::UnicodeString* items = symbols.getEraNames(n);
    return texts(items, n, false);
  }
  if (which == "amPm") {
    const icu::UnicodeString* items = symbols.getAmPmStrings(n);
    return texts(items, n, false);
  }
  // One row ties a list name to the ICU context and width that select it. The weekday and quarter
  // tables below reuse this type.
  struct Months {
    std::string_view name;
    D::DtContextType context;
    D::DtWidthType width;
  };
  const Months months[] = {{"months", D::FORMAT, D::WIDE},
                           {"standaloneMonths", D::STANDALONE, D::WIDE},
                           {"shortMonths", D::FORMAT, D::ABBREVIATED},
                           {"standaloneShortMonths", D::STANDALONE, D::ABBREVIATED},
                           {"narrowMonths", D::FORMAT, D::NARROW},
                           {"standaloneNarrowMonths", D::STANDALONE, D::NARROW}};
  for (const Months& m : months) {
    if (m.name == which) {
      const icu::UnicodeString* items = symbols.getMonths(n, m.context, m.width);
      return texts(items, n, false);
    }
  }
  // The names in the three tables do not overlap, so the order in which they are searched does not
  // affect the result.
  const Months weekdays[] = {{"weekdays", D::FORMAT, D::WIDE},
                             {"standaloneWeekdays", D::STANDALONE, D::WIDE},
                             {"shortWeekdays", D::FORMAT, D::ABBREVIATED},
                             {"standaloneShortWeekdays", D::STANDALONE, D::ABBREVIATED},
                             {"narrowWeekdays", D::FORMAT, D::NARROW},
                             {"standaloneNarrowWeekdays", D::STANDALONE, D::NARROW}};
  for (const Months& w : weekdays) {
    if (w.name == which) {
      // ICU's weekday array has the unused first slot, hence true for the last argument of texts
      // below.
      const icu::UnicodeString* items = symbols.getWeekdays(n, w.context, w.width);
      return texts(items, n, true);
    }
  }
  const Months quarters[] = {{"shortQuarters", D::FORMAT, D::ABBREVIATED},
                             {"standaloneShortQuarters", D::STANDALONE, D::ABBREVIATED},
                             {"quarters", D::FORMAT, D::WIDE},
                             {"standaloneQuarters", D::STANDALONE, D::WIDE}};
  for (const Months& q : quarters) {
    if (q.name == which) {
      const icu::UnicodeString* items = symbols.getQuarters(n, q.context, q.width);
      return texts(items, n, false);
    }
  }
  // A misspelt list name in a case is recorded as a failure here, without ending the test; the
  // empty list returned then matches none of the fixed ones.
  ADD_FAILURE() << "no symbol list " << which;
  return {};
}

// Compares each list twice: with ICU's Xhosa data, where the expected outcome is the case's flag,
// and with the ICU object built from the fixed data, where it must be equal.
TEST(XhosaData, DateSymbolsAgainstIcu) {
  const XhosaDateSymbols& x = xhosaDateSymbols();
  UErrorCode status = U_ZERO_ERROR;
  // The variable shares its name with the ICU namespace. icu:: still works after this line because
  // a name before :: is looked up among namespaces and types only.
  D icu(icu::Locale("xh"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  struct Case {
    std::string_view list;
    std::vector<std::string> ours;
    bool icuAgrees;  // ICU 72's own Xhosa data says the same
  };
  // A list that the struct keeps once for both forms appears in two rows: x.weekdays, for example,
  // is expected under "weekdays" and under "standaloneWeekdays".
  const Case cases[] = {
      {"eras", texts(x.eras), true},
      {"eraNames", texts(x.eraNames), false},  // ICU: "BC", "AD"
      {"months", texts(x.months), true},
      {"standaloneMonths", texts(x.standaloneMonths), true},
      {"shortMonths", texts(x.shortMonths), true},
      {"standaloneShortMonths", texts(x.standaloneShortMonths), true},
      {"narrowMonths", texts(x.narrowMonths), false},  // ICU: "1" to "12"
      {"standaloneNarrowMonths", texts(x.narrowMonths), false},
      {"weekdays", texts(x.weekdays), true},
      {"standaloneWeekdays", texts(x.weekdays), true},
      {"shortWeekdays", texts(x.shortWeekdays), true},
      {"standaloneShortWeekdays", texts(x.standaloneShortWeekdays), true},
      {"narrowWeekdays", texts(x.narrowWeekdays), false},  // ICU: "M" and "Mgq" for "Mv" and "Mg"
      {"standaloneNarrowWeekdays", texts(x.standaloneNarrowWeekdays), false},
      {"shortQuarters", texts(x.shortQuarters), true},
      {"standaloneShortQuarters", texts(x.shortQuarters), true},
      {"quarters", texts(x.quarters), true},
      {"standaloneQuarters", texts(x.quarters), true},
      {"amPm", texts(x.amPm), true},
  };
  for (const Case& c : cases) {
    // Checks the flag in both directions. A false row such as "eraNames" fails once ICU's list
    // becomes equal to the fixed one, so an ICU update that closes a difference shows up as well
    // as one that opens it.
    EXPECT_EQ(symbolList(icu, c.list) == c.ours, c.icuAgrees) << c.list;
    // Whatever ICU says, the symbols that format "xh" are ours.
    EXPECT_EQ(symbolList(xhosaDateFormatSymbols(), c.list), c.ours) << c.list;
  }
}

TEST(XhosaData, PatternsAgainstIcu) {
  // The skeletons for which ICU's best pattern must differ from the fixed pair; for the rest the
  // two must be equal.
  const std::set<std::string_view> icuDiffers = {"E", "EEEE", "Md", "MEd", "MMMEd"};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale("xh"), status));
  // Stops the test before the loop dereferences a generator that could not be created.
  ASSERT_TRUE(U_SUCCESS(status));
  std::size_t pairs = 0;
  for (const auto& [skeleton, pattern] : xhosaDatePatterns()) {
    std::string icuPattern = toUtf8(generator->getBestPattern(fromUtf8(skeleton), status));
    // True must meet true and false meet false: "E" is in the set, so its patterns have to differ,
    // while "yMMMd" is not, so ICU has to give the fixed pattern too.
    EXPECT_EQ(icuPattern != pattern, icuDiffers.contains(skeleton)) << skeleton << ": ICU " << icuPattern;
    EXPECT_EQ(datePattern("xh", skeleton), pattern) << skeleton;
    // A name with a region must reach the same fixed pairs as the bare language.
    EXPECT_EQ(datePattern("xh_ZA", skeleton), pattern) << skeleton;
    ++pairs;
  }
  // Without this count an empty or shortened list of pairs would pass, since the loop would simply
  // check less.
  EXPECT_EQ(pairs, 44u);
  // Other locales take ICU's patterns; a skeleton outside the pairs too.
  EXPECT_EQ(datePattern("en_US", "yMMMd"), "MMM d, y");
  // The region matters for other locales: the same skeleton puts the month first for en_US and the
  // day first for en_GB.
  EXPECT_EQ(datePattern("en_GB", "yMMMd"), "d MMM y");
  EXPECT_EQ(datePattern("xh", "yMMMMd"), "MMMM d, y");
}

// Follows the scheme of the date symbols: the flag says whether ICU agrees, and the symbols built
// from the fixed data must equal it in any case.
TEST(XhosaData, NumberSymbolsAgainstIcu) {
  const XhosaNumberSymbols& x = xhosaNumberSymbols();
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols icu(icu::Locale("xh"), status);
  using S = icu::DecimalFormatSymbols;
  struct Case {
    std::string_view name;
    S::ENumberFormatSymbol symbol;
    std::string_view ours;
    bool icuAgrees;
  };
  const Case cases[] = {
      {"decimal", S::kDecimalSeparatorSymbol, x.decimalSeparator, true},
      {"grouping", S::kGroupingSeparatorSymbol, x.groupingSeparator, true},
      {"percent", S::kPercentSymbol, x.percent, true},
      {"zero", S::kZeroDigitSymbol, x.zeroDigit, true},
      {"plus", S::kPlusSignSymbol, x.plus, true},
      {"minus", S::kMinusSignSymbol, x.minus, true},
      {"exponent", S::kExponentialSymbol, x.exponent, true},
      {"per mille", S::kPerMillSymbol, x.perMille, true},
      {"infinity", S::kInfinitySymbol, x.infinity, true},
      {"not a number", S::kNaNSymbol, x.notANumber, true},
      {"currency", S::kIntlCurrencySymbol, x.defaultCurrency, false},  // ICU names none for "xh"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf8(icu.getSymbol(c.symbol)) == c.ours, c.icuAgrees) << c.name;
    EXPECT_EQ(toUtf8(xhosaDecimalFormatSymbols().getSymbol(c.symbol)), c.ours) << c.name;
  }
  // Written as an escape because a no-break space looks like an ordinary space in the source.
  EXPECT_EQ(x.groupingSeparator, "\u00a0");
  struct Pattern {
    UNumberFormatStyle style;
    std::string_view ours;
  };
  for (const Pattern& p : {Pattern{UNUM_DECIMAL, x.decimalPattern}, Pattern{UNUM_PERCENT, x.percentPattern},
                           Pattern{UNUM_CURRENCY, x.currencyPattern}}) {
    // ICU functions do nothing when handed a failed status, so each style starts with a cleared
    // one.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale("xh"), p.style, status));
    // toPattern belongs to DecimalFormat, not to the base class that createInstance returns. The
    // cast gives null when no format was created or it is of another class, and the assertion ends
    // the test there; format keeps the ownership.
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
    ASSERT_NE(decimal, nullptr);
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    EXPECT_EQ(toUtf8(pattern), p.ours) << "the formats read their patterns from ICU";
  }
}

TEST(XhosaData, WhatFormatsXhosa) {
  // Exactly 20366 days of 86400000 ms after the epoch. At midnight UTC a zone to the west would
  // still show 4 October, which is why the calls below name the zone.
  const std::int64_t october5 = 1759622400000;  // Sunday 5 October 2025, 00:00 UTC
  EXPECT_EQ(formatDatePattern("xh", datePattern("xh", "yMMMd"), october5, "UTC"), "Okt 5, 2025");
  EXPECT_EQ(formatDatePattern("xh", "LLLL", october5, "UTC"), "Okthoba");
  // MMMM is the form used inside a date and LLLL the standalone one. October is spelt differently
  // in the two, so swapped lists would be noticed.
  EXPECT_EQ(formatDatePattern("xh", "MMMM", october5, "UTC"), "Okthobha");
  // "MMMEd" is one of the skeletons where ICU's pattern differs, so this text shows that the fixed
  // pair is used.
  EXPECT_EQ(formatDatePattern("xh", datePattern("xh", "MMMEd"), october5, "UTC"), "Okt 5, Caw");
  EXPECT_EQ(formatDatePattern("xh", datePattern("xh", "EEEE"), october5, "UTC"), "Cawe");
  // The narrow month "O" and the long era name come from lists that differ from ICU's, which has
  // "10" and "AD" there.
  EXPECT_EQ(formatDatePattern("xh", "MMMMM G GGGG", october5, "UTC"), "O AD Anno Domino");
  EXPECT_EQ(formatDatePattern("xh", "QQQ QQQQ", october5, "UTC"), "Kota 4 ikota yesi-4");
  // Dates elsewhere: ASCII digits and the Gregorian calendar.
  EXPECT_EQ(formatDatePattern("ar", "y/M/d", october5, "UTC"), "2025/10/5");
  // The Thai locale's default calendar is Buddhist and would give 2568 for this year.
  EXPECT_EQ(formatDatePattern("th_TH", "y", october5, "UTC"), "2025");

  UErrorCode status = U_ZERO_ERROR;
  // DecimalFormat takes ownership of the symbols pointer, so it gets a heap copy and the shared
  // constant stays untouched.
  icu::DecimalFormat decimal(fromUtf8(xhosaNumberSymbols().decimalPattern),
                             new icu::DecimalFormatSymbols(xhosaDecimalFormatSymbols()), status);
  ASSERT_TRUE(U_SUCCESS(status));
  icu::UnicodeString text;
  decimal.format(1234567.5, text);
  EXPECT_EQ(toUtf8(text), "1\u00a0234\u00a0567.5");
  std::string grouped;
  // The same separators must come out of LocaleRules, which reaches the fixed symbols through
  // ICU's number formatter instead of a DecimalFormat.
  LocaleRules::forLocale("xh").appendGrouped(1234567, grouped);
  EXPECT_EQ(grouped, "1\u00a0234\u00a0567");
}

// Runs the initialization twice, so that a call after the first has to complete as well; no value
// is compared.
TEST(XhosaData, InitializeOnce) {
  auto loop = EventLoop::createVirtual();
  loop->runUntilComplete(initializeLocaleData());
  loop->runUntilComplete(initializeLocaleData());
}

}  // namespace
}  // namespace qm::l10n
