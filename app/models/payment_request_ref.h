#pragma once

// `PaymentRequestRef`: the short reference of a payment request as a note
// carries it: the word "ref", one blank and eight characters of the
// reference alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ" (no I, L, O or U),
// as a whole word in any case. A word boundary is what a regular
// expression's \b is on ASCII: a letter, digit or underscore on one side
// only; any other byte, a non-ASCII one included, is no word character.

#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

class PaymentRequestRef {
 public:
  PaymentRequestRef() = delete;

  // The characters a reference is made of.
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  // The eight characters of the first reference marked in the note, in upper
  // case; none when there is no note or no such mark. Never fails.
  static std::optional<std::string> inNote(std::optional<std::string_view> note);
};

}  // namespace qm::app
