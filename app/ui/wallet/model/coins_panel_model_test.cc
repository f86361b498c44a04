/*
 * Drives a `CoinsPanelModel` through reading, filtering, choosing, splitting and history changes,
 * and checks the keys, numbers and texts it reports. The fixture answers the model's `Deps` from
 * its own fields, so a test changes `wallet`, `failing`, `held` or `history` and the model's next
 * call sees the change. Tests run `loop` to bring the model's futures to their end. Where a read
 * or the splitting screen must stay open, the loop runs only until idle, the state in between is
 * checked, and the test then completes `pending` or `closed` itself.
 */
#include "app/ui/wallet/model/coins_panel_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/wallet/model/coin_widgets.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

// One confirmation by default, so a coin counts as confirmed unless a test passes 0. The date is
// the same for all coins, which leaves amount and key as what tells them apart.
app::CoinRecord coin(std::string key, std::int64_t sats, std::int64_t confirmations = 1) {
  return {confirmations, std::move(key), DateTime::utc(2026, 3, 5, 12), sats};
}

class CoinsPanelTest : public ::testing::Test {
 protected:
  CoinsPanelTest() : loop(EventLoop::createVirtual()) {}

  // The callbacks capture the fixture and read its fields when called, not when `deps()` runs. A
  // model built earlier therefore follows later changes to them.
  CoinsPanelModel::Deps deps() {
    CoinsPanelModel::Deps d;
    d.loadCoins = [this]() -> Future<std::vector<app::CoinRecord>> {
      // Counts calls, failed and held ones included, unlike the model's own `reads()`, which
      // counts successes.
      ++reads;
      if (held) {
        // A new completer for each held read: the test must complete `pending` after the read has
        // started, or it would complete an older one.
        pending = Completer<std::vector<app::CoinRecord>>();
        return pending.future();
      }
      if (failing) return makeFailedFuture<std::vector<app::CoinRecord>>(std::make_exception_ptr(StateError("disk")));
      return makeReadyFuture(wallet);
    };
    // No test here runs a split; the splitting screen's callback below records the plan and
    // nothing else of the request.
    d.runSplit = [](app::CoinSplitPlan) { return makeReadyFuture(app::BenfordSplitResult{}); };
    d.openSplitting = [this](SplitRequest request) -> Future<void> {
      opened.push_back(request.plan);
      closed = Completer<void>();
      return closed.future();
    };
    d.formats = [] { return testing::formatsOf("en"); };
    d.history = [this] { return history; };
    return d;
  }

  // Needs a plan, so a read must have succeeded before this is called.
  std::vector<std::string> chosenKeys(const CoinsPanelModel& m) {
    std::vector<std::string> keys;
    for (const auto& c : m.plan()->chosen()) keys.push_back(c.key);
    return keys;
  }

  // Declared first and so destroyed last: the completers and the lifetime below go while the loop
  // still exists.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  std::vector<app::CoinRecord> wallet;
  bool held = false;
  bool failing = false;
  WalletHistoryState history;
  int reads = 0;
  Completer<std::vector<app::CoinRecord>> pending;
  Completer<void> closed;
  std::vector<app::CoinSplitPlan> opened;
};

