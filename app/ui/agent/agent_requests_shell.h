#pragma once

// The owner's agent requests in the desktop shell: one approval presenter
// over the start-up's approvals, showing each new approval as a sheet over
// the shell; the waiting count the sidebar reads (given to the registry
// unless one is there already); and the requests button in the toolbar,
// which opens the agent requests pane.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/shell/agent_approval_presenter.h"
#include "app/ui/shell/model/shell_routes.h"

class QWidget;

namespace qm::db {
class Database;
}

namespace qm::app {
class DbService;
}

namespace qm::ui {

class Clipboard;
class Services;
class ShellToolbar;

struct AgentRequestsShellParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  // Where sheets are shown (the shell; null once it has gone).
  std::function<QWidget*()> place;
  std::function<void()> openRequests;
  // The configuration database at each load (none while it is closed).
  std::function<std::shared_ptr<db::Database>()> configDb;
};

// The real approvals behind the start-up's provider, or null.
std::shared_ptr<app::agent::AgentApprovals> agentApprovalsOf(Services& services);

// Gives the registry the waiting count the sidebar and toolbar read, unless
// one is there already; before the shell's chrome is made, so that it
// follows the count from the start.
void provideAgentWaitingCount(Services& services, std::function<std::shared_ptr<db::Database>()> configDb);

// Connects the three; the presenter is the caller's to dispose of.
std::unique_ptr<AgentApprovalPresenter> connectAgentRequestsShell(const AgentRequestsShellParts& parts,
                                                                  ShellToolbar* toolbar);

struct AgentRequestsPaneParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
  std::function<std::shared_ptr<db::Database>()> configDb;
  // The transaction detail page of a payment (none: not offered).
  std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail;
  // The agent access settings screen (none: not offered).
  std::function<void(Navigator&)> openAccess;
  // The databases the wallets and their payments are read from (null: the
  // program's own).
  app::DbService* databases = nullptr;
};

// The agent requests pane's first page: `AgentRequestsScreen` over the
// start-up's services, in the pane's own navigator.
ShellRoutes::PaneRoot agentRequestsPaneRoot(AgentRequestsPaneParts parts);

}  // namespace qm::ui
