/*
 * Keeps the presenter's working state in a shared `State`, which the approvals listener and the
 * sheet's completion hold only weakly, so either may fire after the presenter is destroyed. Both
 * lead into `check`, which picks one request, marks it shown and hands it to `show`. The
 * completion clears `showing` and calls `check` again, so waiting requests are taken one after
 * another until none is left or `dispose` has run.
 */
#include "app/ui/shell/agent_approval_presenter.h"

#include <algorithm>

#include "app/agent/agent_approvals.h"

namespace qm::ui {

struct AgentApprovalPresenter::State {
  std::shared_ptr<app::agent::AgentApprovals> approvals;
  std::function<QWidget*()> place;
  ShowSheet show;
  std::uint64_t listener = 0;
  bool showing = false;
  bool disposed = false;
  // Compared by identity; the presenter keeps them alive only while they
  // are still pending.
  std::vector<std::shared_ptr<app::agent::AgentApprovalRequest>> shown;
};

AgentApprovalPresenter::AgentApprovalPresenter(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                               std::function<QWidget*()> place, ShowSheet show)
    : state_(std::make_shared<State>()) {
  state_->approvals = std::move(approvals);
  state_->place = std::move(place);
  state_->show = std::move(show);
  if (state_->approvals) {
    std::weak_ptr<State> weak = state_;
    state_->listener = state_->approvals->addListener([weak] {
      if (auto state = weak.lock()) check(state);
    });
  }
}

AgentApprovalPresenter::~AgentApprovalPresenter() { dispose(); }

bool AgentApprovalPresenter::showing() const { return state_->showing; }

void AgentApprovalPresenter::dispose() {
  if (state_->disposed) return;
  state_->disposed = true;
  if (state_->approvals && state_->listener != 0) state_->approvals->removeListener(state_->listener);
  state_->listener = 0;
}

void AgentApprovalPresenter::check(const std::shared_ptr<State>& state) {
  if (state->showing || !state->approvals || !state->show) return;
  const auto pending = state->approvals->pending();
  // With A and B shown before and B and C now pending, A is dropped here, B is skipped below and C
  // is shown.
  std::erase_if(state->shown, [&](const auto& request) {
    return std::find(pending.begin(), pending.end(), request) == pending.end();
  });
  std::shared_ptr<app::agent::AgentApprovalRequest> next;
  for (const auto& request : pending) {
    if (!request || request->answered()) continue;
    if (std::find(state->shown.begin(), state->shown.end(), request) != state->shown.end()) continue;
    next = request;
    break;
  }
  if (!next) return;
  // Both marks are set before `show` runs: if the approvals change during that call, the listener
  // re-enters `check`, which then returns at its first test.
  state->shown.push_back(next);
  state->showing = true;
  Future<void> closed = state->show(next, state->place ? state->place() : nullptr);
  std::weak_ptr<State> weak = state;
  // Held weakly, so a sheet that outlives the presenter does not keep the state alive; its
  // completion then finds nothing and does nothing.
  closed.onComplete([weak](const Future<void>&) {
    auto alive = weak.lock();
    if (!alive) return;
    alive->showing = false;
    // The next open request follows at once, unless the shell has gone.
    if (!alive->disposed) check(alive);
  });
}

std::unique_ptr<AgentApprovalPresenter> makeAgentApprovalPresenter(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                                                   std::function<QWidget*()> place,
                                                                   AgentApprovalPresenter::ShowSheet show) {
  return std::make_unique<AgentApprovalPresenter>(std::move(approvals), std::move(place), std::move(show));
}

}  // namespace qm::ui
