/*
 * Exercises the held-payment book by running command operations on immutable wallet states and
 * applying the returned events to get the next state. A command's result is checked twice: as the
 * list of event types it would journal, and as the coins, holds and records after applying them.
 * Nearly all cases start from one payment that spends two coins and one reclaim that spends the
 * same two. Because a state is left unchanged by commands and by applying events, one held state
 * can branch into several independent outcomes. Refusals are compared by their text, so rewording
 * a message in the book means changing it here too.
 */
#include "wallet/core/deferred_payments.h"

#include <gtest/gtest.h>

#include "wallet/core/coin_ledger_test_support.h"
#include "wallet/core/deferred_payment_purpose.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_records.h"
#include "wallet/model/deferred_payment.h"

namespace qm::wallet {
namespace {

using testing::CoinLedgerTest;
using testing::keyOf;
using testing::outpointOf;

// Member order matters here: the payment and the reclaim are built from `funding`, and `txid` from
// the payment, so each must be declared after what it reads. The transactions are real ones with
// computed ids, because reclaiming parses the raw hex and compares its id and inputs.
class DeferredPaymentsTest : public CoinLedgerTest {
 protected:
  // Coins of `own`: 6000 available and 4000 pending.
  const bsv::Transaction funding = testing::fundingOf({6000, 4000}, own.p2pkh(), 7);
  // Both keys share the funding txid and differ only in the output index, so in0 is the 6000 coin
  // and in1 the 4000 coin.
  const std::string in0 = keyOf(funding, 0);
  const std::string in1 = keyOf(funding, 1);
  // The payment: 1000 to a stranger, 8800 change to `own2`.
  const bsv::Transaction payment = testing::transactionOf({outpointOf(funding, 0), outpointOf(funding, 1)},
                                                          {{1000, stranger.p2pkh()}, {8800, own2.p2pkh()}});
  const std::string txid = payment.txid();
  // The reclaim: both inputs back to `own`, 9900 (100 fee).
  const bsv::Transaction reclaimTx = testing::transactionOf({outpointOf(funding, 1), outpointOf(funding, 0)},
                                                            {{9900, own.p2pkh()}});

