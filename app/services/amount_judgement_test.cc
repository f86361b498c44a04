#include "app/services/amount_judgement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/spend_policy.h"
#include "app/services/wallet_service_failure.h"
#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

// The judge reads balanceKnown first: of a history not checked only the
// coins found that it can spend now count, and an amount above them is not
// known, never short; of a checked one the coins on the way decide between
// waiting for them and more than it holds.
TEST(AmountJudgement, TheVerdictReadsTheHistoryFirst) {
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::int64_t amount;
    std::int64_t spendable;
    std::int64_t onTheWay;
    AmountVerdict verdict;
    std::int64_t namedOnTheWay;
  };
  WalletHistoryState backingOff(WalletHistory::owed);
  backingOff.nextTryAt = DateTime::utc(2026, 9, 9, 8);
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, 5'000, 0, 0, AmountVerdict::historyNotChecked, 0},
      {"not checked, some found", WalletHistory::checking, 5'000, 1'200, 0, AmountVerdict::historyNotChecked, 0},
      {"not checked, above what it can spend, within what is on the way", WalletHistory::queued, 5'000, 4'000, 2'000,
       AmountVerdict::historyNotChecked, 0},
      {"not checked, waiting out a back-off", backingOff, 5'000, 1'200, 0, AmountVerdict::historyNotChecked, 0},
      {"not checked, enough found", WalletHistory::owed, 5'000, 5'000, 0, AmountVerdict::covered, 0},
      {"checked and short", WalletHistoryState(), 5'000, 1'200, 0, AmountVerdict::tooMuch, 0},
      {"checked, short of what is on the way too", WalletHistoryState(), 5'000, 1'200, 3'799, AmountVerdict::tooMuch,
       3'799},
      {"checked, waiting for what is on the way", WalletHistoryState(), 5'000, 1'200, 3'800, AmountVerdict::onTheWay,
       3'800},
      {"checked and enough", WalletHistoryState(), 5'000, 5'000, 0, AmountVerdict::covered, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AmountJudgement judged = judgeAmount(c.history, BigInt(c.amount), BigInt(c.spendable), BigInt(c.onTheWay));
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.covered(), c.verdict == AmountVerdict::covered);
    EXPECT_EQ(judged.amount, BigInt(c.amount));
    EXPECT_EQ(judged.spendable, BigInt(c.spendable));
    EXPECT_EQ(judged.onTheWay, BigInt(c.namedOnTheWay)) << "of a history not checked, no figure";
    const AmountJudgement byKnown =
        judgeAmount(balanceKnown(c.history), BigInt(c.amount), BigInt(c.spendable), BigInt(c.onTheWay));
    EXPECT_EQ(byKnown.verdict, c.verdict);
  }
}

// A shortfall a wallet answers is said as not checked while its history is
// not; every other code, and every code of a checked history, is itself.
TEST(AmountJudgement, AShortfallAnsweredIsJudgedToo) {
  struct Case {
    const char* name;
    WalletHistoryState history;
    ErrorCode answered;
    ErrorCode said;
  };
  const Case cases[] = {
      {"not checked, short", WalletHistory::owed, ErrorCode::insufficientFunds, ErrorCode::historyNotChecked},
      {"queued, short", WalletHistory::queued, ErrorCode::insufficientFunds, ErrorCode::historyNotChecked},
      {"not checked, another failure", WalletHistory::checking, ErrorCode::paymentFailed, ErrorCode::paymentFailed},
      {"checked, short", WalletHistoryState(), ErrorCode::insufficientFunds, ErrorCode::insufficientFunds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgedAnswer(c.history, c.answered), c.said);
    EXPECT_EQ(judgedAnswers(c.history, {ErrorCode::paymentUnreachable, c.answered}),
              (std::vector<ErrorCode>{ErrorCode::paymentUnreachable, c.said}));
    const std::exception_ptr thrown =
        std::make_exception_ptr(WalletServiceFailure("Insufficient funds for the payment", c.answered));
    const std::exception_ptr judged = judgedFailure(c.history, thrown);
    const AppError error = AppError::of(judged);
    EXPECT_EQ(error.code(), c.said);
    EXPECT_EQ(error.detail(), "Insufficient funds for the payment") << "the detail stays";
    if (c.said == c.answered) EXPECT_EQ(judged, thrown) << "a failure the judge leaves is the same failure";
  }
  EXPECT_EQ(judgedFailure(WalletHistory::owed, nullptr), nullptr);
  // Anything thrown without a code is no shortfall either way.
  const std::exception_ptr plain = std::make_exception_ptr(StateError("closed"));
  EXPECT_EQ(judgedFailure(WalletHistory::owed, plain), plain);
}

// The agent's payments ask the same judge: a checked wallet's shortfall is
// refused as not enough, a wallet not checked as not known, naming what it
// can spend now.
TEST(AmountJudgement, TheAgentsCoinsCheckAsksTheJudge) {
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::int64_t spendable;
    std::optional<SpendReason> refused;
  };
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, 0, SpendReason{SpendRule::historyNotChecked, 0, 0}},
      {"not checked, some found", WalletHistory::checking, 700, SpendReason{SpendRule::historyNotChecked, 0, 700}},
      {"not checked, enough found", WalletHistory::owed, 1'000, std::nullopt},
      {"checked and short", WalletHistoryState(), 700, SpendReason{SpendRule::notEnoughFunds, 0, 700}},
      {"checked and enough", WalletHistoryState(), 1'000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SpendRefused> refused = SpendPolicy::coinsCheck(c.history, 1'000, BigInt(c.spendable));
    EXPECT_EQ(refused ? std::optional<SpendReason>(refused->why) : std::nullopt, c.refused);
  }
}

}  // namespace
}  // namespace qm::app::testing
