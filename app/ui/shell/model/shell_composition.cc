/*
 * Connects the shell model to the program's services in both directions. shellDepsOver packs
 * callbacks that the model calls to pull data; many look their service up at the time of the call
 * and answer with an empty value when it is absent. ShellServiceFeed pushes the other way, passing
 * wallet events and tracker changes into the model. The callbacks keep bare pointers to the
 * registry and the database, so they own neither.
 */
#include "app/ui/shell/model/shell_composition.h"

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/ui/widgets/model/program_services.h"
#include "platform/async/broadcast.h"
#include "platform/log/errors.h"

namespace qm::ui {

DesktopShellModel::Deps shellDepsOver(Services& services, ShellRoutes routes, SnackHandle snacks,
                                      std::function<l10n::Catalogue()> catalogue,
                                      std::shared_ptr<Clipboard> clipboard, app::DbService* databases) {
  DesktopShellModel::Deps deps;
  deps.routes = std::move(routes);
  // The database is chosen on each call, so with a null pointer the process's instance is fetched
  // only when the wallets are loaded, not while the deps are built.
  deps.loadWallets = [databases] {
    return app::WalletQueryService::open(databases != nullptr ? *databases : app::DbService::instance()).getAllWallets();
  };
  deps.listNotes = [databases] {
    return app::WalletQueryService::open(databases != nullptr ? *databases : app::DbService::instance()).listNotes();
  };
  Services* registry = &services;
  // An empty id is the answer when there is no wallet service.
  deps.activeWalletId = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet ? wallet->activeWalletId() : std::string();
  };
  deps.unseenFor = [registry](const std::string& id) -> std::int64_t {
    auto tracker = registry->read<app::IncomingPaymentTracker>();
    return tracker ? tracker->unseenFor(id) : 0;
  };
  deps.markSeen = [registry](const std::string& id) {
    if (auto tracker = registry->read<app::IncomingPaymentTracker>()) tracker->markSeen(id);
  };
  // The identity service that designates a wallet and holds the payment key
  // declares no calls in this build; until it does the answers are those of
  // its absence: no designated wallet and no payment key.
  deps.designatedWallet = [] { return makeReadyFuture(std::optional<std::string>()); };
  deps.identityPaymentKey = [] { return makeReadyFuture(std::optional<std::string>()); };
  deps.updateCheck = [registry] { return registry->read<app::UpdateCheckService>(); };
  deps.snacks = std::move(snacks);
  deps.catalogue = std::move(catalogue);
  deps.clipboard = std::move(clipboard);
  // Without a contact service the future is already complete with an empty list, so the caller
  // gets a future either way.
  deps.palette.contacts = [registry]() -> Future<std::vector<app::Contact>> {
    auto contacts = registry->read<app::ContactService>();
    if (!contacts) return makeReadyFuture(std::vector<app::Contact>());
    return contacts->getAllContacts();
  };
  // No payment-key service runs in this build, so the palette offers no
  // payees.
  deps.palette.activityPage = [](std::int64_t limit, std::int64_t offset) {
    return app::WalletQueryService::open(app::DbService::instance()).getActivityPage(limit, offset);
  };
  deps.palette.counterparties = [registry] { return counterpartyNamesIn(*registry); };
  deps.palette.history = [registry](const std::string& id) {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet ? walletHistoryOf(*wallet, id, true) : WalletHistoryState();
  };
  deps.palette.historyChanges = walletHistoryChanges(*registry);
  return deps;
}

struct ShellServiceFeed::State {
  StreamSubscription<app::worker::WalletMessagePtr> events;
  ServiceWatch tracker;
};

// The wallet service is read once, here: if it is absent, this feed never subscribes to wallet
// events, while the tracker is watched either way. Both callbacks hold the model's address, so the
// model has to outlive the feed.
ShellServiceFeed::ShellServiceFeed(Services& services, DesktopShellModel& model) : state_(std::make_unique<State>()) {
  if (auto wallet = services.read<app::BitcoinWalletService>()) {
    DesktopShellModel* shell = &model;
    state_->events = wallet->eventStream().listen(
        [shell](const app::worker::WalletMessagePtr& message) {
          // The message is dereferenced, so a null one is dropped first.
          if (message) shell->walletEvent(*message);
        },
        [](std::exception_ptr error) {
          app::consoleLine("[DesktopShell] wallet event error: " + errorText(error));
        });
  }
  state_->tracker = services.watch<app::IncomingPaymentTracker>([&model] { model.markShownWalletSeen(); });
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ShellServiceFeed::~ShellServiceFeed() = default;

}  // namespace qm::ui
