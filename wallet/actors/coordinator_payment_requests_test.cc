// The coordinator's invoice and payment requests. The payment coordinator is
// a scripted "payment-coordinator" stand-in here (its answers are what these
// handlers pass on); the settlement check's table tells a recording
// "invoice-coordinator" stand-in, and the road test at the end runs the real
// invoice coordinator, wallet manager, aggregates and projections.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/projection_actor.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/actors/invoice_coordinator_actor.h"
#include "wallet/actors/invoice_coordinator_messages.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/projections/invoice_projection.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet::coordinator::testing {
namespace coordinator_payment_requests_test_detail {

using runtime::testing::ScriptedActor;

// Adds two things to the coordinator fixture: partners whose answers a test scripts, and a capture
// of what the coordinator logs.
class PaymentRequestsTest : public CoordinatorFixture {
 protected:
  // Loggers are looked up by name and outlive the test, so the level is opened here for the info
  // lines that logged() looks for, and the destructor takes the setting back.
  PaymentRequestsTest() { Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(Level::ALL); }
  ~PaymentRequestsTest() override { Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(std::nullopt); }

  // A partner answering each ask with what `answer` gives (nothing: silent),
  // keeping every message it receives.
  std::shared_ptr<runtime::LocalActorRef> answeringPartner(
      const std::string& name, std::function<runtime::MessagePtr(const runtime::MessagePtr&)> answer) {
    // The actor's closures hold the list itself, not the fixture, so a message that arrives late
    // still has somewhere to go.
    auto seen = received;
    return loop->runUntilComplete(system->spawn(name, [seen, answer] {
      return std::make_shared<ScriptedActor>([seen, answer](ScriptedActor& self, runtime::MessagePtr m) {
        seen->push_back(m);
        // Both an empty function and a null result mean silence. The asking coordinator then sees
        // nothing until its timeout runs out.
        runtime::MessagePtr reply = answer ? answer(m) : nullptr;
        // A message that was told, not asked, may come without a sender; it is recorded and left
        // unanswered.
        if (reply && self.context().sender()) self.context().sender()->tell(reply);
        return makeReadyFuture();
      });
    }));
  }
  // Looks for a fragment of the message, and only among the coordinator's own records, so lines of
  // other loggers cannot satisfy a test.
  bool logged(const std::string& fragment) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == WalletCoordinatorActor::kLoggerName && r.message.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  LogCapture capture;
  // Shared with the actors that answeringPartner spawns. Tests empty it in place with clear();
  // assigning a new list would leave running partners writing to the old one.
  std::shared_ptr<std::vector<runtime::MessagePtr>> received = std::make_shared<std::vector<runtime::MessagePtr>>();
};

// Builds a new command on each call, so a test keeps the one it sent in order to compare the
// request id of the reply.
std::shared_ptr<const PayInvoiceCommand> payCommand() {
  return std::make_shared<const PayInvoiceCommand>(PayInvoiceCommandFields{
      .walletId = "w1",
      .invoiceId = "inv-1",
      .addresses = {"1BoatSLRHtKNngkdXEeobR76b53LETtpyT"},
      .amount = BigInt(5000),
      .counterpartyMarker = "alice",
      .memo = "lunch"});
}

// Runs the same command through four endings: a timeout, a refusal, a success and a reply of the
// wrong type. Each must give exactly one event with the request's id.
TEST_F(PaymentRequestsTest, APaymentEndsInOnePaymentReadyEvent) {
  struct Case {
    std::string name;
    std::function<runtime::MessagePtr(const runtime::MessagePtr&)> answer;
    // How long the loop's clock must advance before the event is due. Zero means the reply is
    // there as soon as the loop is idle.
    Duration wait;
    bool success;
    // The beginning of the expected error text, not necessarily the whole of it.
    std::string error;
    std::optional<OlvaneErrorCode> code;
    std::string txid;
    std::int64_t amount;
  };
  const Case cases[] = {
      {"a silent payment coordinator", nullptr, Duration::seconds(180), false,
       "Paying invoice inv-1 failed: TimeoutException", OlvaneErrorCode::timedOut, "", 0},
      {"a refusal passes through unchanged",
       [](const runtime::MessagePtr&) -> runtime::MessagePtr {
         // The text has no "Paying invoice ... failed" in front, which tells a refusal handed
         // through from a failure the coordinator worded itself.
         return BEEFPaymentResponse::failure("inv-1", "Insufficient funds: 5000 wanted, 12 spendable",
                                             OlvaneErrorCode::insufficientFunds);
       },
       Duration::seconds(0), false, "Insufficient funds: 5000 wanted, 12 spendable",
       OlvaneErrorCode::insufficientFunds, "", 0},
      {"a package",
       [](const runtime::MessagePtr&) -> runtime::MessagePtr {
         return std::make_shared<BEEFPaymentResponse>(BEEFPaymentResponseFields{.invoiceId = "inv-1",
                                                                                .beef = Bytes{1, 2, 3},
                                                                                .txid = std::string(64, 'c'),
                                                                                .amount = BigInt(5000),
                                                                                .changeAmount = BigInt(700),
                                                                                .ancestorCount = 2,
                                                                                .success = true});
       },
       Duration::seconds(0), true, "", std::nullopt, std::string(64, 'c'), 5000},
      {"an answer of another kind",
       [](const runtime::MessagePtr&) -> runtime::MessagePtr {
         // A valid message of the wrong type. The ask must turn it into an error naming both
         // types, and since that error has no code of its own the event carries none.
         return std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{.invoiceId = "inv-1"});
       },
       Duration::seconds(0), false, "Paying invoice inv-1 failed: Bad state: Expected BEEFPaymentResponse, received InvoiceStatusMessage",
       std::nullopt, "", 0},
  };
  // Numbers the partners, so that each case spawns its payment coordinator under a name of its
  // own.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh coordinator per case, its payment coordinator answering as the case says.
    if (actor) {
      // The coordinator of the previous case is unsubscribed and stopped first, so it can neither
      // publish into this case nor react to its messages.
      subscription.reset();
      loop->runUntilComplete(system->stop(ref));
    }
    // Emptied only after the old coordinator has stopped; anything it still published on the way
    // out is dropped too.
    published.clear();
    received->clear();
    // Starts from the default configuration, which is where the 180 seconds expected of the silent
    // case come from.
    config = WalletCoordinatorConfig{};
    config.paymentCoordinator = answeringPartner("payment-coordinator-" + std::to_string(index++), c.answer);
    start();
    listen();
    auto request = payCommand();
    ref->tell(request);
    idle();
    if (c.wait > Duration()) {
      // Pins the timeout from both sides: after 179 seconds there must be no event yet, and one
      // second later it must have come.
      loop->advance(c.wait - Duration::seconds(1));
      idle();
      EXPECT_TRUE(eventsOf<PaymentReadyEvent>(published).empty());
      loop->advance(Duration::seconds(1));
      idle();
    }
    // The payment coordinator got the request as it was made.
    ASSERT_EQ(received->size(), 1u);
    // Checked in every case, the failing ones included: what the partner is asked does not depend
    // on how it answers.
    const auto* asked = dynamic_cast<const PayInvoiceMessage*>(received->front().get());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->walletId, "w1");
    EXPECT_EQ(asked->invoiceId, "inv-1");
    EXPECT_EQ(asked->addresses, request->addresses);
    EXPECT_EQ(asked->amount, BigInt(5000));
    EXPECT_EQ(asked->counterpartyMarker.value_or(""), "alice");
    EXPECT_EQ(asked->memo.value_or(""), "lunch");

    const auto replies = eventsOf<PaymentReadyEvent>(published);
    // Exactly one: a second event for the same request would be as wrong as none.
    ASSERT_EQ(replies.size(), 1u);
    const auto& reply = *replies[0];
    EXPECT_EQ(reply.requestId, request->requestId);
    EXPECT_EQ(reply.walletId, "w1");
    EXPECT_EQ(reply.invoiceId, "inv-1");
    EXPECT_EQ(reply.success, c.success);
    // Compared as a prefix because a timeout's text goes on after the exception's name with the
    // duration and the actor. The full text is shown when the comparison fails.
    EXPECT_EQ(reply.error.value_or("").substr(0, c.error.size()), c.error) << reply.error.value_or("");
    EXPECT_EQ(reply.errorCode, c.code);
    EXPECT_EQ(reply.txid, c.txid);
    EXPECT_EQ(reply.amount, BigInt(c.amount));
    // The figures of the package must arrive unchanged, while each kind of failure must leave the
    // package empty and the figures at zero.
    if (c.success) {
      EXPECT_EQ(reply.beef, (Bytes{1, 2, 3}));
      EXPECT_EQ(reply.changeAmount, BigInt(700));
      EXPECT_EQ(reply.ancestorCount, 2);
    } else {
      EXPECT_TRUE(reply.beef.empty());
      EXPECT_EQ(reply.changeAmount, BigInt(0));
      EXPECT_EQ(reply.ancestorCount, 0);
    }
    EXPECT_TRUE(logged("Paying invoice inv-1 from wallet w1"));
  }
}

