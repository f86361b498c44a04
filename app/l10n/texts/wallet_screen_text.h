#pragma once

// The wallet screens' labels: the display status of a transaction (not the
// stored one), a coin's status and a wallet's type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "wallet/model/enum.h"

namespace qm::app {

// The status the wallet screens show for a transaction, in this order.
QM_ENUM(TransactionStatus, pending, broadcasting, onNetwork, confirmed, failed, warning, reclaimed)

}  // namespace qm::app

namespace qm::l10n {

std::string transactionStatusText(const Catalogue& l10n, app::TransactionStatus status);
// "On the network" below one confirmation, else "Confirmed".
std::string coinStatusText(const Catalogue& l10n, std::int64_t confirmations);
// The wallet detail's label of a stored type text ("hd", "xpriv", "wif",
// "watch" or "xpub"); none for any other text.
std::optional<std::string> walletTypeText(const Catalogue& l10n, std::string_view type);

}  // namespace qm::l10n
