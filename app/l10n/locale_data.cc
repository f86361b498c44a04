/*
 * Supplies date patterns, formatted dates and number symbols per locale, using ICU for most
 * languages and built-in tables for Xhosa. datePattern() turns a skeleton into a pattern, and
 * formatDatePattern() applies such a pattern to a time. Both pass the locale through
 * formattingLocale(), so calendar and digits agree between them. The Xhosa tables are constant;
 * their ICU forms are built once, on first use, and shared by reference from then on.
 * initializeLocaleData() does the loading early, so that an ICU error shows up there.
 */
#include "app/l10n/locale_data.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/l10n/locale_data_icu.h"
#include "platform/log/errors.h"

namespace qm::l10n {

namespace {

// Months run from January and weekdays from Sunday; the order is the index, so entries must not be
// moved. Format and standalone lists differ in places: for September "MMM" prints "Sept" and "LLL"
// prints "Sep".
const XhosaDateSymbols kXhosaDates = {
    .eras = {"BC", "AD"},
    .eraNames = {"Phambi KoKristu", "Anno Domino"},
    .months = {"Janyuwari", "Februwari", "Matshi", "Epreli", "Meyi", "Juni", "Julayi", "Agasti", "Septemba", "Okthobha",
               "Novemba", "Disemba"},
    .standaloneMonths = {"Janyuwari", "Februwari", "Matshi", "Epreli", "Meyi", "Juni", "Julayi", "Agasti", "Septemba",
                         "Okthoba", "Novemba", "Disemba"},
    .shortMonths = {"Jan", "Feb", "Mat", "Epr", "Mey", "Jun", "Jul", "Aga", "Sept", "Okt", "Nov", "Dis"},
    .standaloneShortMonths = {"Jan", "Feb", "Mat", "Epr", "Mey", "Jun", "Jul", "Aga", "Sep", "Okt", "Nov", "Dis"},
    .narrowMonths = {"J", "F", "M", "A", "M", "J", "J", "A", "S", "O", "N", "D"},
    .weekdays = {"Cawe", "Mvulo", "Lwesibini", "Lwesithathu", "Lwesine", "Lwesihlanu", "Mgqibelo"},
    .shortWeekdays = {"Caw", "Mvu", "Lwesb", "Tha", "Sin", "Hla", "Mgq"},
    .standaloneShortWeekdays = {"Caw", "Mvu", "Bin", "Tha", "Sin", "Hla", "Mgq"},
    .narrowWeekdays = {"C", "Mv", "Sb", "Tht", "Sin", "Hl", "Mg"},
    .standaloneNarrowWeekdays = {"C", "Mv", "Sb", "St", "Sin", "Hl", "Mg"},
    .shortQuarters = {"Kota 1", "Kota 2", "Kota 3", "Kota 4"},
    .quarters = {"ikota yoku-1", "ikota yesi-2", "ikota yesi-3", "ikota yesi-4"},
    .amPm = {"AM", "PM"},
};

// Maps a skeleton to its finished pattern, matched as an exact string by datePattern(). A month or
// weekday standing alone uses the standalone letters L and c, while one beside a day or year uses
// M and E, which selects between the two sets of names above. The "j" skeletons, the locale's
// preferred hour, resolve to the 24-hour "HH".
constexpr std::pair<std::string_view, std::string_view> kXhosaPatterns[] = {
    {"d", "d"},
    {"E", "ccc"},
    {"EEEE", "cccc"},
    {"LLL", "LLL"},
    {"LLLL", "LLLL"},
    {"M", "L"},
    {"Md", "MM-dd"},
    {"MEd", "MM-dd, EEE"},
    {"MMM", "LLL"},
    {"MMMd", "MMM d"},
    {"MMMEd", "MMM d, EEE"},
    {"MMMM", "LLLL"},
    {"MMMMd", "MMMM d"},
    {"MMMMEEEEd", "EEEE, MMMM d"},
    {"QQQ", "QQQ"},
    {"QQQQ", "QQQQ"},
    {"y", "y"},
    {"yM", "M/y"},
    {"yMd", "M/d/y"},
    {"yMEd", "EEE, M/d/y"},
    {"yMMM", "MMM y"},
    {"yMMMd", "MMM d, y"},
    {"yMMMEd", "EEE, MMM d, y"},
    {"yMMMM", "MMMM y"},
    {"yMMMMd", "MMMM d, y"},
    {"yMMMMEEEEd", "EEEE, MMMM d, y"},
    {"yQQQ", "QQQ y"},
    {"yQQQQ", "QQQQ y"},
    {"H", "HH"},
    {"Hm", "HH:mm"},
    {"Hms", "HH:mm:ss"},
    {"j", "HH"},
    {"jm", "HH:mm"},
    {"jms", "HH:mm:ss"},
    {"jmv", "HH:mm v"},
    {"jmz", "HH:mm z"},
    {"jz", "HH z"},
    {"m", "m"},
    {"ms", "mm:ss"},
    {"s", "s"},
    {"v", "v"},
    {"z", "z"},
    {"zzzz", "zzzz"},
    {"ZZZZ", "ZZZZ"},
};

// In the patterns "," and "." are placeholders that formatting replaces with the separators given
// here, so 1234.5 under decimalPattern reads "1 234.5" with a no-break space.
// xhosaDecimalFormatSymbols() takes over the symbols but not the patterns.
const XhosaNumberSymbols kXhosaNumbers = {
    .decimalSeparator = ".",
    .groupingSeparator = "\u00a0",
    .percent = "%",
    .zeroDigit = "0",
    .plus = "+",
    .minus = "-",
    .exponent = "E",
    .perMille = "\u2030",
    .infinity = "\u221e",
    .notANumber = "NaN",
    .decimalPattern = "#,##0.###",
    .percentPattern = "#,##0%",
    .currencyPattern = "\u00a4#,##0.00",
    .defaultCurrency = "ZAR",
};

// The languages the catalogue serves, whose ICU date data is loaded at start.
constexpr std::string_view kLanguages[] = {"af", "ar", "en", "es", "hi", "id", "ja", "ko",
                                           "pt", "th", "ur", "vi", "xh", "zh", "zu"};

icu::UnicodeString ustr(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

template <std::size_t N>
std::vector<icu::UnicodeString> ulist(const std::array<std::string_view, N>& items, bool weekdays = false) {
  std::vector<icu::UnicodeString> out;
  // ICU's weekday lists are indexed by its calendar's day numbers, Sunday = 1.
  if (weekdays) out.emplace_back();
  // With the empty first entry in place, seven weekday names become eight items and "Lwesibini"
  // lands at 3, ICU's number for Tuesday.
  for (std::string_view item : items) out.push_back(ustr(item));
  return out;
}

// Accepts "xh", "xh_ZA" and "xh-ZA" but not "xho" or "XH". The size test comes before locale[2],
// so a two-letter name is not read past its end.
bool isXhosa(std::string_view locale) {
  return locale.substr(0, 2) == "xh" && (locale.size() == 2 || locale[2] == '_' || locale[2] == '-');
}

// The ICU locale a formatter uses for a locale name: Gregorian dates in
// ASCII digits, as every catalogue text expects.
icu::Locale formattingLocale(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  // The copy into std::string adds the terminating NUL that ICU needs and a string_view does not
  // promise.
  icu::Locale out = icu::Locale::createCanonical(std::string(locale).c_str());
  if (out.isBogus()) out = icu::Locale::getRoot();
  out.setKeywordValue("numbers", "latn", status);
  // ICU calls do nothing when handed a failed status, so it is reset to let the calendar be set
  // even if the digits were not. Without the calendar keyword "th" would count Buddhist years,
  // 2567 for 2024.
  status = U_ZERO_ERROR;
  out.setKeywordValue("calendar", "gregorian", status);
  return out;
}

std::once_flag initialized;

}  // namespace

const XhosaDateSymbols& xhosaDateSymbols() { return kXhosaDates; }

std::span<const std::pair<std::string_view, std::string_view>> xhosaDatePatterns() { return kXhosaPatterns; }

const XhosaNumberSymbols& xhosaNumberSymbols() { return kXhosaNumbers; }

// The local static is built by the first caller, with other threads waiting for it, and lives
// until the program ends, so the reference can be kept.
const icu::DecimalFormatSymbols& xhosaDecimalFormatSymbols() {
  static const icu::DecimalFormatSymbols symbols = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols s(icu::Locale("xh@numbers=latn"), status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      s = icu::DecimalFormatSymbols(icu::Locale::getRoot(), status);
    }
    using S = icu::DecimalFormatSymbols;
    const XhosaNumberSymbols& x = kXhosaNumbers;
    // The last argument makes ICU derive the digits 1 to 9 from this zero.
    s.setSymbol(S::kZeroDigitSymbol, ustr(x.zeroDigit), true);
    s.setSymbol(S::kDecimalSeparatorSymbol, ustr(x.decimalSeparator));
    // ICU keeps separate separators for money; left unset, currency amounts would use those loaded
    // for the locale and not the table's.
    s.setSymbol(S::kMonetarySeparatorSymbol, ustr(x.decimalSeparator));
    s.setSymbol(S::kGroupingSeparatorSymbol, ustr(x.groupingSeparator));
    s.setSymbol(S::kMonetaryGroupingSeparatorSymbol, ustr(x.groupingSeparator));
    s.setSymbol(S::kPercentSymbol, ustr(x.percent));
    s.setSymbol(S::kPlusSignSymbol, ustr(x.plus));
    s.setSymbol(S::kMinusSignSymbol, ustr(x.minus));
    s.setSymbol(S::kExponentialSymbol, ustr(x.exponent));
    s.setSymbol(S::kPerMillSymbol, ustr(x.perMille));
    s.setSymbol(S::kInfinitySymbol, ustr(x.infinity));
    s.setSymbol(S::kNaNSymbol, ustr(x.notANumber));
    s.setSymbol(S::kIntlCurrencySymbol, ustr(x.defaultCurrency));
    return s;
  }();
  return symbols;
}

// Starts from ICU's own symbols, or the root locale's if those fail to load, and overwrites the
// names held in the table. Whatever is not set below keeps its ICU value.
const icu::DateFormatSymbols& xhosaDateFormatSymbols() {
  static const icu::DateFormatSymbols symbols = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols s(icu::Locale("xh"), status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      s = icu::DateFormatSymbols(icu::Locale::getRoot(), status);
    }
    using D = icu::DateFormatSymbols;
    const XhosaDateSymbols& x = kXhosaDates;
    // ICU copies the strings during each setter call, so these vectors need to live only that
    // long.
    auto eras = ulist(x.eras);
    s.setEras(eras.data(), static_cast<int32_t>(eras.size()));
    auto eraNames = ulist(x.eraNames);
    s.setEraNames(eraNames.data(), static_cast<int32_t>(eraNames.size()));
    auto setMonths = [&](const auto& list, D::DtContextType context, D::DtWidthType width) {
      auto items = ulist(list);
      s.setMonths(items.data(), static_cast<int32_t>(items.size()), context, width);
    };
    setMonths(x.months, D::FORMAT, D::WIDE);
    setMonths(x.standaloneMonths, D::STANDALONE, D::WIDE);
    setMonths(x.shortMonths, D::FORMAT, D::ABBREVIATED);
    setMonths(x.standaloneShortMonths, D::STANDALONE, D::ABBREVIATED);
    setMonths(x.narrowMonths, D::FORMAT, D::NARROW);
    setMonths(x.narrowMonths, D::STANDALONE, D::NARROW);
    // Passes true to ulist() for the unused slot 0; without it each name would move to the day
    // before.
    auto setWeekdays = [&](const auto& list, D::DtContextType context, D::DtWidthType width) {
      auto items = ulist(list, true);
      s.setWeekdays(items.data(), static_cast<int32_t>(items.size()), context, width);
    };
    setWeekdays(x.weekdays, D::FORMAT, D::WIDE);
    setWeekdays(x.weekdays, D::STANDALONE, D::WIDE);
    setWeekdays(x.shortWeekdays, D::FORMAT, D::ABBREVIATED);
    setWeekdays(x.standaloneShortWeekdays, D::STANDALONE, D::ABBREVIATED);
    setWeekdays(x.narrowWeekdays, D::FORMAT, D::NARROW);
    setWeekdays(x.standaloneNarrowWeekdays, D::STANDALONE, D::NARROW);
    // One list serves both contexts, since the table has no standalone quarter names.
    auto setQuarters = [&](const auto& list, D::DtWidthType width) {
      auto items = ulist(list);
      s.setQuarters(items.data(), static_cast<int32_t>(items.size()), D::FORMAT, width);
      s.setQuarters(items.data(), static_cast<int32_t>(items.size()), D::STANDALONE, width);
    };
    setQuarters(x.shortQuarters, D::ABBREVIATED);
    setQuarters(x.quarters, D::WIDE);
    auto amPm = ulist(x.amPm);
    s.setAmPmStrings(amPm.data(), static_cast<int32_t>(amPm.size()));
    return s;
  }();
  return symbols;
}