// Covers the two ways the ask itself can fail, by silence and by a failure reply. Both must give
// the coordinator's own wording and repeat the amount that was asked for.
TEST_F(PaymentRequestsTest, AnInvoiceCreationThatFailsAnswersWithTheRequestedAmount) {
  struct Case {
    std::string name;
    std::function<runtime::MessagePtr(const runtime::MessagePtr&)> answer;
    std::string error;
  };
  // The first text depends on the run: it holds the default timeout, 60000 ms, and the partner's
  // name, whose number 0 comes from this case being first.
  const Case cases[] = {
      {"a silent invoice coordinator", nullptr,
       "Creating an invoice for wallet w1 failed: TimeoutException after 0:01:00.000000: Ask request to actor "
       "invoice-coordinator-0 timed out after 60000ms"},
      {"a failure reply",
       [](const runtime::MessagePtr&) -> runtime::MessagePtr {
         // The error in this reply comes back out of the ask as an exception, hence the "Bad
         // state:" before "no room".
         return std::make_shared<WalletManagerFailure>(
             WalletManagerFailureFields{.walletId = "w1", .request = "CreateInvoiceMessage", .error = "no room"});
       },
       "Creating an invoice for wallet w1 failed: Bad state: no room"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (actor) {
      subscription.reset();
      loop->runUntilComplete(system->stop(ref));
    }
    published.clear();
    config = WalletCoordinatorConfig{};
    config.invoiceCoordinator = answeringPartner("invoice-coordinator-" + std::to_string(index++), c.answer);
    start();
    listen();
    // The lifetime is given in seconds here and is expected as a duration in the message to the
    // partner.
    auto request = std::make_shared<const CreateInvoiceCommand>(CreateInvoiceCommandFields{
        .walletId = "w1", .amount = BigInt(1234), .description = "tea", .expiresInSeconds = 90, .numberOfAddresses = 2});
    ref->tell(request);
    idle();
    // Long enough for the silent partner to time out. In the other case the answer has already
    // come, and the extra minute shows that no second event follows it.
    loop->advance(Duration::seconds(60));
    idle();
    // The received list is not emptied between these cases, so the message of the current case is
    // the last one.
    const auto asked = std::dynamic_pointer_cast<const CreateInvoiceMessage>(received->back());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->expiresIn, Duration::seconds(90));
    EXPECT_EQ(asked->addressCount, 2);
    EXPECT_EQ(asked->description.value_or(""), "tea");
    const auto replies = eventsOf<InvoiceCreatedEvent>(published);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->requestId, request->requestId);
    EXPECT_FALSE(replies[0]->success);
    EXPECT_EQ(replies[0]->invoiceId, "");
    EXPECT_TRUE(replies[0]->addresses.empty());
    EXPECT_EQ(replies[0]->walletId, "w1");
    // 1234 can only come from the request, since neither case delivers an invoice.
    EXPECT_EQ(replies[0]->amount, BigInt(1234));
    EXPECT_EQ(replies[0]->error.value_or("").substr(0, c.error.size()), c.error) << replies[0]->error.value_or("");
  }
}

