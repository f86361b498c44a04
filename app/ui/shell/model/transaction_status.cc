/*
 * Chooses the text and tone of a transaction's status pill. The wallet screens go in two steps,
 * from stored text to TransactionStatus to pill, while the activity pane goes straight from a
 * TransactionInfo. Both look at the confirmation count first and read unknown text as pending, so
 * a new stored word needs a line in each chain.
 */
#include "app/ui/shell/model/transaction_status.h"

#include "app/l10n/app_localizations.h"
#include "app/services/wallet_query_service.h"

namespace qm::ui {

app::TransactionStatus transactionStatusOf(const std::optional<std::string>& status, std::int64_t confirmations) {
  using S = app::TransactionStatus;
  if (confirmations >= 1) return S::confirmed;
  if (!status) return S::pending;
  if (*status == "seenOnNetwork") return S::onNetwork;
  if (*status == "broadcast") return S::broadcasting;
  if (*status == "orphaned") return S::warning;
  if (*status == "failed") return S::failed;
  if (*status == "reclaimed") return S::reclaimed;
  // Reached only with a count below one, so here the stored word decides alone.
  if (*status == "confirmed") return S::confirmed;
  return S::pending;
}

StatusPillSpec desktopTransactionStatusPill(const l10n::Catalogue& catalogue, app::TransactionStatus status) {
  using S = app::TransactionStatus;
  PillTone tone = PillTone::neutral;
  // Without a default label, compilers that check enum switches can report a status added later.
  switch (status) {
    case S::confirmed: tone = PillTone::good; break;
    case S::failed: tone = PillTone::bad; break;
    case S::warning:
    case S::pending: tone = PillTone::waiting; break;
    case S::onNetwork:
    case S::broadcasting:
    case S::reclaimed: tone = PillTone::neutral; break;
  }
  return StatusPillSpec{l10n::transactionStatusText(catalogue, status), tone};
}

StatusPillSpec activityStatusPill(const l10n::Catalogue& catalogue, const app::TransactionInfo& transaction) {
  const l10n::AppLocalizations l10n(catalogue);
  const std::string& status = transaction.status;
  // For whole numbers this is the same limit as >= 1 above.
  if (transaction.confirmations > 0) return {l10n.txStatusConfirmed(), PillTone::good};
  if (status == "seenOnNetwork") return {l10n.desktopTxOnNetwork(), PillTone::neutral};
  if (status == "broadcast") return {l10n.desktopTxBroadcasting(), PillTone::neutral};
  if (status == "orphaned") return {l10n.desktopTxOrphaned(), PillTone::waiting};
  if (status == "failed") return {l10n.txStatusFailed(), PillTone::bad};
  if (status == "reclaimed") return {l10n.txStatusReclaimed(), PillTone::neutral};
  return {l10n.txStatusPending(), PillTone::waiting};
}

}  // namespace qm::ui
