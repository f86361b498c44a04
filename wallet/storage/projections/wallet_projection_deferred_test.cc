// The wallet projection's held payments: the deferred-payment rows, the
// holds on their coins, and their resolution (also through coin spends), run
// by a projection actor over the journal on both read-model back ends.

#include <gtest/gtest.h>

#include "wallet/core/deferred_payment_purpose.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;
using State = DeferredPaymentState;

// Each id is one character repeated 64 times, the length of a transaction id in hex. coin() treats
// this one specially: only its outputs count as confirmed.
const std::string kFunding(64, 'a');  // the transaction whose outputs are held
const std::string kPayment(64, '1');  // a held payment
const std::string kReclaim(64, '2');  // the wallet's reclaim of kPayment
const std::string kStranger(64, '3');  // somebody else's transaction
// 2^30, or 1073741824. The hold test expects exactly this value on a coin the projection has held,
// and held() arranges coins with the same one, so it must match what the projection writes.
constexpr std::int64_t kHoldPriority = std::int64_t{1} << 30;

// The key has the form "txid:vout", so deferredKeyOf(3) is the 64 letters of kFunding followed by
// ":3". It can only name outputs of kFunding.
std::string deferredKeyOf(std::int64_t vout) { return kFunding + ":" + std::to_string(vout); }

// Dated when(0), so the events the tests journal afterwards, which start at t = 10, are all later
// than the wallet itself.
EventPtr deferredCreated(const std::string& walletId) {
  return std::make_shared<WalletCreatedEvent>(
      walletId,
      WalletCreatedEvent::Fields{
          .walletName = "Savings", .rootAddress = "1Root", .walletMetadata = Value::map({{"network", "mainnet"}})},
      when(0));
}

// Outputs of kFunding get block height 100 and one confirmation; outputs of another transaction
// get no height and zero confirmations. The balance checks depend on this: outputs of kPayment are
// expected in the unconfirmed balance.
BitcoinUtxo coin(const std::string& txid, std::int64_t vout, UTXOStatus status, std::int64_t satoshis = 1000) {
  return BitcoinUtxo::create({.txid = txid,
                              .vout = vout,
                              .satoshis = satoshis,
                              .scriptPubKey = "76a914" + std::string(40, '1') + "88ac",
                              .address = "1Root",
                              .blockHeight = txid == kFunding ? std::optional<std::int64_t>(100) : std::nullopt,
                              .confirmations = txid == kFunding ? 1 : 0,
                              .status = status,
                              .createdAt = at(-50)});
}

// The funding output held for `holder`, as a hold leaves it.
BitcoinUtxo held(std::int64_t vout, const std::string& holder) {
  // The status before the reservation is available, while releasing() asks for pending. The two
  // differ, so a test can tell which of them a release restored.
  return coin(kFunding, vout, UTXOStatus::reserved)
      .copyWith({.reservedByTxId = holder,
                 .reservationPriority = kHoldPriority,
                 .reservationReason = std::string("deferred-spend"),
                 .statusBeforeReservation = UTXOStatus::available});
}

// Both dates are at(-20), earlier than the events' times, so a changed updatedAt shows that the
// projection rewrote the row. heldInputs stays empty; inputs found there later came from an event.
DeferredPayment payment(const std::string& txid, State state, std::optional<std::string> purpose = std::nullopt) {
  DeferredPayment p;
  p.walletId = "w1";
  p.txid = txid;
  p.purpose = std::move(purpose);
  p.recipientAddresses = {"1Payee"};
  p.amount = 900;
  p.fee = 10;
  p.state = state;
  p.createdAt = at(-20);
  p.updatedAt = at(-20);
  return p;
}

// Two times are in play: recordedAt is fixed at at(-5) and becomes the createdAt of a new row,
// while t is the event's own time and becomes updatedAt. Amounts travel as decimal strings, and
// each key gets 1000 satoshis whether or not a coin exists for it.
EventPtr deferred(const std::vector<std::string>& keys, int t, bool reactivated = false,
                  std::optional<DateTime> deadline = std::nullopt, const std::string& txid = kPayment) {
  ValueList inputs;
  for (const auto& k : keys) inputs.push_back(heldInputMap(k, "1000"));
  return std::make_shared<TransactionSpendDeferredEvent>(
      "w1",
      TransactionSpendDeferredEvent::Fields{.txid = txid,
                                            .heldInputs = std::move(inputs),
                                            .recipientAddresses = {"1Payee"},
                                            .paymentAmount = "900",
                                            .fee = 10,
                                            .invoiceId = "inv-1",
                                            .reactivated = reactivated,
                                            .deadline = deadline,
                                            .recordedAt = at(-5)},
      when(t));
}

