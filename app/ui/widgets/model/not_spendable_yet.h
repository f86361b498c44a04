#pragma once

// The warning of an amount that needs coins which become spendable only
// after the next block: more than can be spent now, yet no more than is
// spendable and on the way together (above that the amount is simply too
// much, which another rule says).

#include <optional>
#include <string>

#include "platform/value/bigint.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

// None when `requested` is at most `spendable` or above `spendable` +
// `onTheWay`; otherwise `onTheWayNotSpendable` with the on-the-way amount as
// Amounts.format writes it. All amounts in satoshis.
std::optional<std::string> notSpendableYet(const l10n::Formats& formats, const BigInt& spendable,
                                           const BigInt& onTheWay, const BigInt& requested);

}  // namespace qm::ui
