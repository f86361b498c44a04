#include "app/agent/agent_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/models/peer_id_short.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"

namespace qm::app::agent {

namespace agent_text_detail {

std::string sats(const l10n::Formats& formats, std::optional<std::int64_t> amount) {
  return Amounts::withUnit(formats, amount.value_or(0), AmountUnit::sats);
}

// The time of a check's answer as the sentence that says when it was given
// takes it (timeInSentence), or the empty text.
std::string timeOf(const l10n::Formats& formats, const std::optional<DateTime>& at) {
  return at ? formats.timeInSentence(at->toLocal()) : std::string();
}

// Q(x): the rule's sentence, or "Asked" without one.
std::string ruleOrAsked(const l10n::Formats& formats, const std::optional<SpendReason>& reason) {
  return reason ? spendRuleText(formats, *reason) : l10n::AppLocalizations(formats.words()).agentCheckAsk();
}

// What a read tool read, for the counts of a group of reads.
std::string readNoun(const l10n::AppLocalizations& t, const std::string& tool) {
  if (tool == "get_balance") return t.readNounBalance();
  if (tool == "list_payments") return t.readNounPayments();
  if (tool == "get_payment") return t.readNounPayment();
  if (tool == "list_contacts") return t.readNounContacts();
  if (tool == "resolve_recipient") return t.readNounPayeeChecks();
  if (tool == "list_waiting_payments") return t.readNounWaitingList();
  if (tool == "get_payment_request" || tool == "list_payment_requests") return t.readNounRequests();
  return tool;
}

struct ActivityLine {
  std::string title;
  std::string sub;
};

// "balance ×3 · contacts ×1": the nouns in their first order, the larger
// counts first (a stable sort keeps that order among equal counts).
std::string readCounts(const l10n::AppLocalizations& t, const std::vector<AgentCall>& calls) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const AgentCall& call : calls) {
    const std::string noun = readNoun(t, call.tool);
    bool found = false;
    for (auto& [seen, count] : counts) {
      if (seen == noun) {
        ++count;
        found = true;
        break;
      }
    }
    if (!found) counts.emplace_back(noun, 1);
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line;
  for (const auto& [noun, count] : counts) {
    if (!line.empty()) line += " · ";
    line += t.activityReadCount(noun, count);
  }
  return line;
}

ActivityLine activityLine(const l10n::Formats& formats, const ActivityEntry& entry) {
  const l10n::AppLocalizations t(formats.words());
  if (entry.kind == ActivityKind::read && entry.calls.size() >= 2) {
    return {t.activityReadTimes(static_cast<std::int64_t>(entry.calls.size())), readCounts(t, entry.calls)};
  }
  const AgentCall& call = entry.call();
  const std::string payee = agentCallPayee(formats, call).value_or(t.activitySomeone());
  const std::optional<std::string> amount =
      call.amountSats ? std::optional<std::string>(sats(formats, *call.amountSats)) : std::nullopt;
  const std::string what = amount ? t.activityPayeeAmount(payee, *amount) : payee;
  const std::optional<std::string> ref = entry.requestRef();
  const auto reasonOr = [&](std::string fallback) { return agentCallReason(formats, call).value_or(std::move(fallback)); };

  if (call.tool == "pay") {
    switch (entry.kind) {
      case ActivityKind::paid: return {t.activityPaidWhat(what), t.activitySubWithinLimits()};
      case ActivityKind::approved: return {t.activityPaidWhat(what), t.activitySubYouApproved()};
      case ActivityKind::paying: return {t.activityPayingWhat(what), t.activitySubBeingSent()};
      case ActivityKind::waiting: return {t.activityAskedToPay(what), t.activitySubWaitsApproval()};
      case ActivityKind::denied: return {t.activityAskedToPay(what), t.activitySubDenied()};
      case ActivityKind::noAnswer: return {t.activityAskedToPay(what), t.activitySubNoAnswer()};
      case ActivityKind::failed: return {t.activityTriedToPay(what), reasonOr(t.activitySubFailed())};
      case ActivityKind::unknown: return {t.activityTriedToPay(what), t.activitySubNotKnown()};
      default: return {t.activityTriedToPay(what), t.activitySubRefused()};
    }
  }
  if (call.tool == "prepare_payment") {
    switch (entry.kind) {
      case ActivityKind::draft:
        return {amount ? t.activityPrepared(*amount, payee) : t.activityPreparedNoAmount(payee), t.activitySubDraft()};
      case ActivityKind::ownerSent:
        return {amount ? t.activityOwnerSentDraft(*amount, payee) : t.activityOwnerSentDraftNoAmount(payee),
                t.activitySubFromDraft()};
      case ActivityKind::failed: return {t.activityDraftFailed(payee), reasonOr(t.activitySubFailed())};
      case ActivityKind::unknown:
        return {amount ? t.activityOwnerSentDraft(*amount, payee) : t.activityOwnerSentDraftNoAmount(payee),
                t.activitySubNotKnown()};
      default:
        return {amount ? t.activityTriedToPrepare(*amount, payee) : t.activityTriedToPrepareNoAmount(payee),
                reasonOr(t.activitySubRefusedShort())};
    }
  }
  // A request tool refused for its agent's access made no request: its
  // title stays the tool's, its second line says it was refused.
  const bool refused = entry.kind == ActivityKind::refused;
  if (call.tool == "request_payment") {
    return {amount ? t.activityAskedToBePaid(*amount) : t.activityAskedToBePaidAny(),
            refused ? t.activitySubRefusedShort() : ref ? t.activitySubRequest(*ref) : t.activitySubPaymentLink()};
  }
  if (call.tool == "cancel_payment_request") {
    return {ref ? t.activityCancelledRequest(*ref) : t.activityCancelledARequest(),
            refused ? t.activitySubRefusedShort() : amount ? *amount : t.activitySubAnyAmount()};
  }
  const std::string& tool = call.tool;
  std::string title;
  if (tool == "get_balance") {
    title = t.activityReadBalance();
  } else if (tool == "list_payments") {
    title = t.activityListedPayments();
  } else if (tool == "get_payment") {
    title = t.activityLookedUpPayment();
  } else if (tool == "list_contacts") {
    title = t.activityListedContacts();
  } else if (tool == "resolve_recipient") {
    title = t.activityCheckedPayee(payee);
  } else if (tool == "list_waiting_payments") {
    title = t.activityCheckedWaiting();
  } else if (tool == "get_payment_request") {
    title = t.activityCheckedRequest();
  } else if (tool == "list_payment_requests") {
    title = t.activityListedRequests();
  } else {
    title = call.summary;
  }
  return {std::move(title), tool};
}

}  // namespace agent_text_detail

