// The owner's send and decline of a draft an agent prepared. A sent draft is
// the owner's own payment: no limit, recipient rule or approval applies, only
// the balance is tested, and the draft's own wallet pays whether or not it
// is still the agent wallet. The agent learns the outcome from the draft.

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_draft_failure.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::agent {
namespace agent_draft_send {

// The drafts whose send is under way, by the tools that send them. The
// screen that sends cannot see a second press before it redraws, so the
// tools refuse a second send of one draft while the first is running.
std::set<std::pair<const AgentTools*, std::string>>& sending() {
  static std::set<std::pair<const AgentTools*, std::string>> drafts;
  return drafts;
}

class SendingMark {
 public:
  SendingMark(const AgentTools* tools, std::string draftId) : key_(tools, std::move(draftId)) {
    sending().insert(key_);
  }
  ~SendingMark() { sending().erase(key_); }
  SendingMark(const SendingMark&) = delete;
  SendingMark& operator=(const SendingMark&) = delete;

 private:
  std::pair<const AgentTools*, std::string> key_;
};

std::vector<std::string> namesOf(const std::vector<ErrorCode>& codes) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (ErrorCode code : codes) names.emplace_back(wallet::enumName(code));
  return names;
}

AgentCall sendCall(const AgentDraft& draft, DateTime at, bool sent) {
  AgentCall call;
  call.at = at;
  call.clientId = draft.clientId;
  call.clientName = draft.clientName;
  call.walletId = draft.walletId;
  call.tool = "prepare_payment";
  call.setResult(sent ? AgentCallResult::ownerSent : AgentCallResult::failed);
  call.summary = "you sent " + std::to_string(draft.amountSats) + " sats";
  call.payeeName = draft.payeeName;
  call.payee = draft.payee;
  call.payeeId = draft.payeeId;
  call.amountSats = draft.amountSats;
  call.agentReason = draft.agentReason;
  call.requestId = draft.requestId;
  call.txid = draft.txid;
  if (!sent) {
    call.reason = draft.error;
    call.problems = draft.problems;
  }
  return call;
}

}  // namespace agent_draft_send

Future<AgentDraft> AgentTools::sendDraft(std::string draftId) {
  using namespace agent_draft_send;
  auto self = shared_from_this();
  if (sending().count({this, draftId}) != 0) {
    throw AgentDraftFailure("This draft is being sent", ErrorCode::unknown);
  }
  SendingMark mark(this, draftId);

  auto found = s_.drafts->byId(draftId);
  if (!(co_await found)) throw AgentDraftFailure("No such draft", ErrorCode::unknown);
  auto expiring = s_.drafts->expireOld();
  co_await expiring;
  // The status as stored after the expiry pass.
  auto reread = s_.drafts->byId(draftId);
  std::optional<AgentDraft> current = co_await reread;
  if (!current) throw AgentDraftFailure("No such draft", ErrorCode::unknown);
  AgentDraft draft = std::move(*current);
  if (draft.draftStatus() != AgentDraftStatus::waiting) {
    throw AgentDraftFailure("This draft is " + draft.status, ErrorCode::unknown);
  }

  auto walletRead = s_.environment->wallet(draft.walletId);
  const std::optional<WalletInfo> wallet = co_await walletRead;
  if (!wallet) throw AgentDraftFailure("The wallet is not on this computer any more", ErrorCode::walletNone);
  if (BigInt(draft.amountSats) > wallet->availableSats) {
    throw AgentDraftFailure("Not enough in " + wallet->name + ": " + wallet->availableSats.toString() +
                                " sats it can spend now",
                            ErrorCode::insufficientFunds);
  }

  std::optional<AgentPayOutcome> outcome;
  std::exception_ptr failure;
  try {
    Future<AgentPayOutcome> paying =
        draft.payeeIsKey ? s_.environment->payKey(draft.amountSats, draft.payeeId, draft.note, draft.walletId)
                         : s_.environment->payPeer(draft.amountSats, draft.note, draft.payeeId, draft.toWallet,
                                                   draft.walletId);
    outcome = co_await paying;
  } catch (...) {
    failure = std::current_exception();
  }

  const DateTime now = loopNow().toLocal();
  draft.decidedAt = now;
  if (failure) {
    // Money may have left: the draft must not wait to be sent again.
    draft.setStatus(AgentDraftStatus::failed);
    draft.error = errorText(failure);
    draft.problems = std::vector<std::string>{std::string(wallet::enumName(ErrorCode::unknown))};
  } else {
    draft.setStatus(outcome->ok ? AgentDraftStatus::sent : AgentDraftStatus::failed);
    draft.txid = outcome->txid;
    draft.error = outcome->ok ? std::nullopt : std::optional<std::string>(outcome->message);
    draft.problems = outcome->ok ? std::nullopt : std::optional<std::vector<std::string>>(namesOf(outcome->problems));
  }
  auto saving = s_.drafts->save(std::move(draft));
  AgentDraft saved = co_await saving;
  const bool sent = saved.draftStatus() == AgentDraftStatus::sent;
  auto logging = s_.calls->add(sendCall(saved, now, sent));
  co_await logging;
  if (failure) std::rethrow_exception(failure);
  co_return saved;
}

Future<AgentDraft> AgentTools::declineDraft(std::string draftId) {
  auto self = shared_from_this();
  auto found = s_.drafts->byId(draftId);
  std::optional<AgentDraft> draft = co_await found;
  if (!draft) throw StateError("No such draft");
  if (draft->draftStatus() != AgentDraftStatus::waiting) co_return std::move(*draft);
  draft->setStatus(AgentDraftStatus::declined);
  draft->decidedAt = loopNow().toLocal();
  auto saving = s_.drafts->save(std::move(*draft));
  AgentDraft saved = co_await saving;
  co_return saved;
}

}  // namespace qm::app::agent
