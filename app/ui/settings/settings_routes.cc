#include "app/ui/settings/settings_routes.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_policy.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/notification_service.h"
#include "app/services/notification_settings_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_settings_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/update_check.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/leave_guard.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/choice_settings_views.h"
#include "app/ui/settings/legal_views.h"
#include "app/ui/settings/node_config_view.h"
#include "app/ui/settings/notification_settings_view.h"
#include "app/ui/settings/p2p_settings_view.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/settings/wallet_password_view.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/model/wallet_password_form.h"
#include "app/ui/widgets/update_banner.h"
#include "platform/host/device_authenticator.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace settings_routes {

// Opens an address through the registry's opener (https only here).
std::function<void(const std::string&)> openerIn(Services* registry) {
  return [registry](const std::string& address) {
    if (address.rfind("https://", 0) != 0) return;
    if (std::shared_ptr<AddressOpener> opener = registry->read<AddressOpener>()) opener->openUrl(address);
  };
}

// The page of a screen with the edit guard. It is a category's first page,
// which no pop closes: the settings pane asks it before showing another
// category, and the shell before going back.
class GuardedPage final : public WidgetPage, public LeaveGuard {
 public:
  GuardedPage(QWidget* view, SettingsEditGuard& guard) : WidgetPage(view), guard_(&guard), view_(view) {}
  Future<bool> mayLeave() override {
    if (!view_) return makeReadyFuture(true);
    return guard_->mayLeave();
  }

 private:
  SettingsEditGuard* guard_;
  QPointer<QWidget> view_;
};

template <class MakeView>
std::unique_ptr<Page> guardedPageWith(MakeView make) {
  auto slot = std::make_shared<QPointer<QWidget>>();
  SettingsEditGuard* guard = nullptr;
  QWidget* view = make(slot, &guard);
  *slot = view;
  return std::make_unique<GuardedPage>(view, *guard);
}

// Keeps a watch of a service alive as long as the view.
class WatchHolder : public QObject {
 public:
  WatchHolder(ServiceWatch watch, QObject* parent) : QObject(parent), watch_(std::move(watch)) {}

 private:
  ServiceWatch watch_;
};

PageFactory p2pPage(SettingsPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    return guardedPageWith([&](std::shared_ptr<QPointer<QWidget>> slot, SettingsEditGuard** guard) -> QWidget* {
      P2PSettingsScreen::Deps deps;
      deps.settings = registry->read<app::P2PSettingsService>();
      deps.network = [registry] { return networkStateFacts(*registry); };
      deps.peerId = [registry]() -> std::optional<std::string> {
        auto c = registry->read<app::TollamereP2PCoordinator>();
        return c ? c->peerId() : std::nullopt;
      };
      deps.reachability = [registry]() -> std::optional<std::string> {
        auto c = registry->read<app::TollamereP2PCoordinator>();
        return c ? c->reachability() : std::nullopt;
      };
      deps.reinitialize = [registry]() -> Future<void> {
        auto c = registry->read<app::TollamereP2PCoordinator>();
        std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> real = c ? c->service() : nullptr;
        if (!real) {
          return makeFailedFuture<void>(std::make_exception_ptr(StateError("The peer-to-peer side is not running.")));
        }
        return real->reinitialize();
      };
      deps.copyText = [registry](const std::string& text) {
        if (std::shared_ptr<Clipboard> clipboard = registry->read<Clipboard>()) clipboard->writeText(text);
      };
      deps.editServer = relayServerDialogOn(*navigator);
      deps.ask = settingsAlertsOn(*navigator);
      deps.leave = [navigator] { navigator->pop(); };
      deps.snacks = parts.snacks;
      deps.showError = settingsErrorsOn(*registry, parts.formats, slot);
      deps.formats = parts.formats;
      auto model = std::make_unique<P2PSettingsScreen>(std::move(deps), context.life);
      P2PSettingsScreen* screen = model.get();
      *guard = &screen->guard();
      auto* view = new P2PSettingsView(std::move(model), parts.formats);
      // The status card follows the network's state: the coordinator and the
      // sync status.
      new WatchHolder(registry->watch<app::TollamereP2PCoordinator>([screen] { screen->coordinatorChanged(); }), view);
      new WatchHolder(registry->watch<app::NetworkSyncStatusProvider>([screen] { screen->coordinatorChanged(); }), view);
      return view;
    });
  };
}

PageFactory nodePage(SettingsPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    return guardedPageWith([&](std::shared_ptr<QPointer<QWidget>> slot, SettingsEditGuard** guard) -> QWidget* {
      NodeConfigScreen::Deps deps;
      deps.service = nodeConfigIn(*registry);
      deps.walletActive = [registry] {
        auto wallet = registry->read<app::BitcoinWalletService>();
        return wallet && wallet->isInitialized();
      };
      deps.walletNetwork = [registry]() -> std::optional<std::string> {
        auto wallet = registry->read<app::BitcoinWalletService>();
        if (!wallet || wallet->network().empty()) return std::nullopt;
        return wallet->network();
      };
      deps.availableNetworks = [] { return app::NetworkPolicy::build().availableNetworks(); };
      deps.requestExit = parts.requestExit;
      deps.ask = settingsAlertsOn(*navigator);
      deps.leave = [navigator] { navigator->pop(); };
      deps.snacks = parts.snacks;
      deps.showError = settingsErrorsOn(*registry, parts.formats, slot);
      deps.formats = parts.formats;
      auto model = std::make_unique<NodeConfigScreen>(std::move(deps), context.life);
      *guard = &model->guard();
      return new NodeConfigView(std::move(model), parts.formats);
    });
  };
}