using agent_text_detail::ruleOrAsked;
using agent_text_detail::sats;
using agent_text_detail::timeOf;

std::string activityText(const l10n::Formats& formats, const ActivityEntry& entry) {
  return agent_text_detail::activityLine(formats, entry).title;
}

std::string activitySub(const l10n::Formats& formats, const ActivityEntry& entry) {
  return agent_text_detail::activityLine(formats, entry).sub;
}

std::string activityPillText(const l10n::Formats& formats, ActivityKind kind) {
  const l10n::AppLocalizations t(formats.words());
  switch (kind) {
    case ActivityKind::paid: return t.activityPaid();
    case ActivityKind::approved: return t.activityApproved();
    case ActivityKind::paying: return t.activityPaying();
    case ActivityKind::waiting: return t.activityWaiting();
    case ActivityKind::draft: return t.activityDraft();
    case ActivityKind::ownerSent: return t.activityOwnerSent();
    case ActivityKind::refused: return t.activityRefused();
    case ActivityKind::denied: return t.activityDenied();
    case ActivityKind::noAnswer: return t.activityNoAnswer();
    case ActivityKind::failed: return t.activityFailed();
    case ActivityKind::requested: return t.activityRequested();
    case ActivityKind::requestCancelled: return t.activityRequestCancelled();
    case ActivityKind::read: return t.activityRead();
    case ActivityKind::unknown: return t.activityNotKnown();
  }
  return t.activityRead();
}

