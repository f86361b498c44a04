/*
 * Keeps the number of waiting drafts and adds the pending approvals to it on demand. start()
 * subscribes to both sources, and a draft change runs load(), a coroutine that stores its result
 * before it calls the view's callbacks. The destructor ends the lifetime that load() checks once
 * it resumes.
 */
#include "app/ui/agent/model/agent_waiting_count_model.h"

#include "app/agent/agent_approvals.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_request_board.h"

namespace qm::ui {

AgentWaitingCountModel::AgentWaitingCountModel(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                               LoadWaiting load)
    : approvals_(std::move(approvals)), loadWaiting_(std::move(load)) {}

AgentWaitingCountModel::~AgentWaitingCountModel() {
  // A load still suspended here sees the ended lifetime when it resumes and returns before it
  // touches a member.
  life_.end();
  if (draftsListener_ != 0) app::agent::AgentDrafts::changes().removeListener(draftsListener_);
  if (approvalsListener_ != 0 && approvals_) approvals_->removeListener(approvalsListener_);
}

AgentWaitingCountModel::LoadWaiting AgentWaitingCountModel::overConfigDb(
    std::function<std::shared_ptr<db::Database>()> database) {
  return [database = std::move(database)]() -> Future<std::vector<app::AgentDraft>> {
    app::agent::AgentDrafts drafts(database ? database() : nullptr);
    co_return co_await drafts.waiting();
  };
}

void AgentWaitingCountModel::start() {
  draftsListener_ = app::agent::AgentDrafts::changes().addListener([this] { (void)load(); });
  if (approvals_) {
    approvalsListener_ = approvals_->addListener([this] {
      if (onChanged) onChanged();
    });
  }
  (void)load();
}

std::int64_t AgentWaitingCountModel::total() const {
  std::int64_t approvals = 0;
  if (approvals_) {
    const auto pending = approvals_->pending();
    approvals = app::agent::waitingApprovalCount(pending);
  }
  return drafts_ + approvals;
}

Future<void> AgentWaitingCountModel::load() {
  const LifeRef life = life_.ref();
  // If loads 1 and 2 overlap, loads_ is 2, so load 1 is dropped whenever it ends, even when load 2
  // fails.
  const std::uint64_t mine = ++loads_;
  std::vector<app::AgentDraft> waiting;
  try {
    Future<std::vector<app::AgentDraft>> loading = loadWaiting_();
    waiting = co_await loading;
  } catch (...) {
    // The count keeps what it had; the approvals still count.
    co_return;
  }
  if (!life.alive() || mine != loads_) co_return;
  const auto count = static_cast<std::int64_t>(waiting.size());
  // Must be worked out before drafts_ and loaded_ are overwritten. Going from 2 to 3 announces;
  // one draft leaving as another arrives keeps the number equal and announces nothing.
  const bool announce = loaded_ && drafts_ < count && !waiting.empty();
  drafts_ = count;
  loaded_ = true;
  if (onChanged) onChanged();
  if (announce && onDraftReady) onDraftReady(waiting.back());
}

}  // namespace qm::ui