// Each case gets its own model, so neither filter nor choice carries over. The share in the title
// is the large coin over the whole wallet, whatever the filter: 500,000 of 507,500 is 98.5%, shown
// as 99%; with the 2,000 and 1,999 coins it is 500,000 of 506,999, again 99%.
TEST_F(CoinsPanelTest, WhatTheTableAndFindingShow) {
  struct Case {
    const char* name;
    std::vector<app::CoinRecord> coins;
    CoinFilter filter;
    std::vector<std::string> rowKeys;
    std::vector<std::string> standOut;
    std::string findingTitle;
    bool review;
  };
  const std::vector<Case> cases = {
      {"one coin never stands out", {coin("a:0", 900'000)}, CoinFilter::all, {"a:0"}, {}, "No coin stands out", false},
      {"two coins never stand out",
       {coin("a:0", 900'000), coin("b:0", 3'000)},
       CoinFilter::all,
       {"a:0", "b:0"},
       {},
       "No coin stands out",
       false},
      {"equal amounts in key order",
       {coin("b:0", 3'000), coin("c:1", 3'000), coin("a:0", 3'000)},
       CoinFilter::all,
       {"a:0", "b:0", "c:1"},
       {},
       "No coin stands out",
       false},
      {"one large coin among small ones",
       {coin("s:0", 3'000), coin("s:1", 3'000), coin("big:0", 500'000), coin("t:0", 1'500)},
       CoinFilter::all,
       {"big:0", "s:0", "s:1", "t:0"},
       {"big:0"},
       "One coin holds 99% of this balance",
       true},
      {"can be split hides coins under 2,000",
       {coin("s:0", 3'000), coin("s:1", 2'000), coin("big:0", 500'000), coin("t:0", 1'999)},
       CoinFilter::canSplit,
       {"big:0", "s:0", "s:1"},
       {"big:0"},
       "One coin holds 99% of this balance",
       true},
      {"stand out filter",
       {coin("s:0", 3'000), coin("s:1", 3'000), coin("big:0", 500'000), coin("t:0", 1'500)},
       CoinFilter::standOut,
       {"big:0"},
       {"big:0"},
       "One coin holds 99% of this balance",
       true},
      {"small coins only: none stands out",
       {coin("a:0", 1'999), coin("b:0", 100), coin("c:0", 100), coin("d:0", 100)},
       CoinFilter::all,
       {"a:0", "b:0", "c:0", "d:0"},
       {},
       "No coin stands out",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wallet = c.coins;
    CoinsPanelModel m(deps(), life.ref());
    loop->runUntilComplete(m.load());
    m.setFilter(c.filter);
    std::vector<std::string> keys;
    for (const CoinTableRow& row : m.rows()) {
      keys.push_back(row.key);
      // The limit is inclusive: in the `canSplit` case the coin of 2,000 keeps its row and the one
      // of 1,999 loses it.
      EXPECT_EQ(row.tickable, row.sats >= 2'000) << row.key;
      // A coin below the limit never stands out, even when it is far larger than the rest, as
      // 1,999 beside three coins of 100 in the last case.
      if (row.sats < 2'000) {
        EXPECT_FALSE(row.standsOut);
        EXPECT_EQ(row.status, "Too small to split");
      }
      EXPECT_GE(row.barFill, 0.02);
      EXPECT_LE(row.barFill, 1.0);
    }
    EXPECT_EQ(keys, c.rowKeys);
    EXPECT_EQ(m.standOutKeys(), c.standOut);
    EXPECT_EQ(chosenKeys(m), c.standOut) << "a fresh read chooses the coins that stand out";
    EXPECT_EQ(m.findingTitle(), c.findingTitle);
    EXPECT_EQ(m.reviewText().has_value(), c.review);
    EXPECT_EQ(m.plan()->size(), app::SplitSize::likeMyCoins);
    // The second number is the wallet's whole count, not the filtered one: the `standOut` case
    // shows 1 of 4.
    EXPECT_EQ(m.showingText(keys.size()),
              "Showing " + std::to_string(keys.size()) + " of " + std::to_string(c.coins.size()));
  }
}

TEST_F(CoinsPanelTest, RowTexts) {
  wallet = {coin("s:0", 3'000, 0), coin("s:1", 3'000), coin("big:0", 500'000), coin("t:0", 1'000)};
  CoinsPanelModel m(deps(), life.ref());
  loop->runUntilComplete(m.load());
  const auto rows = m.rows();
  ASSERT_EQ(rows.size(), 4u);
  // Standing out wins over the confirmation state: this coin has one confirmation, as the row that
  // says "Confirmed" has.
  EXPECT_EQ(rows[0].status, "Stands out");
  EXPECT_TRUE(rows[0].ticked);
  EXPECT_EQ(rows[0].amount, "500,000");
  EXPECT_EQ(rows[0].barFill, 1.0);
  // `s:0` and `s:1` hold the same amount, so the key decides their order; `s:0` has no
  // confirmations and comes first.
  EXPECT_EQ(rows[1].status, "On the network");
  EXPECT_EQ(rows[2].status, "Confirmed");
  // 1,000 / 500,000 is 0.002, which is raised to 0.02.
  EXPECT_EQ(rows[3].barFill, 0.02) << "a tiny coin's bar is clamped";
  EXPECT_EQ(rows[0].received, receivedText(testing::formatsOf("en"), DateTime::utc(2026, 3, 5, 12)));
  // The typical coin is not the mean, which the large coin would pull up to 126,750 (507,000 / 4).
  EXPECT_EQ(m.summaryText(), "4 coins · typical coin 3,000 sats");
}

TEST_F(CoinsPanelTest, ChoosingCoins) {
  wallet = {coin("s:0", 3'000), coin("s:1", 4'000), coin("big:0", 500'000), coin("t:0", 1'500)};
  CoinsPanelModel m(deps(), life.ref());
  loop->runUntilComplete(m.load());
  ASSERT_TRUE(m.canSplit());

  // Unticking every coin returns to the tick hint without a split button.
  m.toggle("big:0", false);
  EXPECT_TRUE(m.plan()->chosen().empty());
  EXPECT_EQ(m.asideTitle(), "Split");
  EXPECT_FALSE(m.canSplit());

  // Any choice makes at least two new coins.
  m.toggle("s:0", true);
  EXPECT_EQ(m.asideTitle(), "Split 1 coin");
  EXPECT_GE(m.plan()->newCoins(), 2);
  EXPECT_TRUE(m.canSplit());
  m.toggle("s:1", true);
  // Largest first: 4,000 stands before 3,000 although `s:0` was ticked earlier.
  EXPECT_EQ(chosenKeys(m), (std::vector<std::string>{"s:1", "s:0"})) << "in the distribution's order";

  // Review replaces the hand-made choice and keeps the size mode.
  m.setPlan(m.plan()->copyWith(std::nullopt, app::SplitSize::perCoin, 7));
  m.reviewStandOut();
  EXPECT_EQ(chosenKeys(m), std::vector<std::string>{"big:0"});
  EXPECT_EQ(m.plan()->size(), app::SplitSize::perCoin);
  EXPECT_EQ(m.plan()->perCoin(), 7);
  // One chosen coin with 7 pieces per coin gives 7 new coins.
  EXPECT_EQ(m.splitButtonText(), "Split into 7 coins");
  EXPECT_EQ(m.transactionsText(), "1");
  EXPECT_FALSE(m.cappedText());
  // 500,000 in pieces of 1,000 would be 500 pieces: the plan caps it at 50.
  m.setPlan(m.plan()->copyWith(std::nullopt, app::SplitSize::aboutSats, std::nullopt, 1'000));
  EXPECT_EQ(m.cappedText(), "50 is the most one split makes from a coin.");
  EXPECT_EQ(m.plan()->newCoins(), 50);

  // A cleared filter choice keeps the old one.
  m.setFilter(CoinFilter::canSplit);
  m.setFilter(std::nullopt);
  EXPECT_EQ(m.filter(), CoinFilter::canSplit);
}

// The width of 920 itself already counts as side by side.
TEST_F(CoinsPanelTest, WidthOfTheSideBySideLayout) {
  EXPECT_FALSE(CoinsPanelModel::sideBySide(919));
  EXPECT_TRUE(CoinsPanelModel::sideBySide(920));
}

TEST_F(CoinsPanelTest, ClosingTheSplittingScreenReadsAgainWithAFreshPlan) {
  wallet = {coin("s:0", 3'000), coin("s:1", 4'000), coin("big:0", 500'000)};
  CoinsPanelModel m(deps(), life.ref());
  loop->runUntilComplete(m.load());
  m.toggle("s:0", true);
  m.setPlan(m.plan()->copyWith(std::nullopt, app::SplitSize::aboutSats, std::nullopt, 5'000));
  Future<void> splitting = m.split();
  // `split()` cannot end before `closed` is completed, so the loop runs until idle here and to
  // completion only further down.
  loop->runUntilIdle();
  ASSERT_EQ(opened.size(), 1u);
  // The large coin chosen by the fresh read, and `s:0` ticked by hand.
  EXPECT_EQ(opened[0].chosen().size(), 2u);
  EXPECT_EQ(reads, 1);

  // The split made the big coin into pieces.
  wallet = {coin("s:0", 3'000), coin("s:1", 4'000), coin("p:0", 100'000), coin("p:1", 100'000),
            coin("p:2", 100'000), coin("p:3", 100'000), coin("p:4", 99'000)};
  closed.complete();
  loop->runUntilComplete(splitting);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(m.distribution()->coins().size(), 7u);
  EXPECT_EQ(chosenKeys(m), m.standOutKeys());
  EXPECT_EQ(m.plan()->size(), app::SplitSize::likeMyCoins) << "size settings start over";
  // The default is back in place of the 5,000 set above.
  EXPECT_EQ(m.plan()->aboutSats(), 25'000);
}

TEST_F(CoinsPanelTest, AFailedReadAndTryAgain) {
  failing = true;
  CoinsPanelModel m(deps(), life.ref());
  loop->runUntilComplete(m.load());
  EXPECT_TRUE(m.failed());
  EXPECT_FALSE(m.distribution().has_value());
  // Checks the start of the sentence only, since text about the error itself may follow.
  EXPECT_EQ(m.errorText().rfind("The coins could not be read.", 0), 0u) << m.errorText();

  failing = false;
  wallet = {coin("a:0", 5'000)};
  loop->runUntilComplete(m.load());
  // A successful read clears the error of the one before.
  EXPECT_FALSE(m.failed());
  EXPECT_EQ(m.rows().size(), 1u);

  // A re-read keeps the shown data until it ends; a failure keeps it too.
  held = true;
  Future<void> again = m.load();
  loop->runUntilIdle();
  EXPECT_EQ(m.rows().size(), 1u);
  pending.completeError(std::make_exception_ptr(StateError("disk")));
  loop->runUntilComplete(again);
  EXPECT_TRUE(m.failed());
  EXPECT_EQ(m.rows().size(), 1u);
}

TEST_F(CoinsPanelTest, AReadEndingAfterThePanelWentChangesNothing) {
  held = true;
  // A lifetime of its own, so it can end in mid-read while the model object still exists for the
  // checks. Completing `pending` before the reset would test an ordinary read instead.
  auto panelLife = std::make_unique<Lifetime>();
  CoinsPanelModel m(deps(), panelLife->ref());
  Future<void> reading = m.load();
  loop->runUntilIdle();
  panelLife.reset();
  pending.complete(std::vector<app::CoinRecord>{coin("a:0", 5'000)});
  loop->runUntilComplete(reading);
  EXPECT_FALSE(m.distribution().has_value());
}

// No coin read of a history not checked is no sign of an empty wallet: the
// panel says what the history waits for; once checked, the coins are read
// again and, where none are, the wallet has none to spend. A change that
// leaves the history as it was reads nothing and tells nothing.
TEST_F(CoinsPanelTest, NoCoinsOfAHistoryNotCheckedSaysWhatItWaitsFor) {
  WalletHistoryState offline(WalletHistory::owed);
  offline.networkAnswers = false;
  history = offline;
  CoinsPanelModel m(deps(), life.ref());
  int told = 0;
  // The listener holds `told` by reference, and `m`, declared earlier, outlives it. It is
  // therefore removed at the end of the test.
  const std::uint64_t listening = m.addListener([&told] { ++told; });
  loop->runUntilComplete(m.load());
  ASSERT_TRUE(m.distribution().has_value());
  EXPECT_TRUE(m.distribution()->coins().empty());
  EXPECT_EQ(m.noneText(), "History not checked yet · waits for WhatsOnChain");
  struct Step {
    const char* name;
    WalletHistoryState history;
    int reads;
    bool told;
    std::string none;
  };
  // The steps share one model and build on each other: whether something changed is judged against
  // the step before. `reads` is a running total that starts at 1 from the load above, and a
  // default `WalletHistoryState` means the history is checked.
  const Step steps[] = {
      {"the same state again", offline, 1, false, "History not checked yet · waits for WhatsOnChain"},
      {"being checked", WalletHistoryState(WalletHistory::checking), 1, true, "Checking the history…"},
      {"checked: read again", WalletHistoryState(), 2, true, "This wallet has no coins to spend yet."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Drops the notifications of the load and of earlier steps, so that only this step's count.
    told = 0;
    history = step.history;
    m.historyChanged();
    loop->runUntilIdle();
    EXPECT_EQ(reads, step.reads);
    EXPECT_EQ(told > 0, step.told);
    EXPECT_EQ(m.noneText(), step.none);
  }
  m.removeListener(listening);
}

}  // namespace
}  // namespace qm::ui
