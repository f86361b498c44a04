/*
 * Checks which unit an amount is shown in, how its texts look in several locales and what typed
 * text reads as, mostly through tables of cases. The display setting is one value for the whole
 * process, so a test that changes it either holds a guard that restores it or, in the last test,
 * sets it back by hand. The round-trip test ties both directions together: what the field text
 * writes, the parser must read as the same satoshi count. Random amounts come from fixed seeds, so
 * a failing one comes up again on the next run.
 */
#include "app/services/amounts.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/number_formats.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::app::testing {

using l10n::NumberFormats;
namespace {

// The setting is process-wide: each test leaves it as it found it.
class AmountsDisplayGuard {
 public:
  // The initialiser list runs before the body, so before_ holds the old setting and not the new
  // value.
  explicit AmountsDisplayGuard(AmountDisplay value) : before_(Amounts::display()) { Amounts::setDisplay(value); }
  ~AmountsDisplayGuard() { Amounts::setDisplay(before_); }

 private:
  AmountDisplay before_;
};

// Its magnitude, 9,223,372,036,854,775,808, is one more than kAmountsMax64, so negating it in 64
// signed bits overflows. The cases that use it demand a right result all the same.
constexpr std::int64_t kAmountsMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kAmountsMax64 = std::numeric_limits<std::int64_t>::max();

// Under auto the absolute size of the amount decides; under sats or bsv it plays no part, as the
// rows with 5,000,000,000 satoshis and with a single satoshi show.
TEST(Amounts, UnitFollowsTheSetting) {
  struct Case {
    AmountDisplay display;
    std::int64_t sats;
    AmountUnit unit;
  };
  const Case cases[] = {
      {AmountDisplay::auto_, 999'999, AmountUnit::sats},   {AmountDisplay::auto_, 1'000'000, AmountUnit::bsv},
      {AmountDisplay::auto_, -1'000'000, AmountUnit::bsv}, {AmountDisplay::auto_, -999'999, AmountUnit::sats},
      {AmountDisplay::auto_, 0, AmountUnit::sats},         {AmountDisplay::auto_, kAmountsMin64, AmountUnit::bsv},
      {AmountDisplay::sats, 5'000'000'000, AmountUnit::sats}, {AmountDisplay::bsv, 1, AmountUnit::bsv},
  };
  for (const auto& c : cases) {
    AmountsDisplayGuard guard(c.display);
    EXPECT_EQ(Amounts::unitFor(c.sats), c.unit) << c.display << " " << c.sats;
  }
}

TEST(Amounts, DisplayReadsItsStoredNameAndTellsListenersOfChanges) {
  struct Case {
    std::optional<std::string> stored;
    AmountDisplay display;
  };
  // Names match exactly, letter case included, so "BSV" falls back to auto just as an empty or
  // absent text does.
  const Case cases[] = {{"auto", AmountDisplay::auto_}, {"sats", AmountDisplay::sats},
                        {"bsv", AmountDisplay::bsv},    {"BSV", AmountDisplay::auto_},
                        {"", AmountDisplay::auto_},     {std::nullopt, AmountDisplay::auto_}};
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::displayByName(c.stored), c.display) << c.stored.value_or("<none>");
  }
  // The enumerator ends in an underscore because auto is a C++ keyword; the stored name must not
  // carry it.
  EXPECT_EQ(wallet::enumName(AmountDisplay::auto_), "auto");

  AmountsDisplayGuard guard(AmountDisplay::auto_);
  int told = 0;
  auto id = Amounts::addDisplayListener([&] { ++told; });
  Amounts::setDisplay(AmountDisplay::bsv);
  Amounts::setDisplay(AmountDisplay::bsv);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(Amounts::display(), AmountDisplay::bsv);
  // The removal has to come before the test ends. Locals are destroyed in reverse order, so told
  // is gone when the guard restores the setting, and a listener still registered would write
  // through a dangling reference.
  Amounts::removeDisplayListener(id);
  Amounts::setDisplay(AmountDisplay::sats);
  EXPECT_EQ(told, 1);
}

TEST(Amounts, LoadReadsThePreferenceAndWritesNothing) {
  auto loop = EventLoop::createVirtual();
  struct Case {
    const char* name;
    host::PreferenceMap stored;
    AmountDisplay display;
  };
  const Case cases[] = {
      {"bsv", {{"amount_display", std::string("bsv")}}, AmountDisplay::bsv},
      {"sats", {{"amount_display", std::string("sats")}}, AmountDisplay::sats},
      {"auto", {{"amount_display", std::string("auto")}}, AmountDisplay::auto_},
      {"an unknown name", {{"amount_display", std::string("millibits")}}, AmountDisplay::auto_},
      {"another type", {{"amount_display", std::int64_t{1}}}, AmountDisplay::auto_},
      {"missing", {}, AmountDisplay::auto_},
  };
  for (const auto& c : cases) {
    // Starts each row from a value other than the expected one, bsv for the sats row and sats for
    // the others, so that a load that did nothing would be noticed.
    AmountsDisplayGuard guard(AmountDisplay::sats == c.display ? AmountDisplay::bsv : AmountDisplay::sats);
    host::InMemoryPreferences preferences(c.stored);
    loop->runUntilComplete(Amounts::load(preferences));
    EXPECT_EQ(Amounts::display(), c.display) << c.name;
    // With the preference missing the count must stay 0, which shows that load does not store the
    // auto it fell back to.
    EXPECT_EQ(preferences.keys().size(), c.stored.size()) << c.name;
  }
  // The setting starts as bsv while the store holds sats. After the failed read, auto would mean
  // the failure was taken for a missing preference; only bsv shows the setting untouched.
  AmountsDisplayGuard guard(AmountDisplay::bsv);
  host::InMemoryPreferences unreadable({{"amount_display", std::string("sats")}});
  unreadable.failReadsOf("amount_display");
  EXPECT_THROW(loop->runUntilComplete(Amounts::load(unreadable)), host::PreferencesException);
  EXPECT_EQ(Amounts::display(), AmountDisplay::bsv);
}

TEST(Amounts, BsvTextsUseIntegerArithmetic) {
  struct Case {
    const char* name;
    std::int64_t sats;
    std::string text;
  };
  // Seen as eight digits, the fraction loses trailing zeros but never goes below four: 123,450,000
  // is 1 and 23450000, which shortens to 1.2345. For -5 the whole part is 0 and has no sign of its
  // own, so the minus must come from the amount.
  const Case cases[] = {
      {"one BSV keeps four decimals", 100'000'000, "1.0000"},
      {"trailing zeros down to four", 123'450'000, "1.2345"},
      {"five decimals", 123'456'000, "1.23456"},
      {"all eight", 123'456'789, "1.23456789"},
      {"negative satoshis", -5, "-0.00000005"},
      {"auto boundary", 1'000'000, "0.0100"},
      {"negative auto boundary", -1'000'000, "-0.0100"},
      {"zero", 0, "0.0000"},
      {"largest 64-bit", kAmountsMax64, "92233720368.54775807"},
      {"smallest 64-bit", kAmountsMin64, "-92233720368.54775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::bsvText(c.sats), c.text) << c.name;
  }
  crypto::SeededRandom random(68);
  for (int k = 0; k < 2000; ++k) {
    std::int64_t sats = random.nextInt(Amounts::kMaxSats) - Amounts::kMaxSats / 2;
    std::string text = Amounts::bsvText(sats);
    // Counts the characters after the point: "1.0000" has 6 with the point at index 1, so 6 - 1 -
    // 1 = 4. This relies on the default locale's decimal mark.
    std::size_t decimals = text.size() - text.find('.') - 1;
    EXPECT_GE(decimals, 4u) << sats;
    EXPECT_LE(decimals, 8u) << sats;
  }
}

TEST(Amounts, RoundedBsvRoundsHalfAwayFromZero) {
  struct Case {
    std::int64_t sats;
    int decimals;
    std::string text;
  };
  // At 4 places one step is 10,000 satoshis: 123,456,789 is 12,345 steps and 6,789 over, more than
  // half, so it becomes 1.2346. Exactly half, 5,000, moves away from zero on both sides, and -1
  // rounds to zero and loses its minus. For kAmountsMax64 at 0 places, adding half a BSV before
  // dividing would overflow.
  const Case cases[] = {
      {123'456'789, 4, "1.2346"}, {149'999'999, 0, "1"},  {150'000'000, 0, "2"},       {-150'000'000, 0, "-2"},
      {5'000, 4, "0.0001"},       {4'999, 4, "0.0000"},   {-5'000, 4, "-0.0001"},      {-1, 4, "0.0000"},
      {123'456'789, 8, "1.23456789"}, {0, 0, "0"},         {kAmountsMax64, 0, "92233720369"}, {kAmountsMin64, 8, "-92233720368.54775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::bsvFixed(c.sats, c.decimals), c.text) << c.sats << " to " << c.decimals;
  }
  EXPECT_THROW(Amounts::bsvFixed(1, 9), RangeError);
  EXPECT_THROW(Amounts::bsvFixed(1, -1), RangeError);
}

TEST(Amounts, TextsFollowTheLocale) {
  struct Case {
    const char* locale;
    std::int64_t sats;
    AmountUnit unit;
    std::string field;
  };
  // A field text drops all trailing decimals and then the bare mark, so 100,000,000 is "1" where
  // bsvText gives "1.0000"; zeros of the whole part stay, as in "10". The en-IN grouping takes
  // three digits at the end and then pairs.
  const Case cases[] = {
      {"en", 100'000'000, AmountUnit::bsv, "1"},
      {"en", 150'000'000, AmountUnit::bsv, "1.5"},
      {"en", 0, AmountUnit::bsv, "0"},
      {"en", 1'000'000'000, AmountUnit::bsv, "10"},
      {"en", 1, AmountUnit::bsv, "0.00000001"},
      {"en", 1'234'567, AmountUnit::sats, "1,234,567"},
      {"en", 0, AmountUnit::sats, "0"},
      {"de", 1'234'567, AmountUnit::sats, "1.234.567"},
      {"de", 150'000'000, AmountUnit::bsv, "1,5"},
      {"en-IN", 1'234'567, AmountUnit::sats, "12,34,567"},
      {"fr", 1'234'567, AmountUnit::sats, "1\u202F234\u202F567"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::fieldText(c.sats, c.unit, c.locale), c.field) << c.locale << " " << c.sats;
  }
  EXPECT_EQ(Amounts::bsvText(123'450'000, "de"), "1,2345");
  // Western digits in every locale, Egypt's Arabic too; its own digits are
  // still read as typed.
  const auto& arabic = NumberFormats::forLocale("ar-EG");
  EXPECT_EQ(arabic.digits()[1], "1");
  // Only the digits are pinned; the mark is asked of the same formats, so the check holds whatever
  // mark the locale data gives.
  EXPECT_EQ(Amounts::bsvFixed(150'000'000, 1, "ar-EG"), "1" + arabic.decimalMark() + "5");
  EXPECT_EQ(arabic.asciiDigits("\u0661\u0662x3"), "12x3");
}

TEST(Amounts, ParseInSatoshis) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> sats;
  };
  // Marks are optional, but once one appears the grouping must be complete: "1234,567" and
  // "12,345,67" give none. "2100000000000001" is one satoshi over kMaxSats, and the 20 nines do
  // not fit in 64 bits, so they must be caught before they could wrap into another amount.
  const Case cases[] = {
      {"commas", "1,234,567", 1'234'567},
      {"spaces", "1 234 567", 1'234'567},
      {"no-break spaces", "1\u00A0234\u00A0567", 1'234'567},
      {"narrow no-break spaces", "1\u202F234\u202F567", 1'234'567},
      {"marks differ between groups", "1,234\u00A0567", 1'234'567},
      {"grouping of 12,34,567", "12,34,567", 1'234'567},
      {"grouping of 1,23,45,678", "1,23,45,678", 12'345'678},
      {"no marks", "1234567", 1'234'567},
      {"white space around", "  1,234 ", 1'234},
      {"leading zeros", "0001", 1},
      {"the largest amount", "2,100,000,000,000,000", Amounts::kMaxSats},
      {"a group of four", "1,2345", std::nullopt},
      {"a last group of two", "12,345,67", std::nullopt},
      {"a first group of four", "1234,567", std::nullopt},
      {"two marks together", "1,,234", std::nullopt},
      {"a mark first", ",234", std::nullopt},
      {"a mark last", "1,234,", std::nullopt},
      {"a point is no group mark in English", "1.234", std::nullopt},
      {"a decimal amount", "1.5", std::nullopt},
      {"zero", "0", std::nullopt},
      {"zeros grouped", "0,000", std::nullopt},
      {"negative", "-5", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"a letter", "12a", std::nullopt},
      {"above 21,000,000 BSV", "2100000000000001", std::nullopt},
      {"beyond 64 bits", "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::parse(c.text, AmountUnit::sats), c.sats) << c.name;
  }
  EXPECT_EQ(Amounts::parse("1.234.567", AmountUnit::sats, "de"), 1'234'567);
  EXPECT_EQ(Amounts::parse("\u0661\u0662\u0663", AmountUnit::sats, "ar-EG"), 123);
}

TEST(Amounts, ParseInBsv) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> sats;
  };
  // Decimals count as if filled up to eight places, so "0.5" is 50,000,000. One side of the mark
  // may be empty, but not both. Nine decimals are refused, not rounded. The comma is a decimal
  // mark here even in English, so "21,000,000" has two marks and gives none.
  const Case cases[] = {
      {"a half", "0.5", 50'000'000},
      {"a half without whole part", ".5", 50'000'000},
      {"five with a point", "5.", 500'000'000},
      {"one satoshi, comma mark", "0,00000001", 1},
      {"eight decimals", "1.23456789", 123'456'789},
      {"the largest amount", "21000000", Amounts::kMaxSats},
      {"the largest amount with decimals", "21000000.00000000", Amounts::kMaxSats},
      {"white space around", " 2 ", 200'000'000},
      {"nine decimals", "0.123456789", std::nullopt},
      {"a whole part above the largest", "21000001", std::nullopt},
      {"just above the largest", "21000000.00000001", std::nullopt},
      {"a whole part beyond 64 bits", "99999999999999999999999", std::nullopt},
      {"zero", "0", std::nullopt},
      {"zero with decimals", "0.00000000", std::nullopt},
      {"a mark alone", ".", std::nullopt},
      {"empty", "", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"two marks", "1.2.3", std::nullopt},
      {"grouped whole part", "21,000,000", std::nullopt},
      {"a space inside", "1 000", std::nullopt},
      {"a letter", "1.5x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::parse(c.text, AmountUnit::bsv), c.sats) << c.name;
  }
  EXPECT_EQ(Amounts::parse("1,5", AmountUnit::bsv, "de"), 150'000'000);
}

TEST(Amounts, ReadSatsDropsEveryGroupMark) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> sats;
  };
  // Unlike parse, this neither checks where the marks stand nor refuses zero: "1,2,3 4" is 1,234
  // and "0" is 0. Marks alone leave no digits, which is none and not 0.
  const Case cases[] = {
      {"narrow no-break space", "1\u202F000", 1'000},
      {"marks anywhere", "1,2,3 4", 1'234},
      {"white space around", " 42 ", 42},
      {"zero reads", "0", 0},
      {"a letter", "12a", std::nullopt},
      {"marks alone", ", ,", std::nullopt},
      {"empty", "", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"beyond 64 bits", "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amounts::readSats(c.text), c.sats) << c.name;
  }
  EXPECT_EQ(Amounts::readSats("\u0661\u066C\u0660\u0660\u0660", "ar-EG"), 1'000);
}

TEST(Amounts, SatsInputCharsTakesDigitsOfAnyScriptAndGroupMarks) {
  struct Case {
    const char* locale;
    std::string character;
    bool accepted;
  };
  // A point is refused for en, where it marks decimals, and taken for de, where it groups. The
  // minus stays out, in line with readSats, which gives none for a negative text.
  const Case cases[] = {
      {"en", "5", true},        {"en", "\u0663", true}, {"en", "\u0967", true}, {"en", ",", true},
      {"en", " ", true},        {"en", "\u00A0", true}, {"en", "\u202F", true}, {"en", "a", false},
      {"en", ".", false},       {"en", "-", false},     {"de", ".", true},      {"de-CH", "\u2019", true},
  };
  for (const auto& c : cases) {
    UErrorCode status = U_ZERO_ERROR;
    std::string pattern = Amounts::satsInputChars(c.locale);
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), icu::UnicodeString::fromUTF8(c.character), 0,
                              status);
    ASSERT_TRUE(U_SUCCESS(status)) << pattern;
    EXPECT_EQ(matcher.matches(status), c.accepted) << c.locale << " " << c.character;
  }
}

TEST(Amounts, ParseReadsBackEveryFieldText) {
  // The fixed boundary amounts stand first, so the shorter run over the other locales below
  // includes them.
  std::vector<std::int64_t> amounts = {1,           2,           999,         1'000,       1'001,
                                       99'999,      100'000,     999'999,     1'000'000,   1'000'001,
                                       12'345'678,  99'999'999,  100'000'000, 100'000'001, 150'000'000,
                                       Amounts::kMaxSats - 1,    Amounts::kMaxSats};
  crypto::SeededRandom random(20260101);
  // The 1 added keeps zero out: parse gives none for it, although fieldText writes it as "0".
  for (int k = 0; k < 100'000; ++k) amounts.push_back(random.nextInt(Amounts::kMaxSats) + 1);
  for (AmountUnit unit : {AmountUnit::sats, AmountUnit::bsv}) {
    for (std::int64_t sats : amounts) {
      std::string text = Amounts::fieldText(sats, unit);
      ASSERT_EQ(Amounts::parse(text, unit), sats) << unit << " " << text;
    }
  }
  // Other locales' marks and digits, over the boundaries and a sample.
  for (const char* locale : {"de", "fr", "en-IN", "ar-EG", "de-CH"}) {
    for (std::size_t k = 0; k < 3'000 && k < amounts.size(); ++k) {
      for (AmountUnit unit : {AmountUnit::sats, AmountUnit::bsv}) {
        std::string text = Amounts::fieldText(amounts[k], unit, locale);
        // Both directions must be given the same locale: "1.234" is 1,234 satoshis in German and
        // none in English.
        ASSERT_EQ(Amounts::parse(text, unit, locale), amounts[k]) << locale << " " << unit << " " << text;
      }
    }
  }
}

TEST(Amounts, WithUnitWritesTheCataloguesUnitWords) {
  // The formatting locale and the language are separate arguments: the language alone picks the
  // catalogue that holds the unit words.
  const auto formatsOf = [](const char* formattingLocale, const char* language) {
    const l10n::Locale current = l10n::Locale::parse(language);
    return l10n::Formats(formattingLocale, current, l10n::lookupCatalogue(current));
  };
  const l10n::Formats en = formatsOf("en", "en");
  const l10n::Formats hi = formatsOf("hi_IN", "hi");
  const l10n::Formats ar = formatsOf("ar_EG", "ar");
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // Must come before the table: the format calls run while the array is built, so a setting made
  // later would not reach them.
  Amounts::setDisplay(AmountDisplay::auto_);
  const Case cases[] = {
      {"en 1 sat", Amounts::withUnit(en, 1, AmountUnit::sats), "1 sat"},
      {"en grouped sats", Amounts::withUnit(en, 1'000, AmountUnit::sats), "1,000 sats"},
      {"en BSV", Amounts::withUnit(en, 150'000'000, AmountUnit::bsv), "1.5000 BSV"},
      {"en auto below a million", Amounts::format(en, 999'999), "999,999 sats"},
      {"en auto from a million", Amounts::format(en, 1'000'000), "0.0100 BSV"},
      {"en auto negative", Amounts::format(en, -2'000'000), "-0.0200 BSV"},
      {"hi 0 sats takes the zero branch", Amounts::withUnit(hi, 0, AmountUnit::sats), "0 sats"},
      {"hi 1 sat", Amounts::withUnit(hi, 1, AmountUnit::sats), "1 sat"},
      {"hi grouped", Amounts::withUnit(hi, 1'234'567, AmountUnit::sats), "12,34,567 sats"},
      // In Western digits, after the right-to-left mark of a text that opens
      // with a number.
      {"ar sats", Amounts::withUnit(ar, 1'000, AmountUnit::sats),
       "\u200f1,000 \u0633\u0627\u062A\u0648\u0634\u064A"},
      {"ar BSV", Amounts::withUnit(ar, 100'000'000, AmountUnit::bsv), "\u200f1.0000 BSV"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // 5,000,000 is above the auto boundary and the 5 further down is below it, so both results show
  // a fixed setting overruling the size.
  Amounts::setDisplay(AmountDisplay::sats);
  EXPECT_EQ(Amounts::format(en, 5'000'000), "5,000,000 sats");
  Amounts::setDisplay(AmountDisplay::bsv);
  EXPECT_EQ(Amounts::format(en, 5), "0.00000005 BSV");
  // No guard is held here, so the test itself puts back auto, the value the process starts with.
  Amounts::setDisplay(AmountDisplay::auto_);
}

}  // namespace
}  // namespace qm::app::testing
