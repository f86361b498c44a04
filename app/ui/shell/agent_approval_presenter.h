#pragma once

// `AgentApprovalPresenter`: follows the agents' pending approval requests
// and shows each newly pending one, one at a time, as a sheet the owner
// answers, at the place in the window that its callback returns. The shell
// makes one when its window opens and disposes of it when the window goes.
//
// At every change of the approvals and after each sheet has closed it looks
// again: while a sheet is on screen it does nothing; otherwise it forgets
// the shown requests that are no longer pending and shows the first pending
// request (oldest first) that is neither answered nor shown before. A
// request is shown at most once, compared by identity: one the owner put off
// with "Decide later" stays counted elsewhere but never comes back here.
// Requests already pending when the presenter is made wait for the next
// change. The presenter itself holds no rule of the sheet: `show` draws it
// and completes once it has closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/future.h"

class QWidget;

namespace qm::app {
class AgentApprovals;
}

namespace qm::app::agent {
class AgentApprovals;
class AgentApprovalRequest;
}  // namespace qm::app::agent

namespace qm::ui {

class AgentApprovalPresenter {
 public:
  // Shows the sheet of `request` over `place` (a click outside it does not
  // close it); completes once the sheet has closed.
  using ShowSheet = std::function<Future<void>(std::shared_ptr<app::agent::AgentApprovalRequest> request, QWidget* place)>;

  // Listens to `approvals` (null: follows nothing); shows nothing by itself.
  AgentApprovalPresenter(std::shared_ptr<app::agent::AgentApprovals> approvals, std::function<QWidget*()> place,
                         ShowSheet show);
  ~AgentApprovalPresenter();
  AgentApprovalPresenter(const AgentApprovalPresenter&) = delete;
  AgentApprovalPresenter& operator=(const AgentApprovalPresenter&) = delete;

  // Stops listening. A sheet already on screen stays until it closes.
  void dispose();

  // Whether a sheet is on screen.
  bool showing() const;

 private:
  struct State;
  static void check(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

// The presenter over the approvals the start-up provided (`approvals`, null
// or a stand-in: the presenter follows nothing), showing its sheets through
// `show` at `place()`.
std::unique_ptr<AgentApprovalPresenter> makeAgentApprovalPresenter(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                                                   std::function<QWidget*()> place,
                                                                   AgentApprovalPresenter::ShowSheet show);

}  // namespace qm::ui
