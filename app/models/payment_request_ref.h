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

  // The text trimmed and in upper case when it is then exactly eight
  // characters of the alphabet; none otherwise (and for none).
  static std::optional<std::string> parse(std::optional<std::string_view> text);

  // The note (trimmed; none counts as empty) with the mark "ref <ref>"
  // added after " · ", cut first so that the whole stays within 280 code
  // points; the mark alone for an empty note; the trimmed note unchanged
  // when it already marks `ref`. Never fails.
  static std::string addTo(std::optional<std::string_view> note, std::string_view ref);

  // Eight characters drawn uniformly from the alphabet by the secure random
  // source. Uniqueness among stored requests is the store's to check.
  static std::string draw();
};

}  // namespace qm::app
