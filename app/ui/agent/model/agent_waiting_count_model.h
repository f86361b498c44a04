#pragma once

// What the toolbar's agent requests button and the sidebar's count show:
// the number of payment drafts waiting for the owner plus the number of
// approval requests still waiting for an answer.
//
// The drafts are loaded once at start and again at every change of the
// process's drafts (`AgentDrafts::changes`); a load that fails (the
// configuration database closed) changes nothing, so the approvals alone
// are counted until a load succeeds. The approvals are read at each call,
// and the model tells its view when they change. When the number of waiting
// drafts grows after the first load, `onDraftReady` is told the newest one
// (the last of the list, which is oldest first); the first load and a
// shrinking number announce nothing. Use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/models/agent_draft.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app::agent {
class AgentApprovals;
}

namespace qm::ui {

class AgentWaitingCountModel {
 public:
  using LoadWaiting = std::function<Future<std::vector<app::AgentDraft>>()>;

  // `approvals` may be null (only drafts count).
  AgentWaitingCountModel(std::shared_ptr<app::agent::AgentApprovals> approvals, LoadWaiting load);
  ~AgentWaitingCountModel();
  AgentWaitingCountModel(const AgentWaitingCountModel&) = delete;
  AgentWaitingCountModel& operator=(const AgentWaitingCountModel&) = delete;

  // The waiting drafts of the configuration database that `database()`
  // gives at each load (StateError when none is open).
  static LoadWaiting overConfigDb(std::function<std::shared_ptr<db::Database>()> database);

  // Loads and starts listening to the drafts and the approvals.
  void start();

  std::int64_t waitingDrafts() const { return drafts_; }
  bool firstLoadDone() const { return loaded_; }
  // Waiting drafts plus unanswered pending approvals.
  std::int64_t total() const;

  // Something shown changed (a load ended, the approvals changed).
  std::function<void()> onChanged;
  // The number of waiting drafts grew after the first load.
  std::function<void(const app::AgentDraft& newest)> onDraftReady;

 private:
  Future<void> load();

  std::shared_ptr<app::agent::AgentApprovals> approvals_;
  LoadWaiting loadWaiting_;
  std::int64_t drafts_ = 0;
  bool loaded_ = false;
  std::uint64_t draftsListener_ = 0;
  std::uint64_t approvalsListener_ = 0;
  // Only the newest load's result is kept when two overlap.
  std::uint64_t loads_ = 0;
  Lifetime life_;
};

}  // namespace qm::ui
