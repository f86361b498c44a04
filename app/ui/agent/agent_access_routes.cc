/*
 * Builds the agent access page anew each time it is opened. The factory looks the service up in
 * the registry and falls back to a page with just the off card when there is none. Otherwise it
 * gathers callbacks for the screen's model, covering wallet data, navigation and the connect
 * dialog, hands the model to a view and wraps the view in a page. The model comes before the view,
 * so callbacks that need the view reach it through a shared holder filled afterwards.
 */
#include "app/ui/agent/agent_access_routes.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

#include "app/agent/agent_access_service.h"
#include "app/l10n/app_localizations.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/models/db_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/update_check_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/agent/agent_access_view.h"
#include "app/ui/agent/agent_connect_dialog_view.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/host/atomic_file.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::ui {

namespace agent_access_routes_impl {

// The bundle is written beside its place and renamed over it, so a file
// there is replaced whole or not at all.
Future<void> writeBundleOffLoop(std::string path, crypto::Bytes bytes) {
  // Path and content are moved into a one-shot worker, so the calling loop is not held up by the
  // disk. The coroutine finishes when the worker has.
  Future<void> writing = runOneShotWorker(
      [](std::string target, crypto::Bytes content) { host::writeFileAtomically(target, content, 0644); },
      std::move(path), std::move(bytes));
  co_await writing;
}

// The page while the program has no agent access service (it never got that
// far at start): the off card alone.
QWidget* withoutService(const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  auto* page = new SettingsPage(fromUtf8(t.agentAccessTitle()));
  page->setObjectName("agent-access");
  // Made without a parent; adding it to the page's column gives it one, and with it an owner.
  auto* off = new agent_access::Section(fromUtf8(t.agentAccessOffTitle()), nullptr);
  off->body()->addWidget(roleLabel(fromUtf8(t.agentAccessOffText()), TextRole::bodySmall, off, true));
  page->column()->addWidget(off);
  page->column()->addStretch(1);
  return page;
}

}  // namespace agent_access_routes_impl