// checkedAt is when the network was asked and decides whether the status is newer than the stored
// one. t is the time of the event and is what ends up in updatedAt and resolvedAt.
EventPtr statusChecked(const std::string& txid, std::string status, int checkedAt, int t,
                       std::vector<std::string> competing = {}) {
  return std::make_shared<TransactionNetworkStatusCheckedEvent>(
      "w1",
      TransactionNetworkStatusCheckedEvent::Fields{.txid = txid,
                                                   .networkStatus = std::move(status),
                                                   .source = "arc",
                                                   .checkedAt = at(checkedAt),
                                                   .competingTxids = std::move(competing)},
      when(t));
}

// Spends an output of kFunding. What follows depends on `by`: the transaction the coin is held
// for, or a different one that took the coin first.
EventPtr spent(std::int64_t vout, const std::string& by, int t) {
  return std::make_shared<UTXOSpentEvent>(
      "w1", UTXOSpentEvent::Fields{.txid = kFunding, .vout = vout, .spentInTxId = by}, when(t));
}

// Lists coins to give back, with pending as the status to restore. The list is only a request: the
// projection still checks who holds each coin, as the failure and cancellation tests show.
std::vector<ReleasedDeferredInput> releasing(const std::vector<std::int64_t>& vouts) {
  std::vector<ReleasedDeferredInput> out;
  for (auto v : vouts)
    out.push_back(ReleasedDeferredInput{.utxoKey = deferredKeyOf(v), .restoredStatus = UTXOStatus::pending});
  return out;
}

// A minimal row, there so that a test can watch its status turn to failed when the transaction can
// no longer happen.
BitcoinTransaction transactionRow(const std::string& txid, TransactionStatus status) {
  BitcoinTransaction t;
  t.walletId = "w1";
  t.txid = txid;
  t.status = status;
  t.createdAt = at(-20);
  t.updatedAt = at(-20);
  return t;
}

template <class R>
class WalletProjectionDeferred : public testing::WalletProjectionTest<R> {
 protected:
  // Runs before each test body, so the wallet row, whose metadata carries the balances, comes from
  // the journal and not from a direct write.
  void SetUp() override { this->journal(deferredCreated("w1")); }

  // The put overloads write straight to the read model without an event. They go through the same
  // counted store, which is why tests that check call counts reset them after arranging their
  // rows.
  void put(const BitcoinUtxo& c) { this->run(this->store().upsertUTXO("w1", c)); }
  void put(const DeferredPayment& p) { this->run(this->store().storeDeferredPayment(p)); }
  void put(const BitcoinTransaction& t) { this->run(this->store().storeTransaction("w1", t)); }
  // A missing coin fails the test with its key, then a default coin is returned so that the
  // remaining checks still run instead of dereferencing an empty optional.
  BitcoinUtxo coinAt(const std::string& txid, std::int64_t vout) {
    auto row = this->run(this->store().getUTXO("w1", txid, vout));
    EXPECT_TRUE(row.has_value()) << txid << ":" << vout;
    return row.value_or(BitcoinUtxo());
  }
  BitcoinUtxo funding(std::int64_t vout) { return coinAt(kFunding, vout); }
  // Handles a missing payment row as coinAt does a missing coin: the failure is recorded and a
  // default row returned.
  DeferredPayment row(const std::string& txid) {
    auto r = this->run(this->store().getDeferredPayment("w1", txid));
    EXPECT_TRUE(r.has_value()) << txid;
    return r.value_or(DeferredPayment());
  }
  // Precondition: the transaction row exists, since the result is dereferenced directly. Tests
  // that call this store a transactionRow first.
  TransactionStatus txStatus(const std::string& txid) {
    return this->run(this->store().getTransaction(txid, std::string("w1")))->status;
  }
};
// Each test below is instantiated once per rig in the list. As the fixture is a template,
// inherited members are reached through `this->`; without it the names would not be looked up in
// the dependent base.
TYPED_TEST_SUITE(WalletProjectionDeferred, testing::Rigs, testing::RigNames);