// ---- the settlement of a pending invoice by a held payment ----

InvoiceReadModel pendingInvoice(std::string id, std::string walletId, std::vector<std::string> addresses,
                                std::int64_t amount, std::optional<std::vector<OutputSpecPtr>> outputs, int minute) {
  // Sets no status, so the invoice keeps the default, which the settlement check's listing treats
  // as pending. The minute goes into the creation time and sets older invoices apart from newer
  // ones.
  InvoiceReadModel invoice;
  invoice.invoiceId = std::move(id);
  invoice.walletId = std::move(walletId);
  invoice.addresses = std::move(addresses);
  invoice.amount = BigInt(amount);
  invoice.outputs = std::move(outputs);
  invoice.createdAt = DateTime::utc(2024, 6, 1, 10, minute);
  return invoice;
}

// Returns the general output type so that the calls can stand side by side in one list of outputs.
OutputSpecPtr toAddress(std::string address, std::int64_t amount) {
  return std::make_shared<const P2PKHOutputSpec>(std::move(address), BigInt(amount));
}

// Each case stores invoices and address links, announces the transaction, and then looks at what
// the invoice coordinator was told.
TEST_F(PaymentRequestsTest, AHeldPaymentSettlesTheFirstPendingInvoiceItPaysInFull) {
  struct Paid {
    std::string address;
    std::int64_t amount;
  };
  struct Case {
    std::string name;
    std::vector<InvoiceReadModel> invoices;
    // What the transaction pays, one entry per output; an address may appear more than once.
    std::vector<Paid> links;
    bool mined;  // reported by a confirmation with a block height, else seen on the network
    std::string marked;  // the invoice told paid; "" for none
    std::int64_t received;
    // Expected in the order in which the invoice names its addresses, which may differ from the
    // order of the links.
    std::vector<std::string> paidAddresses;
  };
  // Neither output is a P2PKH one, so such an invoice has no settlement address. Its own address A
  // does not step in, and 5000 received there leaves the invoice unpaid.
  const std::vector<OutputSpecPtr> dataOnly = {
      std::make_shared<const P2MSOutputSpec>(std::vector<std::string>{std::string(66, '2')}, 1, BigInt(1000)),
      std::make_shared<const OPReturnOutputSpec>(std::vector<Bytes>{Bytes{0x68, 0x69}})};
  // Two cases are easily misread. Of two invoices that are both covered, the newer is expected
  // because the listing puts it first. Where two outputs of 5 name A, 10 is due but a single
  // receipt of 5 counts once, so nothing is settled.
  const Case cases[] = {
      {"the exact amount", {pendingInvoice("i1", "", {"A"}, 1000, std::nullopt, 0)}, {{"A", 1000}}, false, "i1", 1000, {"A"}},
      {"one satoshi less", {pendingInvoice("i1", "", {"A"}, 1000, std::nullopt, 0)}, {{"A", 999}}, false, "", 0, {}},
      {"one address paid twice, mined", {pendingInvoice("i1", "", {"A"}, 1000, std::nullopt, 0)},
       {{"A", 400}, {"A", 600}}, true, "i1", 1000, {"A"}},
      {"two of three addresses",
       {pendingInvoice("i1", "", {"A", "B", "C"}, 30, std::vector<OutputSpecPtr>{toAddress("A", 10), toAddress("B", 10), toAddress("C", 10)}, 0)},
       {{"C", 15}, {"A", 15}, {"Z", 99}}, false, "i1", 30, {"A", "C"}},
      {"outputs without a pay-to-address output",
       {pendingInvoice("i1", "", {"A"}, 1000, dataOnly, 0)}, {{"A", 5000}}, false, "", 0, {}},
      {"two pending invoices, both paid: the first listed only",
       {pendingInvoice("older", "", {"A"}, 100, std::nullopt, 0), pendingInvoice("newer", "", {"A"}, 100, std::nullopt, 5)},
       {{"A", 100}}, false, "newer", 100, {"A"}},
      {"one address named by two outputs counts once",
       {pendingInvoice("i1", "", {"A"}, 10, std::vector<OutputSpecPtr>{toAddress("A", 5), toAddress("A", 5)}, 0)},
       {{"A", 5}}, false, "", 0, {}},
      {"no pending invoice", {}, {{"A", 100}}, false, "", 0, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received->clear();
    // One coordinator and one recording partner serve all the cases; only the first pass starts
    // them.
    if (!actor) {
      config.invoiceCoordinator = answeringPartner("invoice-coordinator", nullptr);
      start();
      listen();
    }
    // Each case has its own wallet and transaction. The partner merely records what it is told, so
    // a settled invoice stays pending in storage and would otherwise be found again by the next
    // case.
    const std::string walletId = "w" + std::to_string(index++);
    const std::string txid = "tx-" + walletId;
    // Taken by copy, because the table is const and the wallet and invoice ids are rewritten for
    // each case.
    for (InvoiceReadModel invoice : c.invoices) {
      invoice.walletId = walletId;
      invoice.invoiceId = walletId + "-" + invoice.invoiceId;
      loop->runUntilComplete(storage->storeInvoice(std::move(invoice)));
    }
    std::vector<TransactionAddressLink> links;
    // The direction files the link under the transaction's outputs, the only links the check
    // reads.
    for (const Paid& p : c.links) links.push_back({.address = p.address, .direction = "output", .amount = BigInt(p.amount)});
    // Invoices and links must be stored before the event below, since the check reads them as soon
    // as it is announced and is not repeated if they come later.
    loop->runUntilComplete(storage->storeTransactionAddresses(walletId, txid, links));

    // The two events are the two ways to the same check. They differ in the status handed on,
    // MINED or SEEN_ON_NETWORK, which the log line at the end makes visible.
    if (c.mined) {
      applied.add(std::make_shared<wallet::TransactionConfirmedEvent>(
          walletId, wallet::TransactionConfirmedEvent::Fields{.txid = txid, .blockHeight = 800000}));
    } else {
      applied.add(std::make_shared<wallet::UTXOMarkedAvailableEvent>(walletId,
                                                                    wallet::UTXOMarkedAvailableEvent::Fields{.txid = txid}));
    }
    idle();
    std::vector<std::shared_ptr<const MarkInvoicePaidMessage>> told;
    for (const auto& m : *received) {
      // Keeps only the messages that mark an invoice paid, so the count is not disturbed by other
      // traffic to the partner.
      if (auto mark = std::dynamic_pointer_cast<const MarkInvoicePaidMessage>(m)) told.push_back(mark);
    }
    if (c.marked.empty()) {
      EXPECT_TRUE(told.empty());
      continue;
    }
    // One message even where two invoices are covered: a transaction settles one of them and the
    // check stops.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]->invoiceId, walletId + "-" + c.marked);
    EXPECT_EQ(told[0]->txid, txid);
    // The amount reported is what arrived on the invoice's addresses. In the case with three
    // addresses it is 15 + 15 = 30, and the 99 on the unrelated Z is left out.
    EXPECT_EQ(told[0]->invoicePaidAmount, BigInt(c.received));
    EXPECT_EQ(told[0]->addresses, c.paidAddresses);
    EXPECT_TRUE(logged("Invoice " + walletId + "-" + c.marked + " is paid by " + txid + ", which the network reports " +
                       (c.mined ? "MINED" : "SEEN_ON_NETWORK")));
  }
  // The check publishes nothing.
  EXPECT_TRUE(eventsOf<InvoiceCreatedEvent>(published).empty());
}

// A read model whose address links cannot be read.
class LinklessStorage : public InMemoryWalletStorage {
 public:
  Future<TransactionAddresses> getTransactionAddresses(std::string, std::string) override {
    // The failure travels in the future, so it reaches the check where it awaits the links.
    // Everything else, the listing of invoices included, works as in the in-memory storage.
    return makeFailedFuture<TransactionAddresses>(std::make_exception_ptr(StateError("the links are gone")));
  }
};

// A check that breaks off halfway must leave a warning in the log and nothing else: no message to
// the invoice coordinator and no error event.
TEST_F(PaymentRequestsTest, AFailedSettlementCheckOnlyLeavesAWarning) {
  // Replaced before start(), so that the coordinator is set up with the failing storage.
  storage = std::make_shared<LinklessStorage>();
  config.invoiceCoordinator = answeringPartner("invoice-coordinator", nullptr);
  start();
  listen();
  // A pending invoice is needed to get to the failure: without one the check returns before it
  // reads the links.
  loop->runUntilComplete(storage->storeInvoice(pendingInvoice("i1", "w", {"A"}, 10, std::nullopt, 0)));
  applied.add(std::make_shared<wallet::UTXOMarkedAvailableEvent>("w", wallet::UTXOMarkedAvailableEvent::Fields{.txid = "t"}));
  idle();
  EXPECT_TRUE(received->empty());
  EXPECT_TRUE(logged("Could not settle the invoice t pays in wallet w: Bad state: the links are gone"));
  EXPECT_TRUE(eventsOf<ErrorEvent>(published).empty());
}

// ---- the road through the real actors ----

// The wallet and invoice projections, the wallet manager, the invoice
// coordinator and the coordinator, all real; what the two projections apply
// reaches the coordinator's announcements as the root object hands it on.
class InvoiceRoadTest : public wallet::testing::ActorsTest {
 protected:
  InvoiceRoadTest() {
    // A local copy for the spawn closures, which then hold the journal itself and not the fixture.
    auto events = journal;
    auto walletSide = std::make_shared<WalletProjection>(readModel);
    auto walletProjection = run(system->spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection", [walletSide, events] {
          return std::make_shared<runtime::ProjectionActor>(walletSide, events);
        }));
    projectionRef = walletProjection.ref;
    auto invoiceSide = std::make_shared<InvoiceProjection>(readModel);
    auto invoiceProjection = run(system->spawnAndGetActor<runtime::ProjectionActor>(
        "projection-invoice-projection", [invoiceSide, events] {
          return std::make_shared<runtime::ProjectionActor>(invoiceSide, events);
        }));
    // Applied events of both projections flow into the one stream the coordinator listens to. The
    // sequence number that comes with each is dropped, as the stream carries events only.
    for (const auto& projection : {walletProjection.actor, invoiceProjection.actor}) {
      forwards.push_back(projection->appliedEventsWithSequence().listen(
          [this](const runtime::SequencedEvent& e) { applied.add(e.first); }));
    }
    // Comes before the two blocks below, which copy managerRef into the dependencies and the
    // configuration.
    startManager();
    InvoiceCoordinatorDependencies deps{.eventStore = journal,
                                        .invoiceProjection = invoiceProjection.ref,
                                        .readModel = readModel,
                                        .walletManager = managerRef};
    invoiceCoordinatorRef = run(system->spawn(InvoiceCoordinatorActor::kActorName, [deps] {
      return std::make_shared<InvoiceCoordinatorActor>(deps);
    }));
    // No payment coordinator is set, as these tests pay no invoice through it; the payment is
    // announced as an event.
    WalletCoordinatorConfig config;
    config.walletManager = managerRef;
    config.invoiceCoordinator = invoiceCoordinatorRef;
    config.walletProjection = projectionRef;
    config.storage = readModel;
    config.appliedEvents = applied.stream();
    auto spawned = run(system->spawnAndGetActor<WalletCoordinatorActor>(
        WalletCoordinatorActor::kActorName, [config] { return std::make_shared<WalletCoordinatorActor>(config); }));
    coordinator = spawned.actor;
    coordinatorRef = spawned.ref;
    // Subscribed before any command is sent, so published holds each event the tests wait for.
    subscription.emplace(coordinator->events().listen([this](const CoordinatorEventPtr& e) { published.push_back(e); }));
    idle();
  }
  ~InvoiceRoadTest() override {
    // The coordinator listens to `applied`, which goes before the base stops the actors.
    run(system->shutdown());
    // By now the actors have stopped. Cancelling the subscriptions ends the callbacks that write
    // to this fixture's members before those are destroyed.
    subscription.reset();
    for (auto& forward : forwards) forward.cancel();
  }

  // Sends the command, lets the actors come to rest and returns the reply, or null if none came.
  std::shared_ptr<const InvoiceCreatedEvent> createInvoice(const std::string& walletId, std::int64_t amount,
                                                           std::int64_t addresses) {
    auto request = std::make_shared<const CreateInvoiceCommand>(CreateInvoiceCommandFields{
        .walletId = walletId, .amount = BigInt(amount), .expiresInSeconds = 600, .numberOfAddresses = addresses});
    coordinatorRef->tell(request);
    idle();
    // Published events pile up over the whole test, so the reply is picked by request id, not by
    // position.
    for (const auto& reply : eventsOf<InvoiceCreatedEvent>(published)) {
      if (reply->requestId == request->requestId) return reply;
    }
    return nullptr;
  }
  // Puts an event straight into the coordinator's stream, past the journal and the projections,
  // and waits for its effects to settle.
  void announce(runtime::EventPtr event) {
    applied.add(std::move(event));
    idle();
  }

  // Has two sources: what the projections apply, forwarded by the constructor, and what a test
  // passes to announce().
  StreamController<runtime::EventPtr> applied;
  std::vector<StreamSubscription<runtime::SequencedEvent>> forwards;
  std::shared_ptr<runtime::LocalActorRef> invoiceCoordinatorRef;
  std::shared_ptr<WalletCoordinatorActor> coordinator;
  std::shared_ptr<runtime::LocalActorRef> coordinatorRef;
  std::vector<CoordinatorEventPtr> published;
  std::optional<StreamSubscription<CoordinatorEventPtr>> subscription;
};

