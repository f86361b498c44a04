#include "app/ui/wallet/model/locked_coins_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using app::worker::CoinsUnlockedEvent;
using app::worker::CoinsUnlockedEventKeys;

app::LockedCoin lock(std::string key, std::int64_t sats, std::int64_t height, std::string status = "available",
                     std::int64_t scriptBytes = 1000) {
  app::LockedCoin coin;
  coin.key = std::move(key);
  coin.sats = sats;
  coin.lockHeight = height;
  coin.status = std::move(status);
  coin.scriptBytes = scriptBytes;
  return coin;
}

std::string span(std::int64_t blocks) {
  return testing::formatsOf("en").span(Duration::seconds(600 * blocks));
}

class LockedCoinsTest : public ::testing::Test {
 protected:
  LockedCoinsTest() : loop(EventLoop::createVirtual()), queue(SnackQueue::create()) {}

  LockedCoinsSectionModel::Deps sectionDeps() {
    LockedCoinsSectionModel::Deps d;
    d.onUnlock = [this](std::string key) -> Future<std::shared_ptr<const CoinsUnlockedEvent>> {
      unlocked.push_back(key);
      unlocking = Completer<std::shared_ptr<const CoinsUnlockedEvent>>();
      return unlocking.future();
    };
    d.onChanged = [this] { ++changes; };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle& snacks, const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(lead + ": " + qm::errorText(error));
      snacks.show(plainSnack(lead));
    };
    d.formats = [] { return testing::formatsOf("en"); };
    return d;
  }

  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  std::shared_ptr<SnackQueue> queue;
  std::vector<std::string> unlocked;
  Completer<std::shared_ptr<const CoinsUnlockedEvent>> unlocking;
  std::vector<std::string> errors;
  int changes = 0;
};