// Seven keys cover the ways a hold can meet a coin: 0 is available, 1 is reserved for another
// transaction, 2 is spent, 3 has no row, and the last three do not parse as "txid:vout". Only the
// first two end up held.
TYPED_TEST(WalletProjectionDeferred, AHoldRecordsThePaymentAndHoldsEachCoinOnce) {
  this->put(coin(kFunding, 0, UTXOStatus::available));
  // Reserved for another payment, with an expiry: the hold takes it over.
  this->put(coin(kFunding, 1, UTXOStatus::reserved)
                .copyWith({.reservedByTxId = kStranger,
                           .reservationExpiresAt = at(600),
                           .reservationPriority = 4,
                           .reservationReason = std::string("payment"),
                           .statusBeforeReservation = UTXOStatus::pending}));
  this->put(coin(kFunding, 2, UTXOStatus::spent));
  // The three puts above also called upsertUTXO; without the reset they would be added to the two
  // calls expected below.
  this->store().resetCounts();
  this->journal(deferred(
      {deferredKeyOf(0), deferredKeyOf(1), deferredKeyOf(2), deferredKeyOf(3), "nocolon", ":4", kFunding + ":x"}, 10,
      /*reactivated=*/false, at(5000)));

  // The whole row is kept, because the repeated hold further down is compared with it.
  const DeferredPayment p = this->row(kPayment);
  EXPECT_EQ(p.state, State::outstanding);
  EXPECT_EQ(p.invoiceId, "inv-1");
  EXPECT_EQ(p.recipientAddresses, std::vector<std::string>{"1Payee"});
  EXPECT_EQ(p.amount, BigInt(900));
  EXPECT_EQ(p.fee, BigInt(10));
  // The payment lists all seven inputs as the event gave them, including the spent, unknown and
  // unreadable ones. Recording an input does not depend on being able to hold its coin.
  EXPECT_EQ(p.heldInputs.size(), 7u);
  EXPECT_EQ(p.heldInputs[0], (DeferredPaymentInput{deferredKeyOf(0), 1000}));
  EXPECT_EQ(p.createdAt, at(-5));
  EXPECT_EQ(p.updatedAt, at(10));
  EXPECT_EQ(p.deadline, at(5000));
  EXPECT_EQ(p.resolvedAt, std::nullopt);

  for (std::int64_t vout : {0, 1}) {
    const BitcoinUtxo c = this->funding(vout);
    EXPECT_EQ(c.status, UTXOStatus::reserved) << vout;
    EXPECT_EQ(c.reservedByTxId, kPayment) << vout;
    // Coin 1 came with an expiry at at(600). The takeover must clear it, or the hold would carry
    // the expiry of the reservation it replaced.
    EXPECT_EQ(c.reservationExpiresAt, std::nullopt) << vout;
    EXPECT_EQ(c.reservationPriority, kHoldPriority) << vout;
    EXPECT_EQ(c.reservationReason, "deferred-spend") << vout;
    EXPECT_EQ(c.updatedAt, at(10)) << vout;
  }
  EXPECT_EQ(this->funding(0).statusBeforeReservation, UTXOStatus::available);
  // The status the taken-over reservation would have returned to.
  EXPECT_EQ(this->funding(1).statusBeforeReservation, UTXOStatus::pending);
  // A spent coin cannot be held again, and unlike the unknown coin it causes no warning.
  EXPECT_EQ(this->funding(2).status, UTXOStatus::spent);
  // The unknown coin is logged; keys that do not read are skipped silently.
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"TransactionSpendDeferredEvent for w1 " + deferredKeyOf(3) +
                                                       ": UTXO not in the read model; event acknowledged without "
                                                       "changes"});
  // One write each for coins 0 and 1. Together they reserve 2 x 1000 = 2000 satoshis; the spent
  // coin adds nothing.
  EXPECT_EQ(this->store().calls("upsertUTXO"), 2);
  EXPECT_EQ(this->metadata("w1")["reservedBalance"], Value("2000"));

  // The same hold again: the row stays, no coin is held twice, nothing is
  // recalculated.
  this->store().resetCounts();
  this->clearLog();
  // This event is dated 11, not 10, so a rewritten row would show a different updatedAt and fail
  // the comparison. The event is still reported as applied although it changes nothing.
  EXPECT_TRUE(this->apply(deferred({deferredKeyOf(0), deferredKeyOf(1)}, 11)));
  EXPECT_EQ(this->row(kPayment), p);
  EXPECT_EQ(this->store().calls("upsertUTXO"), 0);
  EXPECT_EQ(this->store().calls("storeWallet"), 0);
}

