#pragma once

// `SpendPolicy::check`: whether a payment an agent asks for may go ahead,
// needs the owner's approval, or is refused, and why. A pure function of the
// wallet's policy, the request, the agent payments of the last 7 days and
// the time; the rules are tried in a fixed order and the first that applies
// answers:
//   1 not an agent wallet            refused   notAgentWallet
//   2 amount below 1                 refused   amountNotPositive
//   3 above maxSingleSats            refused   overSingle
//   4 day total + amount above       refused   overDay (spent: day total)
//   5 week total + amount above      refused   overWeek (spent: week total)
//   6 maxPaymentsPerHour in the hour refused   overHourCount
//   7 contacts only, not a contact   refused   contactsOnly
//   8 contacts or approved keys      approval  keyNotApproved
//   9 above askAboveSats             approval  aboveAskLimit
//  10 first payment to the payee     approval  firstToPayee
//  11 otherwise                      allowed
// A past spend counts for a window only when it is strictly newer than now
// minus the window: one exactly 24 hours old no longer counts for the day.
// `noLongerAgentWallet` is decided by the caller; `notEnoughFunds` and
// `historyNotChecked` by `coinsCheck`, over the one judge of an amount
// (amount_judgement.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/models/wallet_policy.h"
#include "app/services/wallet_history_state.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(SpendActor, agent)
QM_ENUM(SpendRule, notAgentWallet, noLongerAgentWallet, amountNotPositive, overSingle, overDay, overWeek,
        overHourCount, contactsOnly, notEnoughFunds, keyNotApproved, aboveAskLimit, firstToPayee,
        historyNotChecked)

struct SpendRequest {
  SpendActor actor = SpendActor::agent;
  std::int64_t sats = 0;
  bool payeeIsContact = false;
  bool payeeKeyApproved = false;
  bool firstPaymentToPayee = false;
};

// One earlier agent payment from the wallet.
struct PastSpend {
  DateTime paidAt;
  std::int64_t sats = 0;
};

struct SpendReason {
  SpendRule rule = SpendRule::notAgentWallet;
  // 0 when the rule has none.
  std::int64_t limit = 0;
  std::int64_t spent = 0;

  // The reason's English sentence ("Over the single-payment limit of 10000
  // sats").
  std::string english() const;
  bool operator==(const SpendReason&) const = default;
};

struct SpendAllowed {
  bool operator==(const SpendAllowed&) const = default;
};
struct SpendNeedsApproval {
  SpendReason reason;
  bool operator==(const SpendNeedsApproval&) const = default;
};
struct SpendRefused {
  SpendReason why;
  // The English sentence of the reason.
  std::string reason() const { return why.english(); }
  bool operator==(const SpendRefused&) const = default;
};

using SpendDecision = std::variant<SpendAllowed, SpendNeedsApproval, SpendRefused>;

class SpendPolicy {
 public:
  SpendPolicy() = delete;
  static SpendDecision check(const WalletPolicy& policy, const SpendRequest& request,
                             const std::vector<PastSpend>& pastSpends, const DateTime& now);
  // The refusal the wallet's coins give a payment of `sats`, none when the
  // coins it can spend now pay it: `notEnoughFunds` of a wallet whose
  // history is checked, `historyNotChecked` of one whose history is not
  // (the amount is only more than the coins found so far); `spent` holds
  // what it can spend now.
  static std::optional<SpendRefused> coinsCheck(const WalletHistoryState& history, std::int64_t sats,
                                                const BigInt& spendable);
};

}  // namespace qm::app
