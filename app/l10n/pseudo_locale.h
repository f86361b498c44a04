#pragma once

// The pseudo-locales, derived from an English message by rule:
//
// - en_XA (long text): "[" + the message with every ASCII letter of its
//   literal text accented ("Pay" → "Þåý") + a blank and an expansion + "]".
//   L is the number of UTF-16 code units of all literal text, every plural
//   branch and select case counted (not arguments, not case names); the
//   expansion is the first ceil(2L/5) − 1 characters of "one two three four
//   five six seven eight nine ten", trailing blanks removed, and is left out
//   when empty ("OK" → "[ÖĶ]", "Pay" → "[Þåý o]").
// - ar_XB (right to left): "[" + the message in which every maximal run of
//   literal text holding a character other than a space is accented and
//   enclosed in U+202E … U+202C + "]"; runs of spaces only stay bare, and
//   there is no expansion.
//
// Arguments and the values put in for them stay as they are; plural and
// select parts keep their branches and cases, each derived run by run, and
// the brackets and expansion stand outside them. A kept span (a piece of
// English literal text the manifest names) is treated like an argument: not
// accented, not counted, outside the marks.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/l10n/message.h"

namespace qm::l10n {

enum class PseudoLocale { longText, rightToLeft };

// The en_XA or ar_XB form of an English message.
Message pseudoMessage(const Message& english, PseudoLocale which, std::span<const std::string_view> kept = {});

// Every ASCII letter replaced by its accented form; everything else kept.
std::string accentText(std::string_view text);

// L: the UTF-16 length of the message's literal text outside kept spans.
std::size_t pseudoLiteralLength(const Message& english, std::span<const std::string_view> kept = {});

// The en_XA text after the message for a given L: "" or " " + expansion.
std::string pseudoExpansion(std::size_t literalLength);

}  // namespace qm::l10n