// A cancelled payment comes back only when the event says reactivated. The same hold is journaled
// first without the mark and then with it, so that the mark is the difference under test.
TYPED_TEST(WalletProjectionDeferred, AReactivatedHoldOfACancelledPaymentHoldsAgain) {
  DeferredPayment cancelled = payment(kPayment, State::cancelled);
  cancelled.resolvedAt = at(-10);
  cancelled.resolutionReason = "user cancelled";
  // Set so that the later check can see it removed: a reactivation takes the event's deadline,
  // even when that is none, instead of keeping the old one.
  cancelled.deadline = at(100);
  this->put(cancelled);
  this->put(coin(kFunding, 0, UTXOStatus::available));
  this->put(coin(kPayment, 0, UTXOStatus::voided));  // the payment's change
  // An output that is not voided, to show that reactivation revives only voided ones: output 0
  // goes back to pending and output 1 stays available.
  this->put(coin(kPayment, 1, UTXOStatus::available));

  // Without the reactivated mark the cancelled row stays as it is (its
  // coins are still held: holding is what the event records).
  this->journal(deferred({deferredKeyOf(0)}, 10));
  EXPECT_EQ(this->row(kPayment).state, State::cancelled);
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::voided);

  // The first event already held this coin. Making it available again means the final
  // reservedByTxId can only come from the reactivating event.
  this->run(this->store().upsertUTXO("w1", coin(kFunding, 0, UTXOStatus::available)));
  this->journal(deferred({deferredKeyOf(0)}, 20, /*reactivated=*/true));
  const DeferredPayment p = this->row(kPayment);
  EXPECT_EQ(p.state, State::outstanding);
  EXPECT_EQ(p.resolvedAt, std::nullopt);
  EXPECT_EQ(p.resolutionReason, std::nullopt);
  EXPECT_EQ(p.deadline, std::nullopt);  // the event gives none
  EXPECT_EQ(p.heldInputs, (std::vector<DeferredPaymentInput>{{deferredKeyOf(0), 1000}}));
  // Reactivation updates the existing row, so its creation date stays at(-20) and is not replaced
  // by the event's recordedAt, at(-5).
  EXPECT_EQ(p.createdAt, at(-20));
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::pending);
  EXPECT_EQ(this->coinAt(kPayment, 1).status, UTXOStatus::available);
  EXPECT_EQ(this->funding(0).reservedByTxId, kPayment);
  // Outputs 0 (pending) and 1 (available) of kPayment have no confirmations: 1000 + 1000 = 2000.
  // The funding coin is confirmed and reserved, so it is not part of this sum.
  EXPECT_EQ(this->metadata("w1")["unconfirmedBalance"], Value("2000"));
}