  // The two coins differ in status on purpose: when a payment gives its inputs back, in0 must
  // return to available and in1 to pending. With equal statuses a release that ignored the earlier
  // status would go unnoticed.
  WalletState funded() {
    WalletStateBuilder b = created();
    put(b, testing::coinOf(in0, 6000, UTXOStatus::available, own.address, own.p2pkh().toHex()));
    put(b, testing::coinOf(in1, 4000, UTXOStatus::pending, own.address, own.p2pkh().toHex()));
    return built(b);
  }
  // The fee of 200 agrees with the payment's own numbers: 6000 + 4000 in, 1000 + 8800 out. The
  // keys are a parameter because the command names the spent coins itself, beside the raw
  // transaction.
  RecordOutgoingTransactionCommand recordOf(const bsv::Transaction& tx, std::vector<std::string> keys) const {
    return RecordOutgoingTransactionCommand(
        "w1", RecordOutgoingTransactionFields{.txid = tx.txid(), .rawHex = tx.toHex(), .fee = 200,
                                              .spentUtxoKeys = std::move(keys), .recipientAddresses = {"1Payee"},
                                              .paymentAmount = BigInt(1000), .purpose = "invoice-payment"});
  }
  // The funded wallet with the payment recorded and held.
  WalletState recorded() {
    // The events are computed from the same state they are applied to, since their versions
    // continue from that state's version.
    const WalletState state = funded();
    return applied(state, OutgoingTransactions::recordOutgoing(state, recordOf(payment, {in0, in1})));
  }
  // With `explicit_` set a report is journaled even when it repeats what is known. `detail`, when
  // given, becomes the failure reason in place of the default "wallet reported ..." text.
  std::vector<runtime::EventPtr> status(const WalletState& state, const std::string& id, const std::string& text,
                                        bool explicit_ = false, std::vector<std::string> competing = {},
                                        std::optional<std::string> detail = std::nullopt) {
    return DeferredPayments::recordNetworkStatus(
        state, RecordTransactionNetworkStatusCommand("w1", {.txid = id, .networkStatus = text, .source = "wallet",
                                                            .explicit_ = explicit_, .detail = detail,
                                                            .competingTxids = std::move(competing)}));
  }
  // The command takes the reclaim's id and hex from the same transaction, so they agree here; the
  // refusal table builds its commands by hand to make them differ. An empty `paymentTxid` stands
  // for the fixture's payment.
  std::vector<runtime::EventPtr> reclaim(const WalletState& state, const bsv::Transaction& tx,
                                         std::string paymentTxid = "") {
    return DeferredPayments::reclaim(
        state, ReclaimDeferredSpendCommand("w1", {.txid = paymentTxid.empty() ? txid : paymentTxid,
                                                  .reclaimTxid = tx.txid(), .rawHex = tx.toHex(),
                                                  .recipientAddresses = {own.address}, .reason = "taking it back"}));
  }
  std::vector<runtime::EventPtr> cancel(const WalletState& state, const std::string& id,
                                        std::optional<std::string> networkStatus = std::nullopt) {
    return DeferredPayments::cancel(state, CancelDeferredSpendCommand("w1", {.txid = id, .reason = "user", .networkStatus = networkStatus}));
  }
  // Builds the event that a coin was spent, without a command, so a test can choose the spender
  // freely: the payment, its reclaim or a third transaction.
  std::vector<runtime::EventPtr> spend(const std::string& key, const std::string& by) {
    // The key is split at its last colon into txid and output index: "abc:1" gives txid "abc" and
    // vout 1.
    const std::size_t colon = key.rfind(':');
    return {std::make_shared<UTXOSpentEvent>(
        "w1", UTXOSpentFields{.txid = key.substr(0, colon), .vout = std::stoll(key.substr(colon + 1)), .spentInTxId = by},
        runtime::EventOptions{.version = 90})};
  }
};

// Follows one payment through reports that change nothing, reports that fail it and a report that
// settles it. RECEIVED is stored but leaves the payment outstanding, which is why the failures
// below can still start from `checked`.
TEST_F(DeferredPaymentsTest, NetworkStatusReports) {
  const WalletState held = recorded();
  EXPECT_TRUE(status(held, "unknown", "SEEN_ON_NETWORK").empty());

  const WalletState checked = applied(held, status(held, txid, "RECEIVED"));
  EXPECT_EQ((*DeferredPayments::record(checked, txid))["lastNetworkStatus"].asText(), "RECEIVED");
  EXPECT_TRUE(status(checked, txid, "RECEIVED").empty());
  // The same status is journaled again in two cases: when the report is explicit, and when it
  // brings a competing txid that was not known before.
  EXPECT_EQ(typeNames(status(checked, txid, "RECEIVED", true)),
            (std::vector<std::string>{"TransactionNetworkStatusCheckedEvent"}));
  EXPECT_EQ(typeNames(status(checked, txid, "RECEIVED", false, {"rival"})),
            (std::vector<std::string>{"TransactionNetworkStatusCheckedEvent"}));

  // Each pass starts again from `checked`, so the second failure is tested on an outstanding
  // payment and not on one that has already failed.
  for (const std::string failure : {"REJECTED", "INPUT_SPENT"}) {
    LogCapture capture;
    const auto events = status(checked, txid, failure);
    ASSERT_EQ(typeNames(events), (std::vector<std::string>{"TransactionNetworkStatusCheckedEvent",
                                                           "DeferredTransactionFailedEvent"}))
        << failure;
    const auto& failed = static_cast<const DeferredTransactionFailedEvent&>(*events[1]);
    EXPECT_EQ(failed.reason, "wallet reported " + failure);
    // The event carries the status each coin returns to, so applying it needs no second decision:
    // 6000 goes back to available and 4000 to pending.
    EXPECT_EQ(failed.releasedInputs, (std::vector<ReleasedDeferredInput>{{in0, UTXOStatus::available},
                                                                        {in1, UTXOStatus::pending}}));
    EXPECT_TRUE(capture.contains("Deferred payment " + txid + " failed (" + failure + "); released 2 input(s)"));
    const WalletState after = applied(checked, events);
    EXPECT_EQ(stateOf(after, txid), "failed");
    EXPECT_EQ(coinAt(after, in0).status, UTXOStatus::available);
    EXPECT_EQ(coinAt(after, in1).status, UTXOStatus::pending);
    EXPECT_FALSE(coinAt(after, in1).reservedByTxId);
    // Output 1 is the 8800 change. It can never arrive once the payment has failed, so it is
    // voided and stops counting. The unconfirmed balance is then 6000 + 4000 = 10000 and nothing
    // is reserved.
    EXPECT_EQ(coinAt(after, keyOf(payment, 1)).status, UTXOStatus::voided);
    EXPECT_EQ(after.reservedBalance(), BigInt(0));
    EXPECT_EQ(after.unconfirmedBalance(), BigInt(10000));
  }
  const auto detailed = status(checked, txid, "REJECTED", false, {}, "bad script");
  EXPECT_EQ(static_cast<const DeferredTransactionFailedEvent&>(*detailed[1]).reason, "bad script");

  // Once the payment is seen it is no longer outstanding, so a later REJECTED is only noted: no
  // failure event follows and no input is released.
  const WalletState seen = applied(checked, status(checked, txid, "SEEN_ON_NETWORK"));
  EXPECT_EQ(stateOf(seen, txid), "seen");
  EXPECT_EQ(typeNames(status(seen, txid, "REJECTED")), (std::vector<std::string>{"TransactionNetworkStatusCheckedEvent"}));
}

// What the network shows overrides what the wallet decided. A cancelled or failed payment may
// still have been broadcast, so a confirmation or a sighting must move it on from either state.
TEST_F(DeferredPaymentsTest, ConfirmationAndSpendsMoveAPaymentWhateverItsState) {
  const WalletState held = recorded();
  const WalletState cancelled = applied(held, cancel(held, txid));
  const WalletState failed = applied(held, status(held, txid, "REJECTED"));
  for (const WalletState& state : {cancelled, failed}) {
    WalletStateBuilder b = state.toBuilder();
    DeferredPayments::applyConfirmed(b, txid, DateTime::now());
    const WalletState mined = built(b);
    EXPECT_EQ(stateOf(mined, txid), "mined");
    WalletStateBuilder back = mined.toBuilder();
    // Undoing the confirmation leads to seen, not back to cancelled or failed: the earlier
    // resolution is not restored.
    DeferredPayments::applyConfirmationReverted(back, txid);
    EXPECT_EQ(stateOf(built(back), txid), "seen");
    EXPECT_EQ(stateOf(applied(state, status(state, txid, "SEEN_MULTIPLE_NODES")), txid), "seen");
  }
  // The payment's own spend drops that coin's hold and marks it seen.
  const WalletState spent = applied(held, spend(in0, txid));
  EXPECT_EQ(stateOf(spent, txid), "seen");
  EXPECT_EQ(records::holderIn(spent.metadata(), in0), std::nullopt);
  // Only the coin that was spent loses its hold. in1 stays held by the payment until its own spend
  // arrives, so nothing else can take it in between.
  EXPECT_EQ(records::holderIn(spent.metadata(), in1), txid);
}

// Builds a state as it looked before holds were journaled: outgoing transactions that name their
// spent coins, but no deferred records and no holds. The book must infer the hold, journal it once
// and then treat the payment like any other.
TEST_F(DeferredPaymentsTest, PaymentsRecordedBeforeHoldsAreReconciledAndEndWhereTheyStarted) {
  WalletState state = funded();
  WalletStateBuilder b = state.toBuilder();
  // Both records claim in1, yet one legacy spend results, and it belongs to the payment recorded
  // in 2024. The 2025 record gets no hold of its own, so in1 has a single holder.
  putMeta(b, "outgoingTransactions",
          Value::map({{txid, Value::map({{"txid", txid}, {"spentUtxoKeys", Value::list({in0, in1})},
                                         {"recipientAddresses", Value::list({"1Payee"})}, {"paymentAmount", "1000"},
                                         {"fee", 200}, {"recordedAt", "2024-01-02T03:04:05.000"}})},
                      {"later", Value::map({{"txid", "later"}, {"spentUtxoKeys", Value::list({in1})}, {"recordedAt", "2025-01-01T00:00:00.000"}})}}));
  state = built(b);
  ASSERT_EQ(DeferredPayments::legacySpends(state).size(), 1u);
  // The two lookups differ exactly here: `holderOf` falls back to the inferred claim, while
  // `explicitHolder` answers only from journaled holds and so finds none yet.
  EXPECT_EQ(DeferredPayments::holderOf(state, in1), txid);
  EXPECT_EQ(DeferredPayments::explicitHolder(state, in1), std::nullopt);

  LogCapture capture;
  const auto holds = DeferredPayments::reconcile(state, ReconcileDeferredSpendsCommand("w1"));
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_TRUE(capture.contains("Wallet w1: 1 deferred payment(s) recorded before holds were journaled are held now: [" + txid + "]"));
  const auto& hold = static_cast<const TransactionSpendDeferredEvent&>(*holds[0]);
  EXPECT_TRUE(hold.inferred);
  EXPECT_EQ(hold.purpose, "legacy");
  EXPECT_EQ(hold.fee, 200);
  EXPECT_EQ(hold.paymentAmount, "1000");
  // The first 19 characters run up to the seconds, so the comparison does not depend on how the
  // fraction or a zone is printed. The hold keeps the time of the old record, not the time of
  // reconciling.
  EXPECT_EQ(hold.recordedAt->toIso8601String().substr(0, 19), "2024-01-02T03:04:05");
  const WalletState reconciled = applied(state, holds);
  EXPECT_TRUE(DeferredPayments::legacySpends(reconciled).empty());
  // Reconciling twice is harmless: once the holds are explicit no legacy spend is left to infer,
  // so the second run journals nothing.
  EXPECT_TRUE(DeferredPayments::reconcile(reconciled, ReconcileDeferredSpendsCommand("w1")).empty());

  // A report and a cancellation about the unrecorded payment journal the holds first.
  EXPECT_EQ(typeNames(status(state, txid, "REJECTED")),
            (std::vector<std::string>{"TransactionSpendDeferredEvent", "TransactionNetworkStatusCheckedEvent",
                                      "DeferredTransactionFailedEvent"}));
  const auto cancelled = cancel(state, txid);
  EXPECT_EQ(typeNames(cancelled), (std::vector<std::string>{"TransactionSpendDeferredEvent", "DeferredTransactionCancelledEvent"}));
  // Versions continue from the state without a gap across both kinds of event. The state is at
  // version 10, so the inferred hold gets 10 + 1 + 0 = 11 and the cancellation 10 + 1 + 1 = 12.
  EXPECT_EQ(versions(cancelled), (std::vector<int>{11, 12}));
  const WalletState after = applied(state, cancelled);
  EXPECT_EQ(coinAt(after, in0).status, UTXOStatus::available);
  EXPECT_EQ(coinAt(after, in1).status, UTXOStatus::pending);
  EXPECT_EQ(stateOf(after, txid), "cancelled");
  // Holding and then cancelling in one call must be neutral: the coins end with the statuses and
  // the balance they had before anything was inferred.
  EXPECT_EQ(after.unconfirmedBalance(), state.unconfirmedBalance());
}

// Guards the shortcut in `stateApplied`. The checks below ask whether the answer is already
// present on the new state, because calling `legacySpends` there would compute it and hide a lost
// carry-over.
TEST_F(DeferredPaymentsTest, NoLegacySpendsIsCarriedFromStateToStateUntilAnEventCanMakeOne) {
  const WalletState held = recorded();
  // This call also computes the answer for `held`, giving the following states an empty result to
  // inherit.
  ASSERT_TRUE(DeferredPayments::legacySpends(held).empty());
  const WalletState seen = applied(held, status(held, txid, "SEEN_ON_NETWORK"));
  EXPECT_TRUE(seen.hasComputedLegacyDeferredSpends());
  const WalletState spent = applied(seen, spend(in0, txid));
  EXPECT_TRUE(spent.hasComputedLegacyDeferredSpends());
  const auto received = std::make_shared<UTXOReceivedEvent>(
      "w1", UTXOReceivedFields{.txid = "new", .vout = 0, .satoshis = 5, .address = own.address},
      runtime::EventOptions{.version = 91});
  // A received coin can turn an old outgoing record into a legacy spend, so the empty answer must
  // be dropped and computed afresh after this event.
  EXPECT_FALSE(applied(spent, {received}).hasComputedLegacyDeferredSpends());
}

// Cancelling gives the inputs back for other use, so it is refused whenever the network may
// already have the payment or a reclaim is under way.
TEST_F(DeferredPaymentsTest, CancellingRefusesWhatCannotBeCancelled) {
  const WalletState held = recorded();
  const WalletState reclaiming = applied(held, reclaim(held, reclaimTx));
  const WalletState seenOnce = applied(held, status(held, txid, "SEEN_MULTIPLE_NODES"));
  // Stores a network sighting while the record's state stays outstanding. Applying a real report
  // would have moved the payment to seen and hit the "not outstanding" refusal first, so the
  // stored status has to be planted to test its own check.
  WalletStateBuilder lastSeen = held.toBuilder();
  putMeta(lastSeen, "deferredSpends",
          Value::map({{txid, (*DeferredPayments::record(held, txid)).with("lastNetworkStatus", "SEEN_MULTIPLE_NODES")}}));
  // `networkStatus` is what the caller reports at the moment of cancelling. An empty `failure`
  // means the cancellation must succeed. A reported NOT_FOUND does not outweigh a stored sighting,
  // as the two cases with that status show.
  struct Case {
    const char* name;
    WalletState state;
    std::string txid;
    std::optional<std::string> networkStatus;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"unknown", held, "nope", std::nullopt, "Bad state: Transaction nope is not a deferred payment of wallet w1"},
      {"not outstanding", seenOnce, txid, std::nullopt,
       "Bad state: Deferred payment " + txid + " is seen, not outstanding; nothing to cancel"},
      {"being reclaimed", reclaiming, txid, std::nullopt,
       "Bad state: Deferred payment " + txid + " is being reclaimed by " + reclaimTx.txid() +
           "; it cannot be cancelled (the reclaim resolves it once the network has the self-spend)"},
      {"a reclaim", reclaiming, reclaimTx.txid(), std::nullopt,
       "Bad state: Transaction " + reclaimTx.txid() + " is the reclaim of deferred payment " + txid +
           "; a reclaim cannot be cancelled"},
      {"last seen on the network", built(lastSeen), txid, std::nullopt,
       "Bad state: Deferred payment " + txid + " is known to the network (SEEN_MULTIPLE_NODES); it cannot be cancelled"},
      {"told on the network", held, txid, "MINED",
       "Bad state: Deferred payment " + txid + " is known to the network (MINED); it cannot be cancelled"},
      {"last seen on the network, told not found", built(lastSeen), txid, "NOT_FOUND",
       "Bad state: Deferred payment " + txid + " is known to the network (SEEN_MULTIPLE_NODES); it cannot be cancelled"},
      {"not found on the network", held, txid, "NOT_FOUND", ""},
      {"contested", held, txid, "DOUBLE_SPEND_ATTEMPTED", ""},
      {"non-existent wallet", WalletState::empty("w1"), txid, std::nullopt,
       "Bad state: Cannot cancel a deferred payment of non-existent wallet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { cancel(c.state, c.txid, c.networkStatus); }), c.failure) << c.name;
  }
  // The "unknown" case above already proves that this throws; what is added here is the code,
  // which lets callers recognise a missing payment without reading the message.
  try {
    cancel(held, "nope");
  } catch (const OlvaneStateError& e) {
    EXPECT_EQ(e.olvaneCode(), OlvaneErrorCode::noSuchPayment);
  }
}

TEST_F(DeferredPaymentsTest, ReclaimingRefusesAnythingButTheHeldInputsPaidBackWithAFee) {
  const WalletState held = recorded();
  const auto reclaimOf = [&](std::vector<bsv::OutPoint> inputs, std::uint64_t out) {
    return testing::transactionOf(inputs, {{out, own.p2pkh()}});
  };
  // A coin that the payment does not hold, used to give the reclaim one input too many.
  const bsv::Transaction extra = testing::fundingOf({5}, own.p2pkh(), 99);
  const WalletState seen = applied(held, status(held, txid, "SEEN_ON_NETWORK"));
  const WalletState reclaiming = applied(held, reclaim(held, reclaimTx));
  // Empties the holds but keeps the record outstanding, so the call passes the state checks and
  // stops at the missing inputs.
  WalletStateBuilder noHolds = held.toBuilder();
  putMeta(noHolds, "deferredHolds", Value::emptyMap());
  // The coin is overwritten directly instead of applying a spent event, which would also have
  // dropped its hold and marked the spender. The hold therefore remains while its coin is already
  // spent.
  WalletStateBuilder spentInput = held.toBuilder();
  put(spentInput, coinAt(held, in0).markSpent("x", DateTime::now()));
  // The message lists the held keys in string order, so the expected text is ordered with min and
  // max. The reclaim's own inputs appear in the order of the transaction.
  const std::string heldList = "[" + std::min(in0, in1) + ", " + std::max(in0, in1) + "]";
  // Pays 5000 from a 6000 coin, so it does leave a fee and can be refused only for its inputs.
  // `whole` is the reverse: the right inputs, but 10000 out of 10000.
  const bsv::Transaction oneLess = reclaimOf({outpointOf(funding, 0)}, 5000);
  const bsv::Transaction oneMore = reclaimOf({outpointOf(funding, 0), outpointOf(funding, 1), outpointOf(extra, 0)}, 9000);
  const bsv::Transaction whole = reclaimOf({outpointOf(funding, 0), outpointOf(funding, 1)}, 10000);
  struct Case {
    const char* name;
    WalletState state;
    std::string payment;
    std::string hex;
    std::string reclaimTxid;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"not journaled", held, "nope", reclaimTx.toHex(), reclaimTx.txid(),
       "Bad state: Transaction nope is not a journaled deferred payment of wallet w1; reconcile the wallet "
       "(ReconcileDeferredSpendsCommand) before reclaiming it"},
      {"not outstanding", seen, txid, reclaimTx.toHex(), reclaimTx.txid(),
       "Bad state: Deferred payment " + txid + " is seen, not outstanding; nothing to reclaim"},
      {"already reclaimed", reclaiming, txid, whole.toHex(), whole.txid(),
       "Bad state: Deferred payment " + txid + " is already being reclaimed by " + reclaimTx.txid()},
      {"the payment itself", held, txid, payment.toHex(), txid,
       "Invalid argument(s): The reclaim of " + txid + " cannot be the payment itself"},
      {"no held inputs", built(noHolds), txid, reclaimTx.toHex(), reclaimTx.txid(),
       "Bad state: Deferred payment " + txid + " holds no inputs; there is nothing to reclaim"},
      {"a held input spent", built(spentInput), txid, reclaimTx.toHex(), reclaimTx.txid(),
       "Bad state: Input " + in0 + " of deferred payment " + txid + " is spent or unknown; it cannot be reclaimed"},
      {"unparsable", held, txid, "zz", "r1", "Invalid argument(s): The reclaim transaction of " + txid + " does not parse: "},
      {"another id", held, txid, reclaimTx.toHex(), "r1",
       "Invalid argument(s): The reclaim transaction is " + reclaimTx.txid() + ", not r1"},
      {"one input less", held, txid, oneLess.toHex(), oneLess.txid(),
       "Bad state: The reclaim " + oneLess.txid() + " spends {" + in0 + "}, not exactly the inputs deferred payment " +
           txid + " holds (" + heldList + ")"},
      {"one input more", held, txid, oneMore.toHex(), oneMore.txid(),
       "Bad state: The reclaim " + oneMore.txid() + " spends {" + in0 + ", " + in1 + ", " + keyOf(extra, 0) +
           "}, not exactly the inputs deferred payment " + txid + " holds (" + heldList + ")"},
      {"no fee", held, txid, whole.toHex(), whole.txid(),
       "Bad state: The reclaim " + whole.txid() + " pays out 10000 of 10000 satoshis; it leaves no fee"},
      {"non-existent wallet", WalletState::empty("w1"), txid, reclaimTx.toHex(), reclaimTx.txid(),
       "Bad state: Cannot reclaim a deferred payment of non-existent wallet"},
  };
  for (const auto& c : cases) {
    const std::string failure = failureOf([&] {
      DeferredPayments::reclaim(c.state, ReclaimDeferredSpendCommand("w1", {.txid = c.payment, .reclaimTxid = c.reclaimTxid, .rawHex = c.hex}));
    });
    // Only the start is compared, because the "unparsable" text goes on with the parser's own
    // message.
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.name;
    EXPECT_FALSE(failure.empty()) << c.name;
  }

