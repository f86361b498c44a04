/*
 * Turns satoshi counts into text and typed text back into satoshi counts, in the marks and digits
 * of a locale. Output starts from an exact string with 8 decimals, which is trimmed or rounded and
 * only then localized, so no floating point is involved. Input goes the other way: it is trimmed,
 * its digits become ASCII, and then the satoshi or the BSV reader checks it. The display choice is
 * one state shared by the whole process, and its listeners hear of changes.
 */
#include "app/services/amounts.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "app/models/text_trim.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/number_formats.h"
#include "platform/async/listener_list.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::app {

using l10n::NumberFormats;

namespace {

// These marks take two and three bytes in UTF-8, so marks are handled as strings with a length and
// not as single characters.
constexpr std::string_view kAmountsNoBreakSpace = "\u00A0";
constexpr std::string_view kAmountsNarrowNoBreakSpace = "\u202F";

struct AmountsDisplayState {
  AmountDisplay value = AmountDisplay::auto_;
  ListenerList listeners;
};

AmountsDisplayState& amountsDisplayState() {
  static AmountsDisplayState state;
  return state;
}

std::uint64_t amountsAbs(std::int64_t sats) {
  // Negated as unsigned, because negating INT64_MIN as a signed number would overflow.
  return sats < 0 ? 0 - static_cast<std::uint64_t>(sats) : static_cast<std::uint64_t>(sats);
}

// The sign, the whole BSV, a point and exactly 8 decimals.
std::string amountsBsvDigits(bool negative, std::uint64_t absSats) {
  std::string fraction = std::to_string(absSats % Amounts::kSatsPerBsv);
  // Leading zeros keep the place value: 1,234 satoshis give "1234", padded to "00001234", and so
  // 0.00001234.
  fraction.insert(0, 8 - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(absSats / Amounts::kSatsPerBsv) + "." + fraction;
}

std::string amountsBsvDigits(std::int64_t sats) { return amountsBsvDigits(sats < 0, amountsAbs(sats)); }

bool amountsIsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads ASCII digits into a satoshi count; none when it does not fit.
std::optional<std::int64_t> amountsReadDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!amountsIsDigit(c)) return std::nullopt;
    // Tested before multiplying, so value cannot pass INT64_MAX: after 922337203685477580 a 7
    // still fits and an 8 is refused.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(value);
}

// The marks that may separate digit groups of a typed satoshi count.
std::vector<std::string_view> amountsGroupMarks(const NumberFormats& formats) {
  // The point is missing on purpose: it counts as a group mark only where the locale says so.
  std::vector<std::string_view> marks = {",", " ", kAmountsNoBreakSpace, kAmountsNarrowNoBreakSpace};
  if (!formats.groupMark().empty()) marks.push_back(formats.groupMark());
  return marks;
}

// The length of the mark that begins at `at`, or 0.
std::size_t amountsMarkAt(std::string_view text, std::size_t at, const std::vector<std::string_view>& marks) {
  std::size_t best = 0;
  for (auto mark : marks) {
    // The longest match wins, so a mark that begins with a shorter one is consumed whole.
    if (mark.size() > best && text.substr(at, mark.size()) == mark) best = mark.size();
  }
  return best;
}

// The text split into its digit runs, each run after the first preceded by
// exactly one mark; false when anything else stands in it.
bool amountsDigitGroups(std::string_view text, const std::vector<std::string_view>& marks,
                        std::vector<std::size_t>& groupSizes) {
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && amountsIsDigit(text[i])) ++i;
    // An empty run means empty text, a mark at the start or the end, or two marks in a row; all
    // are refused.
    if (i == start) return false;
    groupSizes.push_back(i - start);
    if (i == text.size()) return true;
    // Any listed mark will do at each gap, so "1,234 567" passes with two different ones.
    std::size_t mark = amountsMarkAt(text, i, marks);
    if (mark == 0) return false;
    i += mark;
  }
}

// 1 to 3 digits then groups of 3; 1 or 2 digits, groups of 2 and a last
// group of 3; or digits only.
bool amountsGroupingAccepted(const std::vector<std::size_t>& sizes) {
  if (sizes.size() == 1) return true;
  bool threes = sizes[0] >= 1 && sizes[0] <= 3;
  for (std::size_t k = 1; k < sizes.size() && threes; ++k) threes = sizes[k] == 3;
  if (threes) return true;
  // The Indian form: "12,34,567" has sizes 2, 2, 3 and passes, while "1234,567" has 4, 3 and does
  // not.
  if (sizes[0] > 2 || sizes.back() != 3) return false;
  for (std::size_t k = 1; k + 1 < sizes.size(); ++k) {
    if (sizes[k] != 2) return false;
  }
  return true;
}

