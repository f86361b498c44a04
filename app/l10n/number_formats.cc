#include "app/l10n/number_formats.h"

#include <unicode/currunit.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/l10n/locale_data_icu.h"
#include "platform/log/errors.h"

namespace qm::l10n {

namespace {

std::string numberFormatsUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool numberFormatsXhosa(std::string_view locale) {
  return locale.substr(0, 2) == "xh" && (locale.size() == 2 || locale[2] == '_' || locale[2] == '-');
}

}  // namespace

// Localized formatters are immutable and safe to share between threads. The
// percentages keep one formatter per precision: ICU compiles a formatter
// after its first uses, and one derived anew per call never gets there.
struct NumberFormats::Formatters {
  icu::number::LocalizedNumberFormatter integer;
  icu::number::LocalizedNumberFormatter decimal;
  icu::number::LocalizedNumberFormatter percentWhole;
  icu::number::LocalizedNumberFormatter percentTenths;
  icu::number::LocalizedNumberFormatter usd;
};

NumberFormats::NumberFormats(std::string_view locale) {
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icuLocale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || icuLocale.isBogus()) icuLocale = icu::Locale::getRoot();
  // The locale's own digits and marks, which a person may still type.
  status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols native(icuLocale, status);
  const bool hasNative = U_SUCCESS(status) && !numberFormatsXhosa(locale);
  // Western digits in every locale, as the catalogue's texts write theirs
  // ("12 كلمة"): with the locale's own (Arabic-Indic in Egypt) a sentence
  // would hold two sets of digits. The group sizes stay the locale's, the
  // marks those it writes with Western digits.
  status = U_ZERO_ERROR;
  icuLocale.setKeywordValue("numbers", "latn", status);
  status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icuLocale, status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    icuLocale = icu::Locale::getRoot();
    symbols = icu::DecimalFormatSymbols(icuLocale, status);
  }
  if (U_FAILURE(status)) throw StateError("No number symbols for the locale");
  if (numberFormatsXhosa(locale)) symbols = xhosaDecimalFormatSymbols();
  decimalMark_ = numberFormatsUtf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  groupMark_ = numberFormatsUtf8(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  static constexpr icu::DecimalFormatSymbols::ENumberFormatSymbol kDigitSymbols[10] = {
      icu::DecimalFormatSymbols::kZeroDigitSymbol,  icu::DecimalFormatSymbols::kOneDigitSymbol,
      icu::DecimalFormatSymbols::kTwoDigitSymbol,   icu::DecimalFormatSymbols::kThreeDigitSymbol,
      icu::DecimalFormatSymbols::kFourDigitSymbol,  icu::DecimalFormatSymbols::kFiveDigitSymbol,
      icu::DecimalFormatSymbols::kSixDigitSymbol,   icu::DecimalFormatSymbols::kSevenDigitSymbol,
      icu::DecimalFormatSymbols::kEightDigitSymbol, icu::DecimalFormatSymbols::kNineDigitSymbol};
  for (int d = 0; d < 10; ++d) {
    digits_[d] = numberFormatsUtf8(symbols.getSymbol(kDigitSymbols[d]));
    if (digits_[d] != std::string(1, static_cast<char>('0' + d))) asciiLocaleDigits_ = false;
  }
  if (hasNative) {
    for (int d = 0; d < 10; ++d) {
      std::string digit = numberFormatsUtf8(native.getSymbol(kDigitSymbols[d]));
      if (digit != digits_[d]) typed_.emplace_back(std::move(digit), std::string(1, static_cast<char>('0' + d)));
    }
    if (!typed_.empty()) {
      // With the digits, the marks that go with them.
      std::string decimal = numberFormatsUtf8(native.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
      std::string group = numberFormatsUtf8(native.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
      if (decimal != decimalMark_) typed_.emplace_back(std::move(decimal), decimalMark_);
      if (group != groupMark_ && group != decimalMark_) typed_.emplace_back(std::move(group), groupMark_);
    }
  }
  // ON_ALIGNED keeps the locale's group sizes but groups from four digits;
  // halves round away from zero, as people round.
  const auto base = icu::number::NumberFormatter::withLocale(icuLocale)
                        .symbols(symbols)
                        .grouping(UNUM_GROUPING_ON_ALIGNED)
                        .roundingMode(UNUM_ROUND_HALFUP);
  const auto percent = base.unit(icu::MeasureUnit::getPercent()).scale(icu::number::Scale::powerOfTen(2));
  formatters_ = std::unique_ptr<Formatters>(new Formatters{
      base.precision(icu::number::Precision::integer()),
      base,
      percent.precision(icu::number::Precision::fixedFraction(0)),
      percent.precision(icu::number::Precision::fixedFraction(1)),
      base.unit(icu::CurrencyUnit(u"USD", status)).unitWidth(UNUM_UNIT_WIDTH_NARROW),
  });
  if (U_FAILURE(status)) throw StateError("No number format for the locale");
}

NumberFormats::~NumberFormats() = default;

const NumberFormats& NumberFormats::forLocale(std::string_view locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<NumberFormats>, std::less<>> formats;
  std::lock_guard lock(mutex);
  auto it = formats.find(locale);
  if (it == formats.end()) {
    it = formats.emplace(std::string(locale), std::unique_ptr<NumberFormats>(new NumberFormats(locale))).first;
  }
  return *it->second;
}

namespace {

std::string numberFormatsRun(const icu::number::LocalizedNumberFormatter& formatter, auto value) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatDouble(static_cast<double>(value), status).toString(status);
  if (U_FAILURE(status)) return {};
  return numberFormatsUtf8(text);
}

}  // namespace

std::string NumberFormats::integer(std::int64_t value) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatters_->integer.formatInt(value, status).toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  return numberFormatsUtf8(text);
}

std::string NumberFormats::decimal(double value, int maxDecimals, int minDecimals) const {
  minDecimals = std::clamp(minDecimals, 0, 15);
  maxDecimals = std::clamp(std::max(maxDecimals, minDecimals), 0, 15);
  return numberFormatsRun(formatters_->decimal.precision(icu::number::Precision::minMaxFraction(minDecimals, maxDecimals)),
                          value);
}

std::string NumberFormats::percent(double value) const {
  const bool tenths = value > 0 && value < 0.1;
  return numberFormatsRun(tenths ? formatters_->percentTenths : formatters_->percentWhole, value);
}

std::string NumberFormats::usd(double value) const { return numberFormatsRun(formatters_->usd, value); }

std::string NumberFormats::localNumber(std::string_view asciiNumber) const {
  std::string out;
  out.reserve(asciiNumber.size() * 2);
  for (char c : asciiNumber) {
    if (c >= '0' && c <= '9') {
      out += digits_[c - '0'];
    } else if (c == '.') {
      out += decimalMark_;
    } else {
      out += c;
    }
  }
  return out;
}

std::string NumberFormats::localDigits(std::string_view text) const {
  if (asciiLocaleDigits_) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      out += digits_[c - '0'];
    } else {
      out += c;
    }
  }
  return out;
}

std::string NumberFormats::asciiDigits(std::string_view text) const {
  if (asciiLocaleDigits_ && typed_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (int d = 0; d < 10 && !matched && !asciiLocaleDigits_; ++d) {
      const std::string& digit = digits_[d];
      if (!digit.empty() && text.substr(i, digit.size()) == digit) {
        out += static_cast<char>('0' + d);
        i += digit.size();
        matched = true;
      }
    }
    for (const auto& [from, to] : typed_) {
      if (matched) break;
      if (!from.empty() && text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        matched = true;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace qm::l10n
