#include "app/ui/widgets/model/amount_input.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/l10n/formats.h"

namespace qm::ui {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The locale's zero digit, or -1 when it writes ASCII digits. Kept for the
// last locale asked: each keystroke asks again for the same one.

// The caret's position after `digits` digits of `text` (a number as
// Formats.integer writes it: digits of one script and group marks): 0 for
// none, the end when the text has no more. Reading each digit in place
// spares converting the whole text back to ASCII.
int caretAfterDigits(std::string_view text, int digits) {
  if (digits <= 0) return 0;
  int position = 0;
  int seen = 0;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U8_NEXT(text.data(), i, text.size(), c);
    ++position;
    if (u_isdigit(c) && ++seen == digits) return position;
  }
  return position;
}

}  // namespace

EditingValue GroupedSats::format(const l10n::Formats& formats, const EditingValue& before, const EditingValue& after) {
  // The digits typed, ASCII or the locale's own (as Formats.asciiDigits
  // reads them), each one character, counted against the caret.
  std::string digits;
  digits.reserve(after.text.size());
  int caretDigits = 0;
  int position = 0;
  const int caretEnd = std::max(after.selectionEnd, 0);
  const std::string_view typed = after.text;
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(typed.data(), i, typed.size(), c);
    ++position;
    int value = -1;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c > 0x7f) {
      // A digit of the locale's own numbering, as a person may type it.
      const std::string read = formats.asciiDigits(typed.substr(start, i - start));
      if (read.size() == 1 && read[0] >= '0' && read[0] <= '9') value = read[0] - '0';
    }
    if (value < 0) continue;
    digits.push_back(static_cast<char>('0' + value));
    if (position <= caretEnd) ++caretDigits;
  }
  const std::size_t firstKept = std::min(digits.find_first_not_of('0'), digits.size() - (digits.empty() ? 0 : 1));
  digits.erase(0, firstKept);
  if (digits.empty()) return EditingValue{};
  if (digits.size() > kMaxDigits) return before;
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  std::string text = formats.integer(value);
  const int caret = caretAfterDigits(text, caretDigits);
  return EditingValue::caretAt(std::move(text), caret);
}

bool BsvText::accepts(const l10n::Formats& formats, std::string_view text) {
  const std::string ascii = formats.asciiDigits(text);
  std::string_view rest = ascii;
  auto skipDigits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && isAsciiDigit(rest[n])) ++n;
    rest.remove_prefix(n);
    return n;
  };
  skipDigits();
  if (rest.empty()) return true;
  const std::string& localMark = formats.decimalMark();
  if (rest.front() == '.' || rest.front() == ',') {
    rest.remove_prefix(1);
  } else if (!localMark.empty() && rest.starts_with(localMark)) {
    rest.remove_prefix(localMark.size());
  } else {
    return false;
  }
  return skipDigits() <= static_cast<std::size_t>(kMaxDecimals) && rest.empty();
}

EditingValue BsvText::format(const l10n::Formats& formats, const EditingValue& before, const EditingValue& after) {
  return accepts(formats, after.text) ? after : before;
}

}  // namespace qm::ui
