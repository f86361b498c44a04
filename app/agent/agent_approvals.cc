#include "app/agent/agent_approvals.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/async/timer.h"

namespace qm::app::agent {

AgentApprovalRequest::AgentApprovalRequest(Fields f)
    : clientName(std::move(f.clientName)),
      walletLabel(std::move(f.walletLabel)),
      payee(std::move(f.payee)),
      requestId(std::move(f.requestId)),
      amountSats(f.amountSats),
      agentReason(std::move(f.agentReason)),
      note(std::move(f.note)),
      why(f.why),
      dayTotal(f.dayTotal),
      dayLimit(f.dayLimit),
      weekTotal(f.weekTotal),
      weekLimit(f.weekLimit),
      hourCount(f.hourCount),
      hourLimit(f.hourLimit),
      expiresAt(f.expiresAt) {}

std::shared_ptr<AgentApprovalRequest> AgentApprovalRequest::create(Fields fields) {
  return std::make_shared<AgentApprovalRequest>(std::move(fields));
}

void AgentApprovalRequest::answer(AgentApprovalAnswer answer) {
  if (answer_.isCompleted()) return;
  answer_.complete(answer);
}

std::shared_ptr<AgentApprovals> AgentApprovals::create() {
  return std::shared_ptr<AgentApprovals>(new AgentApprovals());
}

void AgentApprovals::remove(const AgentApprovalRequest* request) {
  auto it = std::find_if(requests_.begin(), requests_.end(), [request](const auto& r) { return r.get() == request; });
  if (it != requests_.end()) requests_.erase(it);
}

Future<AgentApprovalAnswer> AgentApprovals::ask(std::shared_ptr<AgentApprovalRequest> request) {
  // The list keeps this object alive while a request waits in it.
  auto self = shared_from_this();
  requests_.push_back(request);
  notifyListeners();
  std::weak_ptr<AgentApprovalRequest> weak = request;
  Timer timer = Timer::oneShot(kAnswerTime, [weak] {
    if (auto r = weak.lock()) r->answer(AgentApprovalAnswer::timedOut);
  });
  std::exception_ptr failure;
  AgentApprovalAnswer answer = AgentApprovalAnswer::timedOut;
  try {
    auto waiting = request->answerFuture();
    answer = co_await waiting;
  } catch (...) {
    failure = std::current_exception();
  }
  timer.cancel();
  self->remove(request.get());
  self->notifyListeners();
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

}  // namespace qm::app::agent
