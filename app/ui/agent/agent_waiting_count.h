#pragma once

// `AgentWaitingCount`: how many agent requests wait for the owner (the
// drafts waiting to be sent plus the approvals not yet answered), as the
// shell's sidebar reads it for the count bubble of its agent requests row
// (shown only while agent access is on, and only above 0). It keeps its own
// count of waiting drafts (`AgentWaitingCountModel`) and tells the shell at
// every change of the drafts or the approvals.

#include <cstdint>
#include <memory>

#include "app/ui/agent/model/agent_waiting_count_model.h"
#include "app/ui/shell/model/shell_chrome.h"

namespace qm::ui {

class AgentWaitingCount final : public AgentRequestsWaiting {
 public:
  AgentWaitingCount(std::shared_ptr<app::agent::AgentApprovals> approvals, AgentWaitingCountModel::LoadWaiting load);

  // Loads the drafts and starts following them and the approvals.
  void start() { model_.start(); }
  std::int64_t waiting() const override { return model_.total(); }
  const AgentWaitingCountModel& model() const { return model_; }

 private:
  AgentWaitingCountModel model_;
};

}  // namespace qm::ui
