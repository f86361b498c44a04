/*
 * Drives the held-payment paths of the ARC actor against a scripted processor, a regtest chain and
 * a proof service, all on a loop whose time the tests advance. Broadcasts and checks are sent as
 * messages with a common asker, and their replies are compared as text in arrival order. What the
 * actor tells the wallet is read separately from the recorded commands. The spend claims and the
 * failing of resolved rows are called through a probe instead, as they send no reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet/chain/arc_follow_up_test_support.h"

namespace qm::wallet::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class ArcHeldPaymentTest : public ArcFollowUpTest {
 protected:
  // Leaves beefHex unset, so these broadcasts carry the raw transaction alone.
  void broadcastHeld(const bsv::Transaction& tx, const std::string& walletId = "w1") {
    BroadcastDeferredPaymentFields fields;
    fields.walletId = walletId;
    fields.txid = tx.txid();
    fields.rawTxHex = tx.toHex();
    arc->tell(std::make_shared<BroadcastDeferredPaymentMessage>(std::move(fields)), asker);
  }
  void checkHeld(const bsv::Transaction& tx, const std::string& walletId = "w1") {
    arc->tell(std::make_shared<CheckDeferredPaymentStatusMessage>(walletId, tx.txid()), asker);
  }
  // Waits for the n-th reply since the start, counted from 1, for up to 150 seconds of loop time.
  // On a timeout it returns a marker text, so the comparison fails readably instead of reading
  // past the end.
  std::string waitForReply(std::size_t n = 1) {
    loop->runUntil([&] { return replies->size() >= n; }, Duration::seconds(150));
    return replies->size() >= n ? (*replies)[n - 1] : "<no reply>";
  }
  static std::string answer(const bsv::Transaction& tx, const std::string& rest) {
    return "DeferredPaymentNetworkResult(" + tx.txid() + ", " + rest + ")";
  }
};

// Contrasts a first answer that is already final with one that must be followed: the first is
// replied to directly, the second only after a later status arrives.
TEST_F(ArcHeldPaymentTest, ASettledAnswerIsRepliedAtOnceAnInFlightOneWhenTheWatcherSettlesIt) {
  start();
  auto seen = pay(1);
  broadcastHeld(seen);
  EXPECT_EQ(waitForReply(),
            answer(seen, "success: true, status: SEEN_ON_NETWORK, source: arc, proof: null, confirmed: false"));
  auto queued = pay(2);
  // The submission takes QUEUED; SEEN_ON_NETWORK is left for the follow-up.
  arcServer.script(queued.txid(), {ArcScriptedAnswer::status("QUEUED"), ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  broadcastHeld(queued);
  // Both payments have been submitted and the loop is idle, so a count of one reply shows that the
  // QUEUED answer was held back and not merely late.
  loop->runUntil([&] { return arcServer.submissions().size() == 2; });
  loop->runUntilIdle();
  EXPECT_EQ(replies->size(), 1u);
  EXPECT_EQ(waitForReply(2),
            answer(queued, "success: true, status: SEEN_ON_NETWORK, source: arc, proof: null, confirmed: false"));
  // The in-flight status reaches the wallet although the asker never sees it.
  EXPECT_THAT(*commands, Contains("w1 broadcast " + id(queued) + " QUEUED"));
}

// Success stays true because the processor did answer; the refusal shows in the status and the
// error.
TEST_F(ArcHeldPaymentTest, ARefusalIsAnsweredAsSuccessWithTheProcessorsReason) {
  start();
  auto tx = pay(1);
  arcServer.script(tx.txid(), {ArcScriptedAnswer::rejected("input script fails")});
  broadcastHeld(tx);
  EXPECT_EQ(waitForReply(), answer(tx, "success: true, status: REJECTED, source: arc, proof: null, confirmed: false, "
                                       "error: input script fails"));
}

// The broadcast is refused before anything is submitted. The check runs its course, but with no
// status it skips the input step and returns the processor error unchanged.
TEST_F(ArcHeldPaymentTest, WithoutAProcessorTheBroadcastAndTheCheckAnswerFailure) {
  start(false);
  auto tx = pay(1);
  broadcastHeld(tx);
  EXPECT_EQ(waitForReply(), answer(tx, "success: false, status: null, source: null, proof: null, confirmed: false, "
                                       "error: ARC service not available"));
  checkHeld(tx);
  EXPECT_EQ(waitForReply(2), answer(tx, "success: false, status: null, source: null, proof: null, confirmed: false, "
                                        "error: ARC service not available"));
}

TEST_F(ArcHeldPaymentTest, AFailedSubmissionIsAnsweredWithItsError) {
  start();
  auto tx = pay(1);
  arcServer.script(tx.txid(), {ArcScriptedAnswer::failure(500, "down")});
  broadcastHeld(tx);
  const std::string reply = waitForReply();
  // Matches parts of the reply, leaving the wording of the error and the retry flag open.
  EXPECT_THAT(reply, HasSubstr("success: false"));
  EXPECT_THAT(reply, HasSubstr("error: "));
}

// The processor was given no script for this transaction and its row is fresh, so the MINED answer
// has to come from the proof lookup.
TEST_F(ArcHeldPaymentTest, AnUnknownTransactionWhoseProofTheServiceHoldsIsAnsweredMinedEvenWhenYoung) {
  start();
  auto tx = pay(1);
  mine({tx});
  const auto height = chain.tipHeight();
  storeRow(row(tx, "w1", TransactionStatus::pending));
  checkHeld(tx);
  EXPECT_EQ(waitForReply(), answer(tx, "success: true, status: MINED, source: merkleProofSource, proof: verified, "
                                       "confirmed: true"));
  settle();
  // The reply text carries no height, so block height and hash are checked through the confirm
  // command.
  EXPECT_THAT(*commands, Contains("w1 confirm " + id(tx) + " at " + std::to_string(height) + " " +
                                  chain.at(height).hash.substr(0, 8)));
  // A single request served both the reply and the confirmation.
  EXPECT_EQ(proofService.count(tx.txid()), 1u);
}

// Takes a check through all three steps: RECEIVED is in flight, no proof exists for our
// transaction, and the coin it spends went to another one in a mined block.
TEST_F(ArcHeldPaymentTest, AnOldOutstandingPaymentWhoseInputAConfirmedOtherSpentIsAnsweredInputSpent) {
  start();
  const auto coin = chain.coinbaseCoin(1);
  // Both transactions spend the same coinbase coin with the same key, and the differing outputs
  // give them different ids. Only the other one is mined.
  auto ours = chain.spend({coin}, RegtestChain::key(1), {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
  auto other = chain.spend({coin}, RegtestChain::key(1), {bsv::TxOutput{90000, RegtestChain::key(3).lockingScript()}});
  mine({other});
  const auto height = chain.tipHeight();
  // Row and held payment are both needed, as the input check is skipped if either is absent; both
  // are made two hours old.
  storeRow(row(ours, "w1", TransactionStatus::pending, Duration::hours(2)));
  storeHeld(ours, "w1", DeferredPaymentState::outstanding, Duration::hours(2));
  arcServer.script(ours.txid(), {ArcScriptedAnswer::status("RECEIVED")});
  checkHeld(ours);
  EXPECT_EQ(waitForReply(), answer(ours, "success: true, status: INPUT_SPENT, source: dataSource, proof: null, "
                                         "confirmed: false, error: Input " + coin.txid() +
                                         ":0 is already spent by " + other.txid() + ", a confirmed transaction"));
  settle();
  // Besides the reply, the wallet is told to record the outcome, fail our row and mark the coin as
  // spent by the other transaction at its height.
  EXPECT_THAT(*commands, Contains("w1 record " + id(ours) + " INPUT_SPENT dataSource"));
  EXPECT_THAT(*commands, Contains("w1 update " + id(ours) + " failed"));
  EXPECT_THAT(*commands, Contains("w1 spend-utxo " + coin.txid().substr(0, 8) + " by " + id(other) + " at " +
                                  std::to_string(height)));
}

// Follows one claim over time: told at 0 seconds, dropped at 30, refused at 210 for lack of
// evidence, then told again once a pending coin appears.
TEST_F(ArcHeldPaymentTest, TheSpendIsToldOnceWithinTheWindowAndLaterOnlyWhileStillOutstanding) {
  start();
  auto tx = pay(1);
  storeRow(row(tx, "w1", TransactionStatus::broadcast));
  const std::string told = "w1 apply-spend " + id(tx) + " raw";
  run(probe->applySpend(tx.txid(), "w1"));  // seen
  loop->advance(Duration::seconds(30));
  run(probe->applySpend(tx.txid(), "w1"));  // mined 30 seconds later
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{told});
  // Three minutes on, the wallet no longer shows the spend outstanding: the
  // inputs are not the wallet's and no coin of the payment is pending.
  loop->advance(Duration::seconds(180));
  // This is 210 seconds after the claim, because the dropped call at 30 seconds did not renew it.
  run(probe->applySpend(tx.txid(), "w1"));
  settle();
  EXPECT_TRUE(takeCommands().empty());
  // A pending coin of the payment shows it outstanding.
  BitcoinUtxo change;
  change.txid = tx.txid();
  change.vout = 0;
  change.status = UTXOStatus::pending;
  run(storage->upsertUTXO("w1", change));
  // No time has passed since the refused call. It gets through because that call put the old claim
  // back; a claim kept at 210 seconds would have blocked it.
  run(probe->applySpend(tx.txid(), "w1"));
  settle();
  EXPECT_EQ(takeCommands(), std::vector<std::string>{told});
  // Another wallet's claim is its own.
  run(probe->applySpend(tx.txid(), "w2"));
  settle();
  // A first claim needs no evidence, and with no row stored for w2 the command goes out without a
  // raw transaction.
  EXPECT_EQ(takeCommands(), std::vector<std::string>{"w2 apply-spend " + id(tx) + " no-raw"});
}

// Varies row status and payment state separately, so each of the two conditions is seen to block
// on its own.
TEST_F(ArcHeldPaymentTest, TheScanFailsTheRowOfAResolvedHeldPaymentOnly) {
  start();
  struct Case {
    const char* name;
    TransactionStatus rowStatus;
    // Empty means that no held payment is stored for the row.
    std::optional<DeferredPaymentState> held;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"pending row, reclaimed payment", TransactionStatus::pending, DeferredPaymentState::reclaimed, true},
      {"broadcast row, failed payment", TransactionStatus::broadcast, DeferredPaymentState::failed, true},
      {"pending row, outstanding payment", TransactionStatus::pending, DeferredPaymentState::outstanding, false},
      {"pending row, cancelled payment", TransactionStatus::pending, DeferredPaymentState::cancelled, false},
      {"seen row, reclaimed payment", TransactionStatus::seenOnNetwork, DeferredPaymentState::reclaimed, false},
      {"pending row, no held payment", TransactionStatus::pending, std::nullopt, false},
  };
  LogCapture logs;
  std::size_t ran = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A different number per case gives each its own transaction, so stored rows and payments
    // don't mix.
    auto tx = pay(static_cast<std::int64_t>(i + 1));
    auto r = row(tx, "w1", c.rowStatus);
    storeRow(r);
    if (c.held) storeHeld(tx, "w1", *c.held);
    EXPECT_EQ(run(probe->failResolvedRow("w1", r)), c.failed) << c.name;
    settle();
    const auto told = takeCommands();
    if (c.failed) {
      EXPECT_EQ(told, std::vector<std::string>{"w1 update " + id(tx) + " failed"}) << c.name;
    } else {
      EXPECT_TRUE(told.empty()) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, cases.size());
  EXPECT_TRUE(logs.contains(" in wallet w1 is pending but its deferred payment is reclaimed (test); its row is failed"));
  // The decision rests on stored data; the processor is not asked for a status.
  EXPECT_EQ(arcServer.count(ArcRoute::status), 0u);
}

}  // namespace
}  // namespace qm::wallet::testing