std::optional<std::string> agentCallReason(const l10n::Formats& formats, const AgentCall& call) {
  if (call.problems) {
    std::vector<ErrorCode> codes;
    codes.reserve(call.problems->size());
    for (const std::string& name : *call.problems) codes.push_back(errorCodeByName(name).value_or(ErrorCode::unknown));
    return l10n::paymentProblemText(formats.words(), codes);
  }
  const std::optional<AgentCheck> check = AgentCheck::parse(call.check);
  if (!check) return call.reason;
  return agentCheckReason(formats, *check);
}

std::optional<std::string> agentRuleCheck(const l10n::Formats& formats, const AgentCall& call) {
  if (const std::optional<AgentCheck> check = AgentCheck::parse(call.check)) return agentCheckText(formats, *check);
  return AgentActivityFeed::ruleCheck(call);
}

std::optional<std::string> agentCallPayee(const l10n::Formats& formats, const AgentCall& call) {
  const std::optional<AgentPayee> payee = AgentPayee::parse(call.payee);
  if (!payee) return call.payeeName;
  return agentPayeeName(formats, *payee);
}

std::string agentDraftPayee(const l10n::Formats& formats, const AgentDraft& draft) {
  const std::optional<AgentPayee> payee = AgentPayee::parse(draft.payee);
  if (!payee) return draft.payeeName;
  return agentPayeeName(formats, *payee);
}

std::string spendRuleText(const l10n::Formats& formats, const SpendReason& reason) {
  const l10n::AppLocalizations t(formats.words());
  const std::string limit = sats(formats, reason.limit);
  const std::string spent = sats(formats, reason.spent);
  switch (reason.rule) {
    case SpendRule::notAgentWallet: return t.spendNotAgentWallet();
    case SpendRule::noLongerAgentWallet: return t.spendNoLongerAgentWallet();
    case SpendRule::amountNotPositive: return t.spendAmountNotPositive();
    case SpendRule::overSingle: return t.spendOverSingle(limit);
    case SpendRule::overDay: return t.spendOverDay(spent, limit);
    case SpendRule::overWeek: return t.spendOverWeek(spent, limit);
    case SpendRule::overHourCount: return t.spendOverHourCount(reason.limit);
    case SpendRule::contactsOnly: return t.spendContactsOnly();
    case SpendRule::notEnoughFunds: return t.spendNotEnoughFunds(spent);
    case SpendRule::historyNotChecked: return t.spendHistoryNotChecked();
    case SpendRule::keyNotApproved: return t.spendKeyNotApproved();
    case SpendRule::aboveAskLimit: return t.spendAboveAskLimit(limit);
    case SpendRule::firstToPayee: return t.spendFirstToPayee();
  }
  return t.errorUnknown();
}

std::string payeeProblemText(const l10n::Formats& formats, const AgentCheck& check) {
  const l10n::AppLocalizations t(formats.words());
  if (!check.payee) return t.errorUnknown();
  const std::string name = check.name.value_or("");
  switch (*check.payee) {
    case PayeeProblem::otherNetwork:
      if (!check.mismatch) return t.errorUnknown();
      return check.mismatch->isCode ? t.paymentCodeOtherNetwork(check.mismatch->theirs, check.mismatch->ours)
                                    : t.paymentKeyOtherNetwork(check.mismatch->theirs, check.mismatch->ours);
    case PayeeProblem::bareKey: return t.paymentKeyBareRefusal();
    case PayeeProblem::plainAddress: return t.payeeProblemPlainAddress();
    case PayeeProblem::contactAmbiguous: return t.payeeProblemContactAmbiguous(name);
    case PayeeProblem::contactUnknown: return t.payeeProblemContactUnknown(name);
  }
  return t.errorUnknown();
}

std::optional<std::string> agentCheckReason(const l10n::Formats& formats, const AgentCheck& check) {
  const l10n::AppLocalizations t(formats.words());
  switch (check.kind) {
    case AgentCheckKind::refusedAccess:
      if (check.draft) return t.agentReasonAccessDraft();
      return t.agentReasonAccess(agentAccessText(formats, check.access.value_or(AgentAccess::read)));
    case AgentCheckKind::refusedPayee: return payeeProblemText(formats, check);
    case AgentCheckKind::refusedAmount: return t.agentReasonAmount();
    case AgentCheckKind::refusedRule:
      if (!check.why) return std::nullopt;
      return spendRuleText(formats, *check.why);
    case AgentCheckKind::noAnswer: return t.agentReasonNoAnswer();
    case AgentCheckKind::saidNo: return t.agentReasonSaidNo();
    case AgentCheckKind::saidYesThenRefused:
      if (!check.then) return std::nullopt;
      return t.agentReasonThenRefused(spendRuleText(formats, *check.then));
    case AgentCheckKind::withinLimits:
    case AgentCheckKind::asked:
    case AgentCheckKind::saidYes:
    case AgentCheckKind::draft: return std::nullopt;
  }
  return std::nullopt;
}

