#pragma once

// The agent access settings page as the shell opens it: the settings pane's
// Agents category, and a route other screens push (the activity screen's
// limits). The page reads the long-lived services from the registry when it
// opens; what it opens of other screens comes in the parts, and an empty
// one is not offered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"

class QWidget;

namespace qm::app {
class DbService;
}

namespace qm::ui {

class Clipboard;
class Services;
struct ShellRoutes;

struct AgentAccessParts {
  // Must outlive the pages.
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard = nullptr;
  // The creation of an agent wallet; closes with true when one was made.
  std::function<Route<bool>()> createAgentWallet = nullptr;
  // Moving money between two own wallets (proposed source, target).
  std::function<AnyRoute(std::optional<std::string> source, std::string target)> moveMoney = nullptr;
  // Shows the get-paid code of a wallet (id, name).
  std::function<void(const std::string& walletId, const std::string& name)> getPaidCode = nullptr;
  // The agent activity screen with its own bar, for a wallet (none: all).
  std::function<AnyRoute(std::optional<std::string> walletId)> activity = nullptr;
  // The databases the start-up opened (none: the process's).
  app::DbService* databases = nullptr;
};

// The page of the agent access settings.
PageFactory agentAccessPage(AgentAccessParts parts);
// The same as a route of its own.
Route<NoResult> agentAccessRoute(AgentAccessParts parts);
// Fills the settings pane's "agents" category.
void connectAgentAccess(ShellRoutes& routes, AgentAccessParts parts);

}  // namespace qm::ui
