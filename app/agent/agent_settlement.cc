#include "app/agent/agent_settlement.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_check.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_pay_tool.h"
#include "app/l10n/english_count.h"
#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::agent {

namespace agent_settlement {

constexpr const char* kStoppedText = "Quillmoor stopped before the payment went out";
constexpr const char* kWalletFailedText = "The wallet shows the payment failed";
constexpr const char* kNoAnswerText = "The wallet did not answer: ";

std::vector<std::string> unknownProblem() { return {std::string(wallet::enumName(ErrorCode::unknown))}; }

// The payment's transaction among the wallet's: by its txid when known,
// else the oldest match of payee, amount and time that nothing claims.
const TransactionInfo* findPayment(const std::vector<TransactionInfo>& transactions, const PaymentTrace& trace,
                                   const std::set<std::string>& claimed) {
  if (trace.txid) {
    for (const TransactionInfo& tx : transactions) {
      if (tx.txid == *trace.txid) return &tx;
    }
    return nullptr;
  }
  const BigInt amount(trace.amountSats);
  const DateTime earliest = trace.startedAt - kBlockTimeSlack;
  const TransactionInfo* found = nullptr;
  for (const TransactionInfo& tx : transactions) {
    if (!tx.isOutgoing || tx.counterpartyMarker != trace.payeeId) continue;
    // The net amount of a payment counts its fee.
    if (tx.amount != amount && tx.amount - tx.fee != amount) continue;
    if (tx.time.isBefore(earliest) || claimed.contains(tx.txid)) continue;
    if (found == nullptr || tx.time.isBefore(found->time)) found = &tx;
  }
  return found;
}

}  // namespace agent_settlement

std::string walletState(const TransactionInfo& tx) {
  if (tx.status == "failed" || tx.status == "reclaimed") return "failed";
  if (tx.confirmations > 0 || tx.status == "confirmed") return "confirmed";
  if (tx.status == "broadcast" || tx.status == "pending" || tx.status == "seenOnNetwork" || tx.status == "orphaned") {
    return "confirming";
  }
  return "sent";
}

Future<PaymentSettlement> lookUpPayment(AgentEnvironment& environment, PaymentTrace trace,
                                        std::vector<std::string> claimed) {
  PaymentSettlement out;
  out.txid = trace.txid;
  std::optional<std::vector<TransactionInfo>> transactions;
  try {
    auto reading = environment.payments(trace.walletId);
    transactions = co_await reading;
  } catch (...) {
    out.answer = PaymentSettlement::Answer::unreachable;
    out.error = errorText(std::current_exception());
    co_return out;
  }
  const std::set<std::string> others(claimed.begin(), claimed.end());
  const TransactionInfo* tx = agent_settlement::findPayment(*transactions, trace, others);
  if (tx == nullptr) {
    out.answer = PaymentSettlement::Answer::absent;
    co_return out;
  }
  out.answer = PaymentSettlement::Answer::found;
  out.txid = tx->txid;
  out.state = walletState(*tx);
  co_return out;
}

Future<SettledEntry> settlePayEntry(AgentTools::Services services, AgentCall entry,
                                    std::optional<std::string> failure) {
  namespace s = agent_settlement;
  PaymentTrace trace{entry.walletId, entry.payeeId.value_or(""), entry.amountSats.value_or(0), entry.at, entry.txid};
  std::vector<std::string> claimed;
  if (entry.payeeId && !entry.txid) {
    auto reading = services.calls->txidsOfPayee(entry.walletId, *entry.payeeId);
    claimed = co_await reading;
  }
  auto looking = lookUpPayment(*services.environment, trace, std::move(claimed));
  const PaymentSettlement settled = co_await looking;
  switch (settled.answer) {
    case PaymentSettlement::Answer::found:
      entry.txid = settled.txid;
      if (settled.wentOut()) {
        const std::optional<AgentCheck> check = AgentCheck::parse(entry.check);
        entry.setResult(check && check->kind == AgentCheckKind::saidYes ? AgentCallResult::approved
                                                                         : AgentCallResult::paid);
        entry.reason = std::nullopt;
        entry.problems = std::nullopt;
      } else {
        entry.setResult(AgentCallResult::failed);
        entry.reason = std::string(s::kWalletFailedText);
        entry.problems = s::unknownProblem();
      }
      break;
    case PaymentSettlement::Answer::absent:
      entry.setResult(AgentCallResult::failed);
      entry.reason = failure.value_or(s::kStoppedText);
      entry.problems = s::unknownProblem();
      break;
    case PaymentSettlement::Answer::unreachable:
      entry.setResult(AgentCallResult::unknown);
      entry.reason = std::string(s::kNoAnswerText) + settled.error;
      entry.problems = std::nullopt;
      break;
  }
  auto storing = services.calls->add(entry);
  AgentCall stored = co_await storing;
  co_return SettledEntry{std::move(stored), settled};
}

