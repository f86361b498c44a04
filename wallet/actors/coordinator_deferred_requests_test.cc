// The coordinator's held-payment requests against the real wallet side
// (coordinator_chain_rig_test_support.h): payments held by the real wallet
// aggregate, reclaims signed through it and journaled, and the real ARC
// actor on the loopback processor where its own answers suffice. Where a
// row needs an exact network answer (a contested or lagging status, a
// failed check, a missing quote) a scripted "arc-actor" stand-in answers in
// its place, as each table says.

#include <gtest/gtest.h>

#include "platform/bitcoin/interpreter.h"
#include "wallet/actors/coordinator_chain_rig_test_support.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/deferred_payment_network_result.h"

namespace qm::wallet::coordinator::coordinator_deferred_requests_test {

using qm::testing::RegtestChain;
using qm::wallet::coordinator::testing::eventsOf;

// What the scripted ARC actor answers: a fee quote, and the network result
// of a held payment's broadcast or check (none: silent).
struct ArcScript {
  // The default matches the policy SetUp gives the loopback processor, so a fee comes out the same
  // whichever ARC actor answers: 500 satoshis per 1,000 bytes. Clearing it makes the scripted
  // actor answer a quote request with a failed quote instead.
  std::optional<FeeRate> rate = FeeRate{.satoshis = 500, .bytes = 1000};
  // Called with the txid of the broadcast or check being answered. An empty function and a null
  // result both leave the request without a reply, and the asker then has to cope with silence.
  std::function<std::shared_ptr<const DeferredPaymentNetworkResult>(const std::string& txid)> network;
};

// Runs the coordinator with held payments made through real wallet commands. A scripted ARC actor
// is spawned for every test but sits idle until a test hands scriptedArc to startCoordinator or
// restartCoordinator; otherwise it plays no part. Tests steer it through arcScript and read what
// reached it from toArc, both of which may be changed between table rows while the actor is
// running.
class CoordinatorDeferredTest : public qm::wallet::coordinator::testing::CoordinatorChainTest {
 protected:
  void SetUp() override {
    CoordinatorChainTest::SetUp();
    fake.setPolicy(Value(500), Value(1000));
    // The actor shares ownership of the log and the script through these copies, so its lambda
    // need not capture the fixture. Since the script is read afresh at each message, a change made
    // by a test takes effect from the next message on.
    auto seen = toArc;
    auto script = arcScript;
    scriptedArc = run(system->spawn("scripted-arc-actor", [seen, script] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [seen, script](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            // Recorded ahead of the checks below, so that a message without a sender, or one the
            // script stays silent on, still counts in toArc.
            seen->push_back(m);
            runtime::ActorRefPtr asker = self.context().sender();
            if (!asker) return makeReadyFuture();
            if (dynamic_cast<const GetFeeRateMessage*>(m.get()) != nullptr) {
              runtime::MessagePtr quote;
              if (script->rate) {
                quote = std::make_shared<FeeRateQuote>(*script->rate);
              } else {
                // The text reappears in brackets in the coordinator's refusal, "could not be
                // quoted (no policy)", which the refusal table compares in full.
                quote = FeeRateQuote::failed("no policy");
              }
              asker->tell(quote);
            } else if (const auto* b = dynamic_cast<const BroadcastDeferredPaymentMessage*>(m.get())) {
              if (script->network) {
                if (auto answer = script->network(b->txid)) asker->tell(answer);
              }
            } else if (const auto* c = dynamic_cast<const CheckDeferredPaymentStatusMessage*>(m.get())) {
              if (script->network) {
                if (auto answer = script->network(c->txid)) asker->tell(answer);
              }
            }
            return makeReadyFuture();
          });
    }));
  }

  // Builds the answer for wallet w1 with "arc" as its source; the cancel table expects that source
  // in an error text. `success` says whether the network could be asked at all, not whether the
  // news is good: a double spend is a successful answer with a bad status, while a failed check
  // has success false and no status.
  static std::shared_ptr<const DeferredPaymentNetworkResult> networkAnswer(
      const std::string& txid, bool success, std::optional<std::string> status,
      std::optional<std::string> error = std::nullopt, std::vector<std::string> competing = {}) {
    return std::make_shared<DeferredPaymentNetworkResult>(DeferredPaymentNetworkFields{
        .success = success,
        .txid = txid,
        .walletId = "w1",
        .networkStatus = std::move(status),
        .source = std::string("arc"),
        .error = std::move(error),
        .competingTxids = std::move(competing)});
  }

  // A payment of w1 held by its aggregate: a proven coin of `sats` received
  // and imported, then an outgoing transaction spending it recorded.
  struct Held {
    bsv::Transaction coinTx;
    bsv::Transaction payment;
  };
  // Takes the coin through import and record, then checks that the read model shows the payment
  // outstanding with one held input. The payment leaves a fee of 10: for 1000 satoshis it pays out
  // 990, and the recorded totals are 1000 in, 990 out. Each call makes a new coin, so several
  // payments can be held side by side in one test.
  Held holdPayment(std::uint64_t sats) {
    const std::string address = addressOf("w1");
    Held held{payAll({{address, sats}}, true), {}};
    auto imported = answer<TransactionImportedEvent>(std::make_shared<ImportTransactionCommand>(
        ImportTransactionCommandFields{.walletId = "w1", .beef = chain.beef(held.coinTx).serialize()}));
    EXPECT_TRUE(imported && imported->success);
    held.payment.version = 1;
    // The input gets no unlocking script. The payment itself is never run through the interpreter
    // in these tests; what must verify is the reclaim that spends the same coin.
    bsv::TxInput input;
    input.prevout = RegtestChain::coinOf(held.coinTx, 0).outpoint;
    held.payment.inputs.push_back(input);
    held.payment.outputs.push_back(bsv::TxOutput{sats > 10 ? sats - 10 : 1, RegtestChain::key(5).lockingScript()});
    // The totals, the raw transaction and the spent key have to describe the transaction built
    // above. The key has the form txid:index, and index 0 is the output the input points at.
    command("w1", std::make_shared<RecordOutgoingTransactionCommand>(
                      "w1", RecordOutgoingTransactionFields{.txid = held.payment.txid(),
                                                            .rawHex = held.payment.toHex(),
                                                            .totalInputSats = static_cast<std::int64_t>(sats),
                                                            .totalOutputSats = static_cast<std::int64_t>(sats) - 10,
                                                            .fee = 10,
                                                            .numInputs = 1,
                                                            .numOutputs = 1,
                                                            .spentUtxoKeys = {held.coinTx.txid() + ":0"},
                                                            .recipientAddresses = {"elsewhere"},
                                                            .paymentAmount = BigInt(static_cast<std::int64_t>(sats) - 10),
                                                            .purpose = "payment"}));
    // The row is read from the read model, not from the aggregate, so the recorded payment has to
    // arrive there before the check.
    settle();
    auto row = run(readModel->getDeferredPayment("w1", held.payment.txid()));
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
    // returns one. A failure here is therefore reported while the test carries on.
    EXPECT_TRUE(row && row->state == DeferredPaymentState::outstanding && row->heldInputs.size() == 1);
    return held;
  }

  // Rewrites the read model's row of a held payment.
  void changeRow(const std::string& txid, const std::function<void(DeferredPayment&)>& change) {
    // The change goes to the read model alone: no command is sent and nothing is journaled, so the
    // wallet aggregate keeps its own view of the payment. Tests use this to place a payment in a
    // state, or give it a deadline, without playing out the events that lead there.
    auto row = run(readModel->getDeferredPayment("w1", txid));
    // Leaves this helper only; the calling test continues after the failure.
    ASSERT_TRUE(row);
    change(*row);
    run(readModel->storeDeferredPayment(*row));
  }

  bool logged(const std::string& fragment) const {
    for (const auto& r : capture.records()) {
      if (r.message.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  // Counts the scripted actor's messages by exact class name, since toArc was last cleared. With
  // the real ARC actor in use the log stays empty, so a zero means something only when scriptedArc
  // was passed to the coordinator.
  std::size_t arcMessagesOf(const std::string& type) const {
    std::size_t n = 0;
    for (const auto& m : *toArc) n += runtime::messageClassName(*m) == type ? 1 : 0;
    return n;
  }

  LogCapture capture;
  std::shared_ptr<ArcScript> arcScript = std::make_shared<ArcScript>();
  std::shared_ptr<std::vector<runtime::MessagePtr>> toArc = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::shared_ptr<runtime::LocalActorRef> scriptedArc;
};

// Follows one reclaim from command to coin with the real ARC actor: the reply's amounts, one
// submission to the processor, the payment's new state, and then the stored transaction itself,
// which is parsed and checked against the coin it spends.
TEST_F(CoordinatorDeferredTest, AReclaimSpendsTheHeldCoinBackToTheWalletAfterJournalingIt) {
  Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(Level::ALL);
  startCoordinator();
  const Held held = holdPayment(1000);
  // Taken after the payment is held, so the later difference of one counts the reclaim and nothing
  // from the set-up.
  const std::size_t before = fake.submissions().size();
  auto reply = answer<DeferredPaymentReclaimedEvent>(std::make_shared<ReclaimDeferredPaymentCommand>(
      ReclaimDeferredPaymentCommandFields{.walletId = "w1", .txid = held.payment.txid(), .reason = "gave up"}));
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_EQ(reply->error, std::nullopt);
  EXPECT_EQ(reply->networkStatus, "SEEN_ON_NETWORK");
  // One P2PKH input and a P2PKH output: 192 bytes, 96 satoshis at 500 per 1,000 bytes.
  EXPECT_EQ(reply->fee, BigInt(96));
  // The reclaim spends the held coin of 1000, not the payment's output of 990, so the payment's
  // own fee of 10 plays no part: 1000 - 96 = 904.
  EXPECT_EQ(reply->reclaimedSatoshis, BigInt(904));
  ASSERT_TRUE(reply->reclaimTxid);
  EXPECT_EQ(fake.submissions().size(), before + 1);

  // Journaled before the broadcast, as the reclaim of the payment.
  auto payment = run(readModel->getDeferredPayment("w1", held.payment.txid()));
  ASSERT_TRUE(payment);
  EXPECT_EQ(payment->state, DeferredPaymentState::reclaimed);
  auto row = run(readModel->getTransaction(*reply->reclaimTxid, "w1"));
  // Stops here if the raw transaction is missing, because everything below is parsed from it.
  ASSERT_TRUE(row && !row->rawHex.empty());
  const bsv::Transaction reclaim = bsv::Transaction::fromHex(row->rawHex);
  ASSERT_EQ(reclaim.inputs.size(), 1u);
  ASSERT_EQ(reclaim.outputs.size(), 1u);
  EXPECT_EQ(reclaim.outputs[0].satoshis, 904u);
  // Signed by the wallet: the interpreter accepts the spend.
  EXPECT_EQ(bsv::verifySpend(reclaim, 0, held.coinTx.outputs[0]), bsv::ScriptError::kOk);
  // To a fresh address of the same wallet.
  auto coin = run(readModel->getUTXO("w1", reclaim.txid(), 0));
  ASSERT_TRUE(coin);
  EXPECT_FALSE(coin->address.empty());
  // The logger is looked up by name and is not owned by the fixture, so the level set at the top
  // is taken back here.
  Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(std::nullopt);
}

// Each row meets a different obstacle, and in each the wallet's journal must stay where it was and
// no broadcast may go out. The payments are held first, under the real ARC actor, and the table
// then runs with the scripted one.
TEST_F(CoordinatorDeferredTest, AReclaimIsRefusedBeforeAnythingIsBuiltWhenThePaymentCannotBeReclaimed) {
  startCoordinator();
  const Held seen = holdPayment(1000);
  // Only the payment's state stands in the way here; its coin is untouched.
  changeRow(seen.payment.txid(), [](DeferredPayment& p) { p.state = DeferredPaymentState::seen; });
  const Held spent = holdPayment(1000);
  {
    auto coin = run(readModel->getUTXO("w1", spent.coinTx.txid(), 0));
    ASSERT_TRUE(coin);
    // The reverse of the payment above: the payment stays outstanding, but the coin it holds is
    // marked spent, so the refusal has to come from looking at the held inputs.
    coin->status = UTXOStatus::spent;
    run(readModel->upsertUTXO("w1", *coin));
  }
  // The boundary case: the reclaim's fee is 96 satoshis, so this coin would pay the fee exactly
  // and leave 0 for the output. Equality is refused too.
  const Held small = holdPayment(96);
  const Held unquoted = holdPayment(1000);
  // A txid of the right length that no payment has, so the lookup fails rather than the format.
  const std::string unknown(64, 'a');

  struct Case {
    std::string name;
    std::string txid;
    bool quoteFails;  // the scripted ARC actor has no quote
    std::string error;
    std::optional<OlvaneErrorCode> code;
  };
  // The unknown txid is the one refusal here that carries an error code; for the others the text
  // alone tells the reason, and the code must be empty.
  const std::vector<Case> cases = {
      {"unknown txid", unknown, false, "Transaction " + unknown + " is not a deferred payment of wallet w1",
       OlvaneErrorCode::noSuchPayment},
      {"a seen payment", seen.payment.txid(), false,
       "Deferred payment " + seen.payment.txid() + " is seen; only an outstanding payment can be reclaimed",
       std::nullopt},
      {"a spent held input", spent.payment.txid(), false,
       "Input " + spent.coinTx.txid() + ":0 of deferred payment " + spent.payment.txid() +
           " is spent or unknown; it cannot be reclaimed",
       std::nullopt},
      {"96 satoshis do not cover the 96 satoshi fee", small.payment.txid(), false,
       "The 96 satoshi(s) deferred payment " + small.payment.txid() +
           " holds do not cover the 96 satoshi policy fee of the reclaim",
       std::nullopt},
      {"no fee quote (scripted ARC actor)", unquoted.payment.txid(), true,
       "The policy fee for the reclaim of " + unquoted.payment.txid() +
           " could not be quoted (no policy); nothing was built or broadcast",
       std::nullopt},
  };
  // With the scripted actor in place a quote can be made to fail, and a broadcast would show up in
  // toArc.
  restartCoordinator(scriptedArc);
  int ran = 0;
  for (const auto& c : cases) {
    // Set on every pass, so that a failed quote cannot carry over into another row.
    arcScript->rate = c.quoteFails ? std::nullopt : std::optional<FeeRate>(FeeRate{.satoshis = 500, .bytes = 1000});
    // The wallet's events are journaled under this id. An unchanged highest sequence number after
    // the reply shows that the aggregate persisted nothing.
    const std::int64_t journaled = run(journal->getHighestSequenceNumber("BitcoinWallet_w1"));
    auto reply = answer<DeferredPaymentReclaimedEvent>(std::make_shared<ReclaimDeferredPaymentCommand>(
        ReclaimDeferredPaymentCommandFields{.walletId = "w1", .txid = c.txid, .reason = "r"}));
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_FALSE(reply->success) << c.name;
    EXPECT_EQ(reply->error.value_or(""), c.error) << c.name;
    EXPECT_EQ(reply->errorCode, c.code) << c.name;
    EXPECT_EQ(reply->reclaimTxid, std::nullopt) << c.name;
    EXPECT_EQ(reply->fee, std::nullopt) << c.name;
    // toArc is not cleared in this loop, so the zero covers the earlier rows as well.
    EXPECT_EQ(arcMessagesOf("BroadcastDeferredPaymentMessage"), 0u) << c.name;
    // Nothing built: no address issued, nothing journaled.
    EXPECT_EQ(run(journal->getHighestSequenceNumber("BitcoinWallet_w1")), journaled) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

TEST_F(CoordinatorDeferredTest, AReclaimReportsWhatTheWalletAndTheNetworkAnswered) {
  // A wallet manager tap that refuses the reclaim command when asked to.
  auto refuse = std::make_shared<bool>(false);
  auto real = managerRef;
  auto refusingManager = run(system->spawn("refusing-manager", [real, refuse] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [real, refuse](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
          // The wallet's command travels inside a WalletCommandMessage, so the wrapper is opened
          // to find the reclaim. Other messages, and the reclaim itself while `refuse` is false,
          // go on to the real manager.
          const auto* wrapped = dynamic_cast<const WalletCommandMessage*>(m.get());
          if (*refuse && wrapped != nullptr &&
              dynamic_cast<const ReclaimDeferredSpendCommand*>(wrapped->command.get()) != nullptr) {
            const auto* reclaim = static_cast<const ReclaimDeferredSpendCommand*>(wrapped->command.get());
            // Answers in the aggregate's place, echoing both txids from the command so that the
            // reply names the reclaim being asked about.
            self.context().sender()->tell(std::make_shared<DeferredSpendReclaimedResponse>(
                DeferredSpendReclaimedReplyFields{.walletId = "w1",
                                                  .txid = reclaim->txid,
                                                  .reclaimTxid = reclaim->reclaimTxid,
                                                  .success = false,
                                                  .error = "Deferred payment is being cancelled"}));
            return makeReadyFuture();
          }
          // The original sender is passed along, so the real manager's answer goes straight to the
          // asker and not back through this tap.
          real->tell(m, self.context().sender());
          return makeReadyFuture();
        });
  }));
  startCoordinator(scriptedArc, refusingManager);
  const std::string competitor(64, 'd');

  struct Case {
    std::string name;
    bool walletRefuses;
    std::function<std::shared_ptr<const DeferredPaymentNetworkResult>(const std::string&)> network;
    bool success;
    std::string error;  // with <reclaim> for the reclaim txid and <txid> for the payment; the start when `prefix`
    bool prefix;
    std::vector<std::string> competing;
  };
  // The first row needs no network script, as the refusal comes before any broadcast. In the last
  // row the scripted actor merely replies MINED and nothing updates the read model, so the reclaim
  // counts as a success while `error` carries a note about the lag. That note ends in a variable
  // part, hence the comparison by prefix.
  const std::vector<Case> cases = {
      {"the aggregate refuses the reclaim", true, nullptr, false, "Deferred payment is being cancelled", false, {}},
      {"DOUBLE_SPEND_ATTEMPTED with competing txids", false,
       [&](const std::string& txid) {
         return networkAnswer(txid, true, "DOUBLE_SPEND_ATTEMPTED", std::nullopt, {competitor});
       },
       false,
       "The network reports DOUBLE_SPEND_ATTEMPTED for the reclaim <reclaim>: another transaction spends the same "
       "inputs. Of two spends of one input the one that reached the network first is mined; deferred payment <txid> "
       "stays outstanding until that is settled",
       false, {competitor}},
      {"MINED while the read model lags", false,
       [](const std::string& txid) { return networkAnswer(txid, true, "MINED"); }, true,
       "The network answered MINED for <reclaim>, but the read model does not show it yet (",
       true, {}},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // A new payment for each row, so no earlier reclaim attempt affects it. The tap may still be
    // set to refuse from the row before, which does no harm here: it stops the reclaim command and
    // lets the import and the record through.
    const Held held = holdPayment(2000);
    *refuse = c.walletRefuses;
    arcScript->network = c.network;
    auto reply = answer<DeferredPaymentReclaimedEvent>(std::make_shared<ReclaimDeferredPaymentCommand>(
        ReclaimDeferredPaymentCommandFields{.walletId = "w1", .txid = held.payment.txid(), .reason = "r"}));
    ASSERT_NE(reply, nullptr) << c.name;
    // The reclaim has its txid before the wallet is asked to accept it, so even the refused row
    // reports one. The texts below need it too.
    ASSERT_TRUE(reply->reclaimTxid) << c.name << ": " << reply->error.value_or("");
    std::string expected = c.error;
    for (const auto& [mark, value] : std::vector<std::pair<std::string, std::string>>{
             {"<reclaim>", *reply->reclaimTxid}, {"<txid>", held.payment.txid()}}) {
      // Replaces every occurrence, searching from the start each time. This ends because a txid is
      // hexadecimal and cannot contain a mark.
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
        expected.replace(at, mark.size(), value);
      }
    }
    EXPECT_EQ(reply->success, c.success) << c.name;
    const std::string error = reply->error.value_or("");
    EXPECT_EQ(c.prefix ? error.substr(0, expected.size()) : error, expected) << c.name;
    EXPECT_EQ(reply->competingTxids, c.competing) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// No command is sent here: the coordinator's own timer has to find the overdue payment. With no
// asker to reply to, the result is picked out of the published events, and its request id is
// derived from the payment's txid.
TEST_F(CoordinatorDeferredTest, TheDeadlineSweepReclaimsAnOverduePaymentUnderItsOwnRequestId) {
  startCoordinator();
  const Held held = holdPayment(1500);
  // The deadline is set one minute back on the actors' clock, the one the loop drives, and in the
  // read model row alone. The sweep can therefore only have learnt of it from there.
  changeRow(held.payment.txid(), [](DeferredPayment& p) { p.deadline = runtime::actorNow() - Duration::minutes(1); });
  loop->advance(Duration::seconds(60));
  // Runs until the first reclaim event appears, or until 200 seconds have passed on the loop; in
  // the latter case the size check below fails.
  loop->runUntil([&] { return !eventsOf<DeferredPaymentReclaimedEvent>(published).empty(); }, Duration::seconds(200));
  auto replies = eventsOf<DeferredPaymentReclaimedEvent>(published);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]->requestId, "deadline-" + held.payment.txid());
  EXPECT_TRUE(replies[0]->success) << replies[0]->error.value_or("");
  auto payment = run(readModel->getDeferredPayment("w1", held.payment.txid()));
  ASSERT_TRUE(payment);
  EXPECT_EQ(payment->state, DeferredPaymentState::reclaimed);
}

// Covers when a cancel may go ahead: the network does not know the payment, or the check failed
// and `force` is set. A payment the network holds is refused, and one that is no longer
// outstanding is refused from the record without asking.
TEST_F(CoordinatorDeferredTest, CancelsAreCheckedAgainstTheNetworkFirst) {
  startCoordinator(scriptedArc);
  struct Case {
    std::string name;
    std::function<std::shared_ptr<const DeferredPaymentNetworkResult>(const std::string&)> network;
    bool force;
    bool cancelledBefore;
    bool success;
    std::optional<std::string> networkStatus;
    std::string error;  // <txid> for the payment
    std::size_t checks;  // status questions to the network
  };
  // The forced row still expects one check: force does not skip the question, it only lets the
  // cancel proceed when the question fails. The reply then has no network status to report.
  const std::vector<Case> cases = {
      {"the network does not know it", [](const std::string& t) { return networkAnswer(t, true, "NOT_FOUND"); },
       false, false, true, "NOT_FOUND", "", 1},
      {"the network holds it", [](const std::string& t) { return networkAnswer(t, true, "SEEN_ON_NETWORK"); }, false,
       false, false, "SEEN_ON_NETWORK",
       "Deferred payment <txid> is known to the network (SEEN_ON_NETWORK from arc); it cannot be cancelled", 1},
      {"the check fails", [](const std::string& t) { return networkAnswer(t, false, std::nullopt, "ARC is down"); },
       false, false, false, std::nullopt,
       "The network status of <txid> could not be checked (ARC is down); not cancelled (set force to cancel anyway)",
       1},
      {"the check fails, forced", [](const std::string& t) { return networkAnswer(t, false, std::nullopt, "down"); },
       true, false, true, std::nullopt, "", 1},
      {"already cancelled", nullptr, false, true, false, std::nullopt,
       "Deferred payment <txid> is cancelled; only an outstanding payment can be cancelled", 0},
  };
  int ran = 0;
  for (const auto& c : cases) {
    const Held held = holdPayment(1000);
    const std::string txid = held.payment.txid();
    if (c.cancelledBefore) changeRow(txid, [](DeferredPayment& p) { p.state = DeferredPaymentState::cancelled; });
    arcScript->network = c.network;
    // Cleared after the payment is held, so the count covers this cancel alone.
    toArc->clear();
    const std::int64_t journaled = run(journal->getHighestSequenceNumber("BitcoinWallet_w1"));
    auto reply = answer<DeferredPaymentCancelledEvent>(std::make_shared<CancelDeferredPaymentCommand>(
        CancelDeferredPaymentCommandFields{.walletId = "w1", .txid = txid, .reason = "never sent", .force = c.force}));
    ASSERT_NE(reply, nullptr) << c.name;
    std::string expected = c.error;
    // One replacement is enough, as each expected text names the payment at most once; 6 is the
    // length of the mark.
    if (auto at = expected.find("<txid>"); at != std::string::npos) expected.replace(at, 6, txid);
    EXPECT_EQ(reply->success, c.success) << c.name;
    EXPECT_EQ(reply->networkStatus, c.networkStatus) << c.name;
    EXPECT_EQ(reply->error.value_or(""), expected) << c.name;
    EXPECT_EQ(arcMessagesOf("CheckDeferredPaymentStatusMessage"), c.checks) << c.name;
    const bool journaledNow = run(journal->getHighestSequenceNumber("BitcoinWallet_w1")) > journaled;
    // Holds in both directions: a successful cancel must reach the wallet's journal, and a refused
    // one must leave it unchanged.
    EXPECT_EQ(journaledNow, c.success) << c.name;
    if (c.success) {
      auto row = run(readModel->getDeferredPayment("w1", txid));
      ASSERT_TRUE(row) << c.name;
      EXPECT_EQ(row->state, DeferredPaymentState::cancelled) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// Separates what is answered from the stored row from what needs the network. The payments are put
// into their states first, then one table runs status checks and broadcasts and counts the
// messages that reached the scripted actor.
TEST_F(CoordinatorDeferredTest, StatusChecksAndBroadcastsAnswerFromTheRecordOrTheNetwork) {
  startCoordinator(scriptedArc);
  const Held inputSpent = holdPayment(1000);
  changeRow(inputSpent.payment.txid(), [](DeferredPayment& p) {
    p.state = DeferredPaymentState::failed;
    p.lastNetworkStatus = "INPUT_SPENT";
    p.resolutionReason = "spent by another";
  });
  const Held otherFailure = holdPayment(1000);
  // Differs from the payment above in its recorded status. The status reply passes INPUT_SPENT on
  // as it stands, but reports this failure as REJECTED rather than SEEN_IN_ORPHAN_MEMPOOL; in both
  // the resolution reason is returned as the error text.
  changeRow(otherFailure.payment.txid(), [](DeferredPayment& p) {
    p.state = DeferredPaymentState::failed;
    p.lastNetworkStatus = "SEEN_IN_ORPHAN_MEMPOOL";
    p.resolutionReason = "orphaned";
  });
  const Held mined = holdPayment(1000);
  changeRow(mined.payment.txid(), [](DeferredPayment& p) { p.state = DeferredPaymentState::mined; });
  // Left outstanding. The scripted answer does not reach the read model, so a status the network
  // reports for it never shows there.
  const Held lagging = holdPayment(1000);
  // A held payment whose transaction row the read model lacks.
  const std::string rowless(64, 'b');
  {
    // Stored directly, with no transaction recorded for it, so there are no signed bytes to send.
    // The broadcast must be refused before the network is contacted.
    DeferredPayment payment;
    payment.walletId = "w1";
    payment.txid = rowless;
    run(readModel->storeDeferredPayment(payment));
  }
  const std::string unknown(64, 'c');

  struct Case {
    std::string name;
    bool broadcast;  // else a status check
    std::string txid;
    std::function<std::shared_ptr<const DeferredPaymentNetworkResult>(const std::string&)> network;
    bool success;
    std::optional<std::string> networkStatus;
    std::string error;  // the start
    std::optional<OlvaneErrorCode> code;
    std::size_t networkCalls;
  };
  const auto seenMultiple = [](const std::string& t) { return networkAnswer(t, true, "SEEN_MULTIPLE_NODES"); };
  // A null network function fits the status rows, since they must be settled without a network
  // call. A mined payment, by contrast, is still sent out once when a broadcast is asked for, and
  // its recorded state does not block that.
  const std::vector<Case> cases = {
      {"status of a payment failed with INPUT_SPENT", false, inputSpent.payment.txid(), nullptr, true, "INPUT_SPENT",
       "spent by another", std::nullopt, 0},
      {"status of a payment failed otherwise", false, otherFailure.payment.txid(), nullptr, true, "REJECTED",
       "orphaned", std::nullopt, 0},
      {"status of an unknown txid", false, unknown, nullptr, false, std::nullopt,
       "Transaction " + unknown + " is not a deferred payment of wallet w1", OlvaneErrorCode::noSuchPayment, 0},
      {"broadcast of a mined payment", true, mined.payment.txid(), seenMultiple, true, "SEEN_MULTIPLE_NODES",
       "The network answered SEEN_MULTIPLE_NODES for " + mined.payment.txid(), std::nullopt, 1},
      {"broadcast without a transaction row", true, rowless, seenMultiple, false, std::nullopt,
       "The signed transaction " + rowless + " is not stored", std::nullopt, 0},
      {"broadcast seen on several nodes while the read model lags", true, lagging.payment.txid(), seenMultiple, true,
       "SEEN_MULTIPLE_NODES",
       "The network answered SEEN_MULTIPLE_NODES for " + lagging.payment.txid() +
           ", but the read model does not show it yet (the SEEN_MULTIPLE_NODES status of " + lagging.payment.txid() +
           ": ",
       std::nullopt, 1},
  };
  int ran = 0;
  for (const auto& c : cases) {
    arcScript->network = c.network;
    toArc->clear();
    // The two commands answer with different event types, so their common fields are copied into
    // these locals and one set of checks serves both.
    bool success = false;
    std::optional<std::string> status;
    std::string error;
    std::optional<OlvaneErrorCode> code;
    if (c.broadcast) {
      auto reply = answer<DeferredPaymentBroadcastEvent>(std::make_shared<BroadcastDeferredPaymentCommand>(
          BroadcastDeferredPaymentCommandFields{.walletId = "w1", .txid = c.txid}));
      ASSERT_NE(reply, nullptr) << c.name;
      success = reply->success;
      status = reply->networkStatus;
      error = reply->error.value_or("");
      code = reply->errorCode;
    } else {
      auto reply = answer<DeferredPaymentStatusEvent>(std::make_shared<CheckDeferredPaymentStatusCommand>(
          CheckDeferredPaymentStatusCommandFields{.walletId = "w1", .txid = c.txid}));
      ASSERT_NE(reply, nullptr) << c.name;
      success = reply->success;
      status = reply->networkStatus;
      error = reply->error.value_or("");
      code = reply->errorCode;
    }
    EXPECT_EQ(success, c.success) << c.name << ": " << error;
    EXPECT_EQ(status, c.networkStatus) << c.name;
    // Compares the start only, because the lag note goes on with details that are not fixed here.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    EXPECT_EQ(code, c.code) << c.name;
    // Counts messages of any type, so a zero means that the scripted actor was not contacted at
    // all, not even for a fee quote.
    EXPECT_EQ(toArc->size(), c.networkCalls) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

}  // namespace qm::wallet::coordinator::coordinator_deferred_requests_test
