#include "app/ui/shell/agent_approval_presenter.h"

namespace qm::ui {

namespace {

class SilentApprovalPresenter final : public AgentApprovalPresenter {
 public:
  void dispose() override {}
};

}  // namespace

std::unique_ptr<AgentApprovalPresenter> makeAgentApprovalPresenter(std::shared_ptr<app::AgentApprovals> approvals,
                                                                   std::function<QWidget*()> place) {
  (void)approvals;
  (void)place;
  return std::make_unique<SilentApprovalPresenter>();
}

}  // namespace qm::ui
