/*
 * Reduces the facade's two answers about a wallet to one state, then words that state for the
 * wallet's page or for the list.
 */
#include "app/ui/shell/model/wallet_history.h"

#include "app/l10n/app_localizations.h"
#include "app/services/bitcoin_wallet_service.h"

namespace qm::ui {

WalletHistory walletHistoryOf(const app::BitcoinWalletService& wallet, const std::string& walletId) {
  // A running import is asked about first, so a wallet that is both owed and being imported reads
  // as checking, not as waiting.
  if (wallet.importRunning(walletId)) return WalletHistory::checking;
  if (wallet.historyOwed(walletId)) return WalletHistory::owed;
  return WalletHistory::checked;
}

namespace {

// The page's line (`mark` false) or the list's short mark.
std::optional<std::string> historySaid(const l10n::Catalogue& words, WalletHistory history, bool mark) {
  const l10n::AppLocalizations t(words);
  switch (history) {
    // Leaves the switch for the empty result below; only the owed state has separate long and
    // short wordings.
    case WalletHistory::checked: break;
    case WalletHistory::owed: return mark ? t.walletsPaneHistoryOwed() : t.walletHistoryOwed();
    case WalletHistory::checking: return t.walletHistoryChecking();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> walletHistoryLine(const l10n::Catalogue& words, WalletHistory history) {
  return historySaid(words, history, false);
}

std::optional<std::string> walletHistoryMark(const l10n::Catalogue& words, WalletHistory history) {
  return historySaid(words, history, true);
}

}  // namespace qm::ui
