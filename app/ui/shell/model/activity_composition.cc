#include "app/ui/shell/model/activity_composition.h"

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/identity_databases.h"
#include "app/services/payment_notes.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {

namespace {

// Fails as the wallet database does when none is open.
Future<std::optional<app::TransactionDetailInfo>> storedDetail(std::string txid, std::string walletId) {
  app::WalletQueryService query = app::WalletQueryService::open(app::DbService::instance());
  Future<std::optional<app::TransactionDetailInfo>> detail = query.getTransactionDetail(txid, walletId);
  co_return co_await detail;
}

}  // namespace

ActivityPaneModel::Deps activityDepsOver(Services& services, std::function<l10n::Formats()> formats,
                                         TransactionActionPorts actions) {
  ActivityPaneModel::Deps deps;
  deps.pages = std::make_shared<WalletDatabasePages>(app::DbService::instance());
  // Payers known by their identity key are named as the contacts that publish it.
  deps.counterparties = counterpartyNamesIn(services);
  deps.formats = std::move(formats);
  Services* registry = &services;
  deps.events = [registry]() -> std::optional<app::WalletEvents> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->eventStream();
  };
  deps.detail = [](std::string txid, std::string walletId) {
    return storedDetail(std::move(txid), std::move(walletId));
  };
  // Notes stored with the payments of the open identity and with the paid
  // invoices of the open wallet database, behind the row's own note.
  deps.notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(app::DbService::instance()),
                                                   [] { return app::DbService::instance().walletDb(); });
  deps.actions = std::move(actions);
  deps.history = walletHistoryReader(services);
  deps.historyChanges = [registry]() -> std::optional<BroadcastStream<std::string>> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->pendingImportChanges();
  };
  return deps;
}

}  // namespace qm::ui
