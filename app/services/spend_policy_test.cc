/*
 * Checks the spending rules and their sentences from two tables, with no wallet or database behind
 * them. Each decision is flattened to one line of text that holds the outcome, the rule, the limit
 * and the spent amount, so a single comparison covers all four. Most rows sit on an edge or set
 * two rules against each other, which pins both the comparisons and the order of the rules. The
 * expected numbers rest on the defaults of `WalletPolicy`, so a changed default shows up here as
 * failing rows.
 */
#include "app/services/spend_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/async/event_loop.h"

namespace qm::app::testing {
namespace {

// Gives text such as "refused overDay limit 50000 spent 45000". Only the allowed outcome has no
// reason, so it has to return before the reason is read.
std::string spendDecisionText(const SpendDecision& d) {
  if (std::holds_alternative<SpendAllowed>(d)) return "allowed";
  // `std::get` throws when the variant holds another type, so the last branch relies on the
  // allowed outcome having been dealt with above. The reference stays valid because it points into
  // `d`.
  const SpendReason& r = std::holds_alternative<SpendRefused>(d) ? std::get<SpendRefused>(d).why
                                                                  : std::get<SpendNeedsApproval>(d).reason;
  return std::string(std::holds_alternative<SpendRefused>(d) ? "refused " : "approval ") +
         std::string(wallet::enumName(r.rule)) + " limit " + std::to_string(r.limit) + " spent " +
         std::to_string(r.spent);
}

TEST(SpendPolicy, RulesAnswerInOrder) {
  auto loop = EventLoop::createVirtual();
  // A fixed time lets rows place a spend exactly on the edge of a window, or one microsecond
  // inside it, with the same result on each run.
  const DateTime now = DateTime::utc(2026, 3, 1, 12);
  auto ago = [&](std::int64_t seconds) { return now - Duration::seconds(seconds); };
  // An agent wallet paying a contact it paid before: only the limits speak.
  auto agent = [](std::function<void(WalletPolicy&)> change = nullptr) {
    // Untouched fields keep their defaults, which the expected texts reveal: 10000 for one
    // payment, 50000 a day, 200000 a week, 6 payments an hour, and asking above 5000.
    WalletPolicy p;
    p.walletId = "w";
    // The kind is stored as text and matched by exact case: the row that sets "Agent" is refused
    // as not being an agent wallet.
    p.kind = "agent";
    if (change) change(p);
    return p;
  };
  const SpendRequest known{.sats = 1'000, .payeeIsContact = true};
  // Unless a row passes its own request, the payee is a contact, so the recipient rule stays
  // quiet. The given amount overwrites whatever `sats` the request held.
  auto asking = [&](std::int64_t sats, SpendRequest r = SpendRequest{.payeeIsContact = true}) {
    r.sats = sats;
    return r;
  };
  // Six payments of 1 sat add up to just 6, far below the day and week limits, so a refusal can
  // come only from the hour's count.
  const std::vector<PastSpend> sixInTheHour(6, PastSpend{ago(600), 1});

  struct Case {
    const char* name;
    WalletPolicy policy;
    SpendRequest request;
    std::vector<PastSpend> past;
    std::string decision;
  };
  // Rows on sums are built so that a single sat decides. In the week row, 45000 and 150001 make
  // 195001, which leaves 4999 of 200000, so 5000 is refused; both spends are over a day old and
  // leave the day's total at 0. In the row that sets the day against the hour, six spends of 7500
  // make 45000, so 5001 breaks both rules and the answer shows which one is tried first.
  const Case cases[] = {
      {"a policy with the defaults is an everyday wallet", WalletPolicy{}, known, {},
       "refused notAgentWallet limit 0 spent 0"},
      {"an unknown kind reads as everyday", agent([](auto& p) { p.kind = "Agent"; }), known, {},
       "refused notAgentWallet limit 0 spent 0"},
      {"the kind comes before the amount", WalletPolicy{}, asking(0), {}, "refused notAgentWallet limit 0 spent 0"},
      {"zero", agent(), asking(0), {}, "refused amountNotPositive limit 0 spent 0"},
      {"negative", agent(), asking(-5), {}, "refused amountNotPositive limit 0 spent 0"},
      {"the single limit itself passes rule 3", agent(), asking(10'000), {},
       "approval aboveAskLimit limit 5000 spent 0"},
      {"one above the single limit", agent(), asking(10'001), {}, "refused overSingle limit 10000 spent 0"},
      {"the day limit reached exactly", agent(), asking(5'000), {{ago(3'600 * 23), 45'000}}, "allowed"},
      {"one above the day limit", agent(), asking(5'001), {{ago(3'600 * 23), 45'000}},
       "refused overDay limit 50000 spent 45000"},
      {"a spend exactly 24 hours old no longer counts for the day", agent(), asking(5'001), {{ago(86'400), 45'000}},
       "approval aboveAskLimit limit 5000 spent 0"},
      {"a spend a microsecond under 24 hours old counts", agent(), asking(5'001),
       {{ago(86'400) + Duration::microseconds(1), 45'000}}, "refused overDay limit 50000 spent 45000"},
      {"the week", agent(), asking(5'000), {{ago(86'400 * 2), 45'000}, {ago(86'400 * 3), 150'001}},
       "refused overWeek limit 200000 spent 195001"},
      {"a spend exactly 7 days old no longer counts for the week", agent(), asking(5'000),
       {{ago(604'800), 196'000}}, "allowed"},
      {"six in the hour refuse a seventh of one satoshi", agent(), asking(1), sixInTheHour,
       "refused overHourCount limit 6 spent 0"},
      {"five in the hour allow a sixth", agent(), asking(1), std::vector<PastSpend>(5, PastSpend{ago(600), 1}),
       "allowed"},
      {"a payment exactly an hour old no longer counts for the hour", agent(), asking(1),
       std::vector<PastSpend>(6, PastSpend{ago(3'600), 1}), "allowed"},
      {"contacts only, not a contact", agent(), asking(100, SpendRequest{}), {},
       "refused contactsOnly limit 0 spent 0"},
      {"contacts and approved keys, neither", agent([](auto& p) { p.recipients = "contactsAndApproved"; }),
       asking(100, SpendRequest{}), {}, "approval keyNotApproved limit 0 spent 0"},
      {"contacts and approved keys, an approved key",
       agent([](auto& p) { p.recipients = "contactsAndApproved"; }),
       asking(100, SpendRequest{.payeeKeyApproved = true}), {}, "allowed"},
      {"contacts and approved keys, a contact", agent([](auto& p) { p.recipients = "contactsAndApproved"; }),
       asking(100), {}, "allowed"},
      {"anyone, a first payment of 4,000", agent([](auto& p) { p.recipients = "anyone"; }),
       asking(4'000, SpendRequest{.firstPaymentToPayee = true}), {}, "approval firstToPayee limit 0 spent 0"},
      {"anyone, a first payment of 6,000: the amount wins",
       agent([](auto& p) { p.recipients = "anyone"; }),
       asking(6'000, SpendRequest{.firstPaymentToPayee = true}), {}, "approval aboveAskLimit limit 5000 spent 0"},
      {"no amount approval", agent([](auto& p) { p.askAboveSats = std::nullopt; }), asking(9'000), {}, "allowed"},
      {"no first-payment approval", agent([](auto& p) { p.askFirstPayment = false; }),
       asking(10, SpendRequest{.payeeIsContact = true, .firstPaymentToPayee = true}), {}, "allowed"},
      {"the single limit before the day", agent(), asking(10'001), {{ago(60), 45'000}},
       "refused overSingle limit 10000 spent 0"},
      {"the day before the hour count", agent(), asking(5'001), std::vector<PastSpend>(6, PastSpend{ago(600), 7'500}),
       "refused overDay limit 50000 spent 45000"},
      {"limits before the recipients", agent(), asking(1, SpendRequest{}), sixInTheHour,
       "refused overHourCount limit 6 spent 0"},
  };
  // The row's name is added to a failure, as the loop reports the same source line for each row.
  for (const auto& c : cases) {
    EXPECT_EQ(spendDecisionText(SpendPolicy::check(c.policy, c.request, c.past, now)), c.decision) << c.name;
  }
}

// Builds the reasons directly rather than through `check`, so it also reaches rules that `check`
// does not return, such as `noLongerAgentWallet` and `notEnoughFunds`.
TEST(SpendPolicy, ReasonsReadAsEnglishSentences) {
  struct Case {
    SpendReason reason;
    std::string english;
  };
  // Numbers a row leaves out are 0, the default in `SpendReason`. The overDay row with 1 of 1
  // shows that the noun follows the limit, not the spent amount.
  const Case cases[] = {
      {{SpendRule::notAgentWallet}, "This wallet is not an agent wallet"},
      {{SpendRule::noLongerAgentWallet}, "The wallet is no longer an Agent wallet"},
      {{SpendRule::amountNotPositive}, "The amount must be more than 0"},
      {{SpendRule::overSingle, 10'000}, "Over the single-payment limit of 10000 sats"},
      {{SpendRule::overDay, 50'000, 45'000}, "Over the daily limit: 45000 of 50000 sats spent in the last 24 hours"},
      {{SpendRule::overWeek, 200'000, 7}, "Over the weekly limit: 7 of 200000 sats spent in the last 7 days"},
      {{SpendRule::overHourCount, 6}, "Over the limit of 6 payments an hour"},
      {{SpendRule::contactsOnly}, "Agents may pay only your contacts"},
      {{SpendRule::notEnoughFunds, 0, 12}, "Not enough in the agent wallet: 12 sats it can spend now"},
      {{SpendRule::keyNotApproved}, "A payment key you have not approved for agents yet"},
      {{SpendRule::aboveAskLimit, 5'000}, "Above your \"ask me\" limit of 5000 sats"},
      {{SpendRule::firstToPayee}, "The first payment to this payee"},
      // A count of one takes the noun of one.
      {{SpendRule::overSingle, 1}, "Over the single-payment limit of 1 sat"},
      {{SpendRule::overDay, 1, 1}, "Over the daily limit: 1 of 1 sat spent in the last 24 hours"},
      {{SpendRule::overWeek, 1, 0}, "Over the weekly limit: 0 of 1 sat spent in the last 7 days"},
      {{SpendRule::overHourCount, 1}, "Over the limit of 1 payment an hour"},
      {{SpendRule::notEnoughFunds, 0, 1}, "Not enough in the agent wallet: 1 sat it can spend now"},
      {{SpendRule::historyNotChecked, 0, 1},
       "The agent wallet's history is not checked yet, so what it holds is not known (1 sat found so far). It can pay "
       "once its history is checked"},
      {{SpendRule::aboveAskLimit, 1}, "Above your \"ask me\" limit of 1 sat"},
      {{SpendRule::notEnoughFunds, 0, 0}, "Not enough in the agent wallet: 0 sats it can spend now"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reason.english(), c.english) << c.reason.rule << " " << c.reason.limit << " " << c.reason.spent;
  }
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((SpendRefused{{SpendRule::overSingle, 3}}).reason(), "Over the single-payment limit of 3 sats");
}

}  // namespace
}  // namespace qm::app::testing
