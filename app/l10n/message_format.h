#pragma once

// Evaluating a parsed message with its arguments, in one pass: literal text
// is copied, each argument is written by its kind, each plural or select
// part is replaced by the branch or case its argument picks. A value put in
// is never read again as a template, so "{0}", "%1" or a brace in a value
// comes out as given.
//
// Argument kinds (the placeholder types of the catalogue manifest):
//   text, choice         the text unchanged (a choice also picks select cases)
//   integer              the locale's decimal pattern (grouped)
//   integerPlain         ASCII digits, a leading "-" when negative
// Given the number forms of a formatting locale (`numbers`), every number
// is written in them instead: grouped numbers in its pattern, plain ones and
// percentages in its digits, so a message's numbers read as the rest of the
// screen's.
//   count, countPlain    pick plural branches; shown grouped, or plain
//   percent              the fraction × 100 in the locale's percent pattern
//   unread               nothing (declared by the key, never shown)
//
// Plural selection for a count n: n = 0 takes "=0", else "zero"; n = 1
// "one"; n = 2 "two", each where the part has it; otherwise the CLDR
// category of n in the rules' locale, a missing "two" falling to "few", and
// any missing category to "other". Select: the case equal to the choice,
// else the case equal to the text after its last ".", else "other".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/l10n/locale_rules.h"
#include "app/l10n/message.h"

namespace qm::l10n {

class NumberFormats;

enum class ArgKind : std::uint8_t { text, choice, integer, integerPlain, count, countPlain, percent, unread };

struct Arg {
  ArgKind kind = ArgKind::unread;
  std::int64_t number = 0;
  double fraction = 0;
  std::string_view str;

  static Arg ofText(std::string_view s) { return {ArgKind::text, 0, 0, s}; }
  static Arg ofChoice(std::string_view s) { return {ArgKind::choice, 0, 0, s}; }
  static Arg ofInt(std::int64_t n) { return {ArgKind::integer, n, 0, {}}; }
  static Arg ofIntPlain(std::int64_t n) { return {ArgKind::integerPlain, n, 0, {}}; }
  static Arg ofCount(std::int64_t n) { return {ArgKind::count, n, 0, {}}; }
  static Arg ofCountPlain(std::int64_t n) { return {ArgKind::countPlain, n, 0, {}}; }
  static Arg ofPercent(double f) { return {ArgKind::percent, 0, f, {}}; }
  static Arg unread() { return {}; }
};

// The branch of a plural part that a count picks, or null when none fits
// (a part without "other").
const Message* choosePluralBranch(const MessagePart& plural, std::int64_t n, const LocaleRules& rules);
// The case of a select part that a choice picks, or null when none fits.
const Message* chooseSelectCase(const MessagePart& select, std::string_view choice);

// Appends the message's text. False, with `out` holding part of the text,
// when the message cannot be evaluated with these arguments: an argument
// index beyond them, a plural part on an argument that is no count, a select
// part on one that is no choice, or no branch or case to take; `why` (when
// given) then says which.
bool appendMessage(const Message& message, std::span<const Arg> args, const LocaleRules& rules, std::string& out,
                   std::string* why = nullptr, const NumberFormats* numbers = nullptr);

}  // namespace qm::l10n
