#pragma once

// `AgentApprovalPresenter`: follows the agents' pending approval requests
// and shows each newly pending one, one at a time, as a sheet the user must
// answer, at the place in the window that its callback returns. The shell
// makes one when it opens and disposes of it when it goes.
//
// The approval sheet is not part of this build yet: the presenter made here
// follows nothing and shows nothing.

#include <functional>
#include <memory>

class QWidget;

namespace qm::app {
class AgentApprovals;
}

namespace qm::ui {

class AgentApprovalPresenter {
 public:
  virtual ~AgentApprovalPresenter() = default;
  // Stops following the approvals; nothing is shown afterwards.
  virtual void dispose() = 0;
};

// The presenter over `approvals` (null when the service is not provided),
// showing its sheets at `place()`.
std::unique_ptr<AgentApprovalPresenter> makeAgentApprovalPresenter(std::shared_ptr<app::AgentApprovals> approvals,
                                                                   std::function<QWidget*()> place);

}  // namespace qm::ui
