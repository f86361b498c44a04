/*
 * Checks which events a wallet journals for outgoing and imported transactions, and what those
 * events do to its state. A test builds a WalletState from coins and metadata, passes a command to
 * a static function of OutgoingTransactions, compares the returned events and log text, and often
 * folds the events back in with applied to inspect coins, balances and records. Deciding and
 * applying are separate steps, so a test that moves on to a later stage has to apply the earlier
 * events first. Along the way a payment goes from outstanding to seen or mined, and a revert takes
 * it from mined back to seen.
 */
#include "wallet/core/outgoing_transactions.h"

#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/value/hex.h"
#include "wallet/core/coin_ledger_test_support.h"
#include "wallet/core/wallet_records.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/plugin_registry.h"

namespace qm::wallet {
namespace {

using testing::CoinLedgerTest;
using testing::keyOf;
using testing::outpointOf;

// Claims exactly the script OP_3 OP_EQUAL and names `owner` as its owner.
class TokenPlugin : public ScriptPlugin {
 public:
  explicit TokenPlugin(std::string owner) : owner_(std::move(owner)) {}
  std::string pluginId() const override { return "tok"; }
  // The comparison covers the whole script, so a longer script that merely contains these two
  // opcodes is not claimed. A nullopt leaves the script unrecognised by this plugin.
  std::optional<std::string> identifyScript(const bsv::Script& s) const override {
    return s.toHex() == "5387" ? std::optional<std::string>("coin") : std::nullopt;
  }
  // The script itself holds no key or address, so ownerAddress is what ties it to a wallet. With
  // own.address as the owner, output 3 of the first test counts as received.
  std::optional<Value> extractMetadata(const bsv::Script&) const override {
    return Value::map({{"pluginId", "tok"}, {"ownerAddress", owner_}});
  }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec&) const override {
    return nullptr;
  }

 private:
  std::string owner_;
};

// Members initialise in declaration order, so funding has to stay above in0 and in1, whose keys
// are derived from it.
class OutgoingTransactionsTest : public CoinLedgerTest {
 protected:
  // Two available coins of `own`, 6000 and 4000 satoshis.
  const bsv::Transaction funding = testing::fundingOf({6000, 4000}, own.p2pkh(), 1);
  const std::string in0 = keyOf(funding, 0);
  const std::string in1 = keyOf(funding, 1);

  // Returns the builder instead of a finished state, so that a test can still add metadata, or
  // replace a coin by putting it again under the same key, before it calls built.
  WalletStateBuilder funded() {
    WalletStateBuilder b = created();
    put(b, testing::coinOf(in0, 6000, UTXOStatus::available, own.address, own.p2pkh().toHex()));
    // This coin is pending while in0 is available; the first test reads that status back through
    // statusBeforeReservation once the coin is held.
    put(b, testing::coinOf(in1, 4000, UTXOStatus::pending, own.address, own.p2pkh().toHex()));
    return b;
  }

  // The spent keys are taken as passed and not read from tx, so a test can hand over duplicates or
  // keys that are no input of it. The fields assigned here overwrite whatever extra held; others,
  // such as preSigned and signerMetadata, pass through.
  static RecordOutgoingTransactionCommand recordOf(const bsv::Transaction& tx, std::vector<std::string> spent,
                                                   RecordOutgoingTransactionFields extra = {}) {
    extra.txid = tx.txid();
    extra.rawHex = tx.toHex();
    extra.spentUtxoKeys = std::move(spent);
    extra.recipientAddresses = {"1Payee"};
    extra.paymentAmount = BigInt(1000);
    extra.fee = 200;
    extra.purpose = "invoice-payment";
    return RecordOutgoingTransactionCommand("w1", std::move(extra));
  }