std::optional<std::int64_t> amountsParseSats(std::string_view text, const NumberFormats& formats) {
  std::vector<std::size_t> sizes;
  if (!amountsDigitGroups(text, amountsGroupMarks(formats), sizes) || !amountsGroupingAccepted(sizes)) {
    return std::nullopt;
  }
  std::string digits;
  for (char c : text) {
    if (amountsIsDigit(c)) digits += c;
  }
  return amountsReadDigits(digits);
}

std::optional<std::int64_t> amountsParseBsv(std::string_view text, const NumberFormats& formats) {
  std::size_t i = 0;
  while (i < text.size() && amountsIsDigit(text[i])) ++i;
  std::string_view whole = text.substr(0, i);
  std::string_view fraction;
  if (i < text.size()) {
    // Point and comma are both decimal marks in every locale, and BSV takes no group marks:
    // "1,234" is 1.234 BSV, or 123,400,000 satoshis.
    std::vector<std::string_view> decimalMarks = {".", ","};
    if (!formats.decimalMark().empty()) decimalMarks.push_back(formats.decimalMark());
    std::size_t mark = amountsMarkAt(text, i, decimalMarks);
    if (mark == 0) return std::nullopt;
    std::size_t start = i + mark;
    std::size_t end = start;
    while (end < text.size() && amountsIsDigit(text[end])) ++end;
    // A ninth decimal is refused and not rounded away, so the amount read is exactly the one
    // typed.
    if (end != text.size() || end - start > 8) return std::nullopt;
    fraction = text.substr(start);
  }
  // A mark alone is no number, but ".5" and "5." both read.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::int64_t wholeBsv = 0;
  if (!whole.empty()) {
    auto read = amountsReadDigits(whole);
    // Bounding the whole part keeps the multiplication below from overflowing. A fraction on top
    // of the maximum still gets through here; parse refuses it.
    if (!read || *read > Amounts::kMaxSats / Amounts::kSatsPerBsv) return std::nullopt;
    wholeBsv = *read;
  }
  std::string padded(fraction);
  // Decimals count from the left, so "5" becomes "50000000". The result always has 8 digits, so
  // reading it cannot fail.
  padded.append(8 - padded.size(), '0');
  return wholeBsv * Amounts::kSatsPerBsv + *amountsReadDigits(padded);
}

}  // namespace

Future<void> Amounts::load(const host::Preferences& preferences) {
  // With no stored name, enumByName is given auto_ to fall back on.
  setDisplay(displayByName(preferences.getString(kPreferenceKey)));
  co_return;
}

AmountDisplay Amounts::display() { return amountsDisplayState().value; }

void Amounts::setDisplay(AmountDisplay value) {
  auto& state = amountsDisplayState();
  // Setting the same value again notifies nobody. On a change the value is stored first, so a
  // listener that calls display sees the new one.
  if (state.value == value) return;
  state.value = value;
  state.listeners.notify();
}

AmountDisplay Amounts::displayByName(const std::optional<std::string>& stored) {
  return wallet::enumByName(stored, AmountDisplay::auto_);
}

std::uint64_t Amounts::addDisplayListener(std::function<void()> listener) {
  return amountsDisplayState().listeners.add(std::move(listener));
}

void Amounts::removeDisplayListener(std::uint64_t id) { amountsDisplayState().listeners.remove(id); }

AmountUnit Amounts::unitFor(std::int64_t sats) {
  switch (display()) {
    case AmountDisplay::bsv:
      return AmountUnit::bsv;
    case AmountDisplay::sats:
      return AmountUnit::sats;
    case AmountDisplay::auto_:
      break;
  }
  // Decided by magnitude, so a payment out is shown in the same unit as one in: both 1,000,000 and
  // -1,000,000 satoshis (0.01 BSV) use BSV.
  return amountsAbs(sats) >= 1'000'000 ? AmountUnit::bsv : AmountUnit::sats;
}

