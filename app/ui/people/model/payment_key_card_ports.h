#pragma once

// The payment key card's ports over the program's services as the registry
// holds them when each is used: the BRC-100 identity service (absent until
// the wallet and the network have started), ViruDuz, the wallet facade's
// network and the wallet database of the current network.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/people/model/payment_key_card_model.h"

namespace qm::ui {

class Services;

// `shareSheet` null: sharing copies through `clipboard` (this desktop has no
// share sheet).
PaymentKeyCardModel::Deps paymentKeyCardPorts(
    Services& services, std::shared_ptr<Clipboard> clipboard, std::shared_ptr<ShareSheet> shareSheet,
    std::function<Future<std::optional<std::size_t>>(WalletChoice)> chooseWallet,
    std::function<void(const std::string& walletId, const std::string& name)> showCode, SnackHandle snacks,
    std::function<l10n::Formats()> formats);

}  // namespace qm::ui