  // Inputs in another order are accepted.
  LogCapture capture;
  const auto events = reclaim(held, reclaimTx);
  EXPECT_EQ(typeNames(events), (std::vector<std::string>{"TransactionRecordedEvent", "TransactionSpendDeferredEvent",
                                                         "UTXOReceivedEvent", "DeferredSpendReclaimedEvent"}));
  EXPECT_TRUE(capture.contains("Deferred payment " + txid + " is being reclaimed by " + reclaimTx.txid() +
                               ": 2 input(s), 100 satoshis fee"));
  const auto& hold = static_cast<const TransactionSpendDeferredEvent&>(*events[1]);
  EXPECT_EQ(hold.supersedes, txid);
  EXPECT_EQ(hold.purpose, DeferredPaymentPurpose::reclaimOf(txid));
  // The payment already holds both coins. They can be held again only because the event supersedes
  // that payment; otherwise the new transaction would be left without them.
  EXPECT_EQ(hold.heldInputs.size(), 2u);
  const WalletState after = applied(held, events);
  EXPECT_EQ(coinAt(after, in0).reservedByTxId, reclaimTx.txid());
  EXPECT_EQ((*DeferredPayments::record(after, txid))["reclaimTxid"].asText(), reclaimTx.txid());
  EXPECT_EQ((*DeferredPayments::record(after, reclaimTx.txid()))["reclaimOf"].asText(), txid);
  // While the reclaim is pending, a second reclaim and cancelling either are refused (above), and the
  // payment stays outstanding.
  EXPECT_EQ(stateOf(after, txid), "outstanding");
}

// Starts three endings from the same `reclaiming` state: the reclaim wins, the payment wins, or a
// third transaction takes an input from both. The losing side's output must be voided, since its
// inputs are gone.
TEST_F(DeferredPaymentsTest, APaymentAndItsReclaimRaceAndTheFirstSeenWins) {
  const WalletState held = recorded();
  const WalletState reclaiming = applied(held, reclaim(held, reclaimTx));
  const std::string change = keyOf(payment, 1);
  const std::string back = keyOf(reclaimTx, 0);
  ASSERT_EQ(coinAt(reclaiming, change).status, UTXOStatus::pending);
  ASSERT_EQ(coinAt(reclaiming, back).status, UTXOStatus::pending);

  // The reclaim is seen first: the payment is reclaimed and its change voided.
  const WalletState reclaimSeen = applied(reclaiming, status(reclaiming, reclaimTx.txid(), "SEEN_ON_NETWORK"));
  // The report names only the reclaim; its record's link to the payment is what lets one event
  // resolve both.
  EXPECT_EQ(stateOf(reclaimSeen, txid), "reclaimed");
  EXPECT_EQ((*DeferredPayments::record(reclaimSeen, txid))["resolutionReason"].asText(),
            DeferredPayment::reclaimedBy(reclaimTx.txid()));
  EXPECT_EQ(coinAt(reclaimSeen, change).status, UTXOStatus::voided);
  EXPECT_EQ(stateOf(reclaimSeen, reclaimTx.txid()), "seen");

  // The payment spends an input first: the reclaim fails and its output is voided.
  LogCapture capture;
  const WalletState paymentFirst = applied(reclaiming, spend(in0, txid));
  EXPECT_EQ(stateOf(paymentFirst, txid), "seen");
  EXPECT_EQ(stateOf(paymentFirst, reclaimTx.txid()), "failed");
  EXPECT_EQ((*DeferredPayments::record(paymentFirst, reclaimTx.txid()))["resolutionReason"].asText(),
            DeferredPayment::reclaimLostRace(in0, txid));
  EXPECT_EQ(coinAt(paymentFirst, back).status, UTXOStatus::voided);
  EXPECT_TRUE(capture.contains("The reclaim " + reclaimTx.txid() + " of deferred payment " + txid +
                               " failed: its input " + in0 + " was spent by " + txid +
                               ". First seen wins on this network, so the self-spend can no longer be mined; no fee "
                               "would have changed that"));
  // The holds stay with the reclaim until the payment's other spends fall in.
  EXPECT_EQ(records::holderIn(paymentFirst.metadata(), in1), reclaimTx.txid());

  // A third transaction wins: the payment gets its holds back.
  const WalletState thirdFirst = applied(reclaiming, spend(in0, "third"));
  EXPECT_EQ(stateOf(thirdFirst, txid), "outstanding");
  EXPECT_EQ(stateOf(thirdFirst, reclaimTx.txid()), "failed");
  // Only in1 is handed back, as in0 is spent. Removing "reclaimTxid" from the record ends the
  // reclaim, so the payment no longer counts as being reclaimed.
  EXPECT_EQ(records::holderIn(thirdFirst.metadata(), in1), txid);
  EXPECT_EQ(coinAt(thirdFirst, in1).reservedByTxId, txid);
  EXPECT_FALSE(DeferredPayments::record(thirdFirst, txid)->containsKey("reclaimTxid"));
}

// Differs from a lost race in that no input was spent: the reclaim alone is dead, so the payment
// gets both coins back instead of the coins becoming free.
TEST_F(DeferredPaymentsTest, AReclaimFailingByNetworkStatusHandsTheInputsBack) {
  const WalletState held = recorded();
  const WalletState reclaiming = applied(held, reclaim(held, reclaimTx));
  const auto events = status(reclaiming, reclaimTx.txid(), "REJECTED");
  ASSERT_EQ(events.size(), 2u);
  const WalletState after = applied(reclaiming, events);
  EXPECT_EQ(stateOf(after, reclaimTx.txid()), "failed");
  EXPECT_EQ(stateOf(after, txid), "outstanding");
  for (const auto& key : {in0, in1}) {
    EXPECT_EQ(records::holderIn(after.metadata(), key), txid) << key;
    EXPECT_EQ(coinAt(after, key).status, UTXOStatus::reserved) << key;
    EXPECT_EQ(coinAt(after, key).reservedByTxId, txid) << key;
  }
  // The status from before the first reservation must survive two changes of holder, payment to
  // reclaim and back. If it became reserved on the way, a later release could not return in1 to
  // pending.
  EXPECT_EQ(coinAt(after, in1).statusBeforeReservation, UTXOStatus::pending);
  EXPECT_EQ(after.reservedBalance(), BigInt(10000));
  // The rejected reclaim itself is not recorded as a payment again.
  EXPECT_NE(failureOf([&] { reclaim(after, reclaimTx); }).find("failed (REJECTED)"), std::string::npos);
}

// Recording a cancelled transaction again must undo the whole cancellation: the voided change
// becomes pending, the freed inputs are reserved again and the record loses its resolution.
TEST_F(DeferredPaymentsTest, ReactivatingACancelledPaymentRestoresItsOutputsAndHolds) {
  const WalletState held = recorded();
  const WalletState cancelled = applied(held, cancel(held, txid));
  EXPECT_EQ(coinAt(cancelled, keyOf(payment, 1)).status, UTXOStatus::voided);
  EXPECT_EQ(coinAt(cancelled, in0).status, UTXOStatus::available);
  const auto events = OutgoingTransactions::recordOutgoing(cancelled, recordOf(payment, {in0, in1}));
  const WalletState again = applied(cancelled, events);
  EXPECT_EQ(stateOf(again, txid), "outstanding");
  EXPECT_EQ(coinAt(again, keyOf(payment, 1)).status, UTXOStatus::pending);
  EXPECT_EQ(coinAt(again, in0).reservedByTxId, txid);
  const Value record = *DeferredPayments::record(again, txid);
  EXPECT_TRUE(record.containsKey("reactivatedAt"));
  EXPECT_FALSE(record.containsKey("resolvedAt"));
}

// Covers transactions the wallet did not build, recognised here by coins whose keys start with
// their txid. Voiding is for these alone; the wallet's own payments end through their network
// status.
TEST_F(DeferredPaymentsTest, VoidingTransactionsHandedToTheWallet) {
  WalletStateBuilder b = created();
  put(b, testing::coinOf("in:0", 500, UTXOStatus::pending));
  put(b, testing::coinOf("in:1", 300, UTXOStatus::pending));
  put(b, testing::coinOf("ok:0", 500, UTXOStatus::available));
  const WalletState state = built(b);
  const auto voidRejected = [&](const WalletState& s, const std::string& id) {
    return DeferredPayments::voidRejected(s, VoidRejectedTransactionCommand("w1", {.txid = id, .networkStatus = "REJECTED"}));
  };
  EXPECT_TRUE(voidRejected(state, "ok").empty());  // its coins are available already
  const WalletState rejected = applied(state, voidRejected(state, "in"));
  EXPECT_EQ(coinAt(rejected, "in:0").status, UTXOStatus::voided);
  // The 500 and 300 coins of "in" no longer count, which leaves the 500 of "ok".
  EXPECT_EQ(rejected.unconfirmedBalance(), BigInt(500));
  EXPECT_EQ(rejected.metadata().find("voidedTransactions")->get("in")->asText(), "ARC reported it REJECTED");
  EXPECT_TRUE(voidRejected(recorded(), txid).empty());  // a held payment fails by its status

  const VoidUnsettledTransactionCommand unsettled("w1", {.txid = "in", .spentInput = "p:0", .spentBy = "winner"});
  const auto first = DeferredPayments::voidUnsettled(state, unsettled);
  ASSERT_EQ(first.size(), 1u);
  const WalletState voided = applied(state, first);
  EXPECT_EQ(voided.metadata().find("voidedTransactions")->get("in")->asText(),
            "Input p:0 is already spent by winner, a confirmed transaction");
  // Repeating the command journals nothing, because the transaction is already voided and has no
  // pending coin left.
  EXPECT_TRUE(DeferredPayments::voidUnsettled(voided, unsettled).empty());

  const WalletState held = recorded();
  EXPECT_EQ(failureOf([&] {
              DeferredPayments::voidUnsettled(held, VoidUnsettledTransactionCommand("w1", {.txid = txid}));
            }),
            "Bad state: Transaction " + txid +
                " is a deferred payment of this wallet; it fails through its network status (INPUT_SPENT), not by voiding");
  // Without the deferred record the first refusal no longer applies, and the outgoing record that
  // remains leads to the second one: the wallet built this transaction itself.
  WalletStateBuilder built2 = held.toBuilder();
  putMeta(built2, "deferredSpends", Value::emptyMap());
  EXPECT_EQ(failureOf([&] {
              DeferredPayments::voidUnsettled(built(built2), VoidUnsettledTransactionCommand("w1", {.txid = txid}));
            }),
            "Bad state: Transaction " + txid + " was built by this wallet; only a transaction handed to it can be voided");
}

}  // namespace
}  // namespace qm::wallet