TEST_F(LockedCoinsTest, SummaryAndRows) {
  struct Case {
    const char* name;
    LocksRecord data;
    std::vector<std::string> summary;
    // Per row: id, state, action.
    std::vector<std::tuple<std::string, std::string, LockAction>> rows;
    std::vector<std::string> tooSmall;
  };
  const std::vector<Case> cases = {
      {"no locks", {{}, {}, 100}, {}, {}, {}},
      {"no chain height",
       {{}, {lock("a:0", 50'000, 120), lock("b:0", 50'000, 110)}, std::nullopt},
       {"0.00100000 BSV in 2 locks", "Next unlock at block 110, in about " + span(0) + "."},
       {{"lock-a:0", "Unlocks at block 120, in about " + span(0), LockAction::none},
        {"lock-b:0", "Unlocks at block 110, in about " + span(0), LockAction::none}},
       {}},
      {"a lock exactly at the tip is ready",
       {{}, {lock("a:0", 100'000'000, 100), lock("b:0", 5'000, 244)}, 100},
       {"1.00005000 BSV in 2 locks", "Next unlock at block 244, in about " + span(144) + ".",
        "1 lock is ready to unlock."},
       {{"lock-a:0", "Ready to unlock", LockAction::button},
        {"lock-b:0", "Unlocks at block 244, in about " + span(144), LockAction::none}},
       {}},
      {"worth exactly its fee, and one satoshi more",
       {{{1000, 700}}, {lock("a:0", 700, 90), lock("b:0", 701, 90)}, 100},
       {"0.00001401 BSV in 2 locks", "1 lock is ready to unlock.", "1 lock is too small to unlock."},
       {{"lock-b:0", "Ready to unlock", LockAction::button}},
       {"lock-a:0"}},
      {"a lock without a quote gets its row",
       {{{999, 700}}, {lock("a:0", 700, 90)}, 100},
       {"0.00000700 BSV in 1 lock", "1 lock is ready to unlock."},
       {{"lock-a:0", "Ready to unlock", LockAction::button}},
       {}},
      {"not mined, whatever the height",
       {{}, {lock("a:0", 5'000, 90, "unconfirmed")}, 100},
       {"0.00005000 BSV in 1 lock"},
       {{"lock-a:0", "Waiting for the lock to be mined", LockAction::none}},
       {}},
      {"an unlock on its way",
       {{}, {lock("a:0", 5'000, 90, "reserved")}, 100},
       {"0.00005000 BSV in 1 lock"},
       {{"lock-a:0", "Unlock on its way", LockAction::none}},
       {}},
  };
  const l10n::Formats en = testing::formatsOf("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = lockedCoinsSummaryLines(en, c.data.locks, c.data.tip, c.data.fees);
    EXPECT_EQ(lines, c.summary);
    EXPECT_EQ(lockedCoinsSummaryIsTall(lines), lines.size() >= 2);
    LockedCoinsSectionModel section(c.data, sectionDeps(), life.ref());
    EXPECT_EQ(section.shows(), !c.data.locks.empty());
    std::vector<std::tuple<std::string, std::string, LockAction>> rows;
    for (const LockRow& row : section.rows()) rows.emplace_back(row.id, row.state, row.action);
    EXPECT_EQ(rows, c.rows);
    std::vector<std::string> small;
    for (const LockRow& row : section.tooSmallRows()) {
      small.push_back(row.id);
      EXPECT_EQ(row.action, LockAction::none);
    }
    EXPECT_EQ(small, c.tooSmall);
  }
}

TEST_F(LockedCoinsTest, TheTooSmallGroup) {
  LockedCoinsSectionModel section({{{1000, 700}, {2000, 900}}, {lock("a:0", 700, 90), lock("b:0", 800, 90, "available", 2000)}, 100},
                                  sectionDeps(), life.ref());
  EXPECT_EQ(section.tooSmallTitle(), "2 locks too small to unlock, 0.00001500 BSV in total");
  EXPECT_EQ(section.tooSmallWhy(),
            "Unlocking one costs about 0.00000700 BSV in fees, more than it holds. These coins stay locked.");
  EXPECT_EQ(section.rows().size(), 0u);
  EXPECT_EQ(section.totalText(), "0.00001500 BSV locked");
}

TEST_F(LockedCoinsTest, OneUnlockAtATimeAndItsMessages) {
  auto answer = [](bool success, std::optional<std::int64_t> sats = std::nullopt,
                   std::optional<std::string> error = std::nullopt) {
    CoinsUnlockedEventKeys keys;
    keys.success = success;
    keys.sats = sats;
    keys.error = std::move(error);
    return std::make_shared<const CoinsUnlockedEvent>(std::move(keys));
  };
  struct Case {
    const char* name;
    UnlockFees fees;
    std::optional<std::shared_ptr<const CoinsUnlockedEvent>> answer;  // none: throws
    std::string snack;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unlocked with the event's amount", {}, answer(true, 4'000), "0.00004000 BSV is back in this wallet.", ""},
      {"unlocked, the coin's amount", {}, answer(true), "0.00005000 BSV is back in this wallet.", ""},
      {"refused, too small by the current quotes", {{1000, 5'000}}, answer(false, std::nullopt, "dust"),
       "Too small to unlock: the fee is more than this coin holds.", ""},
      {"refused", {}, answer(false, std::nullopt, "Missing inputs"), "The coins were not unlocked",
       "The coins were not unlocked: Missing inputs"},
      {"thrown", {}, std::nullopt, "The coins were not unlocked",
       "The coins were not unlocked: The wallet did not answer the unlock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlocked.clear();
    errors.clear();
    changes = 0;
    while (queue->current()) queue->dismiss();
    const LocksRecord data{{}, {lock("a:0", 5'000, 90), lock("b:0", 6'000, 90)}, 100};
    LockedCoinsSectionModel section(data, sectionDeps(), life.ref());
    Future<void> first = section.unlock(data.locks[0]);
    loop->runUntilIdle();
    const auto rows = section.rows();
    EXPECT_EQ(rows[0].action, LockAction::spinner);
    EXPECT_FALSE(rows[1].buttonEnabled);
    loop->runUntilComplete(section.unlock(data.locks[1]));
    EXPECT_EQ(unlocked, std::vector<std::string>{"a:0"}) << "one unlock at a time";
    section.setData({c.fees, data.locks, data.tip});
    if (c.answer) {
      unlocking.complete(*c.answer);
    } else {
      unlocking.completeError(app::WalletServiceFailure("The wallet did not answer the unlock", app::ErrorCode::walletNoAnswer));
    }
    loop->runUntilComplete(first);
    EXPECT_EQ(queue->current() ? queue->current()->text : "", c.snack);
    EXPECT_EQ(errors.empty() ? "" : errors[0], c.error);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(section.unlocking());
  }
}

TEST_F(LockedCoinsTest, AnAnswerAfterTheSectionWentOnlyCallsOnChanged) {
  auto sectionLife = std::make_unique<Lifetime>();
  const LocksRecord data{{}, {lock("a:0", 5'000, 90)}, 100};
  LockedCoinsSectionModel section(data, sectionDeps(), sectionLife->ref());
  Future<void> unlockingNow = section.unlock(data.locks[0]);
  loop->runUntilIdle();
  sectionLife.reset();
  CoinsUnlockedEventKeys keys;
  keys.success = true;
  unlocking.complete(std::make_shared<const CoinsUnlockedEvent>(keys));
  loop->runUntilComplete(unlockingNow);
  EXPECT_EQ(changes, 1);
  // The section is gone: nothing changes and nothing shows, but its owner
  // still hears of the attempt.
  EXPECT_EQ(queue->current(), nullptr);
  EXPECT_EQ(section.unlocking(), std::optional<std::string>("a:0"));
}

TEST_F(LockedCoinsTest, TheScreenReloadsAndAnswersWhetherAnythingChanged) {
  int loads = 0;
  bool failing = false;
  std::vector<app::LockedCoin> locks{lock("a:0", 5'000, 90)};
  LockedCoinsScreenModel::Deps d;
  d.loadLocks = [&]() -> Future<LocksRecord> {
    ++loads;
    if (failing) return makeFailedFuture<LocksRecord>(std::make_exception_ptr(StateError("db")));
    return makeReadyFuture(LocksRecord{{}, locks, 100});
  };
  LockedCoinsScreenModel screen("Savings", d, life.ref());
  failing = true;
  loop->runUntilComplete(screen.reload());
  EXPECT_FALSE(screen.data()) << "the progress indicator stays";
  failing = false;
  loop->runUntilComplete(screen.reload());
  ASSERT_TRUE(screen.data());
  EXPECT_FALSE(screen.changed());

  failing = true;
  screen.attempted();
  loop->runUntilIdle();
  EXPECT_TRUE(screen.changed());
  EXPECT_EQ(screen.data()->locks.size(), 1u) << "the old list stays";
  EXPECT_EQ(loads, 3);
}

}  // namespace
}  // namespace qm::ui
