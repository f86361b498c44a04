/*
 * Chooses the wallet screens' labels for a transaction's status, a coin's confirmations and a
 * wallet's type, each from its argument alone and with no state between calls.
 */
#include "app/l10n/texts/wallet_screen_text.h"

#include "app/l10n/app_localizations.h"

namespace qm::l10n {

std::string transactionStatusText(const Catalogue& catalogue, app::TransactionStatus status) {
  const AppLocalizations l10n(catalogue);
  switch (status) {
    case app::TransactionStatus::pending: return l10n.txStatusPending();
    case app::TransactionStatus::broadcasting: return l10n.txDetailStatusBroadcasting();
    case app::TransactionStatus::onNetwork: return l10n.txDetailStatusOnNetwork();
    case app::TransactionStatus::confirmed: return l10n.txStatusConfirmed();
    case app::TransactionStatus::failed: return l10n.txStatusFailed();
    // The enumerator's name does not say it, but this status is shown as "Orphaned".
    case app::TransactionStatus::warning: return l10n.txDetailStatusOrphaned();
    case app::TransactionStatus::reclaimed: return l10n.txStatusReclaimed();
  }
  // All the enumerators return above, so only a value outside the enum gets this empty text.
  return {};
}

std::string coinStatusText(const Catalogue& catalogue, std::int64_t confirmations) {
  const AppLocalizations l10n(catalogue);
  // Zero and negative counts read alike; 1 is the first count shown as confirmed.
  return confirmations < 1 ? l10n.coinsStatusOnNetwork() : l10n.txStatusConfirmed();
}

std::optional<std::string> walletTypeText(const Catalogue& catalogue, std::string_view type) {
  const AppLocalizations l10n(catalogue);
  if (type == "hd") return l10n.walletDetailTypeHd();
  if (type == "xpriv") return l10n.walletDetailTypeXpriv();
  if (type == "wif") return l10n.walletDetailTypeWif();
  // Two stored types share the watch-only label. The match is exact, so "HD" or "XPUB" falls
  // through to no label.
  if (type == "watch" || type == "xpub") return l10n.walletDetailTypeWatch();
  return std::nullopt;
}

}  // namespace qm::l10n
