#include "app/ui/wallet/model/splitting_screen_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/coin_test_support.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using testing::distributionOf;

class SplittingTest : public ::testing::Test {
 protected:
  SplittingTest() : loop(EventLoop::createVirtual()) {}

  SplittingScreenModel::Deps deps() {
    SplittingScreenModel::Deps d;
    d.runSplit = [this](app::CoinSplitPlan) -> Future<app::BenfordSplitResult> {
      ++splits;
      splitting = Completer<app::BenfordSplitResult>();
      return splitting.future();
    };
    d.loadCoins = [this]() -> Future<std::vector<app::CoinRecord>> {
      if (coinsFail) return makeFailedFuture<std::vector<app::CoinRecord>>(std::make_exception_ptr(StateError("db")));
      return makeReadyFuture(coinsAfter);
    };
    d.close = [this] { ++closes; };
    d.formats = [] { return testing::formatsOf("en"); };
    return d;
  }

  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  Completer<app::BenfordSplitResult> splitting;
  std::vector<app::CoinRecord> coinsAfter;
  bool coinsFail = false;
  int splits = 0;
  int closes = 0;
};

TEST_F(SplittingTest, RunningTexts) {
  const auto d = distributionOf({{"a:0", 90'000}, {"b:0", 50'000}, {"c:0", 3'000}});
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string what;
    std::string transactions;
  };
  const std::vector<Case> cases = {
      {"one coin", {"a:0"}, "90,000 sats → 10 coins", "One transaction. This takes a few seconds."},
      {"two coins", {"a:0", "b:0"}, "2 coins → 20 coins", "2 transactions, one per coin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplittingScreenModel m(app::CoinSplitPlan(d, c.keys, {app::SplitSize::perCoin, 10, 25'000}), deps(), life.ref());
    EXPECT_EQ(m.view(), SplittingView::running);
    EXPECT_EQ(m.title(), "Splitting");
    EXPECT_EQ(m.whatText(), c.what);
    EXPECT_EQ(m.transactionsText(), c.transactions);
  }
}

TEST_F(SplittingTest, Outcomes) {
  const auto d = distributionOf({{"a:0", 90'000}, {"b:0", 5'000}, {"c:0", 3'000}});
  struct Case {
    const char* name;
    std::optional<app::BenfordSplitResult> result;  // none: the split fails with `code`
    app::ErrorCode code;
    bool coinsFail;
    SplittingView view;
    std::string title;
    bool offline;
    bool comparison;
    std::string fee;
  };
  const std::vector<Case> cases = {
      {"done", app::BenfordSplitResult{BigInt(321), 9, 1}, app::ErrorCode::unknown, false, SplittingView::done,
       "Split done", false, true, "321 sats"},
      {"done, coins not readable afterwards", app::BenfordSplitResult{BigInt(321), 9, 1}, app::ErrorCode::unknown,
       true, SplittingView::done, "Split done", false, false, "321 sats"},
      {"a fee that does not read", app::BenfordSplitResult{std::nullopt, 9, 1}, app::ErrorCode::unknown, false,
       SplittingView::done, "Split done", false, true, "\u2014"},
      {"offline", std::nullopt, app::ErrorCode::feeRateUnavailable, false, SplittingView::failed, "Split not done",
       true, false, ""},
      {"refused", std::nullopt, app::ErrorCode::insufficientFunds, false, SplittingView::failed, "Split not done",
       false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coinsFail = c.coinsFail;
    coinsAfter = {{1, "a:1", DateTime::utc(2026, 1, 1), 10'000}, {1, "a:2", DateTime::utc(2026, 1, 1), 10'000}};
    SplittingScreenModel m(app::CoinSplitPlan(d, {"a:0"}, {app::SplitSize::perCoin, 9, 25'000}), deps(), life.ref());
    Future<void> running = m.run();
    loop->runUntilIdle();
    if (c.result) {
      splitting.complete(*c.result);
    } else {
      splitting.completeError(app::WalletServiceFailure("Benford split failed: no", c.code));
    }
    loop->runUntilComplete(running);
    EXPECT_EQ(m.view(), c.view);
    EXPECT_EQ(m.title(), c.title);
    EXPECT_EQ(m.offline(), c.offline);
    EXPECT_EQ(m.after().has_value(), c.comparison);
    EXPECT_EQ(m.feeText(), c.fee);
    if (c.view == SplittingView::failed) {
      EXPECT_EQ(m.failureTitle(), c.offline ? "No connection to the network" : "The split did not go through");
      EXPECT_FALSE(m.failureMessage().empty());
    }
    if (c.comparison) {
      EXPECT_EQ(m.largestText(), "50% of balance (was 92%)");
      EXPECT_EQ(m.countText(), "2 (was 3)");
      EXPECT_EQ(m.becameText(), "1 coin became 9 coins. The network has the split.");
    }
  }
}

TEST_F(SplittingTest, TryAgainShowsTheRunningViewFirst) {
  SplittingScreenModel m(app::CoinSplitPlan(distributionOf({{"a:0", 90'000}}), {"a:0"}), deps(), life.ref());
  Future<void> first = m.run();
  loop->runUntilIdle();
  splitting.completeError(app::WalletServiceFailure("x", app::ErrorCode::unknown));
  loop->runUntilComplete(first);
  ASSERT_EQ(m.view(), SplittingView::failed);
  Future<void> again = m.run();
  loop->runUntilIdle();
  EXPECT_EQ(m.view(), SplittingView::running);
  EXPECT_EQ(splits, 2);
  splitting.complete(app::BenfordSplitResult{BigInt(5), 10, 1});
  loop->runUntilComplete(again);
  EXPECT_EQ(m.view(), SplittingView::done);
}

TEST_F(SplittingTest, BackWhileRunningThenTheSplitCompletes) {
  auto screenLife = std::make_unique<Lifetime>();
  SplittingScreenModel m(app::CoinSplitPlan(distributionOf({{"a:0", 90'000}}), {"a:0"}), deps(), screenLife->ref());
  Future<void> running = m.run();
  loop->runUntilIdle();
  m.close();
  screenLife.reset();
  EXPECT_EQ(closes, 1);
  splitting.complete(app::BenfordSplitResult{BigInt(5), 10, 1});
  loop->runUntilComplete(running);
  EXPECT_EQ(m.view(), SplittingView::running) << "nothing changes after the screen closed";
}

}  // namespace
}  // namespace qm::ui