std::string agentCheckText(const l10n::Formats& formats, const AgentCheck& check) {
  const l10n::AppLocalizations t(formats.words());
  switch (check.kind) {
    case AgentCheckKind::refusedAccess:
      if (check.draft) return t.agentCheckRefusedAccessDraft();
      return t.agentCheckRefusedAccess(agentAccessText(formats, check.access.value_or(AgentAccess::read)));
    case AgentCheckKind::refusedPayee:
      return check.draft ? t.agentCheckRefusedPayeeDraft(payeeProblemText(formats, check))
                         : t.agentCheckRefusedPayee(payeeProblemText(formats, check));
    case AgentCheckKind::refusedAmount:
      return check.draft ? t.agentCheckRefusedAmountDraft(sats(formats, check.asked), sats(formats, check.offered))
                         : t.agentCheckRefusedAmount(sats(formats, check.asked), sats(formats, check.offered));
    case AgentCheckKind::refusedRule: return t.agentCheckRefusedRule(ruleOrAsked(formats, check.why));
    case AgentCheckKind::withinLimits:
      return t.agentCheckWithinLimits(sats(formats, check.day), sats(formats, check.dayLimit),
                                      sats(formats, check.singleLimit));
    case AgentCheckKind::asked: return t.agentCheckAsked(ruleOrAsked(formats, check.why));
    case AgentCheckKind::noAnswer: return t.agentCheckNoAnswer(ruleOrAsked(formats, check.why));
    case AgentCheckKind::saidNo: return t.agentCheckSaidNo(ruleOrAsked(formats, check.why), timeOf(formats, check.at));
    case AgentCheckKind::saidYesThenRefused:
      return t.agentCheckSaidYesThenRefused(timeOf(formats, check.at), ruleOrAsked(formats, check.then));
    case AgentCheckKind::saidYes: return t.agentCheckSaidYes(ruleOrAsked(formats, check.why), timeOf(formats, check.at));
    case AgentCheckKind::draft: return t.agentCheckDraft();
  }
  return t.errorUnknown();
}

std::string agentAccessText(const l10n::Formats& formats, AgentAccess access, bool hint) {
  const l10n::AppLocalizations t(formats.words());
  switch (access) {
    case AgentAccess::read: return hint ? t.agentAccessReadHint() : t.agentAccessRead();
    case AgentAccess::prepare: return hint ? t.agentAccessPrepareHint() : t.agentAccessPrepare();
    case AgentAccess::pay: return hint ? t.agentAccessPayHint() : t.agentAccessPay();
  }
  return t.agentAccessRead();
}

std::string agentPayeeName(const l10n::Formats& formats, const AgentPayee& payee) {
  if (payee.contact) return *payee.contact;
  const l10n::AppLocalizations t(formats.words());
  if (payee.kind == AgentPayeeKind::paymentKey) return t.agentPayeeKey(formats.ltr(payee.shortId()));
  // The end its name and its short id on the screens end in.
  return t.agentPayeePeer(l10n::idTailArgument(l10n::isRightToLeft(formats.words()), app::peerIdTail(payee.id)));
}

std::string agentPayeeDetail(const l10n::Formats& formats, const AgentPayee& payee) {
  const l10n::AppLocalizations t(formats.words());
  switch (payee.kind) {
    case AgentPayeeKind::contact: return t.agentPayeeInContacts();
    case AgentPayeeKind::link: return payee.wallet ? t.agentPayeeIntoWallet(*payee.wallet) : t.agentPayeeQuillmoorCode();
    case AgentPayeeKind::paymentKey: return t.agentPayeePaymentKey();
  }
  return t.agentPayeeInContacts();
}

}  // namespace qm::app::agent