std::string Amounts::bsvText(std::int64_t sats, std::string_view locale) {
  std::string digits = amountsBsvDigits(sats);
  // Zeros are dropped only down to 4 decimals: 150,000,000 satoshis show as 1.5000, 123,456,789 as
  // 1.23456789.
  std::size_t point = digits.find('.');
  while (digits.size() - point - 1 > 4 && digits.back() == '0') digits.pop_back();
  return NumberFormats::forLocale(locale).localNumber(digits);
}

std::string Amounts::bsvFixed(std::int64_t sats, int decimals, std::string_view locale) {
  if (decimals < 0 || decimals > 8) throw RangeError("decimals must be from 0 to 8, got " + std::to_string(decimals));
  std::uint64_t c = 1;
  for (int k = 0; k < 8 - decimals; ++k) c *= 10;
  // c is the satoshis in one unit of the last decimal shown, and halves round away from zero: with
  // 2 decimals c is 1,000,000, so 1,500,000 gives q = 2 and 0.02.
  std::uint64_t q = (amountsAbs(sats) + c / 2) / c;
  // The sign goes when the amount rounds to nothing, so -400,000 at 2 decimals is 0.00 and not
  // -0.00.
  std::string digits = amountsBsvDigits(sats < 0 && q != 0, q * c);
  std::size_t point = digits.find('.');
  digits.resize(decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals));
  return NumberFormats::forLocale(locale).localNumber(digits);
}

std::string Amounts::withUnit(const l10n::Formats& formats, std::int64_t sats, AmountUnit unit) {
  const l10n::AppLocalizations words(formats.words());
  if (unit == AmountUnit::sats) return words.amountSats(sats, formats.integer(sats));
  return words.amountBsv(formats.localNumber(bsvText(sats)));
}

std::string Amounts::format(const l10n::Formats& formats, std::int64_t sats) {
  return withUnit(formats, sats, unitFor(sats));
}

std::string Amounts::fieldText(std::int64_t sats, AmountUnit unit, std::string_view locale) {
  const auto& formats = NumberFormats::forLocale(locale);
  if (unit == AmountUnit::sats) return formats.integer(sats);
  // Unlike bsvText this drops every trailing zero. The point stops the loop, so 10 BSV goes from
  // "10.00000000" to "10." and then "10".
  std::string digits = amountsBsvDigits(sats);
  while (digits.back() == '0') digits.pop_back();
  if (digits.back() == '.') digits.pop_back();
  return formats.localNumber(digits);
}

std::optional<std::int64_t> Amounts::parse(std::string_view text, AmountUnit unit, std::string_view locale) {
  const auto& formats = NumberFormats::forLocale(locale);
  std::string ascii = formats.asciiDigits(trimmedText(text));
  auto value = unit == AmountUnit::sats ? amountsParseSats(ascii, formats) : amountsParseBsv(ascii, formats);
  // Zero counts as no amount here, whereas readSats returns it.
  if (!value || *value <= 0 || *value > kMaxSats) return std::nullopt;
  return value;
}

// More lenient than parse: marks are dropped wherever they stand, so "1,2" reads as 12, which
// parse refuses for its grouping.
std::optional<std::int64_t> Amounts::readSats(std::string_view text, std::string_view locale) {
  const auto& formats = NumberFormats::forLocale(locale);
  std::string ascii = formats.asciiDigits(trimmedText(text));
  auto marks = amountsGroupMarks(formats);
  std::string digits;
  std::size_t i = 0;
  while (i < ascii.size()) {
    std::size_t mark = amountsMarkAt(ascii, i, marks);
    if (mark > 0) {
      i += mark;
    } else {
      // Anything that is not a mark is kept, so a letter makes the final reading fail instead of
      // vanishing from the number.
      digits += ascii[i++];
    }
  }
  return amountsReadDigits(digits);
}

// Builds a regular expression set of the characters a satoshi field accepts: decimal digits of any
// script, the common group marks and the locale's own.
std::string Amounts::satsInputChars(std::string_view locale) {
  std::string pattern = "[\\p{Nd},\\u0020\\u00A0\\u202F";
  const std::string& mark = NumberFormats::forLocale(locale).groupMark();
  for (char c : mark) {
    // Quote every byte that could mean something inside a set.
    if (c == '\\' || c == ']' || c == '[' || c == '-' || c == '^' || c == '&' || c == '{' || c == '}' ||
        c == '$' || c == ' ') {
      pattern += '\\';
    }
    pattern += c;
  }
  pattern += "]";
  return pattern;
}

}  // namespace qm::app
