// The owner's send and decline of a draft an agent prepared. A sent draft is
// the owner's own payment: no limit, recipient rule or approval applies, only
// the balance is tested, and the draft's own wallet pays whether or not it
// is still the agent wallet. The agent learns the outcome from the draft. A
// send that breaks off is settled from the wallet's transactions
// (agent_settlement.h).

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
#include "app/agent/agent_settlement.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/models/console_line.h"
#include "app/services/amount_judgement.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::agent {
namespace agent_draft_send {

std::vector<std::string> namesOf(const std::vector<ErrorCode>& codes) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (ErrorCode code : codes) names.emplace_back(wallet::enumName(code));
  return names;
}

// Marks a draft's send under way for as long as it lives.
class SendingMark {
 public:
  SendingMark(std::set<std::string>& sending, std::string draftId) : sending_(sending), id_(std::move(draftId)) {
    sending_.insert(id_);
  }
  ~SendingMark() { sending_.erase(id_); }
  SendingMark(const SendingMark&) = delete;
  SendingMark& operator=(const SendingMark&) = delete;

 private:
  std::set<std::string>& sending_;
  std::string id_;
};

// A waiting draft with its wallet, once its amount is judged covered (see
// AgentTools::checkDraft).
struct SendableDraft {
  AgentDraft draft;
  WalletInfo wallet;
};

// The services are held by value: the judging owns what it reads.
Future<SendableDraft> sendableDraft(AgentTools::Services s, std::string draftId) {
  auto found = s.drafts->byId(draftId);
  if (!(co_await found)) throw AgentDraftFailure("No such draft", ErrorCode::unknown);
  auto expiring = s.drafts->expireOld();
  co_await expiring;
  // The status as stored after the expiry pass.
  auto reread = s.drafts->byId(draftId);
  std::optional<AgentDraft> current = co_await reread;
  if (!current) throw AgentDraftFailure("No such draft", ErrorCode::unknown);
  AgentDraft draft = std::move(*current);
  if (draft.draftStatus() != AgentDraftStatus::waiting) {
    throw AgentDraftFailure("This draft is " + draft.status, ErrorCode::unknown);
  }

  auto walletRead = s.environment->wallet(draft.walletId);
  const std::optional<WalletInfo> wallet = co_await walletRead;
  if (!wallet) throw AgentDraftFailure("The wallet is not on this computer any more", ErrorCode::walletNone);
  // Nothing of it can be spent here: the facade would refuse it too.
  if (!wallet->keysOnDevice) {
    throw AgentDraftFailure("The keys of " + wallet->name + " are not on this computer", ErrorCode::walletKeysNotHere);
  }
  const AmountJudgement judged =
      judgeAmount(s.environment->history(draft.walletId), BigInt(draft.amountSats), wallet->availableSats);
  if (judged.verdict == AmountVerdict::historyNotChecked) {
    throw AgentDraftFailure("The history of " + wallet->name + " is not checked yet: " +
                                l10n::englishSats(wallet->availableSats) + " found so far",
                            ErrorCode::historyNotChecked);
  }
  if (!judged.covered()) {
    throw AgentDraftFailure("Not enough in " + wallet->name + ": " + l10n::englishSats(wallet->availableSats) +
                                " it can spend now",
                            ErrorCode::insufficientFunds);
  }
  co_return SendableDraft{std::move(draft), *wallet};
}

}  // namespace agent_draft_send

Future<void> AgentTools::checkDraft(std::string draftId) {
  using namespace agent_draft_send;
  auto self = shared_from_this();
  if (sendingDrafts_.count(draftId) != 0) {
    throw AgentDraftFailure("This draft is being sent", ErrorCode::unknown);
  }
  Future<SendableDraft> judging = sendableDraft(s_, std::move(draftId));
  co_await judging;
}

Future<AgentDraft> AgentTools::sendDraft(std::string draftId) {
  using namespace agent_draft_send;
  auto self = shared_from_this();
  if (sendingDrafts_.count(draftId) != 0) {
    throw AgentDraftFailure("This draft is being sent", ErrorCode::unknown);
  }
  SendingMark mark(sendingDrafts_, draftId);
  // Judged again: the history or the coins may have changed while the
  // owner was asked.
  Future<SendableDraft> judging = sendableDraft(s_, draftId);
  SendableDraft sendable = co_await judging;
  AgentDraft draft = std::move(sendable.draft);
  const WalletInfo wallet = std::move(sendable.wallet);

  // Before money can move the draft leaves "waiting": a send that breaks off
  // or a program that stops now leaves it to be settled from the wallet,
  // never to be sent a second time.
  draft.setStatus(AgentDraftStatus::unknown);
  draft.decidedAt = loopNow().toLocal();
  auto marking = s_.drafts->save(draft);
  draft = co_await marking;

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

  if (failure) {
    // Money may have left: what the wallet shows decides.
    std::optional<AgentDraft> settled;
    try {
      auto settling = settleDraft(s_, draft, errorText(failure));
      settled = co_await settling;
    } catch (...) {
      consoleLine("[AgentAccess] Settling draft " + draftId + " failed: " + errorText(std::current_exception()));
    }
    if (settled && settled->draftStatus() == AgentDraftStatus::sent) co_return std::move(*settled);
    std::rethrow_exception(judgedFailure(s_.environment->history(draft.walletId), failure));
  }

  const DateTime now = loopNow().toLocal();
  draft.decidedAt = now;
  draft.setStatus(outcome->ok ? AgentDraftStatus::sent : AgentDraftStatus::failed);
  draft.txid = outcome->txid;
  draft.error = outcome->ok ? std::nullopt : std::optional<std::string>(outcome->message);
  // A shortfall the wallet answers is said as the judge says it, of the
  // history as it is now, to the owner and to the agent.
  const std::vector<ErrorCode> problems = judgedAnswers(s_.environment->history(draft.walletId), outcome->problems);
  if (problems != outcome->problems) {
    draft.error = SpendReason{SpendRule::historyNotChecked, 0, wallet.availableSats.tryToInt64().value_or(0)}.english();
  }
  draft.problems = outcome->ok ? std::nullopt : std::optional<std::vector<std::string>>(namesOf(problems));
  auto saving = s_.drafts->save(std::move(draft));
  AgentDraft saved = co_await saving;
  auto logging = s_.calls->add(draftSendCall(saved, now));
  co_await logging;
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