  // A payment of 1000 to a stranger with 8800 change to `own2`.
  bsv::Transaction payment() const {
    // The two inputs bring 6000 + 4000 = 10000, and 10000 - 1000 - 8800 leaves 200, the fee that
    // recordOf states. Tests call this repeatedly and compare txids, so it has to build the
    // identical transaction each time.
    return testing::transactionOf({outpointOf(funding, 0), outpointOf(funding, 1)},
                                  {{1000, stranger.p2pkh()}, {8800, own2.p2pkh()}});
  }
};

// Of nine outputs, five yield a receipt: 0 to 3 and 8. The zero-value output, the OP_RETURN, the
// stranger's output and the one whose coin the wallet already holds yield none.
TEST_F(OutgoingTransactionsTest, RecordingHoldsTheInputsAndReceivesEveryOwnOutputOnce) {
  // The registry is a shared instance that outlives this test, so the plugin has to be in place
  // before recordOutgoing scans the outputs and has to be taken out again afterwards.
  PluginRegistry::instance().registerPlugin(std::make_shared<TokenPlugin>(own.address));
  std::vector<std::pair<std::uint64_t, bsv::Script>> outputs = {
      {1000, own.p2pkh()},                                                          // 0 p2pkh
      {2000, own2.p2pk()},                                                          // 1 p2pk
      {3000, bsv::multisigLockingScript(1, {stranger.publicBytes(), own.publicBytes()})},  // 2 1-of-2
      {5000, bsv::Script::fromHex("5387")},                                         // 3 plugin
      {0, own.p2pkh()},                                                             // 4 zero
      {0, bsv::opReturnScript({crypto::Bytes{1, 2}})},                              // 5 OP_RETURN
      {6000, stranger.p2pkh()},                                                     // 6 foreign
      {7000, own.p2pkh()},                                                          // 7 known already
      {4000, HodlockerLock(hexEncode(bsv::Address::fromString(own2.address).hash), 900000).lockingScript()},  // 8
  };
  const bsv::Transaction tx = testing::transactionOf({outpointOf(funding, 0), outpointOf(funding, 1)}, outputs);
  WalletStateBuilder b = funded();
  // Output 7 counts as known because its coin sits in the state under the key it has in tx, which
  // is why tx is built before the state.
  put(b, testing::coinOf(keyOf(tx, 7), 7000, UTXOStatus::available, own.address));
  const WalletState state = built(b);
  LogCapture capture;
  // in0 is listed twice, yet the log counts 2 held inputs and the reserved balance ends at 10000:
  // a repeated key is held once.
  const auto events = OutgoingTransactions::recordOutgoing(state, recordOf(tx, {in0, in1, in0}));
  // Unregistering straight after the call keeps the plugin from claiming scripts in later tests.
  // The checks below still work because the plugin metadata travels inside the events.
  PluginRegistry::instance().unregister("tok");

  std::vector<std::string> expected = {"TransactionRecordedEvent", "TransactionSpendDeferredEvent"};
  for (int i = 0; i < 5; ++i) expected.push_back("UTXOReceivedEvent");
  EXPECT_EQ(typeNames(events), expected);
  EXPECT_EQ(versions(events).front(), 11);
  // The state stands at version 10, so the 2 + 5 = 7 events run from 11 to 17.
  EXPECT_EQ(versions(events).back(), 10 + static_cast<int>(events.size()));
  EXPECT_TRUE(capture.contains("Deferred spend for " + tx.txid() + ": 2 input(s) held"));

  // Indexes into received are positions among the receipts, not output numbers: received[4] is
  // output 8, since outputs 4 to 7 give no receipt.
  const auto received = only<UTXOReceivedEvent>(events);
  std::vector<std::int64_t> vouts;
  for (const auto& r : received) vouts.push_back(r->vout);
  EXPECT_EQ(vouts, (std::vector<std::int64_t>{0, 1, 2, 3, 8}));
  EXPECT_EQ(received[0]->address, own.address);
  EXPECT_EQ(received[1]->address, own2.address);
  // The stranger's key comes first in the 1-of-2 script, so this holds only if the scan looks at
  // more than the first key.
  EXPECT_EQ(received[2]->address, own.address);
  EXPECT_EQ((*received[3]->pluginMetadata)["pluginId"].asText(), "tok");
  for (const auto& r : received) {
    EXPECT_EQ(r->initialStatus, UTXOStatus::pending);
    EXPECT_EQ(r->confirmations, 0);
  }
  // The lock script was built from the hash of own2's address and height 900000, and both values
  // have to come back out of the script as metadata.
  EXPECT_EQ((*received[4]->pluginMetadata)["ownerAddress"].asText(), own2.address);
  EXPECT_EQ((*received[4]->pluginMetadata)["lockHeight"].asInt(), 900000);

  const WalletState after = applied(state, events);
  for (const auto& key : {in0, in1}) {
    const BitcoinUtxo& coin = coinAt(after, key);
    EXPECT_EQ(coin.status, UTXOStatus::reserved) << key;
    EXPECT_EQ(coin.reservedByTxId, tx.txid()) << key;
    EXPECT_EQ(coin.reservationReason, "deferred-spend") << key;
    // A deferred hold has priority 1073741824 and no expiry, so it does not lapse with time; it
    // ends when the payment is settled or given up.
    EXPECT_EQ(coin.reservationPriority, std::int64_t{1} << 30) << key;
    EXPECT_FALSE(coin.reservationExpiresAt) << key;
  }
  // The hold remembers what it replaced. Without this value, lifting the hold could not tell a
  // coin that was pending from one that was available.
  EXPECT_EQ(coinAt(after, in1).statusBeforeReservation, UTXOStatus::pending);
  EXPECT_EQ(stateOf(after, tx.txid()), "outstanding");
  const Value record = *OutgoingTransactions::outgoingRecord(after, tx.txid());
  EXPECT_EQ(record["status"].asText(), "pending");
  EXPECT_EQ(record["paymentAmount"].asText(), "1000");
  EXPECT_EQ(record["fee"].asInt(), 200);
  // 6000 + 4000 from the two inputs. The newly received pending outputs and the available 7000
  // coin stay out of this sum.
  EXPECT_EQ(after.reservedBalance(), BigInt(10000));
}

// A failed output scan costs the receipts, not the record: the payment is journaled and its input
// held, while the own2 change goes unreported and the reason lands in the log.
TEST_F(OutgoingTransactionsTest, AnUnparsableTransactionIsStillRecordedAndHeld) {
  const WalletState state = built(funded());
  RecordOutgoingTransactionCommand command = recordOf(payment(), {in0});
  RecordOutgoingTransactionFields fields = command;
  // Just the raw hex is replaced. The txid is still that of the real payment, and it is the one
  // the log message names.
  fields.rawHex = "zz";
  LogCapture capture;
  const auto events = OutgoingTransactions::recordOutgoing(state, RecordOutgoingTransactionCommand("w1", fields));
  EXPECT_EQ(typeNames(events), (std::vector<std::string>{"TransactionRecordedEvent", "TransactionSpendDeferredEvent"}));
  EXPECT_TRUE(capture.contains("Could not scan the outputs of " + payment().txid() + ": "));
}

// With preSigned set, a TransactionSignedEvent comes ahead of the usual events and carries both
// the raw hex and the signer metadata.
TEST_F(OutgoingTransactionsTest, APreSignedRecordingJournalsTheSignatureWithTheSignerMetadata) {
  const WalletState state = built(funded());
  const auto events = OutgoingTransactions::recordOutgoing(
      state, recordOf(payment(), {in0, in1},
                      {.preSigned = true, .signerMetadata = Value::map({{"signer", "hardware"}})}));
  ASSERT_GE(events.size(), 3u);
  const auto signedEvent = std::dynamic_pointer_cast<const TransactionSignedEvent>(events[0]);
  ASSERT_TRUE(signedEvent);
  EXPECT_EQ(signedEvent->signedRawHex, payment().toHex());
  EXPECT_EQ(signedEvent->metadata().findValue("signer")->asText(), "hardware");
  // Four events: the signature, the record, the hold, and the receipt for the 8800 change to own2.
  // The stranger's output adds none.
  EXPECT_EQ(versions(events), (std::vector<int>{11, 12, 13, 14}));
}

// The payment is already in outgoingTransactions in each case, so a second
// TransactionRecordedEvent must not appear. What varies is the state of its deferred spend: a
// missing one is journaled, a cancelled one is revived if its inputs are free, and a failed one is
// refused.
TEST_F(OutgoingTransactionsTest, RecordingAgainJournalsOnlyAHoldStillOwed) {
  const std::string txid = payment().txid();
  const Value outgoing = Value::map({{txid, Value::map({{"txid", txid}, {"spentUtxoKeys", Value::list({in0, in1})}})}});
  const auto deferred = [&](Value record) { return Value::map({{txid, std::move(record)}}); };
  struct Case {
    const char* name;
    std::optional<Value> spends;
    // Maps a coin key to the txid of the payment holding it. In the held case the coin in1 itself
    // is not reserved, so this metadata alone makes the recording fail.
    std::optional<Value> holds;
    bool in0Spent;
    std::vector<std::string> events;
    // Tells a revived hold from a first one: true after a cancellation, false where no deferred
    // spend was there before.
    bool reactivated;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"outstanding", deferred(Value::map({{"txid", txid}, {"state", "outstanding"}})), std::nullopt, false, {}, false, ""},
      {"hold missing", std::nullopt, std::nullopt, false, {"TransactionSpendDeferredEvent"}, false, ""},
      {"cancelled, inputs free", deferred(Value::map({{"txid", txid}, {"state", "cancelled"}})), std::nullopt, false,
       {"TransactionSpendDeferredEvent"}, true, ""},
      {"cancelled, input spent", deferred(Value::map({{"txid", txid}, {"state", "cancelled"}})), std::nullopt, true,
       {}, false,
       "Bad state: Deferred payment " + txid + " was cancelled and cannot be re-activated: its input " + in0 +
           " is spent"},
      {"cancelled, input held", deferred(Value::map({{"txid", txid}, {"state", "cancelled"}})),
       Value::map({{in1, "other"}}), false, {}, false,
       "Bad state: Deferred payment " + txid + " was cancelled and cannot be re-activated: its input " + in1 +
           " is held by deferred payment other"},
      {"failed with a status", deferred(Value::map({{"txid", txid}, {"state", "failed"}, {"lastNetworkStatus", "INPUT_SPENT"}})),
       std::nullopt, false, {}, false,
       "Bad state: Deferred payment " + txid +
           " failed (INPUT_SPENT); the same transaction is not recorded as a payment again"},
      {"failed without a status", deferred(Value::map({{"txid", txid}, {"state", "failed"}})), std::nullopt, false, {},
       false,
       "Bad state: Deferred payment " + txid +
           " failed (rejected by the network); the same transaction is not recorded as a payment again"},
  };
  for (const auto& c : cases) {
    WalletStateBuilder b = funded();
    putMeta(b, "outgoingTransactions", outgoing);
    if (c.spends) putMeta(b, "deferredSpends", *c.spends);
    if (c.holds) putMeta(b, "deferredHolds", *c.holds);
    // The coin is read from a temporary state, marked spent and put back under its key. The
    // temporary lives until the end of this statement, so nothing taken from it by reference may
    // be kept longer.
    if (c.in0Spent) put(b, coinAt(built(b), in0).markSpent("elsewhere", DateTime::now()));
    const WalletState state = built(b);
    LogCapture capture;
    // Declared outside the lambda so that it stays empty when recordOutgoing throws; the failing
    // cases therefore expect an empty event list.
    std::vector<runtime::EventPtr> events;
    EXPECT_EQ(failureOf([&] { events = OutgoingTransactions::recordOutgoing(state, recordOf(payment(), {in0, in1})); }),
              c.failure)
        << c.name;
    EXPECT_EQ(typeNames(events), c.events) << c.name;
    if (!events.empty()) {
      EXPECT_EQ(events[0]->version(), 11) << c.name;
      // The cast relies on the table: a case that expects events expects exactly one
      // TransactionSpendDeferredEvent. A case with another first event would need a type check
      // here.
      EXPECT_EQ(static_cast<const TransactionSpendDeferredEvent&>(*events[0]).reactivated, c.reactivated) << c.name;
    }
    if (c.failure.empty()) {
      // The count in the message equals the number of events, 0 for the outstanding case and 1 for
      // a missing or revived hold.
      EXPECT_TRUE(capture.contains("Outgoing transaction " + txid + " is already recorded; " +
                                   std::to_string(c.events.size()) + " spend(s) still applied, nothing else journaled"))
          << c.name;
    }
  }
}

