#pragma once

// The owner's approvals of agent payments. When a payment by an agent needs
// the owner's yes, the pay tool hands an `AgentApprovalRequest` to
// `AgentApprovals::ask` and waits for its `AgentApprovalAnswer`. A request is
// one question: its facts are fixed when it is made and its answer is given
// once; the first answer wins, later ones change nothing. `AgentApprovals`
// holds the requests that wait, in the order they came, and tells its
// listeners when one is added and when one is removed. A request nobody
// answers is answered timedOut 600 seconds after `ask`, on the loop's clock.
// Requests live only in memory. Use on the user-interface loop's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_payee.h"
#include "app/services/listenable_service.h"
#include "app/services/spend_policy.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "wallet/model/enum.h"

namespace qm::app::agent {

QM_ENUM(AgentApprovalAnswer, yes, no, noAndPause, timedOut)

class AgentApprovalRequest {
 public:
  // The facts of one question, as the pay tool gathers them.
  struct Fields {
    std::string clientName;
    std::string walletLabel;
    AgentPayee payee;
    std::string requestId;
    std::int64_t amountSats = 0;
    std::string agentReason;
    std::optional<std::string> note;  // what the payee would see
    SpendReason why;                  // why the owner is asked
    // The totals include this payment: spent in the last 24 hours and 7
    // days, and payments in the last hour.
    std::int64_t dayTotal = 0;
    std::int64_t dayLimit = 0;
    std::int64_t weekTotal = 0;
    std::int64_t weekLimit = 0;
    std::int64_t hourCount = 0;
    std::int64_t hourLimit = 0;
    DateTime expiresAt;  // local, 600 seconds after the question was made
  };

  explicit AgentApprovalRequest(Fields fields);
  static std::shared_ptr<AgentApprovalRequest> create(Fields fields);

  const std::string clientName;
  const std::string walletLabel;
  const AgentPayee payee;
  const std::string requestId;
  const std::int64_t amountSats;
  const std::string agentReason;
  const std::optional<std::string> note;
  const SpendReason why;
  const std::int64_t dayTotal;
  const std::int64_t dayLimit;
  const std::int64_t weekTotal;
  const std::int64_t weekLimit;
  const std::int64_t hourCount;
  const std::int64_t hourLimit;
  const DateTime expiresAt;

  // Gives the request its answer; does nothing when it has one already.
  void answer(AgentApprovalAnswer answer);
  // Whether the request has its answer.
  bool answered() const { return answer_.isCompleted(); }
  // Completes with the first answer given.
  Future<AgentApprovalAnswer> answerFuture() const { return answer_.future(); }

 private:
  Completer<AgentApprovalAnswer> answer_;
};

class AgentApprovals : public ListenableService, public std::enable_shared_from_this<AgentApprovals> {
 public:
  // How long a request waits before it is answered timedOut.
  static constexpr Duration kAnswerTime = Duration::seconds(600);

  static std::shared_ptr<AgentApprovals> create();

  // Adds the request to the waiting ones and notifies, arms the timer that
  // answers it timedOut after 600 seconds, and waits for its first answer;
  // then cancels the timer, removes the request, notifies and gives the
  // answer. The same clean-up runs when the wait fails, and the failure is
  // passed on.
  Future<AgentApprovalAnswer> ask(std::shared_ptr<AgentApprovalRequest> request);

  // A copy of the waiting requests, oldest first. A request just answered
  // stays in it until `ask` has removed it: readers filter on `answered`.
  std::vector<std::shared_ptr<AgentApprovalRequest>> pending() const { return requests_; }

 private:
  AgentApprovals() = default;
  void remove(const AgentApprovalRequest* request);

  std::vector<std::shared_ptr<AgentApprovalRequest>> requests_;
};

}  // namespace qm::app::agent