// A check counts only if it is strictly newer than the last one: with 30 stored, a check at 30 or
// 29 changes nothing and one at 31 is recorded. Recording a status and moving the state are
// separate, as the completed and in-flight cases show.
TYPED_TEST(WalletProjectionDeferred, NetworkStatusesMoveThePaymentOnlyWhenNewerAndOnTheNetwork) {
  struct Case {
    const char* name;
    State state;
    // Empty means the payment was never checked, in which case the incoming check is recorded.
    std::optional<int> lastCheckedAt;
    std::string status;
    int checkedAt;
    State expected;
    bool recorded;  // the status fields were written
  };
  // Seen or mined moves outstanding, failed and cancelled payments to seen, since the network has
  // the transaction after all. A completed payment stays completed, and STORED does not count as
  // being on the network.
  const Case cases[] = {
      {"no newer than the last check", State::outstanding, 30, "SEEN_ON_NETWORK", 30, State::outstanding, false},
      {"older than the last check", State::outstanding, 30, "MINED", 29, State::outstanding, false},
      {"mined for a failed payment", State::failed, std::nullopt, "MINED", 31, State::seen, true},
      {"seen for an outstanding one", State::outstanding, 30, "SEEN_MULTIPLE_NODES", 31, State::seen, true},
      {"seen for a cancelled one", State::cancelled, std::nullopt, "SEEN_ON_NETWORK", 31, State::seen, true},
      {"seen for a completed one", State::completed, std::nullopt, "SEEN_ON_NETWORK", 31, State::completed, true},
      {"in flight", State::outstanding, std::nullopt, "STORED", 31, State::outstanding, true},
  };
  for (const Case& c : cases) {
    // The same txid is stored anew for each case, which replaces the state and check time the
    // previous case left behind.
    DeferredPayment stored = payment(kPayment, c.state);
    if (c.lastCheckedAt) stored.lastCheckedAt = at(*c.lastCheckedAt);
    // An already resolved payment gets the date at(-15), distinct from the event's at(40), so the
    // check below can tell a new resolution from a kept one.
    stored.resolvedAt = c.state == State::outstanding ? std::nullopt : std::optional(at(-15));
    stored.competingTxids = {kStranger};
    this->put(stored);
    // Read back from the store instead of reusing `stored`, so that the comparison for ignored
    // checks is between two rows from the same back end.
    const DeferredPayment before = this->row(kPayment);
    this->journal(statusChecked(kPayment, c.status, c.checkedAt, 40, {kStranger, kReclaim}));
    const DeferredPayment after = this->row(kPayment);
    if (!c.recorded) {
      EXPECT_EQ(after, before) << c.name;
      continue;
    }
    EXPECT_EQ(after.state, c.expected) << c.name;
    EXPECT_EQ(after.lastNetworkStatus, c.status) << c.name;
    EXPECT_EQ(after.lastNetworkStatusSource, "arc") << c.name;
    EXPECT_EQ(after.lastCheckedAt, at(c.checkedAt)) << c.name;
    EXPECT_EQ(after.updatedAt, at(40)) << c.name;
    // kStranger is both in the stored row and in the event, yet must appear once in the result.
    EXPECT_EQ(after.competingTxids, (std::vector<std::string>{kStranger, kReclaim})) << c.name;
    // Becoming seen resolves now; otherwise the resolution stays.
    EXPECT_EQ(after.resolvedAt, c.expected == State::seen && c.state != State::seen ? std::optional(at(40))
                                                                                      : before.resolvedAt)
        << c.name;
  }
  // A check for a payment without a row is logged and skipped. The log holds exactly this entry,
  // so none of the cases above logged a warning.
  this->journal(statusChecked(kStranger, "MINED", 50, 50));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"Network status for " + kStranger +
                                                       " in w1: no deferred payment row; skipped"});
}

// The event asks for both coins to be released as pending, but they stay reserved: the reclaim
// names kPayment, which is still outstanding and needs the same coins. Freeing them would let the
// wallet spend inputs of a payment that may yet reach the network.
TYPED_TEST(WalletProjectionDeferred, AFailedReclaimHandsItsCoinsBackAndReleasesNothing) {
  this->put(payment(kPayment, State::outstanding));
  // The purpose text is the link between the two rows; it is how the projection finds the payment
  // that gets the holds back.
  this->put(payment(kReclaim, State::outstanding, DeferredPaymentPurpose::reclaimOf(kPayment)));
  this->put(held(0, kReclaim));
  this->put(held(1, kReclaim));
  this->put(coin(kReclaim, 0, UTXOStatus::pending));  // the reclaim's own output
  this->put(transactionRow(kReclaim, TransactionStatus::broadcast));
  this->store().resetCounts();
  this->journal(std::make_shared<DeferredTransactionFailedEvent>(
      "w1",
      DeferredTransactionFailedEvent::Fields{.txid = kReclaim, .networkStatus = "REJECTED",
                                             .releasedInputs = releasing({0, 1})},
      when(30)));
  const DeferredPayment reclaim = this->row(kReclaim);
  EXPECT_EQ(reclaim.state, State::failed);
  EXPECT_EQ(reclaim.resolvedAt, at(30));
  EXPECT_EQ(reclaim.resolutionReason, "REJECTED");  // no reason: the network status
  EXPECT_EQ(this->row(kPayment).state, State::outstanding);
  for (std::int64_t vout : {0, 1}) {
    const BitcoinUtxo c = this->funding(vout);
    EXPECT_EQ(c.status, UTXOStatus::reserved) << vout;
    EXPECT_EQ(c.reservedByTxId, kPayment) << vout;
    EXPECT_EQ(c.reservationReason, "deferred-spend") << vout;
    EXPECT_EQ(c.reservationPriority, kHoldPriority) << vout;
  }
  // The reclaim failed, so the output it would have created must not stay in the wallet as a
  // pending coin.
  EXPECT_EQ(this->coinAt(kReclaim, 0).status, UTXOStatus::voided);
  // Two coins change hands and one is voided, yet the wallet row is stored once for the whole
  // event, not once per coin.
  EXPECT_EQ(this->store().calls("storeWallet"), 1);
}

