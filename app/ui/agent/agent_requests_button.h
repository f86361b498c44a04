#pragma once

// `AgentRequestsButton`: the toolbar's control that shows how many agent
// requests wait and opens the agent requests pane. An outlined button
// labelled "Agent requests" whose agent icon carries a badge with the count
// (grouped for the locale); absent, taking no room, while the count is 0.
//
// It keeps its own count of waiting drafts (`AgentWaitingCountModel`).
// When that number grows after its first load it shows a notice naming the
// newest draft (who prepared it, the amount, the payee) with the action
// "Review", which runs the button's own action; the notice stays until it
// is used or dismissed.

#include <cstdint>
#include <functional>
#include <memory>

#include <QtWidgets/QPushButton>

#include "app/l10n/formats.h"
#include "app/ui/agent/model/agent_waiting_count_model.h"
#include "app/ui/core/snack_queue.h"

namespace qm::ui {

class AgentRequestsButton : public QPushButton {
 public:
  AgentRequestsButton(std::shared_ptr<app::agent::AgentApprovals> approvals, AgentWaitingCountModel::LoadWaiting load,
                      std::function<void()> open, SnackHandle snacks, std::function<l10n::Formats()> formats,
                      QWidget* parent = nullptr);

  // Drafts plus unanswered approvals.
  std::int64_t count() const { return model_.total(); }
  // The badge's text as drawn.
  QString badgeText() const { return badge_; }

  // The notice of a newly waiting draft.
  static SnackMessage draftReadyMessage(const l10n::Formats& formats, const app::AgentDraft& draft,
                                        std::function<void()> review);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void sync();

  AgentWaitingCountModel model_;
  std::function<void()> open_;
  SnackHandle snacks_;
  std::function<l10n::Formats()> formats_;
  QString badge_;
};

}  // namespace qm::ui
