/*
 * Makes the detail page of a wallet: a factory collects services, databases and routes for the
 * screen's model, builds the view over it and adds the banners and the coins panel.
 * `walletDetailOpens` turns the shell's routes, which describe pages, into functions that push
 * them on the pane; a route the shell lacks becomes an empty function. The closures made here hold
 * bare pointers to the navigator, the registry and the screen, so these must outlive them. The
 * model is made first, the view takes it over, and the banners then reach it through the view.
 */
#include "app/ui/wallet/wallet_detail_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/models/db_service.h"
#include "app/services/address_scan.h"
#include "app/services/app_lock_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/shared_address_store.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/wallet/model/wallet_inspector_deps.h"
#include "app/ui/wallet/shared_address_banner.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/wallet_detail_view.h"
#include "app/ui/wallet/wallet_dialogs.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {
namespace {

// Pushes the wallet's screen on the pane and answers what it closed with:
// true once money moved, false when it was left another way.
std::function<Future<bool>(const std::string&)> pushedAnswering(
    Navigator& navigator, std::function<Route<bool>(const app::WalletInfo&)> route) {
  // An empty route gives an empty function, which the screen can test for; a wrapper around it
  // would look usable and throw when called.
  if (!route) return nullptr;
  Navigator* pane = &navigator;
  return [pane, route](const std::string& walletId) -> Future<bool> {
    app::WalletInfo wallet;
    wallet.walletId = walletId;
    // The coroutine is a second lambda without captures: the pane and the route come as
    // parameters, which live in its frame. Captures of the outer closure would be gone if that
    // closure were destroyed during the `co_await`.
    return [](Navigator* on, Route<bool> next) -> Future<bool> {
      Future<std::optional<bool>> closed = on->push(std::move(next));
      const std::optional<bool> answer = co_await closed;
      // A page closed without an answer counts as false.
      co_return answer.value_or(false);
    }(pane, route(wallet));
  };
}

// Like `pushedAnswering`, for routes that take an id and a name; the caller learns when the page
// closes but not with what.
std::function<Future<void>(const std::string&, const std::string&)> pushedNamed(
    Navigator& navigator, std::function<AnyRoute(const std::string&, const std::string&)> route) {
  if (!route) return nullptr;
  Navigator* pane = &navigator;
  return [pane, route](const std::string& walletId, const std::string& name) {
    return pane->push(route(walletId, name));
  };
}

}  // namespace

// Reads `routes` during the call alone: the closures take copies, so a route the shell sets later
// is not seen by a page already built.
WalletDetailRoutes walletDetailOpens(Navigator& navigator, const ShellRoutes& routes) {
  WalletDetailRoutes opens;
  opens.getPaidCode = routes.getPaidCode;
  if (routes.sendFlowFrom) {
    Navigator* pane = &navigator;
    auto flow = routes.sendFlowFrom;
    opens.sendFlow = [pane, flow](const std::string& walletId) { flow(*pane, walletId); };
  }
  opens.sendToAddress = pushedAnswering(navigator, routes.sendToAddress);
  opens.moveMoney = pushedAnswering(navigator, routes.moveMoney);
  if (routes.payPaymentKey) {
    Navigator* pane = &navigator;
    auto route = routes.payPaymentKey;
    // The pay-a-payment-key screen answers nothing: the screen reloads
    // nothing when it closes.
    opens.payPaymentKey = [pane, route](const std::string& walletId, const std::string&) {
      // The id is all that goes into the route; the second argument has no name because it is not
      // used.
      app::WalletInfo wallet;
      wallet.walletId = walletId;
      return pane->push(route(wallet));
    };
  }
  opens.exportKeys = pushedNamed(navigator, routes.exportWallet);
  opens.explorePaths = pushedNamed(navigator, routes.explorePaths);
  if (routes.importProgress) {
    Navigator* pane = &navigator;
    auto route = routes.importProgress;
    opens.importProgress = [pane, route](const RescanRequest& request) {
      return pane->push(route(request.walletId, request.walletName, request.gapLimit));
    };
  }
  return opens;
}

void placeStrandedPaymentsBanner(WalletDetailView& view, WalletPageParts parts, Navigator& navigator, LifeRef life) {
  // The callback below keeps this bare pointer. The model belongs to the view that the banner is
  // placed in, so it is there as long as the view is.
  WalletDetailScreen* screen = &view.model();
  // After a visit to the sheet the payments may have moved: the list is read
  // again.
  StrandedPaymentsBanner* banner = makeStrandedPaymentsBanner(std::move(parts), navigator, std::move(life),
                                                              screen->walletId(), [screen] { screen->loadTransactions(); });
  view.placeStrandedBanner(banner);
}

