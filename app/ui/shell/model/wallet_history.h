#pragma once

// Whether a wallet's history is known: the wallet facade's pending imports
// say so. A wallet made without its history (offline, or a lookup that
// failed while the wallet stayed) owes it until an import brings it in; its
// balance and its activity say nothing of what the keys hold meanwhile, so
// every place that shows them says so beside them (the wallet's page, its
// row in the wallets list), and stops once the history is checked. Use on
// the user-interface loop.

#include <optional>
#include <string>

namespace qm::app {
class BitcoinWalletService;
}
namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

enum class WalletHistory {
  // Nothing is owed: the balance and the activity are what the history is.
  checked,
  // Owed and waiting: it is looked up by itself once the network answers.
  owed,
  // An import of the wallet runs and is looking it up now.
  checking,
};

// What the facade says of the wallet now.
WalletHistory walletHistoryOf(const app::BitcoinWalletService& wallet, const std::string& walletId);

// The wallet page's line ("History not checked yet · waits for the
// network", "Checking the history…"); none while checked.
std::optional<std::string> walletHistoryLine(const l10n::Catalogue& words, WalletHistory history);

// The wallets list's short mark after the name; none while checked.
std::optional<std::string> walletHistoryMark(const l10n::Catalogue& words, WalletHistory history);

}  // namespace qm::ui
