/*
 * Builds ICU plural rules and two number formatters for a language, caches them, and answers
 * plural and number questions from them. forLocale cuts a locale name down to its language and
 * looks that up in a map guarded by a mutex, constructing the entry on first use; afterwards the
 * const methods only read it. ICU's plural keywords become PluralCategory values through their
 * position in one name table.
 */
#include "app/l10n/locale_rules.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <map>
#include <mutex>

#include "app/l10n/locale_data_icu.h"

namespace qm::l10n {

namespace {

// The order must match PluralCategory, because positions are cast to the enum and back: index 3 is
// "few" both ways.
constexpr std::array<std::string_view, 6> kCategoryNames = {"zero", "one", "two", "few", "many", "other"};

PluralCategory categoryOfKeyword(const icu::UnicodeString& keyword) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (keyword == icu::UnicodeString(kCategoryNames[i].data(), static_cast<int32_t>(kCategoryNames[i].size()),
                                      icu::UnicodeString::kInvariant)) {
      return static_cast<PluralCategory>(i);
    }
  }
  return PluralCategory::other;
}

// The language part of a catalogue locale name: "en_XA" → "en".
std::string languageOf(std::string_view localeName) {
  // Without a separator find_first_of gives npos, and substr then keeps the whole name.
  std::string language(localeName.substr(0, localeName.find_first_of("_-")));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return language;
}

}  // namespace

std::string_view pluralCategoryName(PluralCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

struct LocaleRules::Icu {
  std::unique_ptr<icu::PluralRules> plurals;
  std::array<bool, 6> categories{};
  icu::number::LocalizedNumberFormatter grouped;
  icu::number::LocalizedNumberFormatter percent;
};

LocaleRules::LocaleRules(std::string language) : language_(std::move(language)), icu_(std::make_unique<Icu>()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(language_.c_str());
  if (locale.isBogus()) locale = icu::Locale::getRoot();
  icu_->plurals.reset(icu::PluralRules::forLocale(locale, status));
  if (U_FAILURE(status) || !icu_->plurals) {
    // ICU calls return at once on a failed status, so it is cleared before the fallback is
    // created.
    status = U_ZERO_ERROR;
    icu_->plurals.reset(icu::PluralRules::createDefaultRules(status));
  }
  icu_->categories[static_cast<std::size_t>(PluralCategory::other)] = true;
  if (icu_->plurals) {
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> keywords(icu_->plurals->getKeywords(status));
    if (keywords) {
      // Marks the keywords this language uses. English has "one" and "other", so slots 1 and 5 end
      // up true.
      while (const icu::UnicodeString* keyword = keywords->snext(status)) {
        if (U_FAILURE(status)) break;
        icu_->categories[static_cast<std::size_t>(categoryOfKeyword(*keyword))] = true;
      }
    }
  }

  // ASCII digits in every locale, whatever its default numbering system.
  icu::Locale numbers(locale);
  status = U_ZERO_ERROR;
  numbers.setKeywordValue("numbers", "latn", status);
  auto base = icu::number::NumberFormatter::with().grouping(UNUM_GROUPING_ON_ALIGNED);
  if (language_ == "xh") {
    // The Xhosa symbols are fixed by locale_data, not taken from ICU's data.
    base = base.symbols(xhosaDecimalFormatSymbols());
  }
  // base carries the grouping and any fixed symbols but no locale, so both formatters start from
  // the same settings.
  icu_->grouped = base.locale(numbers);
  // The percent unit only adds the sign; the scale does the multiplying. 0.125 becomes 12.5 and is
  // written as 13, and -0.125 gives -13.
  icu_->percent = base.unit(icu::NoUnit::percent())
                      .scale(icu::number::Scale::powerOfTen(2))
                      .precision(icu::number::Precision::integer())
                      .roundingMode(UNUM_ROUND_HALFUP)
                      .locale(numbers);
}

// Defined here because destroying the unique_ptr needs the complete Icu type, which the header
// only declares.
LocaleRules::~LocaleRules() = default;

const LocaleRules& LocaleRules::forLocale(std::string_view localeName) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LocaleRules>, std::less<>> rules;
  std::string language = languageOf(localeName);
  // Held during construction too, so two threads cannot build the same language twice. The
  // returned reference outlives the lock because entries are never erased.
  std::lock_guard lock(mutex);
  auto it = rules.find(language);
  if (it == rules.end()) {
    // The constructor is private, which rules out make_unique.
    it = rules.emplace(language, std::unique_ptr<LocaleRules>(new LocaleRules(language))).first;
  }
  return *it->second;
}

PluralCategory LocaleRules::category(std::int64_t n) const {
  if (!icu_->plurals) return PluralCategory::other;
  return categoryOfKeyword(icu_->plurals->select(static_cast<double>(n)));
}

bool LocaleRules::hasCategory(PluralCategory category) const {
  return icu_->categories[static_cast<std::size_t>(category)];
}

void LocaleRules::appendGrouped(std::int64_t value, std::string& out) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu_->grouped.formatInt(value, status).toString(status);
  // If ICU fails, the number is still written, only without grouping.
  if (U_FAILURE(status)) {
    appendPlainDigits(value, out);
    return;
  }
  text.toUTF8String(out);
}

void LocaleRules::appendPercent(double fraction, std::string& out) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu_->percent.formatDouble(fraction, status).toString(status);
  if (U_SUCCESS(status)) text.toUTF8String(out);
}

void appendPlainDigits(std::int64_t value, std::string& out) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

}  // namespace qm::l10n
