/*
 * Puts a transaction's id on the clipboard, pushes its detail page, and offers both as row
 * actions. The same test, offersTransactionDetail, decides whether the second action is listed and
 * whether opening does anything.
 */
#include "app/ui/shell/model/transaction_actions.h"

#include "app/l10n/app_localizations.h"
#include "platform/log/errors.h"

namespace qm::ui {

void copyTransactionId(const TransactionActionPorts& ports, const std::string& txid) {
  // Thrown before the message is built, so a copy is never confirmed without a clipboard.
  if (!ports.clipboard) throw StateError("no clipboard");
  ports.clipboard->writeText(txid);
  SnackMessage message;
  message.text = l10n::AppLocalizations(ports.catalogue()).inspectorTxidCopied();
  message.tone = SnackTone::Success;
  message.duration = Duration::seconds(2);
  ports.snacks.show(std::move(message));
}

void openTransactionDetail(const TransactionActionPorts& ports, Navigator* navigator, const std::string& txid,
                           const std::string& walletId) {
  if (!offersTransactionDetail(ports, navigator)) return;
  // Only the two ids are filled in, so the route builder cannot rely on the other fields.
  app::TransactionInfo transaction;
  transaction.txid = txid;
  transaction.walletId = walletId;
  unawaited(navigator->push(ports.transactionDetail(transaction)));
}

std::vector<RowAction> transactionActions(const TransactionActionPorts& ports, Navigator* navigator,
                                          const std::string& txid, const std::string& walletId) {
  const l10n::AppLocalizations l10n(ports.catalogue());
  std::vector<RowAction> actions;
  actions.push_back(RowAction{l10n.inspectorCopyTxid(), "copy", [ports, txid] { copyTransactionId(ports, txid); }});
  if (offersTransactionDetail(ports, navigator)) {
    // Ports and ids are captured as copies, but navigator stays a raw pointer and must outlive the
    // action.
    actions.push_back(RowAction{l10n.inspectorFullDetail(), "open-in-new", [ports, navigator, txid, walletId] {
                                  openTransactionDetail(ports, navigator, txid, walletId);
                                }});
  }
  return actions;
}

}  // namespace qm::ui
