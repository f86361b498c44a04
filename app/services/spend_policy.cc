/*
 * Judges one payment an agent asks for against the wallet's own rules and, in a separate call,
 * against its coins. `check` gives every refusal it can before it asks for an approval, so the
 * owner is not asked about a payment that a limit forbids. It does not look at funds: an allowed
 * payment may still be refused by `coinsCheck`. Both put the rule and its numbers in a
 * `SpendReason`, and `english` builds the sentence from them on demand.
 */
#include "app/services/spend_policy.h"

#include <limits>

#include "app/l10n/english_count.h"
#include "app/services/amount_judgement.h"

namespace qm::app {

// What `spent` means depends on the rule: the window's total for the day and the week, but the
// amount the wallet can spend now for `notEnoughFunds` and `historyNotChecked`.
std::string SpendReason::english() const {
  using l10n::englishSats;
  const std::string s = std::to_string(spent);
  switch (rule) {
    case SpendRule::notAgentWallet:
      return "This wallet is not an agent wallet";
    case SpendRule::noLongerAgentWallet:
      return "The wallet is no longer an Agent wallet";
    case SpendRule::amountNotPositive:
      return "The amount must be more than 0";
    case SpendRule::overSingle:
      return "Over the single-payment limit of " + englishSats(limit);
    case SpendRule::overDay:
      return "Over the daily limit: " + s + " of " + englishSats(limit) + " spent in the last 24 hours";
    case SpendRule::overWeek:
      return "Over the weekly limit: " + s + " of " + englishSats(limit) + " spent in the last 7 days";
    case SpendRule::overHourCount:
      return "Over the limit of " + l10n::englishCount(limit, "payment", "payments") + " an hour";
    case SpendRule::contactsOnly:
      return "Agents may pay only your contacts";
    case SpendRule::notEnoughFunds:
      return "Not enough in the agent wallet: " + englishSats(spent) + " it can spend now";
    case SpendRule::historyNotChecked:
      // A 0 found so far would read as what the wallet holds.
      return "The agent wallet's history is not checked yet, so what it holds is not known" +
             (spent > 0 ? " (" + englishSats(spent) + " found so far)" : std::string()) +
             ". It can pay once its history is checked";
    case SpendRule::keyNotApproved:
      return "A payment key you have not approved for agents yet";
    case SpendRule::aboveAskLimit:
      return "Above your \"ask me\" limit of " + englishSats(limit);
    case SpendRule::firstToPayee:
      return "The first payment to this payee";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler
  // that warns of unhandled enumerators points here when a rule is added.
  return {};
}

namespace {

struct SpendWindow {
  std::int64_t total = 0;
  std::int64_t count = 0;
};

// Spends strictly newer than now minus the window.
SpendWindow spendWindowOf(const std::vector<PastSpend>& spends, const DateTime& now, Duration window) {
  // There is a lower edge only, so a spend dated after `now` counts in every window, and the order
  // of the list does not matter.
  DateTime from = now - window;
  SpendWindow w;
  for (const auto& spend : spends) {
    if (spend.paidAt.isAfter(from)) {
      w.total += spend.sats;
      ++w.count;
    }
  }
  return w;
}

SpendDecision spendRefused(SpendRule rule, std::int64_t limit = 0, std::int64_t spent = 0) {
  return SpendRefused{SpendReason{rule, limit, spent}};
}

// An approval carries no spent amount; `spent` stays 0 even when the windows held earlier
// payments.
SpendDecision spendNeedsApproval(SpendRule rule, std::int64_t limit = 0) {
  return SpendNeedsApproval{SpendReason{rule, limit, 0}};
}

}  // namespace

SpendDecision SpendPolicy::check(const WalletPolicy& policy, const SpendRequest& request,
                                 const std::vector<PastSpend>& pastSpends, const DateTime& now) {
  if (policy.walletKind() != WalletKind::agent) return spendRefused(SpendRule::notAgentWallet);
  const std::int64_t sats = request.sats;
  if (sats < 1) return spendRefused(SpendRule::amountNotPositive);
  if (sats > policy.maxSingleSats) return spendRefused(SpendRule::overSingle, policy.maxSingleSats);
  // The sums are compared as differences so that no limit near the 64-bit
  // edge can overflow them.
  const SpendWindow day = spendWindowOf(pastSpends, now, Duration::seconds(86'400));
  // With a limit of 50000 and 45000 already spent, 5000 is left: 5000 passes and 5001 is refused.
  // Once the total is past the limit the difference is negative, and every amount that got this
  // far, being at least 1, is refused.
  if (sats > policy.maxDaySats - day.total) return spendRefused(SpendRule::overDay, policy.maxDaySats, day.total);
  const SpendWindow week = spendWindowOf(pastSpends, now, Duration::seconds(604'800));
  if (sats > policy.maxWeekSats - week.total) {
    return spendRefused(SpendRule::overWeek, policy.maxWeekSats, week.total);
  }
  const SpendWindow hour = spendWindowOf(pastSpends, now, Duration::seconds(3'600));
  // The payment being judged is not in the list yet, hence `>=`: with a limit of 6, five earlier
  // payments leave room for one more and six do not.
  if (hour.count >= policy.maxPaymentsPerHour) {
    return spendRefused(SpendRule::overHourCount, policy.maxPaymentsPerHour);
  }
  const AgentRecipients recipients = policy.agentRecipients();
  // In this mode an approved key does not help; only `payeeIsContact` counts.
  if (recipients == AgentRecipients::contacts && !request.payeeIsContact) {
    return spendRefused(SpendRule::contactsOnly);
  }
  if (recipients == AgentRecipients::contactsAndApproved && !request.payeeIsContact && !request.payeeKeyApproved) {
    return spendNeedsApproval(SpendRule::keyNotApproved);
  }
  // An empty `askAboveSats` turns the rule off, and an amount equal to it passes without asking.
  if (policy.askAboveSats && sats > *policy.askAboveSats) {
    return spendNeedsApproval(SpendRule::aboveAskLimit, *policy.askAboveSats);
  }
  if (policy.askFirstPayment && request.firstPaymentToPayee) return spendNeedsApproval(SpendRule::firstToPayee);
  return SpendAllowed{};
}

std::optional<SpendRefused> SpendPolicy::coinsCheck(const WalletHistoryState& history, std::int64_t sats,
                                                    const BigInt& spendable) {
  const AmountJudgement judged = judgeAmount(history, BigInt(sats), spendable);
  // Used for the message only, since the verdict was reached on the full `BigInt`. An amount that
  // does not fit 64 bits is shown as the largest one that does.
  const std::int64_t found = spendable.tryToInt64().value_or(std::numeric_limits<std::int64_t>::max());
  switch (judged.verdict) {
    case AmountVerdict::covered: return std::nullopt;
    case AmountVerdict::onTheWay:
    case AmountVerdict::tooMuch: return SpendRefused{SpendReason{SpendRule::notEnoughFunds, 0, found}};
    case AmountVerdict::historyNotChecked: return SpendRefused{SpendReason{SpendRule::historyNotChecked, 0, found}};
  }
  return std::nullopt;
}

}  // namespace qm::app