// Follows one invoice from creation to payment, with a refused creation before it and a repeated
// report of the payment after it.
TEST_F(InvoiceRoadTest, AnInvoiceIsCreatedAndSettledByTheHeldPaymentThatPaysIt) {
  createWallet("w1");
  // No such wallet exists. The invoice coordinator answers with success=false instead of failing
  // the ask, so its text arrives without the "Creating an invoice" prefix.
  auto refused = createInvoice("nobody", 3000, 1);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->error.value_or(""), "Wallet not found");
  EXPECT_EQ(refused->invoiceId.size(), 36u);  // the invoice coordinator's answer passes through

  auto created = createInvoice("w1", 3000, 3);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->success) << created->error.value_or("");
  EXPECT_EQ(created->walletId, "w1");
  EXPECT_EQ(created->amount, BigInt(3000));
  ASSERT_EQ(created->addresses.size(), 3u);
  ASSERT_TRUE(created->expiresAt);
  const std::string id = created->invoiceId;
  // The invoice must be readable from storage, for that is where the settlement check will look
  // for it.
  ASSERT_TRUE(run(readModel->getInvoice(id)));

  // A payment of two of the three addresses, 1500 each, seen on the network.
  const std::string txid(64, 'e');
  // The third address gets nothing, yet 1500 + 1500 covers the 3000 due. The links are stored
  // ahead of the announcement that makes the check read them.
  run(readModel->storeTransactionAddresses(
      "w1", txid,
      {{.address = created->addresses[2], .direction = "output", .amount = BigInt(1500)},
       {.address = created->addresses[0], .direction = "output", .amount = BigInt(1500)}}));
  // Sets off the whole chain: the coordinator finds the invoice and tells the invoice coordinator,
  // whose event is journaled, applied to the read model and forwarded back to the coordinator.
  announce(std::make_shared<wallet::UTXOMarkedAvailableEvent>("w1", wallet::UTXOMarkedAvailableEvent::Fields{.txid = txid}));
  auto paid = run(readModel->getInvoice(id));
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->status, InvoiceStatus::paid);
  EXPECT_EQ(paid->txid.value_or(""), txid);
  // The sum over the two paid addresses, as the check added it up, not the amount copied from the
  // invoice.
  EXPECT_EQ(paid->amountReceived.value_or(BigInt(0)), BigInt(3000));
  // The journal of this invoice stands at 2 once it is created and paid; the later check is
  // measured against this number.
  EXPECT_EQ(run(journal->getHighestSequenceNumber("Invoice_" + id)), 2);
  EXPECT_EQ(eventsOf<InvoicePaidEvent>(published).size(), 1u);

  // Mined later: checked again, but the invoice is no longer pending.
  announce(std::make_shared<wallet::TransactionConfirmedEvent>(
      "w1", wallet::TransactionConfirmedEvent::Fields{.txid = txid, .blockHeight = 800000}));
  // Still 2 and still one paid event: the second report wrote nothing to the invoice's journal and
  // announced nothing again.
  EXPECT_EQ(run(journal->getHighestSequenceNumber("Invoice_" + id)), 2);
  EXPECT_EQ(eventsOf<InvoicePaidEvent>(published).size(), 1u);
}

}  // namespace coordinator_payment_requests_test_detail
}  // namespace qm::wallet::coordinator::testing