// Of the four inputs listed, 0 is held for the payment, 1 for somebody else, 2 is not held and 9
// has no row. Only 0 may change; releasing 1 would break another transaction's hold.
TYPED_TEST(WalletProjectionDeferred, AResolutionReleasesOnlyWhatIsHeldForThePayment) {
  // No row: logged, and the coins still held for the txid are released.
  this->put(held(0, kPayment));
  this->put(held(1, kStranger));
  this->put(coin(kFunding, 2, UTXOStatus::available));
  this->put(coin(kPayment, 0, UTXOStatus::pending));
  this->journal(std::make_shared<DeferredTransactionCancelledEvent>(
      "w1",
      DeferredTransactionCancelledEvent::Fields{.txid = kPayment, .reason = "user",
                                                .releasedInputs = releasing({0, 1, 2, 9})},
      when(30)));
  // The missing row is the only thing logged. Input 9, which has no coin, is passed over without a
  // warning of its own.
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"DeferredTransactionCancelledEvent for " + kPayment +
                                                       " in w1: no deferred payment row; inputs still released"});
  const BitcoinUtxo freed = this->funding(0);
  // pending is the status the event asked for; the coin's own statusBeforeReservation was
  // available. The event's value wins, and the remaining reservation fields are cleared.
  EXPECT_EQ(freed.status, UTXOStatus::pending);
  EXPECT_EQ(freed.reservedByTxId, std::nullopt);
  EXPECT_EQ(freed.reservationPriority, std::nullopt);
  EXPECT_EQ(freed.reservationReason, std::nullopt);
  EXPECT_EQ(freed.statusBeforeReservation, std::nullopt);
  EXPECT_EQ(freed.updatedAt, at(30));
  EXPECT_EQ(this->funding(1).reservedByTxId, kStranger);
  EXPECT_EQ(this->funding(2).status, UTXOStatus::available);
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::voided);

  // With an outstanding row: cancelled with the reason; a later failure of
  // the same payment leaves the resolved row alone.
  this->put(payment(kPayment, State::outstanding));
  this->journal(std::make_shared<DeferredTransactionCancelledEvent>(
      "w1", DeferredTransactionCancelledEvent::Fields{.txid = kPayment, .reason = "user"}, when(31)));
  EXPECT_EQ(this->row(kPayment).state, State::cancelled);
  EXPECT_EQ(this->row(kPayment).resolutionReason, "user");
  EXPECT_EQ(this->row(kPayment).resolvedAt, at(31));
  this->journal(std::make_shared<DeferredTransactionFailedEvent>(
      "w1", DeferredTransactionFailedEvent::Fields{.txid = kPayment, .networkStatus = "REJECTED", .reason = "bad"},
      when(32)));
  EXPECT_EQ(this->row(kPayment).state, State::cancelled);
  // Still 31, the time of the cancellation, and not 32: the late failure did not write to the row
  // at all.
  EXPECT_EQ(this->row(kPayment).updatedAt, at(31));
}

// Another transaction, kStranger, completed the payment. The row resolves and kPayment's own
// output is voided, but the input is not released, as it would be after a cancellation.
TYPED_TEST(WalletProjectionDeferred, ACompletionResolvesThePaymentAndKeepsItsCoinsHeld) {
  this->put(payment(kPayment, State::outstanding));
  this->put(held(0, kPayment));
  this->put(coin(kPayment, 0, UTXOStatus::pending));
  this->journal(std::make_shared<DeferredSpendCompletedEvent>(
      "w1", DeferredSpendCompletedEvent::Fields{.txid = kPayment, .completedTxid = kStranger}, when(30)));
  const DeferredPayment p = this->row(kPayment);
  EXPECT_EQ(p.state, State::completed);
  EXPECT_EQ(p.resolvedAt, at(30));
  EXPECT_EQ(p.resolutionReason, DeferredPayment::completedBy(kStranger));
  EXPECT_EQ(this->funding(0).reservedByTxId, kPayment);
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::voided);

  // The ids are swapped here: kStranger has no row of its own, so there is nothing to resolve and
  // only a warning results.
  this->journal(std::make_shared<DeferredSpendCompletedEvent>(
      "w1", DeferredSpendCompletedEvent::Fields{.txid = kStranger, .completedTxid = kPayment}, when(31)));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"Completion of " + kStranger +
                                                       " in w1: no deferred payment row; nothing resolved"});
}