// If loading throws, std::call_once leaves the flag unset and the next call starts again from the
// first language; after a success, later calls skip the work.
Future<void> initializeLocaleData() {
  std::call_once(initialized, [] {
    for (std::string_view language : kLanguages) {
      // Both constructors share one status, so a failure in the first carries through to the
      // single check below. ICU's fallback warnings do not count as U_FAILURE. The objects are
      // dropped at the end of each round, as only the loading matters.
      UErrorCode status = U_ZERO_ERROR;
      icu::DateFormatSymbols symbols(icu::Locale(std::string(language).c_str()), status);
      std::unique_ptr<icu::DateTimePatternGenerator> generator(
          icu::DateTimePatternGenerator::createInstance(icu::Locale(std::string(language).c_str()), status));
      if (U_FAILURE(status)) {
        throw StateError("Cannot read the date data of \"" + std::string(language) + "\": " + u_errorName(status));
      }
    }
    // Builds the two shared Xhosa objects ahead of their first use.
    xhosaDateFormatSymbols();
    xhosaDecimalFormatSymbols();
  });
  co_return;
}

// Returns an empty string when ICU fails. A Xhosa skeleton that is not in the table, such as
// "Hmz", falls through to ICU's generator.
std::string datePattern(std::string_view locale, std::string_view skeleton) {
  if (isXhosa(locale)) {
    for (const auto& [key, pattern] : kXhosaPatterns) {
      if (key == skeleton) return std::string(pattern);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(formattingLocale(locale), status));
  if (U_FAILURE(status) || !generator) return {};
  icu::UnicodeString pattern = generator->getBestPattern(ustr(skeleton), status);
  if (U_FAILURE(status)) return {};
  return utf8(pattern);
}

// Returns an empty string if the pattern or locale cannot be set up. `epochMillis` needs no
// scaling, because UDate also counts milliseconds since the epoch.
std::string formatDatePattern(std::string_view locale, std::string_view pattern, std::int64_t epochMillis,
                              std::string_view timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(ustr(pattern), formattingLocale(locale), status);
  if (U_FAILURE(status)) return {};
  // The constructor loaded ICU's names for the locale; this replaces them, so it has to come
  // before format().
  if (isXhosa(locale)) format.setDateFormatSymbols(xhosaDateFormatSymbols());
  // The formatter takes ownership of the new zone. An empty `timeZone` keeps ICU's default zone,
  // and an ID unknown to ICU behaves as GMT.
  if (!timeZone.empty()) format.adoptTimeZone(icu::TimeZone::createTimeZone(ustr(timeZone)));
  icu::UnicodeString out;
  format.format(static_cast<UDate>(epochMillis), out);
  return utf8(out);
}

}  // namespace qm::l10n
