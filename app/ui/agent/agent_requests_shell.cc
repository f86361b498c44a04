#include "app/ui/agent/agent_requests_shell.h"

#include "app/agent/agent_approvals.h"
#include "app/services/startup/later_services.h"
#include "app/ui/agent/agent_approval_sheet.h"
#include "app/ui/agent/agent_requests_button.h"
#include "app/ui/agent/agent_waiting_count.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/shell_toolbar.h"

namespace qm::ui {

std::shared_ptr<app::agent::AgentApprovals> agentApprovalsOf(Services& services) {
  if (auto real = services.read<app::agent::AgentApprovals>()) return real;
  auto provided = services.read<app::AgentApprovals>();
  return provided ? provided->service() : nullptr;
}

std::unique_ptr<AgentApprovalPresenter> connectAgentRequestsShell(const AgentRequestsShellParts& parts,
                                                                  ShellToolbar* toolbar) {
  auto approvals = agentApprovalsOf(parts.services);
  const auto load = AgentWaitingCountModel::overConfigDb(parts.configDb);
  if (!parts.services.contains<AgentRequestsWaiting>()) {
    auto count = std::make_shared<AgentWaitingCount>(approvals, load);
    count->start();
    parts.services.provide<AgentRequestsWaiting>(count);
  }
  if (toolbar) {
    toolbar->useAgentRequestsControl(
        new AgentRequestsButton(approvals, load, parts.openRequests, parts.snacks, parts.formats, toolbar));
  }
  auto formats = parts.formats;
  return makeAgentApprovalPresenter(
      approvals, parts.place,
      [formats](std::shared_ptr<app::agent::AgentApprovalRequest> request, QWidget* place) {
        return showAgentApprovalSheet(std::move(request), place, formats());
      });
}

}  // namespace qm::ui