// Two conditions must meet: the reclaim names the payment, and the reclaim itself is on the
// network. The reclaimed event comes first and has no effect; the network status that follows
// resolves both rows.
TYPED_TEST(WalletProjectionDeferred, AReclaimOnTheNetworkResolvesThePaymentItNames) {
  this->put(payment(kPayment, State::outstanding));
  this->put(payment(kReclaim, State::outstanding, DeferredPaymentPurpose::reclaimOf(kPayment)));
  this->put(coin(kPayment, 0, UTXOStatus::pending));
  this->put(transactionRow(kPayment, TransactionStatus::broadcast));
  const EventPtr reclaimed = std::make_shared<DeferredSpendReclaimedEvent>(
      "w1", DeferredSpendReclaimedEvent::Fields{.txid = kPayment, .reclaimTxid = kReclaim}, when(30));
  // Not yet on the network: nothing happens.
  this->journal(reclaimed);
  EXPECT_EQ(this->row(kPayment).state, State::outstanding);

  this->journal(statusChecked(kReclaim, "SEEN_ON_NETWORK", 31, 31));
  EXPECT_EQ(this->row(kReclaim).state, State::seen);
  const DeferredPayment p = this->row(kPayment);
  EXPECT_EQ(p.state, State::reclaimed);
  // 31 is the time of the status event that completed the condition, not 30, the time of the
  // reclaimed event.
  EXPECT_EQ(p.resolvedAt, at(31));
  EXPECT_EQ(p.resolutionReason, DeferredPayment::reclaimedBy(kReclaim));
  // The reclaim spent the payment's inputs, so the original transaction can no longer be mined;
  // its row is marked failed and its output voided.
  EXPECT_EQ(this->txStatus(kPayment), TransactionStatus::failed);
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::voided);
  // Again: the payment is no longer outstanding.
  EXPECT_TRUE(this->apply(reclaimed));
  EXPECT_EQ(this->row(kPayment), p);

  this->journal(std::make_shared<DeferredSpendReclaimedEvent>(
      "w1", DeferredSpendReclaimedEvent::Fields{.txid = kPayment, .reclaimTxid = kStranger}, when(32)));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"Reclaim of " + kPayment +
                                                       " in w1: no deferred payment row for its self-spend " +
                                                       kStranger});
}

// The prefix "reclaim:" must be followed by something. An empty remainder or another prefix is
// treated as an ordinary payment, without a warning; "ab" is taken as a txid although it is far
// shorter than a real one, and fails only at the row lookup.
TYPED_TEST(WalletProjectionDeferred, OnlyAPurposeNamingATxidMakesAReclaim) {
  struct Case {
    std::string purpose;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"reclaim:", {}},
      {"refund:ab", {}},
      {"reclaim:ab", {"Reclaim " + kReclaim + " in w1 names ab, which has no deferred payment row; nothing resolved"}},
  };
  for (const Case& c : cases) {
    this->clearLog();
    // Storing a fresh row also clears the last check time. Otherwise the second and third checks,
    // again at 31, would not be newer and would be ignored.
    this->put(payment(kReclaim, State::outstanding, c.purpose));
    this->journal(statusChecked(kReclaim, "MINED", 31, 31));
    EXPECT_EQ(this->row(kReclaim).state, State::seen) << c.purpose;
    EXPECT_EQ(this->warnings(), c.warnings) << c.purpose;
  }
}

