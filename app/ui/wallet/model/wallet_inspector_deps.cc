/*
 * Wires the transaction inspector to one wallet database, whose shared ownership the detail and
 * notes callbacks hold, so the database lives at least as long as they do.
 */
#include "app/ui/wallet/model/wallet_inspector_deps.h"

#include "app/models/db_service.h"
#include "app/services/identity_databases.h"
#include "app/services/payment_notes.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_query_service.h"

namespace qm::ui {
namespace {

// A coroutine rather than a plain call in the lambda: its frame keeps the query service, the ids
// and the database alive until the detail has arrived. The parameters are taken by value for the
// same reason, as references could dangle once the caller returns.
Future<std::optional<app::TransactionDetailInfo>> storedDetail(std::shared_ptr<db::Database> walletDb, std::string txid,
                                                               std::string walletId) {
  app::WalletQueryService query(std::move(walletDb));
  Future<std::optional<app::TransactionDetailInfo>> detail = query.getTransactionDetail(txid, walletId);
  co_return co_await detail;
}

}  // namespace

TransactionInspectorModel::Deps walletInspectorDeps(std::shared_ptr<db::Database> walletDb,
                                                    std::function<l10n::Formats()> formats,
                                                    TransactionActionPorts actions) {
  TransactionInspectorModel::Deps deps;
  // Captures the database by value, and each lookup gets its own share of it.
  deps.detail = [walletDb](std::string txid, std::string walletId) {
    return storedDetail(walletDb, std::move(txid), std::move(walletId));
  };
  // Notes stored with the payments of the open identity and with the
  // invoices of this wallet database, behind the row's own note.
  deps.notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(app::DbService::instance()),
                                                   [walletDb] { return walletDb; });
  deps.formats = std::move(formats);
  deps.actions = std::move(actions);
  return deps;
}

}  // namespace qm::ui