// What makes a delivery distinct is its content, not its txid: the same fields again journal
// nothing, while a new memo or a block height for the same txid journals one more event.
TEST_F(OutgoingTransactionsTest, ImportsAreJournaledOncePerDistinctDelivery) {
  const RecordImportedTransactionFields fields{.txid = "t1",
                                               .rawHex = "00",
                                               .totalOutputSats = 5,
                                               .numInputs = 1,
                                               .numOutputs = 1,
                                               .txVersion = 1,
                                               .walletReceivingAddresses = {"1A"},
                                               .walletReceivedSats = 5,
                                               .totalInputSats = 6,
                                               .memo = "hi"};
  const WalletState state = built(created());
  const auto first = OutgoingTransactions::recordImported(state, RecordImportedTransactionCommand("w1", fields));
  ASSERT_EQ(first.size(), 1u);
  // The digest is the SHA-256 of this exact text, so key order, the absence of spaces and the
  // forms for unset fields (null, an empty string, 0, an empty list) are all part of it. Changing
  // one of them would make deliveries that were recorded earlier look new.
  const std::string json =
      R"({"txid":"t1","rawHex":"00","blockHeight":null,"bumpProof":"","totalOutputSats":5,"numInputs":1,)"
      R"("numOutputs":1,"txVersion":1,"txLockTime":0,"walletReceivingAddresses":["1A"],"walletReceivedSats":5,)"
      R"("totalInputSats":6,"sendingAddresses":[],"memo":"hi"})";
  EXPECT_EQ(OutgoingTransactions::deliveryDigest(static_cast<const TransactionImportedEvent&>(*first[0])),
            hexEncode(crypto::sha256(crypto::textBytes(json))));

  const WalletState imported = applied(state, first);
  LogCapture capture;
  EXPECT_TRUE(OutgoingTransactions::recordImported(imported, RecordImportedTransactionCommand("w1", fields)).empty());
  EXPECT_TRUE(capture.contains(
      "Transaction t1 was delivered to wallet w1 before, with nothing this wallet does not hold; nothing journaled"));
  RecordImportedTransactionFields newMemo = fields;
  newMemo.memo = "again";
  EXPECT_EQ(OutgoingTransactions::recordImported(imported, RecordImportedTransactionCommand("w1", newMemo)).size(), 1u);
  RecordImportedTransactionFields mined = fields;
  mined.blockHeight = 700;
  // Decided against the state before any proof, so the later height of 700 is accepted and written
  // to the record.
  const auto minedEvents = OutgoingTransactions::recordImported(imported, RecordImportedTransactionCommand("w1", mined));
  ASSERT_EQ(minedEvents.size(), 1u);
  EXPECT_EQ((*OutgoingTransactions::importedRecord(applied(imported, minedEvents), "t1"))["blockHeight"].asInt(), 700);

  // A confirmed record keeps its height whatever a later import says.
  const auto confirmed = OutgoingTransactions::confirm(
      imported, ConfirmTransactionCommand("w1", {.txid = "t1", .blockHeight = 650, .blockHash = "hh"}));
  const WalletState afterProof = applied(imported, confirmed);
  // The event made for height 700 is applied to a state already confirmed at 650. This exercises
  // the application of the event, which has to protect the proven height and status by itself.
  const Value record = *OutgoingTransactions::importedRecord(applied(afterProof, minedEvents), "t1");
  EXPECT_EQ(record["blockHeight"].asInt(), 650);
  EXPECT_EQ(record["status"].asText(), "confirmed");
  // The delivery digest does move on to the new import although the height does not, so that the
  // same delivery can be recognised next time.
  EXPECT_EQ(record["delivery"].asText(),
            OutgoingTransactions::deliveryDigest(static_cast<const TransactionImportedEvent&>(*minedEvents[0])));
}

