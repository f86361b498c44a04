#include "app/ui/shell/pane_pages.h"

#include "app/models/db_service.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_balance_provider.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/network_policy.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/services.h"
#include "platform/log/errors.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/overview_pane_view.h"
#include "app/ui/shell/wallets_pane_view.h"
#include "app/ui/widgets/model/network_state.h"

namespace qm::ui {

namespace {

// Follows the shell's wallets view until the widget goes.
void followWalletsView(QWidget* widget, DesktopShellModel& shell, std::function<void(const WalletsView&)> apply) {
  ShellNotifier<WalletsView>* view = &shell.walletsView();
  const std::uint64_t id = view->addListener([view, apply] { apply(view->value()); });
  QObject::connect(widget, &QObject::destroyed, [view, id] { view->removeListener(id); });
}

// The keychain is held for as long as the read waits.
Future<std::set<std::string>> phraseImportsIn(std::shared_ptr<host::SecureStorage> keychain,
                                              std::vector<app::WalletInfo> wallets,
                                              std::shared_ptr<app::ImportedPhraseWrites> writes) {
  Future<std::set<std::string>> reading = app::phraseImportsAmong(*keychain, std::move(wallets), std::move(writes));
  co_return co_await reading;
}

}  // namespace

std::unique_ptr<Page> walletsPanePage(const PageContext& context, DesktopShellModel& shell,
                                      WalletsPaneModel::Deps deps, std::function<l10n::Formats()> formats) {
  deps.formats = formats;
  deps.snacks = shell.snacks();
  deps.navigator = &context.navigator;
  deps.createWallet = shell.routes().createWallet;
  deps.importOptions = shell.routes().importOptions;
  deps.onOpenWallet = [&shell](const std::string& id) { shell.go(std::string(kWalletKeyPrefix) + id); };
  deps.onWalletsChanged = [&shell] { ignore(shell.loadWallets()); };
  auto model = std::make_unique<WalletsPaneModel>(std::move(deps), shell.walletsView().value());
  WalletsPaneModel* pane = model.get();
  auto* view = new WalletsPaneView(std::move(model), formats, context.navigator);
  followWalletsView(view, shell, [pane](const WalletsView& wallets) { pane->setView(wallets); });
  return std::make_unique<WidgetPage>(view);
}

ShellRoutes::PaneRoot walletsPaneRoot(Services& services, std::function<l10n::Formats()> formats,
                                      std::shared_ptr<host::SecureStorage> keychain) {
  Services* registry = &services;
  return [registry, formats, keychain](const PageContext& context, DesktopShellModel& shell) -> std::unique_ptr<Page> {
    WalletsPaneModel::Deps deps;
    deps.getActiveWalletId = [registry]() -> Future<std::optional<std::string>> {
      auto wallet = registry->read<app::BitcoinWalletService>();
      if (!wallet) return makeReadyFuture(std::optional<std::string>());
      return wallet->getActiveWalletId();
    };
    deps.setActiveWalletId = [registry](std::string id) -> Future<void> {
      auto wallet = registry->read<app::BitcoinWalletService>();
      if (!wallet) return makeFailedFuture<void>(std::make_exception_ptr(StateError("No wallet service")));
      return wallet->setActiveWalletId(std::move(id));
    };
    if (auto wallet = registry->read<app::BitcoinWalletService>()) {
      deps.activeWalletChanges = [wallet] { return wallet->activeWalletChanges(); };
      std::shared_ptr<NetworkStateSource> network = networkStateSourceOver(*registry);
      deps.history = [wallet, network](const std::string& id) {
        return walletHistoryOf(*wallet, id, app::canCheckHistory(network->facts()));
      };
      deps.historyChanges = [wallet] { return wallet->pendingImportChanges(); };
      deps.network = network;
    }
    deps.agentWalletIds = []() -> Future<std::vector<std::string>> {
      try {
        return app::WalletPolicyService::fromDbService(app::DbService::instance()).walletsOfKind();
      } catch (...) {
        return makeFailedFuture<std::vector<std::string>>(std::current_exception());
      }
    };
    deps.addPolicyListener = [](std::function<void()> listener) {
      return app::WalletPolicyService::addChangesListener(std::move(listener));
    };
    deps.removePolicyListener = [](std::uint64_t id) { app::WalletPolicyService::removeChangesListener(id); };
    if (keychain) {
      deps.phraseImports = [keychain, registry](std::vector<app::WalletInfo> wallets) {
        return phraseImportsIn(keychain, std::move(wallets), registry->read<app::ImportedPhraseWrites>());
      };
      deps.addKeychainOpenedListener = [keychain](std::function<void()> listener) {
        return keychain->addOpenedListener(std::move(listener));
      };
      deps.removeKeychainOpenedListener = [keychain](std::uint64_t id) { keychain->removeOpenedListener(id); };
    }
    return walletsPanePage(context, shell, std::move(deps), formats);
  };
}

std::unique_ptr<Page> overviewPanePage(const PageContext& context, DesktopShellModel& shell,
                                       OverviewPaneModel::Deps deps, OverviewFeeds feeds,
                                       std::function<l10n::Formats()> formats) {
  feeds.onOpenWallet = [&shell](const std::string& id) { shell.go(std::string(kWalletKeyPrefix) + id); };
  feeds.onShowActivity = [&shell] { shell.go("activity"); };
  feeds.onShowContacts = [&shell] { shell.go("contacts"); };
  if (shell.routes().createWallet && shell.offersPane("wallets")) {
    feeds.onCreateWallet = [&shell] { ignore(shell.newWallet()); };
  }
  Navigator* navigator = &context.navigator;
  if (shell.routes().transactionDetail) {
    feeds.openTransaction = [&shell, navigator](const app::TransactionInfo& tx) {
      ignore(navigator->push(shell.routes().transactionDetail(tx)));
    };
  }
  feeds.transactionActions.clipboard = shell.clipboard();
  feeds.transactionActions.snacks = shell.snacks();
  feeds.transactionActions.catalogue = [formats] { return formats().words(); };
  feeds.transactionActions.transactionDetail = shell.routes().transactionDetail;
  if (shell.routes().contactDetail) {
    feeds.openContact = [&shell, navigator](const app::Contact& contact) {
      ignore(navigator->push(shell.routes().contactDetail(contact)));
    };
  }
  auto model = std::make_unique<OverviewPaneModel>(std::move(deps), shell.walletsView().value());
  OverviewPaneModel* pane = model.get();
  auto* view = new OverviewPaneView(std::move(model), std::move(feeds), formats, context.navigator);
  followWalletsView(view, shell, [pane](const WalletsView& wallets) { pane->setView(wallets); });
  return std::make_unique<WidgetPage>(view);
}

ShellRoutes::PaneRoot overviewPaneRoot(Services& services, std::function<l10n::Formats()> formats,
                                       std::function<std::shared_ptr<app::CounterpartyResolver>()> resolver) {
  Services* registry = &services;
  return [registry, formats, resolver](const PageContext& context, DesktopShellModel& shell) {
    OverviewPaneModel::Deps deps;
    deps.recent = [](std::string walletId, std::int64_t limit) {
      return app::WalletQueryService::open(app::DbService::instance()).getRecentTransactions(std::move(walletId), limit);
    };
    deps.chainTip = [] { return app::WalletQueryService::open(app::DbService::instance()).chainTip(); };
    deps.contacts = [registry]() -> Future<std::vector<app::Contact>> {
      auto contacts = registry->read<app::ContactService>();
      if (!contacts) return makeReadyFuture(std::vector<app::Contact>());
      return contacts->getAllContacts();
    };
    deps.resolver = resolver;
    if (auto wallet = registry->read<app::BitcoinWalletService>()) {
      deps.walletEvents = [wallet] { return wallet->eventStream(); };
    }

    OverviewFeeds feeds;
    std::shared_ptr<NetworkStateSource> network = networkStateSourceOver(*registry);
    feeds.history = [registry, network](const std::string& id) {
      auto wallet = registry->read<app::BitcoinWalletService>();
      return wallet ? walletHistoryOf(*wallet, id, app::canCheckHistory(network->facts())) : WalletHistoryState();
    };
    feeds.balance = [registry, history = feeds.history] {
      OverviewFeeds::Balance balance;
      if (auto provider = registry->read<app::WalletBalanceProvider>()) {
        balance.loading = provider->isLoading();
        balance.read = provider->sumsKnown();
        // What the provider read, less the wallets whose history is not
        // checked: their figures say nothing yet.
        balance.total = historyTotal(
            provider->wallets(), history, [](const app::WalletInfo& w) { return w.availableSats; },
            [](const app::WalletInfo& w) { return w.pendingSats; });
      }
      return balance;
    };
    feeds.network = [registry] {
      NetworkPanelFacts facts;
      static_cast<NetworkStateFacts&>(facts) = networkStateFacts(*registry);
      if (auto wallet = registry->read<app::BitcoinWalletService>()) facts.readModelBehind = wallet->readModelBehind();
      return facts;
    };
    feeds.retryNetwork = [registry] {
      if (auto sync = registry->read<app::NetworkSyncStatusProvider>()) sync->retry();
    };
    feeds.chain = [registry] {
      ChainPanelFacts facts;
      if (auto nodes = registry->read<app::AppNodeConfigService>()) {
        facts.network = nodes->networkType();
        facts.cdnBaseUrlForNetwork = nodes->cdnBaseUrlFor(app::NetworkPolicy::build().resolve(facts.network));
        facts.cdnBaseUrl = nodes->cdnBaseUrl();
        facts.activeNodes = nodes->activeNodes();
      }
      return facts;
    };
    feeds.isOnline = [registry](const std::string& peerId) {
      auto presence = registry->read<app::PresenceService>();
      return presence && presence->isOnline(peerId);
    };
    feeds.watch = [registry](std::function<void()> changed) -> std::function<void()> {
      auto watches = std::make_shared<std::vector<ServiceWatch>>();
      watches->push_back(registry->watch<app::WalletBalanceProvider>(changed));
      watches->push_back(registry->watch<app::NetworkSyncStatusProvider>(changed));
      watches->push_back(registry->watch<app::TollamereP2PCoordinator>(changed));
      watches->push_back(registry->watch<app::AppNodeConfigService>(changed));
      watches->push_back(registry->watch<app::PresenceService>(changed));
      return [watches] { watches->clear(); };
    };
    feeds.watchHistory = [registry](std::function<void()> changed) -> std::function<void()> {
      auto pending = std::make_shared<StreamSubscription<std::string>>();
      if (auto wallet = registry->read<app::BitcoinWalletService>()) {
        *pending = wallet->pendingImportChanges().listen([changed](const std::string&) { changed(); });
      }
      return [pending] { pending->cancel(); };
    };
    feeds.services = registry;
    return overviewPanePage(context, shell, std::move(deps), std::move(feeds), formats);
  };
}

}  // namespace qm::ui