AgentCall draftSendCall(const AgentDraft& draft, DateTime at) {
  AgentCall call;
  call.at = at;
  call.clientId = draft.clientId;
  call.clientName = draft.clientName;
  call.walletId = draft.walletId;
  call.tool = "prepare_payment";
  switch (draft.draftStatus()) {
    case AgentDraftStatus::sent: call.setResult(AgentCallResult::ownerSent); break;
    case AgentDraftStatus::unknown: call.setResult(AgentCallResult::unknown); break;
    default: call.setResult(AgentCallResult::failed); break;
  }
  call.summary = "you sent " + l10n::englishSats(draft.amountSats);
  call.payeeName = draft.payeeName;
  call.payee = draft.payee;
  call.payeeId = draft.payeeId;
  call.amountSats = draft.amountSats;
  call.agentReason = draft.agentReason;
  call.requestId = draft.requestId;
  call.txid = draft.txid;
  if (draft.draftStatus() != AgentDraftStatus::sent) {
    call.reason = draft.error;
    call.problems = draft.problems;
  }
  return call;
}

Future<AgentDraft> settleDraft(AgentTools::Services services, AgentDraft draft, std::optional<std::string> failure) {
  namespace s = agent_settlement;
  const DateTime began = draft.decidedAt.value_or(draft.createdAt);
  PaymentTrace trace{draft.walletId, draft.payeeId, draft.amountSats, began, draft.txid};
  std::vector<std::string> claimed;
  if (!draft.txid) {
    auto reading = services.calls->txidsOfPayee(draft.walletId, draft.payeeId);
    claimed = co_await reading;
  }
  auto looking = lookUpPayment(*services.environment, trace, std::move(claimed));
  const PaymentSettlement settled = co_await looking;
  draft.txid = settled.txid;
  if (settled.wentOut()) {
    draft.setStatus(AgentDraftStatus::sent);
    draft.error = std::nullopt;
    draft.problems = std::nullopt;
  } else if (settled.answer == PaymentSettlement::Answer::unreachable) {
    draft.setStatus(AgentDraftStatus::unknown);
    draft.error = std::string(s::kNoAnswerText) + settled.error;
    draft.problems = std::nullopt;
  } else {
    draft.setStatus(AgentDraftStatus::failed);
    draft.error = settled.answer == PaymentSettlement::Answer::found ? std::string(s::kWalletFailedText)
                                                                      : failure.value_or(s::kStoppedText);
    draft.problems = s::unknownProblem();
  }
  if (!draft.decidedAt) draft.decidedAt = loopNow().toLocal();
  auto saving = services.drafts->save(std::move(draft));
  AgentDraft saved = co_await saving;
  // One entry per send: an entry written while the draft stayed unknown is
  // written again with the end.
  AgentCall call = draftSendCall(saved, loopNow().toLocal());
  if (saved.requestId) {
    auto finding = services.calls->unsettledDraftSend(saved.walletId, *saved.requestId);
    const std::optional<AgentCall> earlier = co_await finding;
    if (earlier) call.id = earlier->id;
  }
  auto logging = services.calls->add(std::move(call));
  co_await logging;
  co_return saved;
}

}  // namespace qm::app::agent

namespace qm::app::agent {

Future<void> AgentTools::settleUnfinished() {
  const std::shared_ptr<AgentTools> self = shared_from_this();
  std::function<Future<void>()> action = [self] { return self->settleNow(); };
  auto settling = queued<void>(payLane, std::move(action));
  try {
    co_await settling;
  } catch (...) {
    consoleLine("[AgentAccess] Settling unfinished payments failed: " + errorText(std::current_exception()));
  }
}

Future<void> AgentTools::settleNow() {
  const std::shared_ptr<AgentTools> self = shared_from_this();
  auto reading = s_.calls->unsettled();
  const std::vector<AgentCall> entries = co_await reading;
  for (const AgentCall& entry : entries) {
    // A payment this program still works on (its question waits, or its
    // answer is on its way) is its own to end; any other ended with the
    // program that started it.
    if (livePayEntries_.contains(entry.id)) continue;
    std::exception_ptr failure;
    try {
      if (entry.callResult() == AgentCallResult::awaiting) {
        AgentCall ended = entry;
        AgentCheck asked;
        asked.kind = AgentCheckKind::asked;
        ended.setResult(AgentCallResult::expired);
        ended.reason = "No answer in time";
        ended.check = AgentCheck::parse(entry.check)
                          .value_or(asked)
                          .answered(AgentCheckKind::noAnswer, std::nullopt, std::nullopt)
                          .encode();
        auto storing = s_.calls->add(std::move(ended));
        co_await storing;
      } else {
        auto settling = settlePayEntry(s_, entry, std::nullopt);
        co_await settling;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      consoleLine("[AgentAccess] Settling the payment under request_id " + entry.requestId.value_or("") +
                  " failed: " + errorText(failure));
    }
  }
  auto listing = s_.drafts->unsettled();
  const std::vector<AgentDraft> drafts = co_await listing;
  for (const AgentDraft& draft : drafts) {
    if (sendingDrafts_.contains(draft.draftId)) continue;
    std::exception_ptr failure;
    try {
      auto settling = settleDraft(s_, draft, std::nullopt);
      co_await settling;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) consoleLine("[AgentAccess] Settling draft " + draft.draftId + " failed: " + errorText(failure));
  }
}

}  // namespace qm::app::agent
