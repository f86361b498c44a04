#include "app/ui/shell/pane_pages.h"

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/core/services.h"
#include "platform/log/errors.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/wallets_pane_view.h"

namespace qm::ui {

namespace {

// Follows the shell's wallets view until the widget goes.
void followWalletsView(QWidget* widget, DesktopShellModel& shell, std::function<void(const WalletsView&)> apply) {
  ShellNotifier<WalletsView>* view = &shell.walletsView();
  const std::uint64_t id = view->addListener([view, apply] { apply(view->value()); });
  QObject::connect(widget, &QObject::destroyed, [view, id] { view->removeListener(id); });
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

ShellRoutes::PaneRoot walletsPaneRoot(Services& services, std::function<l10n::Formats()> formats) {
  Services* registry = &services;
  return [registry, formats](const PageContext& context, DesktopShellModel& shell) -> std::unique_ptr<Page> {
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
    return walletsPanePage(context, shell, std::move(deps), formats);
  };
}

}  // namespace qm::ui