namespace wallet_detail_page_banner {

// The shared-address banner over the application's store, scanning through
// the wallet worker; nothing when the store is not registered.
void placeSharedAddressBannerIn(WalletDetailView& view, Services& services, std::function<l10n::Formats()> formats,
                                SnackHandle snacks, LifeRef life) {
  auto store = services.read<app::SharedAddressStore>();
  auto facade = services.read<app::BitcoinWalletService>();
  // The store supplies the waiting addresses and the facade serves the scan, so without either the
  // view stays without this banner.
  if (!store || !facade) return;
  WalletDetailScreen* screen = &view.model();
  SharedAddressBannerModel::Deps deps;
  deps.waiting = [store](std::string wallet) { return store->waiting(std::move(wallet)); };
  deps.dismiss = [store](std::string wallet) { return store->dismiss(std::move(wallet)); };
  deps.scan = [store, facade](std::vector<std::string> addresses, std::string wallet, std::string name) {
    app::AddressScan::Options options;
    options.store = store;
    auto scan = std::make_shared<app::AddressScan>(facade, std::move(options));
    return scan->run(std::move(addresses), std::move(wallet), std::move(name));
  };
  // Answers the function that ends the watch. It carries the listener's id, and the listener stays
  // registered until it is run. Registration is static, on the class and not on this `store`.
  deps.watchChanges = [](std::function<void()> changed) {
    const auto id = app::SharedAddressStore::addChangesListener(std::move(changed));
    return std::function<void()>([id] { app::SharedAddressStore::removeChangesListener(id); });
  };
  deps.announce = [snacks](std::string text) {
    SnackMessage message;
    message.text = std::move(text);
    snacks.show(std::move(message));
  };
  deps.formats = formats;
  auto model = std::make_unique<SharedAddressBannerModel>(screen->walletId(), screen->name(),
                                                          [screen] { screen->loadTransactions(); }, std::move(deps),
                                                          std::move(life));
  view.placeSharedAddressBanner(new SharedAddressBanner(std::move(model), formats));
}

}  // namespace wallet_detail_page_banner

std::function<std::unique_ptr<Page>(const PageContext&, const app::WalletInfo&)> walletDetailRoot(
    WalletDetailWiring wiring) {
  return [wiring](const PageContext& context, const app::WalletInfo& wallet) -> std::unique_ptr<Page> {
    Services& services = *wiring.services;
    auto facade = services.read<app::BitcoinWalletService>();
    const app::DbService& databases = app::DbService::instance();
    // Null instead of a page when something needed is missing. The identity database is not in the
    // test and is handed on below as it is, so it may be null.
    if (!facade || !wiring.keychain || !databases.walletDb() || !databases.configDb()) return nullptr;
    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = databases.walletDb();
    deps.configDb = databases.configDb();
    deps.identityDb = databases.identityDb();
    deps.names = counterpartyNamesIn(services);
    deps.appLock = services.read<app::AppLockService>();
    // A bare pointer: the keychain is kept alive by the copy of `wiring` in this closure, not by
    // the model.
    deps.keychain = wiring.keychain.get();
    deps.phraseWrites = services.read<app::ImportedPhraseWrites>();
    deps.dialogs = std::make_shared<QtWalletDialogs>(context.navigator);
    deps.clipboard = wiring.clipboard;
    deps.snacks = wiring.snacks;
    deps.formats = wiring.formats;
    deps.network = networkStateSourceOver(services);
    Services* registry = wiring.services;
    deps.markSeen = [registry](const std::string& id) {
      // Looked up at each call; without a tracker the payment is not marked and no error is
      // raised.
      if (auto tracker = registry->read<app::IncomingPaymentTracker>()) tracker->markSeen(id);
    };
    // The error snack bar needs the screen's widget, made after the model.
    auto shown = std::make_shared<QPointer<QWidget>>();
    const std::function<l10n::Formats()> wordsOf = wiring.formats;
    deps.showError = [shown, registry, wordsOf](const std::exception_ptr& error, const std::string& lead) {
      // `shown` is null until the view is made and again once it is destroyed; an error is not
      // shown then.
      if (*shown) showErrorSnackBar(*shown, *registry, wordsOf, error, lead);
    };
    const ShellRoutes& routes = wiring.routes;
    deps.routes = walletDetailOpens(context.navigator, routes);
    {
      // These entries are added here because they need `WalletPageParts`, which
      // `walletDetailOpens` is not given. The block ends the reference into `deps` before `deps`
      // is moved into the model.
      WalletDetailRoutes& opens = deps.routes;
      const WalletPageParts parts{services, wiring.snacks, wiring.formats, wiring.clipboard};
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
    auto* view = new WalletDetailView(std::move(model), wiring.formats,
                                      walletInspectorDeps(databases.walletDb(), formats, std::move(actions)),
                                      &context.navigator, wiring.services);
    *shown = view;
    placeStrandedPaymentsBanner(*view, WalletPageParts{services, wiring.snacks, formats, wiring.clipboard},
                                context.navigator, context.life);
    wallet_detail_page_banner::placeSharedAddressBannerIn(*view, services, formats, wiring.snacks, context.life);
    // Taken from the view, since `model` is empty after the move. The screen itself has not moved,
    // its owner has changed.
    WalletDetailScreen* screen = &view->model();
    Navigator* pane = &context.navigator;
    // The panel is made when the view calls this, not now. The view owns the screen, so the
    // pointer to it holds whenever the view makes that call.
    view->setCoinsPanelFactory([screen, pane, formats] { return makeCoinsPanel(*screen, *pane, formats); });
    return std::make_unique<WidgetPage>(view);
  };
}

}  // namespace qm::ui