TEST_F(OutgoingTransactionsTest, ADeferredSpendSpendsWhatIsStillOwedAndReleasesOwnOutputs) {
  const bsv::Transaction tx = payment();
  const WalletState state = built(funded());
  const WalletState recorded = applied(state, OutgoingTransactions::recordOutgoing(state, recordOf(tx, {in0, in1})));
  // Spends one of the same inputs but has different contents and so a different txid; the raw hex
  // has to match the txid it is handed over under.
  const bsv::Transaction other = testing::transactionOf({outpointOf(funding, 0)}, {{10, stranger.p2pkh()}});
  EXPECT_EQ(failureOf([&] {
              OutgoingTransactions::applyDeferredSpend(recorded, ApplyDeferredSpendCommand("w1", {.txid = tx.txid(), .rawHex = other.toHex()}));
            }),
            "Bad state: The transaction handed over as " + tx.txid() + " is " + other.txid());

  LogCapture capture;
  const auto events =
      OutgoingTransactions::applyDeferredSpend(recorded, ApplyDeferredSpendCommand("w1", {.txid = tx.txid(), .rawHex = tx.toHex()}));
  // One spend for each of the two held inputs, then the own2 change at output 1 turns from pending
  // to available. The stranger's output yields nothing.
  EXPECT_EQ(typeNames(events), (std::vector<std::string>{"UTXOSpentEvent", "UTXOSpentEvent", "UTXOMarkedAvailableEvent"}));
  EXPECT_TRUE(capture.contains("Transaction " + tx.txid() + " on the network: 2 input(s) spent, 1 output(s) available in wallet w1"));
  const WalletState after = applied(recorded, events);
  EXPECT_EQ(coinAt(after, in0).status, UTXOStatus::spent);
  EXPECT_EQ(coinAt(after, keyOf(tx, 1)).status, UTXOStatus::available);
  EXPECT_EQ(stateOf(after, tx.txid()), "seen");
  // Spending the inputs also clears their entries in the hold metadata; a leftover entry would
  // still name this payment as their holder.
  EXPECT_EQ(records::holds(after.metadata()).size(), 0u);

  // Inputs spent by another, and a pending input the transaction may not spend.
  const bsv::Transaction extraFunding = testing::fundingOf({500}, own.p2pkh(), 2);
  // This transaction was not recorded by the wallet, so no hold gives it a claim on the pending
  // coin of 500.
  const bsv::Transaction wider = testing::transactionOf(
      {outpointOf(funding, 0), outpointOf(extraFunding, 0)}, {{100, stranger.p2pkh()}});
  WalletStateBuilder b = funded();
  put(b, coinAt(built(b), in0).markSpent("someone", DateTime::now()));
  put(b, testing::coinOf(keyOf(extraFunding, 0), 500, UTXOStatus::pending));
  capture.clear();
  // Neither input conflict throws. Both are logged and leave the coins as they are, so the event
  // list is empty.
  EXPECT_TRUE(OutgoingTransactions::applyDeferredSpend(built(b), ApplyDeferredSpendCommand("w1", {.txid = wider.txid(), .rawHex = wider.toHex()}))
                  .empty());
  EXPECT_TRUE(capture.contains("Transaction " + wider.txid() + " is on the network and spends input " + in0 +
                               " of wallet w1, which is recorded as spent by someone; left as recorded"));
  EXPECT_TRUE(capture.contains("Transaction " + wider.txid() + " is on the network and spends input " +
                               keyOf(extraFunding, 0) +
                               " of wallet w1, which is not its to spend (status: UTXOStatus.pending, reservedBy: null); not spent"));
}

