// The invoice projection run by a projection actor over the journal, on both
// read-model back ends: its dispatch, its edge cases, and invoices journaled
// by the invoice aggregate.

#include "wallet/storage/projections/invoice_projection.h"

#include <gtest/gtest.h>

#include <typeindex>

#include "wallet/core/invoice_aggregate.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/storage/projections/projection_test_support.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// The expiry lies 3600 after `t`: t = 5 gives at(3605). The event's own time, when(t), is what the
// projection stores as createdAt.
EventPtr created(const std::string& id, int t, std::optional<Value> metadata = std::nullopt) {
  return std::make_shared<InvoiceCreatedEvent>(
      id, "w",
      InvoiceCreatedFields{.addresses = {"1A", "1B"},
                           .amount = 1'000,
                           .outputs = std::vector<OutputSpecPtr>{std::make_shared<P2PKHOutputSpec>("1A", 1'000)},
                           .description = "tea",
                           .expiresAt = at(t + 3600),
                           .invoiceMetadata = std::move(metadata)},
      when(t));
}
// `amount` is what was received and may differ from the 1,000 that `created` asks for.
EventPtr paid(const std::string& id, int t, const std::string& txid, std::int64_t amount) {
  return std::make_shared<InvoicePaidEvent>(
      id, "w", InvoicePaidFields{.txid = txid, .amountReceived = amount, .addressesPaidTo = {"1A"}, .paidAt = at(t)},
      when(t));
}
// `from` only travels in the event; the row's result depends on `to` alone.
EventPtr statusChanged(const std::string& id, int t, InvoiceStatus from, InvoiceStatus to) {
  return std::make_shared<InvoiceStatusChangedEvent>(
      id, "w", InvoiceStatusChangedFields{.oldStatus = from, .newStatus = to, .reason = "by hand"}, when(t));
}
EventPtr expired(const std::string& id, int t) {
  return std::make_shared<InvoiceExpiredEvent>(id, "w", InvoiceExpiredFields{}, when(t));
}
EventPtr cancelled(const std::string& id, int t) {
  return std::make_shared<InvoiceCancelledEvent>(id, "w", InvoiceCancelledFields{.reason = "gone"}, when(t));
}

// `R` is the rig, and so the back end. The base class depends on it, which is why inherited
// members are reached through `this->`.
template <class R>
class InvoiceProjectionTest : public testing::ProjectionActorTest<R, InvoiceProjection> {
 protected:
  // Reads the row from storage, running the loop until the answer is there; empty when the invoice
  // has no row.
  std::optional<InvoiceReadModel> row(const std::string& id) { return this->run(this->store().getInvoice(id)); }
};
// Runs every typed test below twice, once in memory and once over the database.
TYPED_TEST_SUITE(InvoiceProjectionTest, testing::RowRigs, testing::RigNames);

TYPED_TEST(InvoiceProjectionTest, AsksForTheFiveInvoiceClassesAndTheWalletsDeletionOnly) {
  const std::vector<std::type_index> expected = {typeid(InvoiceCreatedEvent), typeid(InvoiceStatusChangedEvent),
                                                 typeid(InvoicePaidEvent),    typeid(InvoiceExpiredEvent),
                                                 typeid(InvoiceCancelledEvent), typeid(WalletDeletedEvent)};
  // Vectors compare element by element, so this pins the order of registration as well as the set
  // of classes.
  EXPECT_EQ(this->projection().interestedEventTypes(), expected);
  EXPECT_EQ(this->projection().projectionId(), "invoice-projection");
  EXPECT_EQ(this->run(this->projection().getCheckpoint()), 0);
  // `apply` calls `handle` directly, with no actor running. The answer is true although wallet "w"
  // has no invoice rows: it tells that the class is handled, not that something was removed.
  EXPECT_TRUE(this->apply(std::make_shared<WalletDeletedEvent>("w", WalletDeletedEvent::Fields{}, when(0))));
  // Another wallet event is turned away: only the deletion passes the filter from that family.
  EXPECT_FALSE(this->apply(std::make_shared<WalletCreatedEvent>("w", WalletCreatedEvent::Fields{}, when(0))));
  EXPECT_FALSE(this->apply(std::make_shared<ChannelRejectedEvent>("ch", ChannelRejectedFields{.reason = "no"})));
  // This count covers stores and status updates but not deletions, so the deletion handled above
  // leaves it at 0.
  EXPECT_EQ(this->store().invoiceWrites(), 0);
}

TYPED_TEST(InvoiceProjectionTest, EdgeCases) {
  using Row = std::optional<InvoiceReadModel>;
  // One run of events for a single invoice, and a check on the row they leave behind.
  struct Case {
    const char* name;
    // All of them go to the stream of the first event's invoice, so a case must not mix invoices.
    std::vector<EventPtr> events;
    // Receives an empty optional when there is no row. An ASSERT inside it leaves only the check,
    // not the test, so the loop goes on to the next case.
    std::function<void(const Row&)> check;
  };
  const std::string tx(64, 'a');
  const Case cases[] = {
      {"created",
       {created("i1", 5, Value::map({{"order", "42"}}))},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->walletId, "w");
         EXPECT_EQ(r->status, InvoiceStatus::pending);
         EXPECT_EQ(r->addresses, (std::vector<std::string>{"1A", "1B"}));
         EXPECT_EQ(r->amount, BigInt(1'000));
         ASSERT_TRUE(r->outputs);
         EXPECT_EQ(r->outputs->size(), 1u);
         EXPECT_EQ(r->description, "tea");
         EXPECT_EQ(r->createdAt, at(5));
         // Created at 5 with 3600 to run: 5 + 3600 = 3605.
         EXPECT_EQ(r->expiresAt, at(3605));
         EXPECT_EQ(r->metadata, Value::map({{"order", "42"}}));
         // The payment's three fields stay unset until an InvoicePaidEvent fills them.
         EXPECT_FALSE(r->paidAt);
         EXPECT_FALSE(r->txid);
         EXPECT_FALSE(r->amountReceived);
       }},
      {"created without metadata",
       {created("i2", 0)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->metadata, Value::emptyMap());
       }},
      {"created again over a paid row",
       {created("i3", 0), paid("i3", 10, tx, 1'200), created("i3", 20)},
       [&tx](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, InvoiceStatus::paid);
         EXPECT_EQ(r->txid, tx);
         EXPECT_EQ(r->paidAt, at(10));
         EXPECT_EQ(r->amountReceived, BigInt(1'200));
         // Still at(0), not the at(20) of the second creation, which found a row and returned
         // before storing.
         EXPECT_EQ(r->createdAt, at(0));
       }},
      {"paid without a row", {paid("i4", 0, tx, 1'000)}, [](const Row& r) { EXPECT_FALSE(r); }},
      {"expired without a row", {expired("i5", 0)}, [](const Row& r) { EXPECT_FALSE(r); }},
      {"back to pending after the payment",
       {created("i6", 0), paid("i6", 10, tx, 1'000),
        statusChanged("i6", 20, InvoiceStatus::paid, InvoiceStatus::pending)},
       [&tx](const Row& r) {
         ASSERT_TRUE(r);
         // The status moves back, since no transition is checked, while the payment's fields
         // remain: a status change passes none of them to storage.
         EXPECT_EQ(r->status, InvoiceStatus::pending);
         EXPECT_EQ(r->txid, tx);
         EXPECT_EQ(r->paidAt, at(10));
         EXPECT_EQ(r->amountReceived, BigInt(1'000));
       }},
      {"cancelled",
       {created("i7", 0), cancelled("i7", 1)},
       [](const Row& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, InvoiceStatus::cancelled);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and one actor, so each uses an id of its own. The cast to a
    // reference throws if a case does not start with an invoice event.
    const std::string id = dynamic_cast<const InvoiceEvent&>(*c.events.front()).invoiceId();
    // The counter runs on across the cases, so the check below needs this case's starting value.
    const int stored = this->store().rowWrites("storeInvoice");
    // The first case has no actor yet, as `journal` starts it on demand; its count then begins at
    // 0.
    const auto processed = this->actor_ ? this->actor_->info().processed : 0;
    this->journal(c.events);
    // Events that change nothing count as processed too. The third case starts at 2 and adds three
    // events, giving 5, although its second creation stores nothing.
    EXPECT_EQ(this->actor_->info().processed, processed + static_cast<std::int64_t>(c.events.size()));
    const auto r = this->row(id);
    c.check(r);
    // An invoice without a row is never stored.
    if (!r) {
      EXPECT_EQ(this->store().rowWrites("storeInvoice"), stored);
    }
  }
}

// Invoices created, paid and expired by their aggregates, projected as they
// go; a restart writes no row twice.
TYPED_TEST(InvoiceProjectionTest, InvoicesJournaledByTheirAggregates) {
  // The commands below reach the journal through the aggregates and not through `journal`, so
  // nothing else would start the projection actor.
  this->startActor();
  // The aggregates write to the same store the projection actor reads; the factories hold their
  // own share of it.
  auto journal = this->store_;
  auto aggregate = [&](const std::string& id) {
    return this->template spawn<InvoiceAggregate>(
        "invoice-" + id, [id, journal] { return std::make_shared<InvoiceAggregate>(id, journal); });
  };
  // No answer within the time limit, or an error, counts as failure just like a refusal. `ask`
  // also lets the loop go idle, so the rows are up to date once this returns.
  auto command = [&](const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr c) {
    auto answer = this->template ask<InvoiceStatusMessage>(ref, std::move(c));
    return answer && answer->success;
  };
  auto first = aggregate("inv-1");
  auto second = aggregate("inv-2");
  const CreateInvoiceFields create{.walletId = "w",
                                   .addresses = {"1A"},
                                   .amount = 1'000,
                                   .description = "tea",
                                   .expiresIn = Duration::hours(1),
                                   .metadata = Value::map({{"order", "42"}})};
  // The virtual clock does not move before the two creations, so this one value is compared
  // exactly with both rows.
  const DateTime createdAt = loopNow();
  ASSERT_TRUE(command(first, std::make_shared<CreateInvoiceCommand>("inv-1", create)));
  ASSERT_TRUE(command(second, std::make_shared<CreateInvoiceCommand>("inv-2", create)));
  for (const std::string id : {"inv-1", "inv-2"}) {
    const auto r = this->row(id);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->status, InvoiceStatus::pending);
    EXPECT_EQ(r->createdAt, createdAt);
    // The command gives a duration, but the row holds a point in time: creation plus one hour.
    EXPECT_EQ(r->expiresAt, createdAt + Duration::hours(1));
    EXPECT_EQ(r->metadata, Value::map({{"order", "42"}}));
    EXPECT_EQ(r->description, "tea");
  }
  EXPECT_EQ(this->run(this->store().listInvoices(InvoiceStatus::pending, std::string("w"))).size(), 2u);

  const DateTime paidAt = loopNow();
  // Receives 1,100 for an invoice of 1,000, so the check on the row can tell the received amount
  // from the requested one.
  ASSERT_TRUE(command(first, std::make_shared<MarkInvoicePaidCommand>(
                                 "inv-1", MarkInvoicePaidFields{.txid = std::string(64, 'a'), .amountReceived = 1'100,
                                                                .addressesPaidTo = {"1A"}, .paidAt = paidAt})));
  // Two hours take the clock past the second invoice's one-hour life before it is told to expire.
  this->rig_.loop->advance(Duration::hours(2));
  this->idle();
  ASSERT_TRUE(command(second, std::make_shared<ExpireInvoiceCommand>("inv-2")));

  const auto one = this->row("inv-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, InvoiceStatus::paid);
  EXPECT_EQ(one->txid, std::string(64, 'a'));
  EXPECT_EQ(one->amountReceived, BigInt(1'100));
  EXPECT_EQ(one->paidAt, paidAt);
  const auto two = this->row("inv-2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, InvoiceStatus::expired);
  EXPECT_FALSE(two->txid);
  // Two creations, one payment and one expiry.
  EXPECT_EQ(this->actor_->info().processed, 4);
  EXPECT_TRUE(this->run(this->store().listInvoices(InvoiceStatus::pending, std::string("w"))).empty());

  // Two stores and two status updates so far, so 4.
  const int writes = this->store().invoiceWrites();
  // Stops the running actor first, which writes its checkpoint where the rig has a database for
  // it, then starts a new one with a fresh count.
  this->startActor();
  if constexpr (TypeParam::kDb) {
    // The checkpoint row already stands behind the fourth event, so the new actor has nothing to
    // apply or write.
    EXPECT_EQ(this->actor_->info().processed, 0);
    EXPECT_EQ(this->store().invoiceWrites(), writes);
  } else {
    // In memory the journal is replayed whole: the creations find their
    // rows and leave them, the status events set what they set before.
    EXPECT_EQ(this->actor_->info().processed, 4);
    // Only the stores are compared here: the replay repeats both status updates, taking the total
    // of writes from 4 to 6, while the stores stay at 2.
    EXPECT_EQ(this->store().rowWrites("storeInvoice"), 2);
  }
  // `one` and `two` are copies taken before the restart, so the replay cannot have altered them.
  for (const auto& before : {*one, *two}) {
    const auto after = this->row(before.invoiceId);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, before.status);
    EXPECT_EQ(after->txid, before.txid);
    EXPECT_EQ(after->paidAt, before.paidAt);
    EXPECT_EQ(after->amountReceived, before.amountReceived);
    EXPECT_EQ(after->createdAt, before.createdAt);
    EXPECT_EQ(after->metadata, before.metadata);
  }
}

// After a kill the invoice projection can lag behind the wallet projection,
// which has already applied the wallet's deletion; replaying the wallet's
// invoice events and then the deletion must leave the rows as a replay from
// nothing does: none of the deleted wallet's, an invoice made after the
// deletion kept.
TYPED_TEST(InvoiceProjectionTest, ReplayedBehindTheWalletProjectionsDeletionLeavesNoRowsOfTheWallet) {
  const std::string tx(64, 'a');
  const EventPtr deletion = std::make_shared<WalletDeletedEvent>("w", WalletDeletedEvent::Fields{}, when(20));
  // The replay follows the order of these calls, not the events' times: i2's creation at 5 comes
  // after i1's payment at 10.
  this->journal({created("i1", 0), paid("i1", 10, tx, 1'000)});
  this->journal({created("i2", 5), expired("i2", 15)});
  // The stream is named here because the shorter overload knows only invoice and channel prefixes
  // and would file the deletion under a channel.
  this->journal("Wallet_w", {deletion});
  // Belongs to the same wallet "w"; only its place after the deletion sets it apart from i1 and
  // i2.
  this->journal({created("i3", 30)});
  this->stopActor();
  // The wallet projection applies the deletion at its own place.
  WalletProjection wallets(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &this->store()));
  ASSERT_TRUE(this->run(wallets.handle(deletion)));

  // The invoice projection, killed before its checkpoint moved, replays
  // everything after it.
  this->startActor(/*fromStart=*/true);
  // Two events each for i1 and i2, the deletion, and i3's creation.
  EXPECT_EQ(this->actor_->info().processed, 6);
  // Its row was already gone, so the replayed creation stored it anew and the payment marked it
  // paid; the deletion, replayed in its place, removed it again.
  EXPECT_FALSE(this->row("i1"));
  EXPECT_FALSE(this->row("i2"));
  const auto kept = this->row("i3");
  // The deletion goes by wallet id alone, so replaying it takes i3's earlier row as well; the
  // creation that follows finds none and writes it back.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, InvoiceStatus::pending);
}

}  // namespace
}  // namespace qm::wallet
