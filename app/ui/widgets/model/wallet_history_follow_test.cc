#include "app/services/facade_test_support.h"
#include "app/ui/widgets/model/wallet_history_follow.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "testing/fake_wallet_worker.h"

namespace qm::ui {
namespace {

using Change = WalletHistoryFollow::Change;

std::string nameOf(const WalletHistoryState& state) {
  switch (state.kind) {
    case WalletHistory::checked: return "checked";
    case WalletHistory::checking: return "checking";
    case WalletHistory::queued: return "queued";
    case WalletHistory::owed: return state.nextTryAt ? "owed, backing off" : "owed";
  }
  return "?";
}

// What a screen shows of a wallet across a change of its history: a figure
// read while the history was not checked stands for nothing once it is, so
// the screen is asked to read again and the wallet reads as it was read
// until then; a history that turns owed or checking reads so at once.
TEST(WalletHistoryFollowTest, AChangeIsShownAtOnceButAFigureReadBeforeTheCheckWaitsForItsReadAgain) {
  auto loop = EventLoop::createVirtual(DateTime::local(2026, 3, 1, 14, 5));
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  const WalletHistoryState backingOff = testing::ScriptedHistories::backingOff(loop->wallNow() + Duration::seconds(60));
  struct Case {
    const char* name;
    // The states the wallet's figures were read at (none: never read), and
    // the changes told after, one by one.
    std::optional<WalletHistoryState> read;
    std::vector<WalletHistoryState> changes;
    Change told;
    // What the wallet reads after the last change, then once read again.
    WalletHistoryState shown;
    WalletHistoryState shownOnceRead;
  };
  const Case cases[] = {
      {"owed, then checked", owed, {checked}, Change::readAgain, owed, checked},
      {"checking, then checked", checking, {checked}, Change::readAgain, checking, checked},
      {"owed, then checking", owed, {checking}, Change::redraw, checking, checking},
      {"checked, then owed with a back-off", checked, {backingOff}, Change::redraw, backingOff, backingOff},
      {"checked, then checking", checked, {checking}, Change::redraw, checking, checking},
      {"checked, then checked again", checked, {checked}, Change::redraw, checked, checked},
      {"checked, owed, then checked unread", checked, {owed, checked}, Change::readAgain, owed, checked},
      {"checking, owed, checking, then checked", checking, {owed, checking, checked}, Change::readAgain, checking,
       checked},
      {"never read, then checked", std::nullopt, {checked}, Change::readAgain, checked, checked},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedHistories histories;
    Lifetime life;
    WalletHistoryFollow follow(histories.reader());
    std::vector<std::pair<std::string, Change>> told;
    follow.listen(histories.changes(), life.ref(),
                  [&](const std::string& walletId, Change change) { told.emplace_back(walletId, change); });
    if (c.read) {
      histories.put("w1", *c.read);
      follow.read({"w1"});
      EXPECT_EQ(follow.of("w1"), *c.read);
    }
    for (const WalletHistoryState& state : c.changes) {
      histories.set("w1", state);
      loop->runUntilIdle();
    }
    ASSERT_EQ(told.size(), c.changes.size());
    EXPECT_EQ(told.back(), std::make_pair(std::string("w1"), c.told));
    EXPECT_EQ(follow.of("w1"), c.shown) << nameOf(follow.of("w1"));
    follow.read({"w1"});
    EXPECT_EQ(follow.of("w1"), c.shownOnceRead) << nameOf(follow.of("w1"));
    EXPECT_EQ(follow.of("w2"), checked) << "a wallet never named is checked";
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A read of figures begun before a change stands for nothing after it: the
// wallet reads as it was read until the read asked for at the change ends.
TEST(WalletHistoryFollowTest, AReadBegunBeforeAChangeDoesNotStandForIt) {
  auto loop = EventLoop::createVirtual();
  testing::ScriptedHistories histories;
  Lifetime life;
  WalletHistoryFollow follow(histories.reader());
  follow.listen(histories.changes(), life.ref(), [](const std::string&, Change) {});
  histories.put("w1", WalletHistoryState(WalletHistory::owed));
  follow.read({"w1"});
  const std::uint64_t before = follow.heard();
  histories.set("w1", WalletHistoryState(WalletHistory::checked));
  loop->runUntilIdle();
  const std::uint64_t after = follow.heard();
  EXPECT_NE(after, before);
  EXPECT_FALSE(follow.read({"w1"}, before));
  EXPECT_EQ(follow.of("w1").kind, WalletHistory::owed) << "the read begun before the change was taken";
  EXPECT_TRUE(follow.read({"w1"}, after));
  EXPECT_EQ(follow.of("w1").kind, WalletHistory::checked);
}

// Nothing is told once the screen's life has ended, after stop, or once the
// follow is gone; an empty source of changes tells nothing.
TEST(WalletHistoryFollowTest, NothingIsToldOnceTheScreenOrTheFollowIsGone) {
  auto loop = EventLoop::createVirtual();
  testing::ScriptedHistories histories;
  int told = 0;
  const auto count = [&](const std::string&, Change) { ++told; };
  {
    Lifetime life;
    WalletHistoryFollow follow(histories.reader());
    follow.listen(histories.changes(), life.ref(), count);
    histories.set("w1", WalletHistoryState(WalletHistory::owed));
    life.end();
    loop->runUntilIdle();
    EXPECT_EQ(told, 0) << "told after the screen's life ended";
  }
  {
    Lifetime life;
    WalletHistoryFollow follow(histories.reader());
    follow.listen(histories.changes(), life.ref(), count);
    histories.set("w1", WalletHistoryState(WalletHistory::checking));
    follow.stop();
    loop->runUntilIdle();
    EXPECT_EQ(told, 0) << "told after stop";
  }
  Lifetime life;
  {
    auto follow = std::make_unique<WalletHistoryFollow>(histories.reader());
    follow->listen(histories.changes(), life.ref(), count);
    histories.set("w1", WalletHistoryState(WalletHistory::checked));
    follow.reset();
    loop->runUntilIdle();
    EXPECT_EQ(told, 0) << "told after the follow went";
  }
  WalletHistoryFollow quiet(histories.reader());
  quiet.listen(WalletHistoryChanges(), life.ref(), count);
  quiet.listen([]() -> std::optional<BroadcastStream<std::string>> { return std::nullopt; }, life.ref(), count);
  histories.set("w1", WalletHistoryState(WalletHistory::owed));
  loop->runUntilIdle();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(quiet.of("w1"), WalletHistoryState(WalletHistory::owed)) << "still read as it is now";
}

// The one road of a screen that follows its wallet: a change of that wallet
// that asks for its figures to be read again reads them, any other change
// of it draws again, and changes of other wallets (or while no wallet is
// shown yet) tell nothing; a screen that follows every wallet hears each.
TEST(WalletHistoryFollowTest, FollowTellsTheShownWalletsChangesAsAReadOrARedraw) {
  auto loop = EventLoop::createVirtual();
  struct Case {
    const char* name;
    // The wallet shown (none: not yet); all: every wallet is followed.
    std::optional<std::string> shown;
    bool all;
    // The changes told, one by one, after w1 was read while owed.
    std::vector<std::pair<std::string, WalletHistoryState>> changes;
    int reads;
    int redraws;
  };
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  const Case cases[] = {
      {"its history checked", std::string("w1"), false, {{"w1", checked}}, 1, 0},
      {"its history being checked", std::string("w1"), false, {{"w1", checking}}, 0, 1},
      {"another wallet's history checked", std::string("w1"), false, {{"w2", checked}}, 0, 0},
      {"no wallet shown yet", std::nullopt, false, {{"w1", checked}}, 0, 0},
      {"every wallet followed", std::nullopt, true, {{"w2", checking}, {"w1", checked}}, 1, 1},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedHistories histories;
    histories.put("w1", owed);
    Lifetime life;
    WalletHistoryFollow follow(histories.reader());
    follow.read({"w1"});
    int reads = 0;
    int redraws = 0;
    std::function<std::optional<std::string>()> shown;
    if (!c.all) shown = [&c] { return c.shown; };
    follow.follow(histories.changes(), life.ref(), [&] { ++reads; }, [&] { ++redraws; }, shown);
    for (const auto& [walletId, state] : c.changes) {
      histories.set(walletId, state);
      loop->runUntilIdle();
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(redraws, c.redraws);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A read that a change overtook is read once more and marks nothing; one
// that no change overtook marks the wallet read; once the screen's life
// has ended, nothing is read again.
TEST(WalletHistoryFollowTest, AReadOvertakenByAChangeIsReadOnceMore) {
  auto loop = EventLoop::createVirtual();
  testing::ScriptedHistories histories;
  histories.put("w1", WalletHistoryState(WalletHistory::owed));
  auto life = std::make_unique<Lifetime>();
  WalletHistoryFollow follow(histories.reader());
  int reads = 0;
  follow.follow(histories.changes(), life->ref(), [&] { ++reads; }, [] {},
                [] { return std::optional<std::string>("w1"); });
  follow.read({"w1"});
  const std::uint64_t before = follow.heard();
  histories.set("w1", WalletHistoryState(WalletHistory::checked));
  loop->runUntilIdle();
  ASSERT_EQ(reads, 1) << "the change asks for a read";
  follow.readSince({"w1"}, before);
  EXPECT_EQ(reads, 2) << "the read begun before the change is read once more";
  EXPECT_EQ(follow.of("w1").kind, WalletHistory::owed) << "and stands for nothing";
  follow.readSince({"w1"}, follow.heard());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(follow.of("w1").kind, WalletHistory::checked);

  const std::uint64_t last = follow.heard();
  histories.set("w2", WalletHistoryState(WalletHistory::owed));
  loop->runUntilIdle();
  life->end();
  follow.readSince({"w1"}, last);
  EXPECT_EQ(reads, 2) << "read again after the screen's life ended";
}

// Over the registry's real facade, its worker a scripted stand-in, on the
// virtual clock: an import that runs and ends with the whole history is
// heard as it runs (shown at once) and as it ends (read again); without a
// facade nothing is heard.
TEST(WalletHistoryFollowTest, TheRegistrysFacadeTellsAnImportRunningAndItsHistoryChecked) {
  auto loop = EventLoop::createVirtual();
  Services services;
  {
    Lifetime life;
    WalletHistoryFollow follow(walletHistoryReader(services));
    int told = 0;
    follow.listen(walletHistoryChanges(services), life.ref(), [&](const std::string&, Change) { ++told; });
    EXPECT_FALSE(walletHistoryChanges(services)().has_value());
  }
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake{qm::testing::FakeWalletWorker::Options{}};
  app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
  std::shared_ptr<app::BitcoinWalletService> facade = app::BitcoinWalletService::create(std::move(options));
  facade->setNetworkState(std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering()));
  loop->runUntilComplete(facade->initialize(nullptr, "test"));
  app::testing::settle(*loop);
  services.provide(facade);

  Lifetime life;
  WalletHistoryFollow follow(walletHistoryReader(services));
  std::vector<std::pair<std::string, Change>> told;
  follow.listen(walletHistoryChanges(services), life.ref(),
                [&](const std::string& walletId, Change change) { told.emplace_back(walletId, change); });
  const std::string id =
      facade->startWalletImport(20, {}, "Looked up", std::nullopt, host::secretText("tprvLookedUp"));
  ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return facade->importRunning(id); }));
  app::testing::settle(*loop);
  follow.read({id});
  EXPECT_EQ(follow.of(id).kind, WalletHistory::checking);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(id, Change::redraw));

  told.clear();
  ValueMapBuilder keys;
  keys.set("walletId", Value(id));
  keys.set("addressCount", Value(2));
  keys.set("transactionCount", Value(5));
  keys.set("success", Value(true));
  fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
  ASSERT_TRUE(app::testing::settleUntil(*loop, [&] { return !facade->importRunning(id); }));
  app::testing::settle(*loop);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(id, Change::readAgain));
  EXPECT_EQ(follow.of(id).kind, WalletHistory::checking) << "the figure read while it ran stands for nothing";
  follow.read({id});
  EXPECT_EQ(follow.of(id).kind, WalletHistory::checked);

  loop->runUntilComplete(facade->shutdown());
  app::testing::settle(*loop, Duration::seconds(1));
}

}  // namespace
}  // namespace qm::ui
