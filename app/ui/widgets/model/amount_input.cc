#include "app/ui/widgets/model/amount_input.h"

#include <algorithm>
#include <cstdint>

#include "app/l10n/formats.h"

namespace qm::ui {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The caret's position after `digits` digits of `text` (digits already
// ASCII): 0 for none, the end when the text has no more.
int caretAfterDigits(std::string_view text, int digits) {
  if (digits <= 0) return 0;
  int position = 0;
  int seen = 0;
  for (char c : text) {
    if (!startsCharacter(c)) continue;
    ++position;
    if (isAsciiDigit(c) && ++seen == digits) return position;
  }
  return position;
}

}  // namespace

EditingValue GroupedSats::format(const l10n::Formats& formats, const EditingValue& before, const EditingValue& after) {
  // Local digits are one character each, like their ASCII forms, so the raw
  // text keeps the positions of the edited one.
  const std::string raw = formats.asciiDigits(after.text);
  std::string digits;
  digits.reserve(raw.size());
  int caretDigits = 0;
  int position = 0;
  const int caretEnd = std::max(after.selectionEnd, 0);
  for (char c : raw) {
    if (startsCharacter(c)) ++position;
    if (!isAsciiDigit(c)) continue;
    digits.push_back(c);
    if (position <= caretEnd) ++caretDigits;
  }
  const std::size_t firstKept = std::min(digits.find_first_not_of('0'), digits.size() - (digits.empty() ? 0 : 1));
  digits.erase(0, firstKept);
  if (digits.empty()) return EditingValue{};
  if (digits.size() > kMaxDigits) return before;
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  std::string text = formats.integer(value);
  const int caret = caretAfterDigits(formats.asciiDigits(text), caretDigits);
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
