#include "app/ui/wallet/wallet_detail_page.h"

#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/startup/later_services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/wallet/model/wallet_inspector_deps.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/wallet_detail_view.h"
#include "app/ui/wallet/wallet_dialogs.h"
#include "app/ui/wallet/wallet_routes.h"

namespace qm::ui {
namespace {

// Pushes a route on the pane and answers false once it closed: the shell's
// routes drop the values their pages close with.
std::function<Future<bool>(const std::string&)> pushed(Navigator& navigator,
                                                       std::function<AnyRoute(const app::WalletInfo&)> route) {
  if (!route) return nullptr;
  Navigator* pane = &navigator;
  return [pane, route](const std::string& walletId) -> Future<bool> {
    app::WalletInfo wallet;
    wallet.walletId = walletId;
    return [](Navigator* on, AnyRoute next) -> Future<bool> {
      co_await on->push(next);
      co_return false;
    }(pane, route(wallet));
  };
}

std::function<Future<void>(const std::string&, const std::string&)> pushedNamed(
    Navigator& navigator, std::function<AnyRoute(const std::string&, const std::string&)> route) {
  if (!route) return nullptr;
  Navigator* pane = &navigator;
  return [pane, route](const std::string& walletId, const std::string& name) {
    return pane->push(route(walletId, name));
  };
}

}  // namespace

std::function<std::unique_ptr<Page>(const PageContext&, const app::WalletInfo&)> walletDetailRoot(
    WalletDetailWiring wiring) {
  return [wiring](const PageContext& context, const app::WalletInfo& wallet) -> std::unique_ptr<Page> {
    Services& services = *wiring.services;
    auto facade = services.read<app::BitcoinWalletService>();
    const app::DbService& databases = app::DbService::instance();
    if (!facade || !wiring.keychain || !databases.walletDb() || !databases.configDb()) return nullptr;
    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = databases.walletDb();
    deps.configDb = databases.configDb();
    deps.identityDb = databases.identityDb();
    deps.names = std::make_shared<app::StandInCounterpartyResolver>();
    deps.appLock = services.read<app::AppLockService>();
    deps.keychain = wiring.keychain.get();
    deps.dialogs = std::make_shared<QtWalletDialogs>(context.navigator);
    deps.clipboard = wiring.clipboard;
    deps.snacks = wiring.snacks;
    deps.formats = wiring.formats;
    Services* registry = wiring.services;
    deps.markSeen = [registry](const std::string& id) {
      if (auto tracker = registry->read<app::IncomingPaymentTracker>()) tracker->markSeen(id);
    };
    const ShellRoutes& routes = wiring.routes;
    WalletDetailRoutes& opens = deps.routes;
    opens.getPaidCode = routes.getPaidCode;
    opens.sendToAddress = pushed(context.navigator, routes.sendToAddress);
    opens.moveMoney = pushed(context.navigator, routes.moveMoney);
    if (routes.payPaymentKey) {
      auto open = pushed(context.navigator, routes.payPaymentKey);
      opens.payPaymentKey = [open](const std::string& walletId, const std::string&) -> Future<void> {
        co_await open(walletId);
      };
    }
    opens.exportKeys = pushedNamed(context.navigator, routes.exportWallet);
    opens.explorePaths = pushedNamed(context.navigator, routes.explorePaths);
    if (routes.importProgress) {
      Navigator* pane = &context.navigator;
      auto route = routes.importProgress;
      opens.importProgress = [pane, route](const RescanRequest& request) {
        return pane->push(route(request.walletId, request.walletName, request.gapLimit));
      };
    }
    const WalletPageParts parts{services, wiring.snacks, wiring.formats, wiring.clipboard};
    {
      Navigator* pane = &context.navigator;
      opens.lockCoins = [pane, parts](LockCoinsInput input) { return openLockCoins(*pane, parts, std::move(input)); };
      opens.lockedCoins = [pane, parts](LockedCoinsInput input) {
        return openLockedCoins(*pane, parts, std::move(input));
      };
      opens.coinsPanel = true;
    }
    auto model = std::make_unique<WalletDetailScreen>(
        std::move(deps), IndividualWallet{wallet.walletId, wallet.name, wallet.availableSats}, context.life);
    model->start();
    TransactionActionPorts actions;
    actions.clipboard = wiring.clipboard;
    actions.snacks = wiring.snacks;
    const std::function<l10n::Formats()> formats = wiring.formats;
    actions.catalogue = [formats] { return formats().words(); };
    actions.transactionDetail = routes.transactionDetail;
    WalletDetailScreen* screen = model.get();
    auto* view = new WalletDetailView(std::move(model), wiring.formats(),
                                      walletInspectorDeps(databases.walletDb(), formats, std::move(actions)),
                                      &context.navigator, wiring.services);
    // After a visit to the sheet the payments may have moved: the list is read
    // again.
    StrandedPaymentsBanner* banner = makeStrandedPaymentsBanner(
        WalletPageParts{services, wiring.snacks, formats, wiring.clipboard}, context.navigator, context.life,
        wallet.walletId, [screen] { screen->loadTransactions(); });
    view->placeStrandedBanner(banner);
    Navigator* pane = &context.navigator;
    view->setCoinsPanelFactory([screen, pane, formats] { return makeCoinsPanel(*screen, *pane, formats); });
    return std::make_unique<WidgetPage>(view);
  };
}

}  // namespace qm::ui