// Goes from recording straight to the proof, without applyDeferredSpend in between, so the
// confirmation has to spend the inputs and release the change itself.
TEST_F(OutgoingTransactionsTest, AConfirmationSpendsReleasesAndConfirmsAndARevertUndoesIt) {
  const bsv::Transaction tx = payment();
  WalletStateBuilder b = funded();
  // A third input held by another payment, a fourth spent by another, keys
  // with more than one colon and one without an index.
  put(b, testing::heldBy(testing::coinOf("a:b:3", 50, UTXOStatus::available), "other"));
  put(b, testing::coinOf("c:0", 60, UTXOStatus::available).markSpent("thief", DateTime::now()));
  // The coin is stored under a key whose last part is no number. Confirming yields no spend for it
  // and does not fail on it.
  b.putUtxo("x:y", testing::coinOf("x:0", 70, UTXOStatus::available));
  putMeta(b, "deferredHolds", Value::map({{"a:b:3", "other"}}));
  WalletState state = built(b);
  // The last three keys are no inputs of tx. The confirm command carries no raw transaction, so
  // the inputs it settles come from this recorded list.
  RecordOutgoingTransactionCommand command = recordOf(tx, {in0, in1, "a:b:3", "c:0", "x:y"});
  state = applied(state, OutgoingTransactions::recordOutgoing(state, command));

  LogCapture capture;
  EXPECT_TRUE(OutgoingTransactions::confirm(state, ConfirmTransactionCommand("w1", {.txid = "unknown", .blockHeight = 1, .onlyIfRecorded = true}))
                  .empty());
  EXPECT_TRUE(capture.contains("Proof for unknown offered to wallet w1: not a transaction this wallet recorded; nothing journaled"));

  const auto events = OutgoingTransactions::confirm(
      state, ConfirmTransactionCommand("w1", {.txid = tx.txid(), .blockHeight = 800000, .blockHash = "bh", .bumpHex = "bump", .onlyIfRecorded = true}));
  // Five recorded keys give three spends: in0, in1 and a:b:3. c:0 is already spent and x:y has no
  // index. The release of the change and the confirmation follow.
  EXPECT_EQ(typeNames(events), (std::vector<std::string>{"UTXOSpentEvent", "UTXOSpentEvent", "UTXOSpentEvent",
                                                         "UTXOMarkedAvailableEvent", "TransactionConfirmedEvent"}));
  const auto spent = only<UTXOSpentEvent>(events);
  // The key is split at its last colon, so a:b:3 gives txid a:b and index 3; splitting at the
  // first would break it.
  EXPECT_EQ(spent[2]->txid, "a:b");
  EXPECT_EQ(spent[2]->vout, 3);
  // A proven transaction wins over a hold: the coin is spent even though another payment holds it.
  // A spend already on record is not overwritten, as c:0 shows next.
  EXPECT_TRUE(capture.contains("Double spend in wallet w1: transaction " + tx.txid() +
                               " is confirmed by a merkle proof on the active header chain and spends input a:b:3, "
                               "which deferred payment other holds; other can no longer settle"));
  EXPECT_TRUE(capture.contains("Double spend in wallet w1: transaction " + tx.txid() +
                               " is confirmed by a merkle proof on the active header chain, but its input c:0 is "
                               "recorded as spent by thief. The confirmation stands; the spend by thief is left as recorded"));
  EXPECT_TRUE(capture.contains("Transaction " + tx.txid() + " confirmed in wallet w1: 3 input(s) it spends were still unspent and are spent now"));

  const WalletState confirmed = applied(state, events);
  const BitcoinUtxo& change = coinAt(confirmed, keyOf(tx, 1));
  EXPECT_EQ(change.status, UTXOStatus::available);
  EXPECT_EQ(change.blockHeight, 800000);
  // The change alone makes up this balance: once available at a block height, its 8800 counts as
  // confirmed.
  EXPECT_EQ(confirmed.confirmedBalance(), BigInt(8800));
  EXPECT_EQ(confirmed.unconfirmedBalance(), BigInt(0));
  EXPECT_EQ(stateOf(confirmed, tx.txid()), "mined");
  const Value record = *OutgoingTransactions::outgoingRecord(confirmed, tx.txid());
  EXPECT_EQ(record["status"].asText(), "confirmed");
  EXPECT_EQ(record["blockHeight"].asInt(), 800000);
  EXPECT_EQ(record["blockHash"].asText(), "bh");
  capture.clear();
  // A second proof is ignored whatever height it names, so the 1 given here cannot replace 800000.
  EXPECT_TRUE(OutgoingTransactions::confirm(confirmed, ConfirmTransactionCommand("w1", {.txid = tx.txid(), .blockHeight = 1, .onlyIfRecorded = true}))
                  .empty());
  EXPECT_TRUE(capture.contains("Proof for " + tx.txid() + " offered to wallet w1: already confirmed; nothing journaled"));

  // The revert withdraws the block, not the broadcast: the payment goes back to seen rather than
  // outstanding, and the 8800 moves from the confirmed to the unconfirmed balance.
  const WalletState reverted = applied(
      confirmed, OutgoingTransactions::revertConfirmation(
                     confirmed, RevertTransactionConfirmationCommand("w1", {.txid = tx.txid(), .blockHeight = 800000, .reason = "reorg"})));
  const BitcoinUtxo& back = coinAt(reverted, keyOf(tx, 1));
  EXPECT_EQ(back.status, UTXOStatus::pending);
  EXPECT_FALSE(back.blockHeight);
  EXPECT_EQ(reverted.confirmedBalance(), BigInt(0));
  EXPECT_EQ(reverted.unconfirmedBalance(), BigInt(8800));
  EXPECT_EQ(stateOf(reverted, tx.txid()), "seen");
  const Value pendingAgain = *OutgoingTransactions::outgoingRecord(reverted, tx.txid());
  EXPECT_EQ(pendingAgain["status"].asText(), "pending");
  // The key has to be gone, not set to null, for the record to look like one that was never
  // confirmed.
  EXPECT_FALSE(pendingAgain.containsKey("blockHeight"));
}