PageFactory notificationsPage(SettingsPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    return guardedPageWith([&](std::shared_ptr<QPointer<QWidget>> slot, SettingsEditGuard** guard) -> QWidget* {
      NotificationSettingsScreen::Deps deps;
      if (auto settings = registry->read<app::NotificationSettingsService>()) deps.settings = settings->service();
      deps.p2p = registry->read<app::P2PSettingsService>();
      deps.deleteAll = [registry]() -> Future<std::int64_t> {
        auto notices = registry->read<app::NotificationService>();
        std::shared_ptr<app::inbox_services::NotificationService> real = notices ? notices->service() : nullptr;
        if (!real) {
          return makeFailedFuture<std::int64_t>(
              std::make_exception_ptr(StateError("The notifications are not available.")));
        }
        return real->deleteAll();
      };
      deps.ask = settingsAlertsOn(*navigator);
      deps.leave = [navigator] { navigator->pop(); };
      deps.snacks = parts.snacks;
      deps.showError = settingsErrorsOn(*registry, parts.formats, slot);
      deps.formats = parts.formats;
      auto model = std::make_unique<NotificationSettingsScreen>(std::move(deps), context.life);
      *guard = &model->guard();
      return new NotificationSettingsView(std::move(model), parts.formats);
    });
  };
}

PageFactory legalPage(SettingsPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    std::function<l10n::Formats()> formats = parts.formats;
    auto open = [navigator, registry, formats](app::LegalDocumentKind kind) {
      PageFactory document = [registry, formats, kind](const PageContext&) -> std::unique_ptr<Page> {
        return std::make_unique<WidgetPage>(new LegalDocumentView(kind, formats, openerIn(registry)));
      };
      Future<std::optional<NoResult>> shown = navigator->push(Route<NoResult>{"legal-document", document, nullptr});
      shown.onComplete([](const Future<std::optional<NoResult>>&) {});
    };
    return std::make_unique<WidgetPage>(new LegalListView(parts.formats, std::move(open)));
  };
}

PageFactory languagePage(SettingsPageParts parts) {
  return [parts](const PageContext&) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(new LanguageView(*parts.locale, parts.formats));
  };
}

PageFactory appearancePage(SettingsPageParts parts) {
  return [parts](const PageContext&) -> std::unique_ptr<Page> {
    ThemeSelectionScreen::Deps deps{parts.themes ? parts.themes() : nullptr, nullptr, parts.formats};
    return std::make_unique<WidgetPage>(new ThemeSelectionView(std::make_unique<ThemeSelectionScreen>(std::move(deps))));
  };
}

PageFactory updatesPage(SettingsPageParts parts) {
  return [parts](const PageContext&) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    UpdateSettingsScreen::Deps deps;
    deps.service = registry->read<app::UpdateCheckService>();
    deps.openReleasePage = [registry](const app::ReleaseManifest& manifest) {
      if (std::shared_ptr<AddressOpener> opener = registry->read<AddressOpener>()) {
        openReleasePage(*opener, app::UpdateNotice{manifest, false});
      }
    };
    deps.formats = parts.formats;
    return std::make_unique<WidgetPage>(new UpdateSettingsView(std::make_unique<UpdateSettingsScreen>(std::move(deps))));
  };
}

PageFactory walletPasswordPage(SettingsPageParts parts) {
  return [parts](const PageContext&) -> std::unique_ptr<Page> {
    std::shared_ptr<DeviceAuthentication> authentication = parts.services.read<DeviceAuthentication>();
    WalletPasswordScreen::Deps deps;
    if (authentication) {
      deps.passwords = authentication->walletPassword;
      if (std::shared_ptr<host::DeviceAuthenticator> desktop = authentication->desktop) {
        deps.desktopAvailable = [desktop] { return desktop->available(); };
      }
    }
    // The category is listed only with a wallet password; an empty page
    // should the registry lose it meanwhile.
    if (!deps.passwords) return std::make_unique<WidgetPage>(new QWidget());
    deps.snacks = parts.snacks;
    deps.formats = parts.formats;
    return std::make_unique<WidgetPage>(
        new WalletPasswordView(std::make_unique<WalletPasswordScreen>(std::move(deps)), parts.formats));
  };
}

}  // namespace settings_routes

void connectSettingsScreens(ShellRoutes& routes, SettingsPageParts parts) {
  using namespace settings_routes;
  routes.settingsScreens["p2p"] = p2pPage(parts);
  routes.settingsScreens["node"] = nodePage(parts);
  routes.settingsScreens["notifications"] = notificationsPage(parts);
  routes.settingsScreens["legal"] = legalPage(parts);
  if (parts.locale != nullptr) routes.settingsScreens["language"] = languagePage(parts);
  routes.settingsScreens["appearance"] = appearancePage(parts);
  routes.settingsScreens["updates"] = updatesPage(parts);
  // Only where the program authenticates with a wallet password.
  if (std::shared_ptr<DeviceAuthentication> authentication = parts.services.read<DeviceAuthentication>();
      authentication && authentication->walletPassword) {
    routes.settingsScreens["password"] = walletPasswordPage(parts);
  }
}

std::function<QWidget*(app::LegalDocumentKind, std::function<void()> close)> legalDocumentPages(
    Services& services, std::function<l10n::Formats()> formats) {
  Services* registry = &services;
  return [registry, formats](app::LegalDocumentKind kind, std::function<void()> close) -> QWidget* {
    return new LegalDocumentView(kind, formats, settings_routes::openerIn(registry), std::move(close));
  };
}

}  // namespace qm::ui
