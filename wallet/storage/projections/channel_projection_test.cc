// The channel projection run by a projection actor over the journal, on both
// read-model back ends: what it asks for, each handler's edge cases, and a
// whole channel journaled by the channel aggregates of both sides.

#include "wallet/storage/projections/channel_projection.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/channel_test_support.h"
#include "wallet/core/payment_channel_aggregate.h"
#include "wallet/storage/projections/projection_test_support.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// Transaction ids are 64 hex digits. The three here differ in their digit, so a failed comparison
// shows at once which transaction a row recorded; the refund and the settlement must differ for
// the conflict case below to be one.
const std::string kRefundTx(64, 'a');
const std::string kSettleTx(64, 'b');
const std::string kFundingTx(64, 'f');

// The request as the client's wallet "wc" journals it. The funding amount can be set so that a
// second request for the same id can be told from the first, and `t` becomes the event's
// timestamp, against which the row's times are checked through `at(t)`.
EventPtr requested(const std::string& id, int t, std::int64_t funding = 100'000) {
  return std::make_shared<ChannelRequestedEvent>(id,
                                                 ChannelRequestedFields{.walletId = "wc",
                                                                        .clientPeerId = "",
                                                                        .serverPeerId = "peerS",
                                                                        .clientPubKeyHex = "02client",
                                                                        .clientAddressB58 = "1Client",
                                                                        .derivationIndex = 1,
                                                                        .fundingAmountSats = funding,
                                                                        .lockTimeUnix = 1'800'000'000,
                                                                        .context = "tea"},
                                                 when(t));
}
// The acceptance as the server's wallet "ws" journals it. It names another wallet and derivation
// index than `requested`, so a test can tell whether an acceptance created the row or was merged
// into the client's one. Without the last argument the event carries no server peer id.
EventPtr accepted(const std::string& id, int t, std::optional<std::string> serverPeerId = std::nullopt) {
  return std::make_shared<ChannelAcceptedEvent>(id,
                                                ChannelAcceptedFields{.walletId = "ws",
                                                                      .clientPeerId = "peerC",
                                                                      .serverPeerId = std::move(serverPeerId),
                                                                      .clientPubKeyHex = "02client",
                                                                      .clientAddressB58 = "1Client",
                                                                      .serverPubKeyHex = "02server",
                                                                      .serverAddressB58 = "1Server",
                                                                      .derivationIndex = 7,
                                                                      .fundingAmountSats = 100'000,
                                                                      .lockTimeUnix = 1'800'000'000,
                                                                      .context = "tea"},
                                                when(t));
}
// Opens with the whole 100'000 on the client's side. The ancestor list is not empty on purpose: a
// test that expects it empty later proves that the row was replaced.
EventPtr opened(const std::string& id, int t) {
  return std::make_shared<ChannelOpenedEvent>(id,
                                              ChannelOpenedFields{.fundingTxId = kFundingTx,
                                                                  .fundingOutputIndex = 0,
                                                                  .fundingTxHex = "0100",
                                                                  .fundingAncestorTxids = {std::string(64, 'c')},
                                                                  .initialClientBalanceSats = 100'000,
                                                                  .initialServerBalanceSats = 0},
                                              when(t));
}
// `amountSats` stays 1'000 whatever balances are passed. The row must take the new balances from
// the event and not subtract the amount: with 90'000 and 10'000 the client's balance is expected
// to be 90'000, where a subtraction from 100'000 would give 99'000.
EventPtr paid(const std::string& id, int t, std::int64_t client, std::int64_t server, std::int64_t seq) {
  return std::make_shared<PaymentRecordedEvent>(id,
                                                PaymentRecordedFields{.amountSats = 1'000,
                                                                      .newClientBalanceSats = client,
                                                                      .newServerBalanceSats = server,
                                                                      .sequenceNumber = seq,
                                                                      .paymentTxHex = "02pay",
                                                                      .paymentTxId = std::string(64, 'd'),
                                                                      .clientSignatureHex = "30sig"},
                                                when(t));
}
EventPtr refundClaimed(const std::string& id, int t, const std::string& txid) {
  return std::make_shared<RefundClaimedEvent>(
      id, RefundClaimedFields{.refundTxId = txid, .refundAmountSats = 99'500}, when(t));
}
// An expiry can name the transaction that spent the funding output or, with `nullopt`, none. Both
// this event and `refundClaimed` end in the same handler, which takes the txid as an optional.
EventPtr expired(const std::string& id, int t, std::optional<std::string> txid) {
  return std::make_shared<ChannelExpiredEvent>(
      id, ChannelExpiredFields{.observedBy = "client", .settlementOrRefundTxId = std::move(txid)}, when(t));
}
// The final balances are free and need not add up to the funding amount, so small distinct numbers
// can show which of two closes wrote the row last.
EventPtr closed(const std::string& id, int t, const std::string& txid, std::int64_t client, std::int64_t server) {
  return std::make_shared<ChannelClosedEvent>(
      id, ChannelClosedFields{.settlementTxId = txid, .finalClientBalanceSats = client, .finalServerBalanceSats = server},
      when(t));
}
EventPtr broadcastStarted(const std::string& id, int t) {
  return std::make_shared<FundingBroadcastStartedEvent>(id, FundingBroadcastStartedFields{.fundingTxId = kFundingTx},
                                                        when(t));
}
// The row shows `error` behind the prefix "Funding broadcast failed: ", and the channel stays in
// the funding state.
EventPtr broadcastFailed(const std::string& id, int t, std::string error) {
  return std::make_shared<FundingBroadcastFailedEvent>(
      id, FundingBroadcastFailedFields{.fundingTxId = kFundingTx, .error = std::move(error)}, when(t));
}
// Final, unlike a failed broadcast: the row goes to the failed state, with `reason` behind its own
// prefix.
EventPtr fundingFailed(const std::string& id, int t, std::string reason) {
  return std::make_shared<FundingFailedEvent>(
      id, FundingFailedFields{.fundingTxId = kFundingTx, .reason = std::move(reason)}, when(t));
}
EventPtr rejected(const std::string& id, int t, std::string reason) {
  return std::make_shared<ChannelRejectedEvent>(id, ChannelRejectedFields{.reason = std::move(reason)}, when(t));
}
EventPtr closing(const std::string& id, int t) {
  return std::make_shared<ChannelClosingEvent>(id, ChannelClosingFields{.initiator = "client"}, when(t));
}
// Not among the classes the projection asks for, so journaling it reaches no handler; a test has
// to hand it in directly. Its txid of 'e' digits differs from the payment's 'd' digits, so a row
// that copied it would show.
EventPtr countersigned(const std::string& id, int t) {
  return std::make_shared<PaymentCountersignedEvent>(
      id,
      PaymentCountersignedFields{.sequenceNumber = 1,
                                 .serverSignatureHex = "30server",
                                 .fullySignedPaymentTxHex = "02signed",
                                 .fullySignedPaymentTxId = std::string(64, 'e')},
      when(t));
}
// The projection does not ask for this class either, yet `handle` answers true when given one,
// because the event has a place in the dispatch table.
EventPtr returnLeg(const std::string& id, int t) {
  return std::make_shared<ReturnLegRecordedInWalletEvent>(id, ReturnLegRecordedInWalletFields{.txId = kSettleTx},
                                                          when(t));
}

// `R` is the rig that supplies the read-model back end. The base class depends on it, so inherited
// members have to be reached through `this->` here and in the tests.
template <class R>
class ChannelProjectionTest : public testing::ProjectionActorTest<R, ChannelProjection> {
 protected:
  // Reads the stored row through the storage and not through the projection, which keeps no rows
  // itself; empty when the channel has none. A returned row is a snapshot, so it has to be read
  // again after more events.
  std::optional<PaymentChannel> row(const std::string& id) { return this->run(this->store().getPaymentChannel(id)); }
  std::vector<std::string> warnings() const { return this->logged("ChannelProjection"); }
};
// Runs each typed test once per rig. Where the back ends differ, as in what survives a restart,
// the tests branch on `TypeParam::kDb`.
TYPED_TEST_SUITE(ChannelProjectionTest, testing::RowRigs, testing::RigNames);

// Checks the list first, then the three ways an event can go: delivered with nothing to write, not
// delivered at all, and handed straight to the projection, which goes past the actor and leaves
// its position alone.
TYPED_TEST(ChannelProjectionTest, AsksForTheEighteenClassesAndTheWalletsDeletionAndAnswersOnlyThem) {
  // Vectors compare element by element, so the order counts as well as the content: nine lines of
  // two channel events and the deletion, nineteen in all. A handler added to the dispatch table
  // and asked for has to be added here at the same place.
  const std::vector<std::type_index> expected = {
      typeid(ChannelRequestedEvent),        typeid(ChannelAcceptedEvent),
      typeid(ChannelRejectedEvent),         typeid(ServerAcceptanceRecordedEvent),
      typeid(RefundBuiltEvent),             typeid(RefundCountersignedEvent),
      typeid(FundingBroadcastStartedEvent), typeid(FundingBroadcastFailedEvent),
      typeid(FundingRecordedInWalletEvent), typeid(FundingSentEvent),
      typeid(FundingFailedEvent),           typeid(ChannelOpenedEvent),
      typeid(PaymentRecordedEvent),         typeid(PaymentAcknowledgedEvent),
      typeid(ChannelClosingEvent),          typeid(ChannelClosedEvent),
      typeid(RefundClaimedEvent),           typeid(ChannelExpiredEvent),
      typeid(WalletDeletedEvent)};
  EXPECT_EQ(this->projection().interestedEventTypes(), expected);
  EXPECT_EQ(this->projection().projectionId(), "channel-projection");
  EXPECT_EQ(this->run(this->projection().getCheckpoint()), 0);

  // Other events of the wallet and those of invoices are not the channel's.
  EXPECT_TRUE(this->apply(std::make_shared<WalletDeletedEvent>("wc", WalletDeletedEvent::Fields{}, when(0))));
  // False means the event is not this projection's. The deletion above is answered with true
  // although wallet "wc" has no channel row yet.
  EXPECT_FALSE(this->apply(std::make_shared<WalletCreatedEvent>("wc", WalletCreatedEvent::Fields{}, when(0))));
  EXPECT_FALSE(this->apply(std::make_shared<InvoiceExpiredEvent>("inv", "wc")));

  // Delivered and counted as applied, but nothing to write.
  this->journal(requested("ch", 0));
  // The row and the write count are both kept as a baseline. An equal row alone would not show
  // that a handler had stored the same values again; the count would.
  const auto before = this->row("ch");
  this->store().resetCounts();
  const int writes = this->store().channelWrites();
  // This class is in the list, so the actor delivers it and moves on, but it changes nothing a
  // channel row shows.
  this->journal(std::make_shared<FundingRecordedInWalletEvent>(
      "ch", FundingRecordedInWalletFields{.fundingTxId = kFundingTx}, when(1)));
  // Two events were journaled so far, the request and this one. The events given to `apply` above
  // were not journaled and so are not counted.
  EXPECT_EQ(this->actor_->info().processed, 2);
  EXPECT_EQ(this->actor_->info().lastSequence, 2);
  EXPECT_EQ(this->store().channelWrites(), writes);
  EXPECT_EQ(this->row("ch"), before);

  // Never delivered: the row stays and the position does not move.
  this->journal({countersigned("ch", 2), returnLeg("ch", 3)});
  // The journal now holds four events, but the last two are of classes the projection did not ask
  // for. The position therefore stays at 2, the last event delivered, and does not move to the end
  // of the journal.
  EXPECT_EQ(this->actor_->info().processed, 2);
  EXPECT_EQ(this->actor_->info().lastSequence, 2);
  EXPECT_EQ(this->store().channelWrites(), writes);
  EXPECT_EQ(this->row("ch"), before);
  // Over the database the position is in a checkpoint row and outlives the actor. The new actor
  // starts at 2, finds nothing for it in the events after that and reports 0 processed, since that
  // count begins again with each actor. In memory a restart goes back to the first event, so these
  // numbers would not hold.
  if constexpr (TypeParam::kDb) {
    this->stopActor();
    this->startActor();
    EXPECT_EQ(this->actor_->info().lastSequence, 2);
    EXPECT_EQ(this->actor_->info().processed, 0);
  }

  // Handed in directly, the countersigned payment's handler still keeps
  // the fully signed payment; the return leg writes nothing.
  EXPECT_TRUE(this->apply(returnLeg("ch", 4)));
  EXPECT_EQ(this->store().channelWrites(), writes);
  EXPECT_TRUE(this->apply(countersigned("ch", 5)));
  ASSERT_TRUE(this->row("ch"));
  EXPECT_EQ(this->row("ch")->latestPaymentTxHex(), "02signed");
  // The event does carry a txid, of 'e' digits. Finding none here shows that this handler takes
  // the transaction but leaves its id out; a reader must not expect the two fields to be filled
  // together.
  EXPECT_FALSE(this->row("ch")->latestPaymentTxId());
  EXPECT_TRUE(this->warnings().empty());
}

// The cases share one actor and one journal and run one after another. They do not disturb each
// other because each has its own channel id, which a new case has to keep to.
TYPED_TEST(ChannelProjectionTest, EdgeCases) {
  using Row = std::optional<PaymentChannel>;
  // One channel's events in journal order and what its row must look like after the last of them.
  struct Case {
    const char* name;
    // Must not be empty, and all events must be for the same channel: the loop takes the id of the
    // row to check from the first one.
    std::vector<EventPtr> events;
    // Receives an empty optional when the channel has no row. An `ASSERT_` inside a check leaves
    // just that lambda, so the loop still goes on to the warnings and to the next case.
    std::function<void(const Row&)> check;
    // Zero or one. With one, the loop also compares the text with `conflict`, which names channel
    // c5, so another case that expects a warning needs a text of its own.
    std::size_t warnings = 0;
  };
  // The full text of the warning for c5: the refund's txid is the one kept because it came first,
  // the settlement's the one dropped.
  const std::string conflict = "Channel c5 is already closed by " + kRefundTx +
                               "; keeping it and not recording the conflicting " + kSettleTx +
                               ". Only one spend of the funding output can be mined.";
  const Case cases[] = {
      {"opened for an unknown channel", {opened("c1", 0)}, [](const Row& r) { EXPECT_FALSE(r); }},
      {"requested twice",
       {requested("c2", 0), opened("c2", 1), paid("c2", 2, 90'000, 10'000, 1), requested("c2", 3, 50'000)},
       [](const Row& r) {
         // A second request builds a new row and does not merge into the old one. Before it the
         // row was open with 90'000 and 10'000 at sequence 1; after it the row is opening with
         // 50'000 and 0 at sequence 0.
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::opening);
         EXPECT_EQ(r->fundingAmountSats(), BigInt(50'000));
         EXPECT_EQ(r->clientBalanceSats(), BigInt(50'000));
         EXPECT_EQ(r->serverBalanceSats(), BigInt(0));
         // The creation time is the second request's too, so it moves from 0 to 3.
         EXPECT_EQ(r->createdAt(), at(3));
         EXPECT_EQ(r->latestSequenceNumber(), 0);
         // The funding, payment and ancestor fields set by the opening and the payment must be
         // gone. Any of them left over would tie the new row to the old funding transaction.
         EXPECT_FALSE(r->fundingTxId());
         EXPECT_FALSE(r->latestPaymentTxHex());
         EXPECT_TRUE(r->fundingAncestorTxids().empty());
         EXPECT_FALSE(r->hasFundingMerkleProof());
         EXPECT_EQ(r->role(), PaymentChannelRole::client);
         EXPECT_EQ(r->serverPeerId(), "peerS");
         EXPECT_EQ(r->context(), "tea");
       }},
      {"accepted without a server peer id and without a row",
       {accepted("c3", 4)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // A missing server peer id is stored as an empty string, so a reader of the row sees no
         // difference between an absent id and an empty one.
         EXPECT_EQ(r->serverPeerId(), "");
         EXPECT_EQ(r->role(), PaymentChannelRole::server);
         EXPECT_EQ(r->state(), PaymentChannelState::opening);
         EXPECT_EQ(r->walletId(), "ws");
         EXPECT_EQ(r->serverPubKeyHex(), "02server");
         EXPECT_EQ(r->serverAddressB58(), "1Server");
         // The acceptance carries no balances. The row starts with the whole funding amount on the
         // client's side and nothing on the server's.
         EXPECT_EQ(r->clientBalanceSats(), BigInt(100'000));
         EXPECT_EQ(r->serverBalanceSats(), BigInt(0));
         EXPECT_EQ(r->createdAt(), at(4));
       }},
      {"accepted over the client's row",
       {requested("c4", 0), accepted("c4", 1, "peerX")},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // An existing row decides what an acceptance does. It stays the client's row, with wallet
         // "wc" where the event says "ws", and gains the server's key.
         EXPECT_EQ(r->role(), PaymentChannelRole::client);
         EXPECT_EQ(r->walletId(), "wc");
         // The id from the request wins over the "peerX" of the acceptance, just as the creation
         // time stays at 0 and does not move to 1.
         EXPECT_EQ(r->serverPeerId(), "peerS");
         EXPECT_EQ(r->serverPubKeyHex(), "02server");
         EXPECT_EQ(r->createdAt(), at(0));
       }},
      {"closed after a refund claim of another txid",
       {requested("c5", 0), opened("c5", 1), refundClaimed("c5", 10, kRefundTx), closed("c5", 20, kSettleTx, 90'000, 10'000)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::closed);
         EXPECT_EQ(r->clientBalanceSats(), BigInt(90'000));
         EXPECT_EQ(r->serverBalanceSats(), BigInt(10'000));
         EXPECT_EQ(r->closedAt(), at(20));
         // The claim at 10 recorded the refund's txid. The close at 20 then sets the state, both
         // balances and the closing time, but its own txid is dropped with the one warning this
         // case expects. The row thus shows the closed state beside a refund txid.
         EXPECT_EQ(r->settlementTxId(), kRefundTx);
       },
       1},
      {"closed twice by the same txid",
       {requested("c6", 0), closed("c6", 1, kSettleTx, 1, 2), closed("c6", 2, kSettleTx, 3, 4)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // The same txid again is no conflict and logs nothing. The rest of the second close still
         // applies: the client's balance goes from 1 to 3 and the closing time from 1 to 2.
         EXPECT_EQ(r->settlementTxId(), kSettleTx);
         EXPECT_EQ(r->clientBalanceSats(), BigInt(3));
         EXPECT_EQ(r->closedAt(), at(2));
       }},
      {"expired without a txid",
       {requested("c7", 0), opened("c7", 1), expired("c7", 30, std::nullopt)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::expired);
         EXPECT_EQ(r->closedAt(), at(30));
         // The row counts as ended, with a closing time, although no spending transaction is
         // known. Code that reads it must not take a closing time as proof of a settlement txid.
         EXPECT_FALSE(r->settlementTxId());
         // An expiry carries no balances, so those of the opening stay.
         EXPECT_EQ(r->clientBalanceSats(), BigInt(100'000));
       }},
      {"expired without a txid after a close",
       {requested("c8", 0), closed("c8", 1, kSettleTx, 1, 2), expired("c8", 30, std::nullopt)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // The state does move from closed to expired, since no transition is checked.
         EXPECT_EQ(r->state(), PaymentChannelState::expired);
         // A missing txid neither clears the recorded one nor counts as a conflict, so no warning
         // is expected here.
         EXPECT_EQ(r->settlementTxId(), kSettleTx);
       }},
      {"funding failed after a failed broadcast",
       {requested("c9", 0), broadcastFailed("c9", 1, "timeout"), fundingFailed("c9", 2, "double spent")},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::failed);
         // The later message replaces "Funding broadcast failed: timeout" and is not appended to
         // it.
         EXPECT_EQ(r->errorMessage(), "The funding can never be mined: double spent");
       }},
      {"a failed broadcast",
       {requested("c10", 0), broadcastFailed("c10", 1, "timeout")},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // A failed broadcast does not end the channel: it stays in funding, from where a new
         // broadcast can start, as the next case does.
         EXPECT_EQ(r->state(), PaymentChannelState::funding);
         EXPECT_EQ(r->errorMessage(), "Funding broadcast failed: timeout");
       }},
      {"a broadcast started after a failure",
       {requested("c11", 0), broadcastFailed("c11", 1, "timeout"), broadcastStarted("c11", 2)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::funding);
         // Starting a broadcast again takes the old message away. Otherwise the row would show a
         // failure while the new attempt is running.
         EXPECT_FALSE(r->errorMessage());
       }},
      {"rejected for an unknown channel", {rejected("c12", 0, "no thanks")}, [](const Row& r) { EXPECT_FALSE(r); }},
      {"rejected",
       {accepted("c13", 0), rejected("c13", 1, "no thanks")},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // There is no separate state for a rejection. The row is closed, and the reason, stored
         // without a prefix, is what tells it from a settled channel.
         EXPECT_EQ(r->state(), PaymentChannelState::closed);
         EXPECT_EQ(r->errorMessage(), "no thanks");
       }},
      {"refund countersigned without a refund",
       {requested("c16", 0), broadcastFailed("c16", 1, "timeout"),
        std::make_shared<RefundBuiltEvent>("c16",
                                           RefundBuiltFields{.fundingTxId = kFundingTx,
                                                             .fundingOutputIndex = 1,
                                                             .fundingTxHex = "0100",
                                                             .refundTxHex = "02refund",
                                                             .clientSignatureHex = "30client"},
                                           when(2)),
        std::make_shared<RefundCountersignedEvent>("c16", RefundCountersignedFields{.serverSignatureHex = "30server"},
                                                   when(3))},
       [](const Row& r) {
         ASSERT_TRUE(r);
         // The failed broadcast had put the row into funding; the refund events put it back to
         // opening, because they set their state without looking at the one before.
         EXPECT_EQ(r->state(), PaymentChannelState::opening);
         // The countersigning event brings just the server's signature here and no signed refund.
         // The transaction from the building step has to stay, not be overwritten with nothing.
         EXPECT_EQ(r->refundTxHex(), "02refund");
         EXPECT_EQ(r->refundClientSigHex(), "30client");
         EXPECT_EQ(r->refundServerSigHex(), "30server");
         EXPECT_EQ(r->fundingTxId(), kFundingTx);
         // The index is 1 and not the usual 0, so a value that was merely a default would not
         // pass.
         EXPECT_EQ(r->fundingOutputIndex(), 1);
         // Only a started broadcast or the opening clears a failure.
         EXPECT_EQ(r->errorMessage(), "Funding broadcast failed: timeout");
       }},
      {"closing for an unknown channel", {closing("c14", 0)}, [](const Row& r) { EXPECT_FALSE(r); }},
      {"closing",
       {requested("c15", 0), opened("c15", 1), paid("c15", 2, 90'000, 10'000, 1), closing("c15", 3)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state(), PaymentChannelState::closing);
         // Closing changes the state alone. The balances and the txid of the last payment stay as
         // they were, until a close brings the final ones.
         EXPECT_EQ(r->clientBalanceSats(), BigInt(90'000));
         EXPECT_EQ(r->latestPaymentTxId(), std::string(64, 'd'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cast is to a reference, so an event that is not a channel event throws `std::bad_cast`
    // here and does not go on with a wrong id.
    const std::string id = dynamic_cast<const ChannelEvent&>(*c.events.front()).channelId();
    const int stored = this->store().rowWrites("storePaymentChannel");
    // Before the first case no actor exists yet; journaling its events starts one. From then on
    // the count grows over all cases, which is why the difference is compared.
    const auto processed = this->actor_ ? this->actor_->info().processed : 0;
    // Forgets the warnings of the cases before; without this the one from c5 would be counted
    // again in each later case.
    this->capture_.clear();
    this->journal(c.events);
    // Events that found no row count as processed too. For "opened for an unknown channel" the
    // count rises by 1 while nothing is stored; if it did not, the actor would be stuck on that
    // event.
    EXPECT_EQ(this->actor_->info().processed, processed + static_cast<std::int64_t>(c.events.size()));
    const auto r = this->row(id);
    c.check(r);
    // A channel without a row is never stored.
    if (!r) {
      EXPECT_EQ(this->store().rowWrites("storePaymentChannel"), stored);
    }
    EXPECT_EQ(this->warnings().size(), c.warnings);
    if (c.warnings == 1) {
      EXPECT_EQ(this->warnings().front(), conflict);
    }
  }
}

// Both sides of one channel, each journaled by its own aggregate (under its
// own channel id here, since both share this journal), projected as they go.
TYPED_TEST(ChannelProjectionTest, AWholeChannelJournaledByBothAggregates) {
  using testing::ChannelFixture;
  // Two days, 172'800 seconds, well above the minimum lifetime of 2'700 seconds in `timing`.
  constexpr std::int64_t kLifetime = 2 * 24 * 3600;
  const ChannelFixture f;
  const ChannelTiming timing{.settlementMargin = Duration::seconds(1800), .minimumLifetime = Duration::seconds(2700),
                             .resendAfter = Duration::seconds(5), .resendAtMost = Duration::seconds(60),
                             .confirmWithin = Duration::seconds(30)};
  // A tenth of a satoshi per byte. The 500 satoshis that each payment below leaves as its fee
  // would cover 5'000 bytes at this rate.
  const FeeRate rate{.satoshis = 100, .bytes = 1000};
  const bsv::Transaction funding = f.funding();
  const std::string fundingId = funding.txid();

  // Started before the first command, so the rows can be checked after each step and not just at
  // the end.
  this->startActor();
  auto crypto = std::make_shared<SvCryptoService>();
  auto journal = this->store_;
  // Starts one side's aggregate on the test's shared journal. The factory captures the id, the
  // crypto service and the journal by value, because it may run after this call has returned.
  auto aggregate = [&](const std::string& id) {
    return this->template spawn<PaymentChannelAggregate>(
        "channel-" + id, [id, crypto, journal] { return std::make_shared<PaymentChannelAggregate>(id, crypto, journal); });
  };
  auto client = aggregate("ch");
  auto server = aggregate("ch-s");
  // Gives an empty string on success and the reason otherwise. Comparing with "" therefore prints
  // the aggregate's own error, or "<no answer>" when no reply came, and stops the test there.
  auto command = [&](const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr c) {
    auto result = this->template ask<ChannelCommandResult>(ref, std::move(c));
    if (!result) return std::string("<no answer>");
    return result->success ? std::string() : result->error.value_or("<no error text>");
  };
  // Reads the row anew on each call. The copies `c` and `s` do not follow later events and are
  // assigned again after the steps that change them.
  auto clientRow = [&] { return this->row("ch"); };
  auto serverRow = [&] { return this->row("ch-s"); };

  ASSERT_EQ(command(client, std::make_shared<RequestChannelCommand>(
                                "ch", RequestChannelFields{.walletId = "wc", .serverPeerId = "peerS",
                                                           .clientPubKeyHex = f.client.publicKeyHex,
                                                           .clientAddressB58 = f.client.address, .derivationIndex = 1,
                                                           .fundingAmountSats = f.fundingAmount,
                                                           .durationSeconds = kLifetime, .context = "tea",
                                                           .timing = timing})),
            "");
  auto c = clientRow();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->state(), PaymentChannelState::opening);
  EXPECT_EQ(c->role(), PaymentChannelRole::client);
  EXPECT_EQ(c->walletId(), "wc");
  EXPECT_EQ(c->serverPeerId(), "peerS");
  EXPECT_EQ(c->clientBalanceSats(), BigInt(f.fundingAmount));
  // The client cannot know the server's key yet; it arrives with the recorded acceptance further
  // down.
  EXPECT_FALSE(c->serverPubKeyHex());
  // The request names a duration, and the client's side turns it into a point in time. The server
  // is given exactly this value, and the refund is built with it, so that both sides speak of the
  // same lock time.
  const std::int64_t lockTime = c->lockTimeUnix();
  EXPECT_GT(lockTime, 0);

  ASSERT_EQ(command(server, std::make_shared<AcceptChannelCommand>(
                                "ch-s", AcceptChannelFields{.walletId = "ws", .clientPeerId = "peerC",
                                                            .clientPubKeyHex = f.client.publicKeyHex,
                                                            .clientAddressB58 = f.client.address,
                                                            .serverPubKeyHex = f.server.publicKeyHex,
                                                            .serverAddressB58 = f.server.address, .derivationIndex = 7,
                                                            .fundingAmountSats = f.fundingAmount,
                                                            .lockTimeUnix = lockTime, .context = "tea",
                                                            .serverPeerId = "peerS", .timing = timing})),
            "");
  auto s = serverRow();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->role(), PaymentChannelRole::server);
  EXPECT_EQ(s->state(), PaymentChannelState::opening);
  EXPECT_EQ(s->serverPeerId(), "peerS");
  EXPECT_EQ(s->clientPeerId(), "peerC");
  EXPECT_EQ(s->lockTimeUnix(), lockTime);
  ASSERT_EQ(command(client, std::make_shared<RecordServerAcceptanceCommand>(
                                "ch", RecordServerAcceptanceFields{.serverPubKeyHex = f.server.publicKeyHex,
                                                                   .serverAddressB58 = f.server.address})),
            "");
  // The client learns the key through this event and not through an acceptance of its own, so its
  // row is updated and keeps its role and wallet.
  EXPECT_EQ(clientRow()->serverPubKeyHex(), f.server.publicKeyHex);
  EXPECT_EQ(clientRow()->serverAddressB58(), f.server.address);

  // The refund, built and countersigned.
  const bsv::Transaction refund = f.refund(funding, static_cast<std::uint32_t>(lockTime));
  const std::string clientRefundSig = f.sign(f.client, refund);
  ASSERT_EQ(command(client, std::make_shared<RecordRefundBuiltCommand>(
                                "ch", RecordRefundBuiltFields{.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                              .fundingTxHex = funding.toHex(),
                                                              .refundTxHex = refund.toHex(),
                                                              .clientSignatureHex = clientRefundSig,
                                                              .fundingInputSats = 105'500})),
            "");
  c = clientRow();
  EXPECT_EQ(c->fundingTxId(), fundingId);
  // So far the row holds the refund exactly as the command gave it, with the client's signature in
  // a field of its own.
  EXPECT_EQ(c->refundTxHex(), refund.toHex());
  EXPECT_EQ(c->refundClientSigHex(), clientRefundSig);
  const std::string serverRefundSig = f.sign(f.server, refund);
  ASSERT_EQ(command(server, std::make_shared<RequestRefundSignatureCommand>(
                                "ch-s", RequestRefundSignatureFields{.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                                     .refundTxHex = refund.toHex(),
                                                                     .serverSignatureHex = serverRefundSig,
                                                                     .fundingTxHex = funding.toHex()})),
            "");
  // The server's row had nothing about the funding before. One event gives it the funding output,
  // the refund and the server's signature.
  s = serverRow();
  EXPECT_EQ(s->refundServerSigHex(), serverRefundSig);
  EXPECT_EQ(s->refundTxHex(), refund.toHex());
  EXPECT_EQ(s->fundingTxId(), fundingId);
  EXPECT_EQ(s->fundingOutputIndex(), 0);
  ASSERT_EQ(command(client, std::make_shared<ProvideRefundSignatureCommand>(
                                "ch", ProvideRefundSignatureFields{.serverSignatureHex = serverRefundSig})),
            "");
  c = clientRow();
  EXPECT_EQ(c->state(), PaymentChannelState::opening);
  EXPECT_EQ(c->refundServerSigHex(), serverRefundSig);
  ASSERT_TRUE(c->refundTxHex());
  // The row keeps the fully signed refund.
  EXPECT_NE(c->refundTxHex(), refund.toHex());
  // Parses the refund out of the row and runs it as a spend of the multisig output, which throws
  // unless both signatures fit. That the text differs from the unsigned refund would not be enough
  // to prove this.
  EXPECT_NO_THROW(PaymentChannelBuilder::verifyMultisigSpend(f.fundingAmount, f.multisig(),
                                                             bsv::Transaction::fromHex(*c->refundTxHex())));

  // Funding.
  const std::string beef = ChannelFixture::beefOf(funding);
  ASSERT_EQ(command(client, std::make_shared<StartFundingBroadcastCommand>(
                                "ch", StartFundingBroadcastFields{.fundingTxId = fundingId})),
            "");
  EXPECT_EQ(clientRow()->state(), PaymentChannelState::funding);
  // Delivered and counted, but it writes no row; the state checked after the next command comes
  // from the started broadcast and the sent funding.
  ASSERT_EQ(command(client, std::make_shared<RecordFundingInWalletCommand>(
                                "ch", RecordFundingInWalletFields{.fundingTxId = fundingId})),
            "");
  ASSERT_EQ(command(client, std::make_shared<RecordFundingSentCommand>(
                                "ch", RecordFundingSentFields{.fundingTxId = fundingId, .fundingBeefHex = beef})),
            "");
  EXPECT_EQ(clientRow()->state(), PaymentChannelState::funding);
  // Both sides open on the same funding output, each through its own aggregate and id, and both
  // rows must come out alike although they were filled by different events until here.
  for (const auto& [ref, id] : {std::pair{client, std::string("ch")}, std::pair{server, std::string("ch-s")}}) {
    ASSERT_EQ(command(ref, std::make_shared<OpenChannelCommand>(
                               id, OpenChannelFields{.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                     .fundingTxHex = funding.toHex(), .fundingBeefHex = beef})),
              "");
    const auto open = this->row(id);
    EXPECT_EQ(open->state(), PaymentChannelState::open);
    EXPECT_EQ(open->fundingTxId(), fundingId);
    EXPECT_EQ(open->fundingTxHex(), funding.toHex());
    EXPECT_EQ(open->clientBalanceSats(), BigInt(f.fundingAmount));
    EXPECT_EQ(open->serverBalanceSats(), BigInt(0));
    EXPECT_FALSE(open->errorMessage());
  }

  // Two payments: recorded by the client, acknowledged by the server.
  std::string lastPaymentId;
  std::string lastSigned;
  // The running balances as the two sides record them. The fee is not part of them; it is taken
  // from the client's output of each transaction.
  std::int64_t clientBalance = f.fundingAmount;
  std::int64_t serverBalance = 0;
  std::int64_t seq = 0;
  // Two amounts, so that the second payment has to build on the first: sums of 1'000 and then
  // 5'000 for the server.
  for (const std::int64_t amount : {1'000, 4'000}) {
    ++seq;
    // A payment spends the funding output anew with the totals and does not add to the last one.
    // The second one pays the server 1'000 + 4'000 = 5'000 and the client the funding amount less
    // 5'000 and the fee of 500.
    const bsv::Transaction p = f.payment(funding, serverBalance + amount, clientBalance - amount - 500);
    const std::string clientSig = f.sign(f.client, p);
    const std::string serverSig = f.sign(f.server, p);
    // Both signatures are over the same unsigned transaction `p`. The client's row will keep `p`
    // and the server's this signed form.
    const bsv::Transaction signedTx = PaymentChannelBuilder::applyMultisigSignatures(
        f.client.publicKey, bsv::fromHex(clientSig), f.server.publicKey, bsv::fromHex(serverSig), p);
    ASSERT_EQ(command(client, std::make_shared<RecordPaymentCommand>(
                                  "ch", RecordPaymentFields{.amountSats = amount, .sequenceNumber = seq,
                                                            .paymentTxHex = p.toHex(), .paymentTxId = p.txid(),
                                                            .clientSignatureHex = clientSig,
                                                            .newClientBalanceSats = clientBalance - amount,
                                                            .newServerBalanceSats = serverBalance + amount,
                                                            .purpose = "tea", .feeRate = rate, .timing = timing})),
              "");
    ASSERT_EQ(command(server, std::make_shared<AcknowledgePaymentCommand>(
                                  "ch-s", AcknowledgePaymentFields{.amountSats = amount, .paymentTxHex = p.toHex(),
                                                                   .clientSignatureHex = clientSig,
                                                                   .serverSignatureHex = serverSig,
                                                                   .fullySignedPaymentTxHex = signedTx.toHex(),
                                                                   .sequenceNumber = seq,
                                                                   .newClientBalanceSats = clientBalance - amount,
                                                                   .newServerBalanceSats = serverBalance + amount,
                                                                   .feeRate = rate, .timing = timing})),
              "");
    // Moved on only after both commands, which work out their new balances from the old ones and
    // the amount.
    clientBalance -= amount;
    serverBalance += amount;
    lastPaymentId = p.txid();
    lastSigned = signedTx.toHex();
    c = clientRow();
    EXPECT_EQ(c->latestPaymentTxHex(), p.toHex());
    EXPECT_EQ(c->latestPaymentTxId(), p.txid());
  }
  c = clientRow();
  s = serverRow();
  for (const auto& side : {c, s}) {
    // 1'000 and 4'000 make 5'000 on both rows, although the client's came from recorded payments
    // and the server's from acknowledged ones.
    EXPECT_EQ(side->clientBalanceSats(), BigInt(f.fundingAmount - 5'000));
    EXPECT_EQ(side->serverBalanceSats(), BigInt(5'000));
    EXPECT_EQ(side->latestSequenceNumber(), 2);
  }
  // The sides differ on purpose: the server's row has the transaction with both signatures, the
  // client's the one without them, together with its txid.
  EXPECT_EQ(s->latestPaymentTxHex(), lastSigned);
  EXPECT_FALSE(s->latestPaymentTxId());

  // Closing and closed.
  for (const auto& [ref, id] : {std::pair{server, std::string("ch-s")}, std::pair{client, std::string("ch")}}) {
    ASSERT_EQ(command(ref, std::make_shared<CloseChannelCommand>(id, CloseChannelFields{.reason = "settled"})), "");
    // Checked between the two commands, because the state lasts just until the close is finalized.
    EXPECT_EQ(this->row(id)->state(), PaymentChannelState::closing);
    ASSERT_EQ(command(ref, std::make_shared<FinalizeCloseCommand>(
                               id, FinalizeCloseFields{.settlementTxId = lastPaymentId,
                                                       .finalClientBalanceSats = 95'000,
                                                       .finalServerBalanceSats = 5'000})),
              "");
    const auto done = this->row(id);
    EXPECT_EQ(done->state(), PaymentChannelState::closed);
    EXPECT_EQ(done->settlementTxId(), lastPaymentId);
    EXPECT_EQ(done->clientBalanceSats(), BigInt(95'000));
    EXPECT_EQ(done->serverBalanceSats(), BigInt(5'000));
    EXPECT_TRUE(done->closedAt());
  }
  // One applied event per command: twelve sent to the client and seven to the server. A command
  // added above changes its side's number.
  EXPECT_EQ(this->actor_->info().processed, 12 + 7);
  EXPECT_TRUE(this->warnings().empty());

  // A restart resumes where the last one stopped (over the database, from
  // its checkpoint row; in memory, from the first event) and writes no row
  // twice.
  const auto finalClient = clientRow();
  const auto finalServer = serverRow();
  const int writes = this->store().channelWrites();
  this->startActor();
  if constexpr (TypeParam::kDb) {
    EXPECT_EQ(this->actor_->info().processed, 0);
    EXPECT_EQ(this->store().channelWrites(), writes);
  } else {
    // In memory the new actor has no position to resume from and applies all 19 events over the
    // finished rows. The request replaces the row, as in the case "requested twice", and the
    // events after it build it up again.
    EXPECT_EQ(this->actor_->info().processed, 12 + 7);
  }
  // Whole rows are compared, times included. They can be equal after a replay because the times
  // come from the events and not from the clock.
  EXPECT_EQ(clientRow(), finalClient);
  EXPECT_EQ(serverRow(), finalServer);
}

// After a kill the channel projection can lag behind the wallet projection,
// which has already applied the wallet's deletion; replaying the wallet's
// channel events and then the deletion leaves no channel of the wallet, as a
// replay from nothing does, and another wallet's channel stays.
TYPED_TEST(ChannelProjectionTest, ReplayedBehindTheWalletProjectionsDeletionLeavesNoRowsOfTheWallet) {
  // Dated after the channel events. What matters for the outcome is its place in the journal,
  // behind them.
  const EventPtr deletion = std::make_shared<WalletDeletedEvent>("wc", WalletDeletedEvent::Fields{}, when(20));
  this->journal({requested("ch1", 0), opened("ch1", 10)});
  this->journal({accepted("ch2", 5)});
  // Journaled under the wallet's own id and not a channel's. The projection reads both kinds in
  // the one order of the journal.
  this->journal("Wallet_wc", {deletion});
  this->stopActor();
  // The wallet projection applies the deletion at its own place.
  WalletProjection wallets(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &this->store()));
  // Handed in directly, with no actor, so the channel projection's position does not move. The
  // wallet projection shares the test's store without owning it.
  ASSERT_TRUE(this->run(wallets.handle(deletion)));

  // The channel projection, killed before its checkpoint moved, replays
  // everything after it.
  this->startActor(/*fromStart=*/true);
  // Three channel events and the deletion. The replay first creates the row of "ch1" again, for a
  // wallet already deleted, and the deletion as the fourth event removes it; if the projection did
  // not handle the deletion itself, that row would stay.
  EXPECT_EQ(this->actor_->info().processed, 4);
  EXPECT_FALSE(this->row("ch1"));
  EXPECT_TRUE(this->run(this->store().getPaymentChannelsForWallet("wc")).empty());
  // The deletion goes by wallet: "ch2" belongs to "ws" and survives although its event lies before
  // the deletion too.
  const auto other = this->row("ch2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->walletId(), "ws");
}

}  // namespace
}  // namespace qm::wallet
