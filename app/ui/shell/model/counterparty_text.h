#pragma once

// The text a list shows for the other side of a transaction, in the
// catalogue's language.

#include <optional>
#include <string>

#include "app/models/counterparty.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

// A contact or an address: its label as it is; a peer: `counterpartyPeer`
// with the label, isolated left to right in a right-to-left language; an own
// wallet: `counterpartyOwnWallet` with its name, or
// `counterpartyOtherOwnWallet` without one; else `counterpartyUnknown`.
std::string counterpartyText(const app::Counterparty& counterparty, const l10n::Catalogue& words);
// No counterparty shows as the unknown one.
std::string counterpartyText(const std::optional<app::Counterparty>& counterparty, const l10n::Catalogue& words);

}  // namespace qm::ui
