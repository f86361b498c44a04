#include "app/agent/agent_text.h"

#include <cstdint>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"

namespace qm::app::agent {

namespace agent_text_detail {

std::string sats(const l10n::Formats& formats, std::optional<std::int64_t> amount) {
  return Amounts::withUnit(formats, amount.value_or(0), AmountUnit::sats);
}

// The time of a check, or the empty text.
std::string timeOf(const l10n::Formats& formats, const std::optional<DateTime>& at) {
  return at ? formats.time(at->toLocal()) : std::string();
}

// Q(x): the rule's sentence, or "Asked" without one.
std::string ruleOrAsked(const l10n::Formats& formats, const std::optional<SpendReason>& reason) {
  return reason ? spendRuleText(formats, *reason) : l10n::AppLocalizations(formats.words()).agentCheckAsk();
}

}  // namespace agent_text_detail

using agent_text_detail::ruleOrAsked;
using agent_text_detail::sats;
using agent_text_detail::timeOf;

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
  const std::string shortId = formats.ltr(payee.shortId());
  return payee.kind == AgentPayeeKind::paymentKey ? t.agentPayeeKey(shortId) : t.agentPayeePeer(shortId);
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