// The spender equals the transaction the coin is held for, so the spend itself proves that the
// payment reached the network. The row becomes seen without a network status event.
TYPED_TEST(WalletProjectionDeferred, ASpendByTheHolderMarksItSeenAndNoRaceIsLost) {
  this->put(payment(kPayment, State::outstanding));
  this->put(held(0, kPayment));
  this->journal(spent(0, kPayment, 30));
  EXPECT_EQ(this->row(kPayment).state, State::seen);
  EXPECT_EQ(this->row(kPayment).resolvedAt, at(30));
  EXPECT_EQ(this->funding(0).status, UTXOStatus::spent);
  EXPECT_TRUE(this->warnings().empty());
}

// The reclaim needs both of its inputs, so losing input 0 to kStranger makes it fail as a whole.
// The projection concludes this from the coin spend alone, with no failure event, and then cleans
// up: transaction failed, output voided, other hold returned.
TYPED_TEST(WalletProjectionDeferred, AReclaimWhoseInputAnotherSpendsFailsAndHandsItsHoldsBack) {
  this->put(payment(kPayment, State::outstanding));
  this->put(payment(kReclaim, State::outstanding, DeferredPaymentPurpose::reclaimOf(kPayment)));
  this->put(held(0, kReclaim));
  this->put(held(1, kReclaim));
  this->put(coin(kReclaim, 0, UTXOStatus::pending));
  this->put(transactionRow(kReclaim, TransactionStatus::broadcast));
  this->journal(spent(0, kStranger, 30));

  const DeferredPayment reclaim = this->row(kReclaim);
  EXPECT_EQ(reclaim.state, State::failed);
  EXPECT_EQ(reclaim.resolvedAt, at(30));
  EXPECT_EQ(reclaim.resolutionReason, DeferredPayment::reclaimLostRace(deferredKeyOf(0), kStranger));
  EXPECT_EQ(this->txStatus(kReclaim), TransactionStatus::failed);
  EXPECT_EQ(this->coinAt(kReclaim, 0).status, UTXOStatus::voided);
  EXPECT_EQ(this->funding(0).status, UTXOStatus::spent);
  // The remaining hold goes back to the payment that is still outstanding.
  EXPECT_EQ(this->funding(1).reservedByTxId, kPayment);
  EXPECT_EQ(this->funding(1).reservationReason, "deferred-spend");
  EXPECT_EQ(this->row(kPayment).state, State::outstanding);
  EXPECT_EQ(this->warnings(),
            std::vector<std::string>{"The reclaim " + kReclaim + " of deferred payment " + kPayment +
                                     " failed in w1: its input " + deferredKeyOf(0) + " was spent by " + kStranger +
                                     ". First seen wins on this network, so the self-spend can no longer be mined; "
                                     "no fee would have changed that"});
  const Value m = this->metadata("w1");
  // Only funding output 1 is still reserved, for 1000. Output 0 is spent and the reclaim's voided
  // output does not count.
  EXPECT_EQ(m["reservedBalance"], Value("1000"));
  EXPECT_EQ(m["spentUtxoCount"], Value(1));

  // A plain held payment that loses an input is left to its own events.
  this->clearLog();
  // Held directly for kPayment, whose row has no reclaim purpose. The same kind of lost input
  // therefore leaves its state alone and logs nothing.
  this->put(held(2, kPayment));
  this->journal(spent(2, kStranger, 31));
  EXPECT_EQ(this->row(kPayment).state, State::outstanding);
  EXPECT_TRUE(this->warnings().empty());
}

// One spend settles two rows: the reclaim becomes seen because it spent its held coin, and that in
// turn resolves the payment it names. This reaches the same end as a network status for the
// reclaim, but without one and without a reclaimed event.
TYPED_TEST(WalletProjectionDeferred, ASpendByTheReclaimItselfReclaimsThePayment) {
  this->put(payment(kPayment, State::outstanding));
  this->put(payment(kReclaim, State::outstanding, DeferredPaymentPurpose::reclaimOf(kPayment)));
  this->put(held(0, kReclaim));
  this->put(coin(kPayment, 0, UTXOStatus::pending));
  this->journal(spent(0, kReclaim, 30));
  EXPECT_EQ(this->row(kReclaim).state, State::seen);
  EXPECT_EQ(this->row(kPayment).state, State::reclaimed);
  EXPECT_EQ(this->row(kPayment).resolutionReason, DeferredPayment::reclaimedBy(kReclaim));
  EXPECT_EQ(this->coinAt(kPayment, 0).status, UTXOStatus::voided);
  EXPECT_TRUE(this->warnings().empty());
}

}  // namespace
}  // namespace qm::wallet