// The parts are copied into the factory, so it can open the page repeatedly, each time with its
// own holder, file panels and model.
PageFactory agentAccessPage(AgentAccessParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    // Points at the registry itself and not into the copied parts, so the callbacks below can keep
    // it for as long as the registry lives.
    Services* registry = &parts.services;
    std::shared_ptr<app::AgentAccessService> startup = registry->read<app::AgentAccessService>();
    // There are two ways to have no service: no start-up object is registered, or its service() is
    // null. The choice is made at opening, so a page showing the off card stays that way until it
    // is opened again.
    std::shared_ptr<app::agent::AgentAccessService> service = startup ? startup->service() : nullptr;
    if (!service) return std::make_unique<WidgetPage>(agent_access_routes_impl::withoutService(parts.formats()));
    Navigator* navigator = &context.navigator;
    // Null until the view exists, and null again once Qt has destroyed it. It is shared so that
    // callbacks made before the view can see it later.
    auto holder = std::make_shared<QPointer<QWidget>>();
    // An empty slot until the first connect, because the panels need the view. The view's
    // destroyed signal empties it again, although the connect callback shares it.
    auto files = std::make_shared<std::unique_ptr<QtFilePanels>>();
    AgentAccessScreen::Deps deps;
    deps.service = service;
    deps.history = walletHistoryReader(*registry);
    deps.historyChanges = walletHistoryChanges(*registry);
    app::DbService* databases = parts.databases ? parts.databases : &app::DbService::instance();
    deps.policies = [databases] { return app::WalletPolicyService::fromDbService(*databases); };
    deps.allWallets = [databases]() -> Future<std::vector<app::WalletInfo>> {
      return app::WalletQueryService::open(*databases).getAllWallets();
    };
    // Read from the registry on each call, so a change of active wallet is noticed. No wallet
    // service and an empty id both come out as nullopt.
    deps.currentWalletId = [registry]() -> std::optional<std::string> {
      auto wallet = registry->read<app::BitcoinWalletService>();
      if (!wallet || wallet->activeWalletId().empty()) return std::nullopt;
      return wallet->activeWalletId();
    };
    if (parts.createAgentWallet) {
      deps.createAgentWallet = [navigator, make = parts.createAgentWallet]() -> Future<bool> {
        Future<std::optional<bool>> pushed = navigator->push(make());
        // A page closed without a result gives no value here, which counts as false: no wallet was
        // made. After the wait only locals are used, so the closure need not outlive it.
        const std::optional<bool> created = co_await pushed;
        co_return created.value_or(false);
      };
    }
    if (parts.moveMoney) {
      deps.moveMoney = [navigator, move = parts.moveMoney](std::optional<std::string> source, std::string target) {
        // Nobody waits for the pushed page's result; the call returns while that page is open.
        unawaited(navigator->push(move(std::move(source), std::move(target))));
      };
    }
    deps.getPaidCode = parts.getPaidCode
                           ? std::function<void(std::string, std::string)>(
                                 [show = parts.getPaidCode](std::string id, std::string name) { show(id, name); })
                           : nullptr;
    if (parts.activity) {
      deps.openActivity = [navigator, activity = parts.activity](std::optional<std::string> walletId) {
        unawaited(navigator->push(activity(std::move(walletId))));
      };
    }
    deps.askAddAgent = [navigator, formats = parts.formats] { return askAddAgentOn(*navigator, formats); };
    // A clipboard given in the parts wins over the registry's.
    std::shared_ptr<Clipboard> clipboard = parts.clipboard ? parts.clipboard : registry->read<Clipboard>();
    // Captures the clipboard and the service as shared pointers because the dialog receives only a
    // raw pointer and a reference. If the view is gone, it completes at once without opening
    // anything.
    deps.connect = [holder, files, registry, clipboard, parts, service](app::agent::AgentClientRecord agent,
                                                                         std::string token) -> Future<void> {
      if (!*holder) return makeReadyFuture();
      // The panels are created once and reused by later connects on the same page.
      if (!*files) *files = std::make_unique<QtFilePanels>(holder->data());
      AgentConnectParts connect;
      connect.clipboard = clipboard.get();
      connect.files = files->get();
      connect.writeFile = agent_access_routes_impl::writeBundleOffLoop;
      connect.openFile = [registry](const std::string& path) {
        std::shared_ptr<AddressOpener> opener = registry->read<AddressOpener>();
        // The opener is looked up when a file is opened; without one the result is false, the same
        // as a failed opening.
        return opener != nullptr && opener->openFile(path);
      };
      connect.version = [] { return app::update_services::InstalledRelease::ofThisBuild().version; };
      connect.snacks = parts.snacks;
      connect.formats = parts.formats;
      return showAgentConnectDialog(holder->data(), std::move(connect), *service, std::move(agent), std::move(token));
    };
    deps.clipboard = clipboard.get();
    deps.snacks = parts.snacks;
    deps.formats = parts.formats;
    // The connect callback finds an empty holder until the view is stored in it below, and would
    // do nothing before then.
    auto model = std::make_unique<AgentAccessScreen>(std::move(deps), context.life);
    auto* view = new AgentAccessView(std::move(model), parts.formats);
    *holder = view;
    // The panels and the clipboard live as long as the page.
    QObject::connect(view, &QObject::destroyed, [files, clipboard] { files->reset(); });
    return std::make_unique<WidgetPage>(view);
  };
}

Route<NoResult> agentAccessRoute(AgentAccessParts parts) {
  return Route<NoResult>{"agent-access", agentAccessPage(std::move(parts)), nullptr};
}

// Assigns by key, so an earlier page under "agents" is replaced. The route above has a name of its
// own, "agent-access".
void connectAgentAccess(ShellRoutes& routes, AgentAccessParts parts) {
  routes.settingsScreens["agents"] = agentAccessPage(std::move(parts));
}

}  // namespace qm::ui
