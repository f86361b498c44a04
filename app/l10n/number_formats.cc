#include "app/services/number_formats.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

#include "platform/log/errors.h"

namespace qm::app {

namespace {

std::string numberFormatsUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// ICU's formatter is not promised to be safe from two threads at once.
struct NumberFormats::Formatter {
  std::mutex mutex;
  std::unique_ptr<icu::NumberFormat> format;
};

NumberFormats::NumberFormats(std::string_view locale) : formatter_(std::make_unique<Formatter>()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icuLocale = icu::Locale::forLanguageTag(std::string(locale), status);
  if (U_FAILURE(status)) icuLocale = icu::Locale::getRoot();
  status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icuLocale, status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    icuLocale = icu::Locale::getRoot();
    symbols = icu::DecimalFormatSymbols(icuLocale, status);
  }
  if (U_FAILURE(status)) throw StateError("No number symbols for the locale");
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
  status = U_ZERO_ERROR;
  formatter_->format.reset(icu::NumberFormat::createInstance(icuLocale, status));
  if (U_FAILURE(status) || !formatter_->format) throw StateError("No number format for the locale");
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

std::string NumberFormats::integer(std::int64_t value) const {
  icu::UnicodeString text;
  {
    std::lock_guard lock(formatter_->mutex);
    formatter_->format->format(static_cast<int64_t>(value), text);
  }
  return numberFormatsUtf8(text);
}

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

std::string NumberFormats::asciiDigits(std::string_view text) const {
  if (asciiLocaleDigits_) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (int d = 0; d < 10 && !matched; ++d) {
      const std::string& digit = digits_[d];
      if (!digit.empty() && text.substr(i, digit.size()) == digit) {
        out += static_cast<char>('0' + d);
        i += digit.size();
        matched = true;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace qm::app