// A count is journaled when the payment is on record and has no count yet, so the same command
// gives nothing, then one event, then nothing again.
TEST_F(OutgoingTransactionsTest, AncestorsAreCountedOncePerOutgoingTransaction) {
  const WalletState state = built(funded());
  const RecordTransactionAncestorsCommand command("w1", {.txid = payment().txid(), .ancestors = {BeefAncestor{.txid = "p1"}, BeefAncestor{.txid = "p2"}}});
  EXPECT_TRUE(OutgoingTransactions::recordAncestors(state, command).empty());  // not recorded
  const WalletState recorded = applied(state, OutgoingTransactions::recordOutgoing(state, recordOf(payment(), {in0})));
  const auto events = OutgoingTransactions::recordAncestors(recorded, command);
  ASSERT_EQ(events.size(), 1u);
  const WalletState after = applied(recorded, events);
  EXPECT_EQ(after.metadata().find("settledAncestors")->get(payment().txid())->asInt(), 2);
  EXPECT_TRUE(OutgoingTransactions::recordAncestors(after, command).empty());
}

// Reading accepts the list shape and skips entries that are not maps, such as the junk text. The
// shape changes when an event alters the collection, not on reading.
TEST_F(OutgoingTransactionsTest, OlderListShapedRecordsAreReadAndRewrittenAsMapsOnChange) {
  const std::string txid = payment().txid();
  WalletStateBuilder b = funded();
  putMeta(b, "outgoingTransactions",
          Value::list({Value("junk"), Value::map({{"txid", txid}, {"spentUtxoKeys", Value::list({in0})}, {"recordedAt", "2020-01-01T00:00:00.000"}})}));
  const WalletState state = built(b);
  EXPECT_TRUE(OutgoingTransactions::recordedTransactionSpends(state, txid, in0));
  const WalletState after = applied(state, OutgoingTransactions::recordOutgoing(state, recordOf(payment(), {in0})));
  const Value* collection = after.metadata().find("outgoingTransactions");
  ASSERT_TRUE(collection->isList());  // only a hold was owed: nothing rewrote it
  // Built by hand because recordOutgoing does not journal a second record for a known txid.
  // Version 30 lies above that of the state it is applied to.
  const auto again = std::make_shared<TransactionRecordedEvent>(
      "w1", TransactionRecordedFields{.txid = txid, .spentUtxoKeys = {in0, in1}, .paymentAmount = "5"},
      runtime::EventOptions{.version = 30});
  const WalletState rewritten = applied(after, {again});
  const Value* map = rewritten.metadata().find("outgoingTransactions");
  ASSERT_TRUE(map->isMap());
  // The junk entry has no txid to serve as a map key and is dropped. The remaining record is
  // merged: recordedAt survives from the old one and paymentAmount comes from the event.
  EXPECT_EQ(map->asMap().size(), 1u);
  EXPECT_EQ((*map)[txid]["recordedAt"].asText(), "2020-01-01T00:00:00.000");
  EXPECT_EQ((*map)[txid]["paymentAmount"].asText(), "5");
}

}  // namespace
}  // namespace qm::wallet
