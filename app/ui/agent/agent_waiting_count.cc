/*
 * Passes a change reported by the wrapped model on to this object's listeners, through a callback
 * set at construction.
 */
#include "app/ui/agent/agent_waiting_count.h"

namespace qm::ui {

AgentWaitingCount::AgentWaitingCount(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                     AgentWaitingCountModel::LoadWaiting load)
    : model_(std::move(approvals), std::move(load)) {
  model_.onChanged = [this] { notifyListeners(); };
}

}  // namespace qm::ui
