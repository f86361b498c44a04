/*
 * Wires the owner's agent requests into the desktop shell. Connecting the shell puts a waiting
 * count into the service registry, gives the toolbar its button and returns the presenter that
 * shows approvals as sheets. The pane root builds a page on demand: it fills a bundle of
 * callbacks, makes a model from them and puts the screen over that model. The callbacks look up
 * the databases and the agent tools when they run, not when the page is built.
 */
#include "app/ui/agent/agent_requests_shell.h"

#include <QtCore/QPointer>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/identity_databases.h"
#include "app/services/payment_notes.h"
#include "app/services/payment_requests.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/agent/agent_requests_screen.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/widgets/error_message.h"
#include "app/services/startup/later_services.h"
#include "app/ui/agent/agent_approval_sheet.h"
#include "app/ui/agent/agent_requests_button.h"
#include "app/ui/agent/agent_waiting_count.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/shell_toolbar.h"

namespace qm::ui {

std::shared_ptr<app::agent::AgentApprovals> agentApprovalsOf(Services& services) {
  // Approvals registered directly win over the provider, which is asked only when there are none.
  if (auto real = services.read<app::agent::AgentApprovals>()) return real;
  auto provided = services.read<app::AgentApprovals>();
  return provided ? provided->service() : nullptr;
}

void provideAgentWaitingCount(Services& services, std::function<std::shared_ptr<db::Database>()> configDb) {
  // A count already in the registry is kept, so a second call neither replaces it under its
  // listeners nor starts another one.
  if (services.contains<AgentRequestsWaiting>()) return;
  auto count = std::make_shared<AgentWaitingCount>(agentApprovalsOf(services),
                                                   AgentWaitingCountModel::overConfigDb(std::move(configDb)));
  count->start();
  services.provide<AgentRequestsWaiting>(count);
}

std::unique_ptr<AgentApprovalPresenter> connectAgentRequestsShell(const AgentRequestsShellParts& parts,
                                                                  ShellToolbar* toolbar) {
  auto approvals = agentApprovalsOf(parts.services);
  // This loader goes to the button; the count registered below makes its own from the same
  // database callback.
  const auto load = AgentWaitingCountModel::overConfigDb(parts.configDb);
  provideAgentWaitingCount(parts.services, parts.configDb);
  if (toolbar) {
    toolbar->useAgentRequestsControl(
        new AgentRequestsButton(approvals, load, parts.openRequests, parts.snacks, parts.formats, toolbar));
  }
  // Copied out of the parts, which are only borrowed for this call, because the sheet callback
  // lives on in the returned presenter.
  auto formats = parts.formats;
  auto confirmSend = confirmSendOver(parts.services);
  return makeAgentApprovalPresenter(
      approvals, parts.place,
      [formats, confirmSend](std::shared_ptr<app::agent::AgentApprovalRequest> request, QWidget* place) {
        return showAgentApprovalSheet(std::move(request), place, formats, confirmSend);
      });
}

ShellRoutes::PaneRoot agentRequestsPaneRoot(AgentRequestsPaneParts parts) {
  // Shared, since the pane root can be called more than once and the callbacks of its pages still
  // read the parts after this function has returned.
  auto shared = std::make_shared<AgentRequestsPaneParts>(std::move(parts));
  return [shared](const PageContext& context, DesktopShellModel&) -> std::unique_ptr<Page> {
    Services* registry = &shared->services;
    auto configDb = shared->configDb;
    AgentRequestsDeps deps;
    deps.approvals = agentApprovalsOf(*registry);
    auto access = registry->read<app::AgentAccessService>();
    deps.access = access;
    // Asked afresh at each call. Without an access service the facts keep their defaults; with one
    // whose inner service is not there, only the on/off state is filled in.
    deps.accessFacts = [access]() {
      AgentAccessFacts facts;
      if (!access) return facts;
      facts.enabled = access->enabled();
      if (auto real = access->service()) {
        facts.paused = real->paused();
        facts.agents = static_cast<std::int64_t>(real->clients().size());
      }
      return facts;
    };
    deps.formats = shared->formats;
    // The database is asked for at each load and may be none. The drafts object sits in the
    // coroutine's frame, so awaiting here keeps it alive until the load ends; handing back its
    // future directly would destroy it first.
    deps.loadDrafts = [configDb]() -> Future<std::vector<app::AgentDraft>> {
      app::agent::AgentDrafts drafts(configDb ? configDb() : nullptr);
      co_return co_await drafts.waiting();
    };
    deps.loadRequests = [configDb]() -> Future<std::vector<app::PaymentRequest>> {
      app::PaymentRequests requests(configDb ? configDb() : nullptr);
      co_return co_await requests.all();
    };
    app::DbService* databases = shared->databases ? shared->databases : &app::DbService::instance();
    deps.wallets = [databases]() -> Future<std::vector<app::WalletInfo>> {
      app::WalletQueryService queries(databases->walletDb());
      co_return co_await queries.getAllWallets();
    };
    deps.transactions = [databases](std::string walletId) -> Future<std::vector<app::TransactionInfo>> {
      app::WalletQueryService queries(databases->walletDb());
      co_return co_await queries.getAllTransactions(std::move(walletId));
    };
    deps.refreshRequests = [configDb, databases](std::vector<app::TransactionInfo> transactions) -> Future<void> {
      // Shared with the callback below, so the notes live for as long as the refresh holds that
      // callback.
      auto notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(*databases),
                                                       [databases] { return databases->walletDb(); });
      app::PaymentRequests requests(configDb ? configDb() : nullptr);
      app::PaymentRequests::NoteFor noteFor = [notes](std::string txid) {
        return notes->forTransaction(std::move(txid), std::nullopt);
      };
      co_await requests.refresh(std::move(transactions), std::move(noteFor));
    };
    deps.tracker = registry->read<app::IncomingPaymentTracker>();
    deps.confirmSend = confirmSendOver(*registry);
    // The owner's send and decline go through the one set of tools of the
    // agent access service.
    auto toolsOf = [access]() -> std::shared_ptr<app::agent::AgentTools> {
      // The inner service is looked up at each action, so one that starts after the page was built
      // is found. A missing service and tools of another type end in the same error.
      auto real = access ? access->service() : nullptr;
      if (!real) throw StateError("Agent access is not available");
      auto tools = std::dynamic_pointer_cast<app::agent::AgentTools>(real->tools());
      if (!tools) throw StateError("Agent access is not available");
      return tools;
    };
    deps.checkDraft = [toolsOf](std::string draftId) -> Future<void> {
      auto tools = toolsOf();
      co_await tools->checkDraft(std::move(draftId));
    };
    deps.sendDraft = [toolsOf](std::string draftId) -> Future<app::AgentDraft> {
      auto tools = toolsOf();
      co_return co_await tools->sendDraft(std::move(draftId));
    };
    deps.declineDraft = [toolsOf](std::string draftId) -> Future<app::AgentDraft> {
      auto tools = toolsOf();
      co_return co_await tools->declineDraft(std::move(draftId));
    };
    deps.cancelRequest = [configDb](app::PaymentRequest request) -> Future<void> {
      app::PaymentRequests requests(configDb ? configDb() : nullptr);
      co_await requests.cancel(std::move(request));
    };
    auto clipboard = shared->clipboard;
    deps.copy = [clipboard](const std::string& text) {
      if (clipboard) clipboard->writeText(text);
    };
    deps.snacks = shared->snacks;
    Navigator* navigator = &context.navigator;
    // The error callback is made before the screen, so it reads this holder, which is filled in at
    // the end. The pointer turns null when the screen is destroyed.
    auto screenRef = std::make_shared<QPointer<QWidget>>();
    deps.errorSnack = [registry, shared, screenRef](std::exception_ptr error, const std::string& lead) {
      return errorSnackBar(screenRef->data(), *registry, shared->formats, error, lead);
    };
    // The payment opens from its loaded row when there is one, else from its
    // two ids.
    auto modelRef = std::make_shared<AgentRequestsScreenModel*>(nullptr);
    if (auto transactionDetail = shared->transactionDetail) {
      deps.openTransaction = [transactionDetail, navigator, modelRef](std::string txid, std::string walletId) {
        app::TransactionInfo row;
        row.txid = txid;
        row.walletId = walletId;
        if (*modelRef) {
          for (const auto& tx : (*modelRef)->transactions()) {
            // Both ids must match, since one transaction can have a row in each of two wallets, as
            // with a transfer between them: for txid T in wallets A and B, asking for B skips A's
            // row. Without a match the row made above, holding just the ids, is used.
            if (tx.txid == txid && tx.walletId == walletId) row = tx;
          }
        }
        Future<void> shown = navigator->push(transactionDetail(row));
        (void)shown;
      };
    }
    auto model = std::make_unique<AgentRequestsScreenModel>(std::move(deps));
    *modelRef = model.get();
    AgentRequestsScreenPorts ports;
    if (shared->openAccess) {
      auto open = shared->openAccess;
      ports.openAccess = [open, navigator] { open(*navigator); };
    }
    auto* screen = new AgentRequestsScreen(std::move(model), std::move(ports));
    *screenRef = screen;
    return std::make_unique<WidgetPage>(screen);
  };
}

}  // namespace qm::ui
