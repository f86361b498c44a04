#pragma once

// The two actions every desktop list of transactions gives its rows (and
// the inspector its buttons): copy the transaction id, and open the full
// detail of the transaction (inputs, outputs and raw data) on the asking
// pane's stack. The detail's page is built elsewhere; until it is connected
// that action is left out, so nothing is offered that does nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"

namespace qm::ui {

// What the actions reach.
struct TransactionActionPorts {
  std::shared_ptr<Clipboard> clipboard;
  SnackHandle snacks;
  std::function<l10n::Catalogue()> catalogue;
  // The page of one transaction's whole detail (a page of the whole pane
  // width); empty while that page is not connected.
  std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail;
};

// Copies `txid` as plain text and confirms it with a short message that goes
// by itself.
void copyTransactionId(const TransactionActionPorts& ports, const std::string& txid);

// Pushes the whole detail of the transaction on `navigator`; nothing when the
// detail is not connected or there is no navigator.
void openTransactionDetail(const TransactionActionPorts& ports, Navigator* navigator, const std::string& txid,
                           const std::string& walletId);

// Whether the whole detail can be opened.
inline bool offersTransactionDetail(const TransactionActionPorts& ports, const Navigator* navigator) {
  return static_cast<bool>(ports.transactionDetail) && navigator != nullptr;
}

// The row actions of one transaction, in order: copy the id, then the
// whole detail (only when it can be opened on `navigator`).
std::vector<RowAction> transactionActions(const TransactionActionPorts& ports, Navigator* navigator,
                                          const std::string& txid, const std::string& walletId);

}  // namespace qm::ui
