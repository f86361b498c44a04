/*
 * Drives an ARC actor against a scripted processor on an event loop whose time the tests advance
 * themselves. A test stores rows, scripts an answer for each txid and lets scans run, mostly with
 * tick(), which moves time on by 30 seconds. It then judges the actor by the wallet commands it
 * sent and by how often the processor was asked. Only the mapping test needs none of this and
 * calls the two pure functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wallet/chain/arc_follow_test_support.h"
#include "wallet/chain/arc_status_mapping.h"

namespace qm::wallet::arc_follow_testing {
namespace {

using qm::testing::ArcRoute;
using qm::testing::ArcScriptedAnswer;
using TS = TransactionStatus;
using AS = ArcTransactionStatus;

// The first test casts 0 to 15 to the enum to reach each status, so this must grow with the enum,
// or a new status goes untested.
constexpr std::size_t kArcStatusCount = 16;

// Leaves out doubleSpendAttempted, which also maps to broadcast: the actor handles it in a branch
// of its own, with other results.
bool isInFlightStatus(AS s) {
  return s == AS::queued || s == AS::received || s == AS::stored || s == AS::announcedToNetwork ||
         s == AS::requestedByNetwork || s == AS::sentToNetwork || s == AS::acceptedByNetwork || s == AS::pendingRetry;
}

// Every stored status against every reported status (and one text the wallet
// does not know), applied in one envelope so that each row gets the
// processor's own answer.
TEST_F(ArcFollowTest, ReportsMoveEveryStoredStatusOnlyForwardAndMinedNeverWritesAStatus) {
  auto arc = startArc();
  struct Row {
    TS stored;
    bool byInFlight;  // moved to broadcast by an in-flight status
    bool bySeen;      // moved to seenOnNetwork by the two seen statuses
    bool byRejected;  // failed and voided by REJECTED
    bool byOrphan;    // moved to orphaned by the orphan pool
  };
  // Expected moves, written out by hand and not computed from the mapping, so that a changed rule
  // shows up here. The failed row has byOrphan set because an orphan report is tested against the
  // row rules alone.
  const Row rows[] = {
      {TS::created, true, true, true, true},          {TS::signed_, true, true, true, true},
      {TS::broadcast, false, true, true, true},       {TS::pending, true, true, true, true},
      {TS::seenOnNetwork, false, false, true, true},  {TS::confirmed, false, false, false, false},
      {TS::failed, false, true, false, true},         {TS::orphaned, true, true, true, false},
  };
  std::vector<std::string> wires;
  for (std::size_t i = 0; i < kArcStatusCount; ++i) wires.emplace_back(arcWireText(static_cast<AS>(i)));
  // Seventeen texts against eight stored statuses give 136 transactions. This text matches no
  // branch below, so no command is expected for it.
  wires.emplace_back("SOMETHING_NEW");

  struct Case {
    std::string txid;
    const Row* row;
    std::string wire;
  };
  std::vector<Case> cases;
  std::vector<EnvelopeItem> items;
  int n = 0;
  for (const Row& row : rows) {
    for (const std::string& wire : wires) {
      // Each pair gets its own txid, so the commands and the scripted answer of one case cannot
      // mix with those of another.
      Case c{caseTxid(++n), &row, wire};
      storeRow("w1", c.txid, row.stored);
      fake.script(c.txid, {ArcScriptedAnswer::status(wire)});
      // The envelope claims a rejection; only the processor's answer counts.
      items.push_back({c.txid, "REJECTED", "bridge"});
      cases.push_back(std::move(c));
    }
  }
  arc->tell(std::make_shared<ApplyBroadcastStatusMessage>(envelopeBytes(items), "test"), asker);
  loop->runUntil([&] { return !replies->empty(); });
  EXPECT_EQ(replies->front(), "applied accepted=true applied=" + std::to_string(cases.size()) + " unknown=0");

  std::size_t checked = 0;
  for (const Case& c : cases) {
    const AS reported = arcTransactionStatusFromWire(c.wire);
    const std::string stored(enumName(c.row->stored));
    // Built in the order the commands must arrive. The whole list is compared, so an extra,
    // missing or swapped command fails the case.
    std::vector<std::string> expected;
    auto update = [&](const std::string& to) { expected.push_back("update " + c.txid + " " + to + " @w1"); };
    if (isInFlightStatus(reported)) {
      if (c.row->byInFlight) update("broadcast");
    } else if (reported == AS::seenOnNetwork || reported == AS::seenMultipleNodes) {
      if (c.row->bySeen) update("seenOnNetwork");
    } else if (reported == AS::rejected) {
      // Recorded although the transaction is no held payment.
      expected.push_back("record " + c.txid + " REJECTED arc");
      if (c.row->byRejected) {
        update("failed");
        expected.push_back("void " + c.txid + " REJECTED @w1");
      }
    } else if (reported == AS::seenInOrphanMempool) {
      if (c.row->byOrphan) update("orphaned");
    } else if (reported == AS::doubleSpendAttempted) {
      expected.push_back("record " + c.txid + " DOUBLE_SPEND_ATTEMPTED arc");
      // Narrower than byInFlight: created, signed and orphaned rows move to broadcast on QUEUED
      // but not on a double-spend attempt.
      if (c.row->stored == TS::pending) update("broadcast");
    }
    // MINED, MINED_IN_STALE_BLOCK, UNKNOWN and texts the wallet does not
    // know change no stored status.
    EXPECT_EQ(commandsFor(c.txid), expected) << "stored " << stored << ", reported " << c.wire;
    ++checked;
  }
  EXPECT_EQ(checked, cases.size());
  // One question per transaction, which shows that the REJECTED in the envelope did not stand in
  // for asking.
  EXPECT_EQ(fake.count(ArcRoute::status), cases.size());
}

TEST(ArcStatusMapping, FailedRowsMoveOnlyToSeenAndConfirmedRowsNever) {
  struct Case {
    TS stored;
    TS mapped;
    bool changes;
  };
  // Failed to orphaned is refused by this function, though the table in the test above lets a
  // failed row become orphaned: the actor does not use this function for orphan reports.
  const Case cases[] = {
      {TS::failed, TS::seenOnNetwork, true}, {TS::failed, TS::broadcast, false},
      {TS::failed, TS::orphaned, false},     {TS::confirmed, TS::failed, false},
      {TS::seenOnNetwork, TS::broadcast, false}, {TS::broadcast, TS::broadcast, false},
      {TS::pending, TS::broadcast, true},    {TS::orphaned, TS::broadcast, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arcReportChangesStatus(c.stored, c.mapped), c.changes)
        << enumName(c.stored) << " -> " << enumName(c.mapped);
  }
  // Without the second argument MINED maps to nothing, so a caller has to ask for `confirmed`
  // explicitly.
  EXPECT_EQ(storedStatusForArc(AS::mined), std::nullopt);
  EXPECT_EQ(storedStatusForArc(AS::mined, true), TS::confirmed);
  EXPECT_EQ(storedStatusForArc(AS::minedInStaleBlock, true), std::nullopt);
}

TEST_F(ArcFollowTest, APendingRowTheProcessorNeverKnowsWaitsLongerAfterEachCheckAndABroadcastRowNever) {
  auto arc = startArc();
  const std::string pendingId = caseTxid(1);
  const std::string broadcastId = caseTxid(2);
  storeRow("w1", pendingId, TS::pending);
  storeRow("w1", broadcastId, TS::broadcast);
  // One scripted answer serves all later questions too: both transactions stay unknown for the
  // whole test.
  fake.script(pendingId, {ArcScriptedAnswer::failure(404, "not found")});
  fake.script(broadcastId, {ArcScriptedAnswer::failure(404, "not found")});
  std::vector<std::int64_t> checkedAt;
  std::size_t ticks = 0;
  while (elapsed() < 5490) {
    tick();
    ++ticks;
    if (statusAsks(pendingId) > checkedAt.size()) checkedAt.push_back(elapsed());
  }
  // The gaps are 60, 120, 240, 480 and 960 s, then 1800 s twice, as the sixth miss would give 1920
  // s and is capped. The broadcast row has no wait and is asked about at each of the 183 ticks.
  EXPECT_EQ(checkedAt, (std::vector<std::int64_t>{30, 90, 210, 450, 930, 1890, 3690, 5490}));
  EXPECT_EQ(statusAsks(broadcastId), ticks);

  // Leaving pending drops the wait: checked at the next scans, also once it
  // is pending again.
  storeRow("w1", pendingId, TS::broadcast);
  tick();
  // With the old wait the next check would come at 7290 s. The scan at 5520 s finds the row at
  // broadcast, asks at once and drops the wait, so the scan at 5550 s asks again although the row
  // is pending.
  EXPECT_EQ(statusAsks(pendingId), 9u);
  storeRow("w1", pendingId, TS::pending);
  tick();
  EXPECT_EQ(statusAsks(pendingId), 10u);
}

TEST_F(ArcFollowTest, AChangedOutcomeEndsTheWaitOfAPendingRow) {
  auto arc = startArc();
  const std::string id = caseTxid(1);
  storeRow("w1", id, TS::pending);
  fake.script(id, {ArcScriptedAnswer::failure(404, "unknown"), ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  tick();  // 404: waits 60 seconds
  tick();
  // The first check at 30 s set the next one to 90 s, so the tick at 60 s asked nothing.
  EXPECT_EQ(statusAsks(id), 1u);
  tick();  // seen: changed, no wait
  tick();
  // Asked at 30, 90 and 120 s. Had the wait survived the change, a second miss at 90 s would have
  // put the next check at 210 s.
  EXPECT_EQ(statusAsks(id), 3u);
}

TEST_F(ArcFollowTest, WithoutAProcessorAScanReadsNothingAndSendsNothing) {
  auto arc = startArc(ArcSetup{.withService = false});
  storeRow("w1", caseTxid(1), TS::pending);
  storeRow("w1", caseTxid(2), TS::broadcast);
  // The failed row covers the re-check pass as well, which has its own test for a missing service.
  storeRow("w1", caseTxid(3), TS::failed);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(fake.totalRequests(), 0u);
  EXPECT_TRUE(commands->empty());
}

TEST_F(ArcFollowTest, ANetworkStatusAlreadyRecordedFromTheSameSourceIsNotRecordedAgain) {
  auto arc = startArc();
  struct Case {
    std::string name;
    bool held;
    std::optional<std::string> lastStatus;
    std::optional<std::string> lastSource;
    std::vector<std::string> lastCompeting;
    ArcScriptedAnswer answer;
    bool recorded;
  };
  auto seenWith = [](std::vector<std::string> competing) {
    ArcScriptedAnswer a = ArcScriptedAnswer::status("SEEN_ON_NETWORK");
    a.competingTxs = std::move(competing);
    return a;
  };
  // Numbers 90 and 91 keep the competitors apart from the case txids, which count up from 1.
  const std::string x = caseTxid(90, 'b');
  const std::string y = caseTxid(91, 'b');
  const std::vector<Case> cases = {
      {"the same status, source and competitors", true, "SEEN_ON_NETWORK", "arc", {}, seenWith({}), false},
      {"the same from another source", true, "SEEN_ON_NETWORK", "dataSource", {}, seenWith({}), true},
      {"another status", true, "QUEUED", "arc", {}, seenWith({}), true},
      {"a new competing txid", true, "SEEN_ON_NETWORK", "arc", {x}, seenWith({x, y}), true},
      {"competing txids already held", true, "SEEN_ON_NETWORK", "arc", {x, y}, seenWith({y}), false},
      {"no held payment", false, std::nullopt, std::nullopt, {}, seenWith({}), false},
      {"a double spend of no held payment", false, std::nullopt, std::nullopt, {},
       ArcScriptedAnswer::doubleSpend({x}), true},
  };
  int n = 0;
  std::vector<std::string> txids;
  for (const auto& c : cases) {
    const std::string id = caseTxid(++n);
    txids.push_back(id);
    // The row already has the status that SEEN_ON_NETWORK maps to, so no status update is due and
    // the cases differ only in what is recorded.
    storeRow("w1", id, TS::seenOnNetwork);
    if (c.held) storeHeld("w1", id, c.lastStatus, c.lastSource, c.lastCompeting);
    fake.script(id, {c.answer});
  }
  tick();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool recorded = false;
    for (const auto& line : commandsFor(txids[i])) recorded = recorded || line.starts_with("record ");
    EXPECT_EQ(recorded, cases[i].recorded) << cases[i].name;
  }
}

TEST_F(ArcFollowTest, ScanRequestsDuringARunningScanGiveExactlyOneFollowUpPass) {
  LogCapture logs;
  // The message counted below is logged at FINE, so the level is lowered for this test and reset
  // at its end.
  Logger::get("ARCActor").setLevel(Level::FINE);
  auto arc = startArc();
  const std::string followed = caseTxid(1);
  storeRow("w1", followed, TS::broadcast);
  // STORED leaves a broadcast row unchanged, and such a row has no wait, so each pass asks about
  // it exactly once: the number of questions is the number of passes.
  fake.script(followed, {ArcScriptedAnswer::status("STORED")});
  // Holds the scan inside its first storage read, so that it is surely still running when the
  // broadcasts ask for another.
  storage->gate.emplace();
  loop->advance(Duration::seconds(30));  // the scan waits on its first read
  ASSERT_EQ(fake.count(ArcRoute::status), 0u);

  // Two broadcasts answered MINED each ask for a scan while it runs.
  for (std::int64_t height = 1; height <= 2; ++height) {
    // Each transaction spends the coinbase of a different height, so the two do not compete for
    // one coin.
    auto tx = chain.spend({chain.coinbaseCoin(height)}, qm::testing::RegtestChain::key(1),
                          {bsv::TxOutput{100000, qm::testing::RegtestChain::key(2).lockingScript()}});
    fake.script(tx.txid(), {ArcScriptedAnswer::status("MINED")});
    arc->tell(std::make_shared<BroadcastTransactionMessage>(
                  BroadcastTransactionMessageFields{.walletId = "w1", .rawTxHex = tx.toHex(), .txid = tx.txid()}),
              asker);
  }
  loop->runUntil([&] { return replies->size() == 2; });
  storage->gate->complete();
  storage->gate.reset();
  settle();
  EXPECT_EQ(statusAsks(followed), 2u) << "the pass and one follow-up";
  std::size_t scheduled = 0;
  for (const auto& line : logs.lines()) {
    if (line.find("Status scan already running; follow-up scheduled") != std::string::npos) ++scheduled;
  }
  EXPECT_EQ(scheduled, 2u);
  // Ten seconds stay short of the next timer tick, so a third question could only come from a
  // second follow-up pass.
  loop->advance(Duration::seconds(10));
  settle();
  EXPECT_EQ(statusAsks(followed), 2u);
  Logger::get("ARCActor").setLevel(std::nullopt);
}

TEST_F(ArcFollowTest, RecentlyFailedRowsAreAskedAboutAtMostEveryThirtyMinutesWithinAWeek) {
  auto arc = startArc();
  const std::string recent = caseTxid(1);
  const std::string old = caseTxid(2);
  storeRow("w1", recent, TS::failed);
  fake.script(recent, {ArcScriptedAnswer::status("QUEUED")});
  BitcoinTransaction stale;
  stale.walletId = "w1";
  stale.txid = old;
  stale.status = TS::failed;
  // Eight days is one day beyond the 168-hour window; both timestamps are set, so the row is old
  // by either.
  stale.createdAt = loopNow() - Duration::hours(24 * 8);
  stale.updatedAt = stale.createdAt;
  loop->runUntilComplete(storage->storeTransaction("w1", stale));

  tick();  // 30 s: the first scan re-checks failed rows
  EXPECT_EQ(statusAsks(recent), 1u);
  while (elapsed() < 1800) tick();
  EXPECT_EQ(statusAsks(recent), 1u);
  tick();  // 1830 s: thirty minutes after the first re-check
  EXPECT_EQ(statusAsks(recent), 2u);
  EXPECT_EQ(statusAsks(old), 0u);
  EXPECT_TRUE(commandsFor(recent).empty()) << "QUEUED leaves a failed row failed";
}

}  // namespace
}  // namespace qm::wallet::arc_follow_testing
