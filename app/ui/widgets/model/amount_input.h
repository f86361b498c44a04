#pragma once

// The two input formatters of the amount field, as pure functions of the
// text before an edit and the text the edit would leave.
//
// An `EditingValue` is a text (UTF-8) with its selection; positions count
// characters (code points), not bytes. Every character the formatters keep or
// write (digits of any script, group and decimal marks) lies in the Basic
// Multilingual Plane, so these positions are also Qt's UTF-16 positions.
//
// `GroupedSats` (satoshis): keeps the digits alone (local digits read as
// ASCII), drops leading zeros before another digit, refuses a 17th digit and
// writes the number grouped in the locale's digits, with the caret after as
// many digits as stood before it. `BsvText` (BSV): takes the edit unchanged
// when it is digits, at most one decimal mark ("." or "," or the locale's)
// and at most 8 digits after it; refuses it otherwise.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/ui/widgets/model/characters.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

struct EditingValue {
  std::string text;
  // The selection's ends; equal for a caret.
  int selectionStart = 0;
  int selectionEnd = 0;

  static EditingValue caretAt(std::string text, int caret) { return EditingValue{std::move(text), caret, caret}; }
  friend bool operator==(const EditingValue&, const EditingValue&) = default;
};

class GroupedSats {
 public:
  // The most digits a satoshi entry may hold.
  static constexpr std::size_t kMaxDigits = 16;

  // The value the edit from `before` to `after` leaves: `after` reshaped as
  // above, the empty value when it holds no digit, or `before` when it holds
  // more than kMaxDigits digits.
  static EditingValue format(const l10n::Formats& formats, const EditingValue& before, const EditingValue& after);
};

class BsvText {
 public:
  static constexpr int kMaxDecimals = 8;

  // Whether `text` is a BSV entry the field takes (see above).
  static bool accepts(const l10n::Formats& formats, std::string_view text);
  // `after` when accepts() takes its text, else `before`.
  static EditingValue format(const l10n::Formats& formats, const EditingValue& before, const EditingValue& after);
};

}  // namespace qm::ui
