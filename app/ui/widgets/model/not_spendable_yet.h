#pragma once

// The warning for an amount that the wallet holds only once coins still on
// the way (spendable after the next block) have arrived. Screens that check
// an amount against a balance (the amount field, the on-the-way notices)
// share this one rule.

#include <optional>
#include <string>

#include "platform/value/bigint.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

// None when `requested` is at most `spendable`, or above `spendable` plus
// `onTheWay` (that is a different problem: more than the wallet holds);
// otherwise `onTheWayNotSpendable` with the on-the-way amount written by
// Amounts::format in the language of `formats`. Never throws.
std::optional<std::string> notSpendableYet(const l10n::Formats& formats, const BigInt& spendable,
                                           const BigInt& onTheWay, const BigInt& requested);

}  // namespace qm::ui
