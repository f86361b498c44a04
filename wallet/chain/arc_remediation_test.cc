/*
 * Drives the orphan remediation and the explorer checks through `probe`, against a scripted ARC
 * server, a scripted explorer and a regtest chain. A test starts the fixture, builds transactions
 * on the chain, stores rows or held payments for them, scripts the answers and then runs one probe
 * call to its end. Effects are read in three places: what ARC was sent, what the explorer was
 * asked, and the wallet commands, which are complete only after `settle()`. Time is the event
 * loop's, so waits and pauses are crossed by advancing it. The second fixture adds a coin spent
 * twice, for the checks on inputs that another transaction has taken.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet/chain/arc_follow_up_test_support.h"

namespace qm::wallet::testing {
namespace {

using ::testing::Contains;

class ArcRemediationTest : public ArcFollowUpTest {
 protected:
  // A child spending the first output of `parent`; joins the chain's mempool.
  bsv::Transaction childOf(const bsv::Transaction& parent) {
    // `key(2)` signs here, so the parent's first output has to be locked to that key and be worth
    // at least the 50000 satoshis the child pays out.
    return chain.spend({RegtestChain::coinOf(parent, 0)}, RegtestChain::key(2),
                       {bsv::TxOutput{50000, RegtestChain::key(3).lockingScript()}});
  }
  // Keeps the order of arrival and any repeats, so comparing the whole list also catches a
  // transaction sent twice or one sent too early.
  std::vector<std::string> submittedTxids() const {
    std::vector<std::string> out;
    for (const auto& s : arcServer.submissions()) out.push_back(s.txid);
    return out;
  }
};

// The parent's status answer alone settles the matter: the parent is looked up but not sent, and
// the one submission is the child's. Resolving the child leaves its attempt count at zero.
TEST_F(ArcRemediationTest, AChildWhoseParentsAreAcceptedIsSentAgainAndResolved) {
  start();
  LogCapture logs;
  auto parent = pay(1);
  auto child = childOf(parent);
  storeRow(row(parent, "w1", TransactionStatus::seenOnNetwork));
  storeRow(row(child, "w1", TransactionStatus::orphaned));
  arcServer.script(parent.txid(), {ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  run(probe->orphaned(child.txid()));
  EXPECT_EQ(submittedTxids(), std::vector<std::string>{child.txid()});
  EXPECT_EQ(probe->attempts(child.txid()), 0);
  EXPECT_TRUE(logs.contains("Orphan remediation: parent " + parent.txid() +
                            " already accepted \u2014 no rebroadcast needed"));
  EXPECT_TRUE(logs.contains("Orphan remediation: " + child.txid() + " resolved"));
  // The remediation changes no stored status itself.
  settle();
  // Checked after `settle()`, because a command still on its way would otherwise be missed and the
  // list would look empty too early.
  EXPECT_TRUE(commands->empty());
}

// The parent has neither a stored row nor a scripted status at ARC, so there is nothing to send
// for it and the child is held back. The attempt is still counted, though nothing was submitted.
TEST_F(ArcRemediationTest, AChildWithAParentMissingFromStorageIsNotSent) {
  start();
  LogCapture logs;
  auto parent = pay(1);
  auto child = childOf(parent);
  storeRow(row(child, "w1", TransactionStatus::orphaned));
  run(probe->orphaned(child.txid()));
  EXPECT_TRUE(arcServer.submissions().empty());
  EXPECT_EQ(probe->attempts(child.txid()), 1);
  EXPECT_TRUE(logs.contains("Orphan remediation: parent " + parent.txid() + " not in local storage \u2014 skipping"));
  EXPECT_TRUE(logs.contains("Orphan remediation: not all parents accepted for " + child.txid() +
                            " \u2014 deferring child rebroadcast to next cycle"));
}

// A RECEIVED answer does not count as accepted, so the parent is sent and then waited for. The
// child stays unsent even when the wait is over.
TEST_F(ArcRemediationTest, AParentNeverAcceptedIsSentWaitedForTenSecondsAndHoldsTheChildBack) {
  start();
  auto parent = pay(1);
  auto child = childOf(parent);
  storeRow(row(parent, "w1", TransactionStatus::broadcast));
  storeRow(row(child, "w1", TransactionStatus::orphaned));
  arcServer.script(parent.txid(), {ArcScriptedAnswer::status("RECEIVED")});
  auto attempt = probe->orphaned(child.txid());
  // The wait is measured from the moment the parent's submission arrives. At 9.9 s the attempt
  // must still be open and at 10.1 s it must be finished, which brackets the ten seconds without
  // depending on the exact tick.
  loop->runUntil([&] { return arcServer.submissions().size() == 1; });
  loop->advance(Duration::milliseconds(9900));
  EXPECT_FALSE(attempt.isCompleted());
  loop->advance(Duration::milliseconds(200));
  ASSERT_TRUE(attempt.isCompleted());
  EXPECT_EQ(submittedTxids(), std::vector<std::string>{parent.txid()});
}

// The parent has no stored row here either, yet the child is sent, because ARC calls the parent
// MINED: a missing row matters only when ARC does not vouch for the parent. Since the child is
// answered as an orphan again, the count goes 1, 2 instead of being cleared, and the child is
// submitted once per call.
TEST_F(ArcRemediationTest, AnOrphanAnswerToTheResentChildKeepsTheAttemptCount) {
  start();
  auto parent = pay(1);
  auto child = childOf(parent);
  storeRow(row(child, "w1", TransactionStatus::orphaned));
  arcServer.script(parent.txid(), {ArcScriptedAnswer::status("MINED")});
  arcServer.script(child.txid(), {ArcScriptedAnswer::status("SEEN_IN_ORPHAN_MEMPOOL")});
  run(probe->orphaned(child.txid()));
  EXPECT_EQ(probe->attempts(child.txid()), 1);
  run(probe->orphaned(child.txid()));
  EXPECT_EQ(probe->attempts(child.txid()), 2);
  EXPECT_EQ(submittedTxids(), (std::vector<std::string>{child.txid(), child.txid()}));
}

TEST_F(ArcRemediationTest, TheExplorerIsAskedAboutAnOrphanAtMostEveryFiveMinutesPerWallet) {
  start();
  LogCapture logs;
  auto tx = pay(1);
  const auto asked = [&] { return explorer.count(ExplorerRoute::rawTx); };
  run(probe->orphanAtExplorer("w1", tx.txid()));
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(logs.contains("ARC calls " + tx.txid() + " orphaned; the data source says SEEN_ON_NETWORK"));
  // At 299 s wallet w1 is still held back while w2 may ask at once, so the pause belongs to the
  // pair of wallet and transaction. One second later w1 may ask again, which also shows that w2's
  // question did not restart w1's wait.
  loop->advance(Duration::seconds(299));
  run(probe->orphanAtExplorer("w1", tx.txid()));
  EXPECT_EQ(asked(), 1u);
  run(probe->orphanAtExplorer("w2", tx.txid()));
  EXPECT_EQ(asked(), 2u);
  loop->advance(Duration::seconds(1));
  run(probe->orphanAtExplorer("w1", tx.txid()));
  EXPECT_EQ(asked(), 3u);
}

TEST_F(ArcRemediationTest, TheExplorersAnswersAreRecordedAndApplied) {
  start();
  // Unknown to the explorer: NOT_FOUND, kept by a held payment.
  auto unknown = pay(1);
  chain.submit(unknown);
  storeHeld(unknown, "w1", DeferredPaymentState::outstanding);
  // An explorer that answers 404 has still answered: the check succeeds with NOT_FOUND, and the
  // exact command list below shows that the result is only recorded, with no status update.
  explorer.script(ExplorerRoute::rawTx, {qm::testing::ExplorerAnswer::of(404, "")});
  auto missing = run(probe->atExplorer("w1", unknown.txid()));
  EXPECT_TRUE(missing.success);
  EXPECT_EQ(missing.networkStatus, "NOT_FOUND");
  EXPECT_EQ(missing.source, "dataSource");
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{"w1 record " + id(unknown) + " NOT_FOUND dataSource"});

  // Seen without a proof: broadcast, orphaned and failed rows move to seen.
  struct Row {
    TransactionStatus status;
    bool moved;
  };
  // `moved` tells whether the row gets an update to seenOnNetwork. A row already there gets none,
  // and a confirmed one must not be set back by an answer that carries no proof.
  const std::vector<Row> rows = {{TransactionStatus::broadcast, true},
                                 {TransactionStatus::orphaned, true},
                                 {TransactionStatus::failed, true},
                                 {TransactionStatus::seenOnNetwork, false},
                                 {TransactionStatus::confirmed, false}};
  std::size_t ran = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto tx = pay(static_cast<std::int64_t>(i + 2));
    storeRow(row(tx, "w1", rows[i].status));
    auto seen = run(probe->atExplorer("w1", tx.txid()));
    EXPECT_EQ(seen.networkStatus, "SEEN_ON_NETWORK");
    settle();
    const auto told = takeCommands();
    // The raw transaction is applied in each case, whatever the stored status; only the status
    // update depends on the row.
    EXPECT_THAT(told, Contains("w1 apply-spend " + id(tx) + " raw"));
    // Counting instead of searching makes a repeated update fail as well, and gives the rows that
    // must not move an exact zero.
    EXPECT_EQ(std::count(told.begin(), told.end(), "w1 update " + id(tx) + " seenOnNetwork"), rows[i].moved ? 1 : 0)
        << enumName(rows[i].status);
    ++ran;
  }
  EXPECT_EQ(ran, rows.size());

  // Mined: the explorer's proof confirms through the local headers.
  auto minedTx = pay(6);
  mine({minedTx});
  // Read straight after mining, so the tip is the block that holds the transaction, and the
  // height, proof and confirm command below can all be compared with it.
  const auto height = chain.tipHeight();
  storeHeld(minedTx, "w1", DeferredPaymentState::outstanding);
  auto mined = run(probe->atExplorer("w1", minedTx.txid()));
  EXPECT_EQ(mined.networkStatus, "MINED");
  EXPECT_EQ(mined.blockHeight, height);
  EXPECT_EQ(mined.proofStatus, "verified");
  EXPECT_TRUE(mined.confirmed);
  settle();
  const auto told = takeCommands();
  EXPECT_THAT(told, Contains("w1 record " + id(minedTx) + " MINED dataSource"));
  EXPECT_THAT(told, Contains("w1 confirm " + id(minedTx) + " at " + std::to_string(height) + " " +
                             chain.at(height).hash.substr(0, 8)));
}

// The second argument leaves the explorer out. The two calls report this differently: `atExplorer`
// returns an unsuccessful result with an error text, while `inputSpent` just has nothing to say.
// The age of two hours is past the first hour, so it is not the age limit that keeps the second
// call silent.
TEST_F(ArcRemediationTest, WithoutAnExplorerNothingIsAskedAndTheCheckSaysSo) {
  start(true, false);
  auto tx = pay(1);
  auto result = run(probe->atExplorer("w1", tx.txid()));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "No blockchain data source is configured");
  EXPECT_EQ(run(probe->inputSpent("w1", tx.txid(), tx.toHex(), now() - Duration::hours(2))), std::nullopt);
}

class ArcSpentInputTest : public ArcRemediationTest {
 protected:
  // Ours and another transaction spending the same coin; the other is mined
  // (its header stored unless told), ours waits in the mempool.
  void conflict(bool storeHeader = true) {
    // Both transactions take this coin but pay different amounts to different keys, so they have
    // different txids and at most one of them can be mined.
    coin = chain.coinbaseCoin(1);
    ours = chain.spend({coin}, RegtestChain::key(1), {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
    other = chain.spend({coin}, RegtestChain::key(1), {bsv::TxOutput{90000, RegtestChain::key(3).lockingScript()}});
    mine({other}, storeHeader);
  }
  // `age` is how long ago the transaction is said to have been made, counted back from the loop's
  // present time. An empty result can mean that no conflict was found or that the check was not
  // due.
  std::optional<std::string> check(Duration age) {
    return run(probe->inputSpent("w1", ours.txid(), ours.toHex(), now() - age));
  }
  std::string reason() const {
    return "Input " + coin.txid() + ":0 is already spent by " + other.txid() + ", a confirmed transaction";
  }
  // Filled by `conflict()`, which has to run before `check()` or `reason()` is used.
  qm::testing::RegtestCoin coin;
  bsv::Transaction ours, other;
};

TEST_F(ArcSpentInputTest, ATransactionIsCheckedOnlyAfterItsFirstHourAndThenHourly) {
  start();
  conflict();
  const auto spentAsked = [&] { return explorer.count(ExplorerRoute::spent); };
  // Too young at 59 minutes: the explorer is not asked, and this call does not start the hourly
  // pause either, since the check at 61 minutes goes through directly afterwards.
  EXPECT_EQ(check(Duration::seconds(59 * 60)), std::nullopt);
  EXPECT_EQ(spentAsked(), 0u);
  // The next check is scheduled when the check starts, before its requests
  // (which take time of their own on the explorer's pacing).
  const DateTime checkedAt = now();
  EXPECT_EQ(check(Duration::seconds(61 * 60)), reason());
  EXPECT_EQ(spentAsked(), 1u);
  // The conflict still stands, but the pause has begun, so the result is empty again without a
  // request.
  EXPECT_EQ(check(Duration::hours(2)), std::nullopt);
  // Subtracting `now()` takes off the time the requests themselves used. A flat advance of 3599 s
  // could pass the end of the hour and let the check through one step early.
  loop->advance((checkedAt + Duration::seconds(3599)) - now());
  EXPECT_EQ(check(Duration::hours(3)), std::nullopt);
  EXPECT_EQ(spentAsked(), 1u);
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(check(Duration::hours(3)), reason());
  EXPECT_EQ(spentAsked(), 2u);
}

TEST_F(ArcSpentInputTest, TheConflictIsToldAccordingToTheHeldPayment) {
  struct Case {
    const char* name;
    std::optional<DeferredPaymentState> held;
    bool voided;
    bool failed;
  };
  // The conflict is reported in all four cases, and the held payment decides only which commands
  // follow. Without one the transaction is voided, an outstanding one is recorded and failed, and
  // one already failed or reclaimed causes no command. The case without a payment has to come
  // first, because the later cases store one for the same transaction.
  const std::vector<Case> cases = {
      {"no held payment", std::nullopt, true, false},
      {"outstanding payment", DeferredPaymentState::outstanding, false, true},
      {"failed payment", DeferredPaymentState::failed, false, false},
      {"reclaimed payment", DeferredPaymentState::reclaimed, false, false},
  };
  start();
  conflict();
  const auto height = chain.tipHeight();
  std::size_t ran = 0;
  for (const auto& c : cases) {
    if (c.held) storeHeld(ours, "w1", *c.held);
    // Opens the hourly pause left by the case before; otherwise the check would come back empty.
    loop->advance(Duration::hours(1));
    EXPECT_EQ(check(Duration::hours(2)), reason()) << c.name;
    settle();
    std::vector<std::string> expected;
    if (c.voided) expected.push_back("w1 void-unsettled " + id(ours) + " by " + id(other));
    if (c.failed) {
      expected.push_back("w1 record " + id(ours) + " INPUT_SPENT dataSource");
      expected.push_back("w1 update " + id(ours) + " failed");
      expected.push_back("w1 spend-utxo " + coin.txid().substr(0, 8) + " by " + id(other) + " at " +
                         std::to_string(height));
    }
    // Compares the whole list, so the order of the commands counts and an extra one fails the
    // case.
    EXPECT_EQ(takeCommands(), expected) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, cases.size());
}

TEST_F(ArcSpentInputTest, AnUnconfirmedOrUnprovenSpenderIsNoConflict) {
  start();
  // Spent by itself (mined), by an unconfirmed other, by a mined other whose
  // header is not stored, and by one whose header at that height differs.
  auto self = pay(2);
  mine({self});
  EXPECT_EQ(run(probe->inputSpent("w1", self.txid(), self.toHex(), now() - Duration::hours(2))), std::nullopt);

  const auto coin3 = chain.coinbaseCoin(3);
  // The explorer names the first unmined spender it knows: the other one.
  auto unconfirmed = chain.spend({coin3}, RegtestChain::key(1), {bsv::TxOutput{900, RegtestChain::key(3).lockingScript()}});
  auto mine3 = chain.spend({coin3}, RegtestChain::key(1), {bsv::TxOutput{1000, RegtestChain::key(2).lockingScript()}});
  EXPECT_EQ(run(probe->inputSpent("w1", mine3.txid(), mine3.toHex(), now() - Duration::hours(2))), std::nullopt);

  // The other transaction is mined, but without its block's header in storage the wallet cannot
  // prove that, so it does not count as confirmed.
  conflict(false);
  EXPECT_EQ(check(Duration::hours(2)), std::nullopt);

  const auto height = chain.tipHeight();
  // Files the previous block's header under the tip's height. A header is now found there, but it
  // is not that of the block holding the spender, so the proof still fails.
  run(storage->storeBlockHeader(chain.at(height - 1).header, height));
  // Without this hour the next check would be empty because of the pause, and the wrong header
  // would never be looked at.
  loop->advance(Duration::hours(1));
  EXPECT_EQ(check(Duration::hours(3)), std::nullopt);
  settle();
  EXPECT_TRUE(commands->empty());
}

}  // namespace
}  // namespace qm::wallet::testing
