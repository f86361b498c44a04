/*
 * Exercises the invoice coordinator against a wallet manager, an event journal and an invoice
 * projection, with a relay and two test doubles placed where a test must delay, fail or count
 * something. Commands go to the coordinator with the inbox as sender; its address requests pass
 * through the relay to the manager, and its events reach the read model through the projection
 * that can be held. Tests then compare the reply, the stored row, the length of the invoice's
 * journal and the log. Timeouts and sweeps happen only as a test moves the clock with `advance`,
 * so the seconds in it must add up to the coordinator's limits. Each test calls `startInvoiceSide`
 * before it sends anything to the coordinator.
 */
#include "wallet/actors/invoice_coordinator_actor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <typeindex>
#include <string>
#include <vector>

#include "runtime/projection_actor.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/invoice_coordinator_messages.h"
#include "wallet/core/invoice_aggregate.h"
#include "wallet/core/invoice_check_messages.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/projections/invoice_projection.h"

namespace qm::wallet::testing {
namespace invoice_coordinator_test_detail {

// The invoice read model: in memory, its listing counted and, on request,
// held until released or failed.
class SweepReadModel : public InMemoryWalletStorage {
 public:
  // Counts calls, not results: the failed and the held listings are included, so a test can tell a
  // sweep that was skipped from one that ran and found nothing.
  int listings = 0;
  bool holdListing = false;
  std::optional<std::string> failListing;
  // One gate for each held call, oldest first. Clearing `holdListing` affects later calls only; a
  // call already waiting goes on when its own gate is completed.
  std::deque<std::shared_ptr<Completer<void>>> held;

  // The order of the checks matters: the call is counted first, then a requested failure wins over
  // a requested hold.
  Future<std::vector<InvoiceReadModel>> listInvoices(InvoiceStatus status,
                                                     std::optional<std::string> walletId = std::nullopt) override {
    ++listings;
    if (failListing) throw StateError(*failListing);
    if (holdListing) {
      auto gate = std::make_shared<Completer<void>>();
      held.push_back(gate);
      Future<void> opened = gate->future();
      co_await opened;
    }
    // The storage is read after the gate opens, so a held listing returns the rows as they are at
    // its release, not as they were when it was asked for.
    Future<std::vector<InvoiceReadModel>> listing = InMemoryWalletStorage::listInvoices(status, std::move(walletId));
    co_return co_await listing;
  }
};

// The invoice projection, holding back the events of one class until
// released: a projection that lags.
class LaggingInvoiceProjection : public runtime::Projection {
 public:
  explicit LaggingInvoiceProjection(std::shared_ptr<ReadModelStorage> storage) : inner_(std::move(storage)) {}
  // No event object has the type void, so this value holds nothing back; tests set it again to
  // switch the hold off.
  std::type_index holdType = typeid(void);
  std::shared_ptr<Completer<void>> gate = std::make_shared<Completer<void>>();

  // Identity, event filter and checkpoint all come from `inner_`, so the projection actor works
  // with the real projection's answers and only the moment an event is applied changes.
  std::string projectionId() const override { return inner_.projectionId(); }
  std::vector<std::type_index> interestedEventTypes() const override { return inner_.interestedEventTypes(); }
  Future<bool> handle(runtime::EventPtr event) override {
    const runtime::Event* held = event.get();
    // `typeid` on the dereferenced pointer gives the event's actual class, and the match is exact:
    // an event of a class derived from the held one would pass straight through.
    if (held && std::type_index(typeid(*held)) == holdType) {
      // The gate is looked up when the event arrives. Replacing `gate` later does not release an
      // event that already waits on the earlier one, so complete a gate before replacing it.
      Future<void> opened = gate->future();
      co_await opened;
    }
    Future<bool> handled = inner_.handle(std::move(event));
    co_return co_await handled;
  }
  Future<std::int64_t> getCheckpoint() override { return inner_.getCheckpoint(); }

 private:
  InvoiceProjection inner_;
};

// Stands between the invoice coordinator and the real wallet manager: keeps
// the label of every address request and passes it on with its sender,
// holds requests back while `hold` is set, and drops them while `drop` is.
struct ManagerRelay {
  // Labels in the order the requests arrived, written before the relay decides what to do with a
  // request, so held ones are listed too.
  std::vector<std::string> labels;
  std::deque<std::pair<runtime::MessagePtr, runtime::ActorRefPtr>> heldBack;
  bool hold = false;
  bool drop = false;
  runtime::ActorRefPtr manager;

  // Needs at least one request in `heldBack`, because `front` on an empty deque is undefined.
  void releaseOne() {
    // The pair is copied out, not bound by reference, since `pop_front` destroys the element
    // before `tell` uses it.
    auto [message, sender] = heldBack.front();
    heldBack.pop_front();
    // Passing on the original sender lets the manager's answer go to whoever asked, without coming
    // back through the relay.
    manager->tell(message, sender);
  }
};

class InvoiceCoordinatorTest : public ActorsTest {
 protected:
  // Only the wallet side starts here. The coordinator waits for `startInvoiceSide`, so its first
  // 300 seconds count from that call and not from the fixture's construction. The relay gets its
  // target last because `managerRef` is filled in by `startManager`.
  InvoiceCoordinatorTest() {
    Logger::get(InvoiceCoordinatorActor::kLoggerName).setLevel(Level::ALL);
    startProjection();
    startManager();
    relay->manager = managerRef;
  }
  // The level belongs to the named logger, not to the fixture, so without this reset it would stay
  // in force for the tests that run afterwards.
  ~InvoiceCoordinatorTest() override { Logger::get(InvoiceCoordinatorActor::kLoggerName).setLevel(std::nullopt); }

  // The projection and the relay must be spawned before the coordinator, because
  // `spawnCoordinator` copies their references into the dependencies and would otherwise hand over
  // null ones.
  void startInvoiceSide() {
    auto projection = lagging;
    auto events = journal;
    invoiceProjectionRef = run(system->spawn("projection-invoice-projection", [projection, events] {
      return std::make_shared<runtime::ProjectionActor>(projection, events);
    }));
    auto relayState = relay;
    // The actor's closure shares the `ManagerRelay` with the fixture, so a flag changed by a test
    // applies from the next request on, with no message to the relay.
    relayRef = run(system->spawn("manager-relay", [relayState] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [relayState](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            if (const auto* request = dynamic_cast<const WalletCommandMessage*>(m.get())) {
              if (const auto* generate = dynamic_cast<const GenerateAddressCommand*>(request->command.get())) {
                relayState->labels.push_back(generate->label.value_or(""));
              }
            }
            const runtime::ActorRefPtr sender = self.context().sender();
            if (relayState->drop) return makeReadyFuture();
            if (relayState->hold) {
              relayState->heldBack.emplace_back(m, sender);
            } else {
              relayState->manager->tell(m, sender);
            }
            return makeReadyFuture();
          });
    }));
    spawnCoordinator();
  }
  void spawnCoordinator() {
    InvoiceCoordinatorDependencies deps{.eventStore = journal,
                                        .invoiceProjection = invoiceProjectionRef,
                                        .readModel = invoiceModel,
                                        .walletManager = relayRef};
    // Both halves are kept: `coordinatorRef` takes messages, while `coordinator` is the object
    // itself, needed for `aggregateIds` and `sweepInProgress`.
    auto spawned = run(system->spawnAndGetActor<InvoiceCoordinatorActor>(
        InvoiceCoordinatorActor::kActorName, [deps] { return std::make_shared<InvoiceCoordinatorActor>(deps); }));
    coordinatorRef = spawned.ref;
    coordinator = spawned.actor;
    idle();
  }
  // Journal, projection, relay and read model survive; only the coordinator and its table of
  // aggregates are new. The `idle` in between lets the aggregates' stops, which `postStop` does
  // not wait for, run before a new coordinator needs the same actor names.
  void restartCoordinator() {
    run(system->stop(coordinatorRef));
    idle();
    spawnCoordinator();
  }

  // Covers replies that need no time to pass. An answer that depends on a timeout arrives only
  // after the test also calls `advance`.
  void tellCoordinator(runtime::MessagePtr message) {
    coordinatorRef->tell(std::move(message), inboxRef());
    idle();
  }
  // The newest creation reply of the whole test, or null when there is none. It may belong to an
  // earlier case, so where that matters compare the count before and after, as `createInvoice`
  // does.
  std::shared_ptr<const InvoiceCreatedMessage> lastCreated() {
    auto created = inbox.of<InvoiceCreatedMessage>();
    return created.empty() ? nullptr : created.back();
  }
  // Null when no new reply came during the call, so an older reply can't be mistaken for this one.
  // Callers must check the pointer before `success`.
  std::shared_ptr<const InvoiceCreatedMessage> createInvoice(const std::string& walletId, std::int64_t amount,
                                                             std::int64_t addressCount,
                                                             Duration expiresIn = Duration::seconds(3600)) {
    const std::size_t before = inbox.of<InvoiceCreatedMessage>().size();
    tellCoordinator(std::make_shared<CreateInvoiceMessage>(CreateInvoiceMessageFields{.walletId = walletId,
                                                                                      .amount = BigInt(amount),
                                                                                      .description = "coffee",
                                                                                      .expiresIn = expiresIn,
                                                                                      .addressCount = addressCount}));
    auto created = inbox.of<InvoiceCreatedMessage>();
    return created.size() > before ? created.back() : nullptr;
  }
  std::shared_ptr<const InvoiceStatusMessage> markPaid(const std::string& invoiceId, std::int64_t amount,
                                                       std::vector<std::string> addresses) {
    const std::size_t before = inbox.of<InvoiceStatusMessage>().size();
    tellCoordinator(std::make_shared<MarkInvoicePaidMessage>(MarkInvoicePaidMessageFields{
        .invoiceId = invoiceId, .txid = std::string(64, 'a'), .invoicePaidAmount = BigInt(amount),
        .addresses = std::move(addresses)}));
    auto answers = inbox.of<InvoiceStatusMessage>();
    return answers.size() > before ? answers.back() : nullptr;
  }
  std::shared_ptr<const InvoiceDetailsResponse> check(const std::string& invoiceId) {
    const std::size_t before = inbox.of<InvoiceDetailsResponse>().size();
    tellCoordinator(std::make_shared<CheckInvoiceMessage>(invoiceId));
    auto answers = inbox.of<InvoiceDetailsResponse>();
    return answers.size() > before ? answers.back() : nullptr;
  }
  std::optional<InvoiceReadModel> row(const std::string& invoiceId) { return run(invoiceModel->getInvoice(invoiceId)); }
  // Counts the invoice's events through the stream's highest sequence number: 0 when nothing was
  // journaled, 1 after creation, 2 after a payment or an expiry.
  std::int64_t invoiceJournalLength(const std::string& invoiceId) {
    return run(journal->getHighestSequenceNumber("Invoice_" + invoiceId));
  }
  // Searches everything captured so far in the test, so a fragment should carry the invoice id
  // when earlier cases could have logged the same text.
  bool coordinatorLogged(const std::string& fragment) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == InvoiceCoordinatorActor::kLoggerName && r.message.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Declared before `lagging`, whose initializer uses it; members are initialized in declaration
  // order. Invoice rows are read from here, address metadata from the base fixture's `readModel`.
  std::shared_ptr<SweepReadModel> invoiceModel = std::make_shared<SweepReadModel>();
  std::shared_ptr<LaggingInvoiceProjection> lagging = std::make_shared<LaggingInvoiceProjection>(invoiceModel);
  std::shared_ptr<ManagerRelay> relay = std::make_shared<ManagerRelay>();
  std::shared_ptr<runtime::LocalActorRef> invoiceProjectionRef;
  std::shared_ptr<runtime::LocalActorRef> relayRef;
  std::shared_ptr<runtime::LocalActorRef> coordinatorRef;
  std::shared_ptr<InvoiceCoordinatorActor> coordinator;
};

std::vector<std::string> amountsOf(const std::vector<OutputSpecPtr>& outputs) {
  std::vector<std::string> out;
  for (const auto& spec : outputs) out.push_back(spec->amount().toString());
  return out;
}

// ---- creation ----

TEST_F(InvoiceCoordinatorTest, CreationSplitsTheAmountEvenlyOverAddressesIssuedOneAfterAnother) {
  createWallet("w1");
  startInvoiceSide();
  struct Case {
    std::int64_t amount;
    std::int64_t addressCount;
    std::vector<std::string> parts;
    std::vector<std::string> labelSuffixes;
  };
  // 10 over 3 addresses gives 10 / 3 = 3 each with 1 left over, and the last address takes it: 3,
  // 3, 4.
  const Case cases[] = {
      {10, 3, {"3", "3", "4"}, {"", "-1", "-2"}},
      {10, 0, {"10"}, {""}},  // at least one address, whatever the count
      {7, 1, {"7"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("amount " + std::to_string(c.amount) + ", " + std::to_string(c.addressCount) + " addresses");
    relay->labels.clear();
    // Set before the message is sent, so that even the first address request is caught and the
    // loop below can step through them.
    relay->hold = true;
    tellCoordinator(std::make_shared<CreateInvoiceMessage>(CreateInvoiceMessageFields{
        .walletId = "w1", .amount = BigInt(c.amount), .expiresIn = Duration::seconds(600),
        .addressCount = c.addressCount}));
    // One request at a time: the next goes out only once the last is answered.
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Two held requests would mean the coordinator asked in parallel, none that it stopped
      // early. For three addresses the loop releases three times, and the check after it shows
      // that no fourth request follows.
      ASSERT_EQ(relay->heldBack.size(), 1u) << "request " << i;
      relay->releaseOne();
      idle();
    }
    EXPECT_TRUE(relay->heldBack.empty());
    relay->hold = false;

    auto created = lastCreated();
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->success) << created->error.value_or("");
    const std::string id = created->invoiceId;
    EXPECT_EQ(created->walletId, "w1");
    ASSERT_TRUE(created->outputs);
    EXPECT_EQ(amountsOf(*created->outputs), c.parts);
    ASSERT_EQ(created->issuedAddresses.size(), c.parts.size());
    std::vector<std::string> labels;
    for (const auto& suffix : c.labelSuffixes) labels.push_back("invoice-" + id + suffix);
    EXPECT_EQ(relay->labels, labels);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Outputs follow the order the wallet issued the addresses in.
      const auto* spec = dynamic_cast<const P2PKHOutputSpec*>((*created->outputs)[i].get());
      ASSERT_TRUE(spec);
      EXPECT_EQ(spec->address(), created->issuedAddresses[i].address);
      EXPECT_EQ(created->addresses[i], created->issuedAddresses[i].address);
      if (i > 0) {
        // Only the order is required, not consecutive indexes.
        EXPECT_GT(created->issuedAddresses[i].index, created->issuedAddresses[i - 1].index);
      }
      auto stored = run(readModel->getAddressMetadata("w1", spec->address()));
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->label, labels[i]);
    }
    EXPECT_EQ(created->correlationId(), "invoice-created-" + id);
    // The creation is journaled and, when answered, already in the read model.
    EXPECT_EQ(invoiceJournalLength(id), 1);
    auto stored = row(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, InvoiceStatus::pending);
    EXPECT_EQ(stored->amount, BigInt(c.amount));
    const auto ids = coordinator->aggregateIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  }
}

// Covers two kinds of failure: an address that can't be had, where the creation ends before the
// aggregate is asked, and a refusal by the aggregate after all addresses were issued.
TEST_F(InvoiceCoordinatorTest, AFailedCreationAnswersWithTheAddressesCollectedSoFar) {
  createWallet("w1");
  startInvoiceSide();
  struct Case {
    std::string name;
    std::string walletId;
    std::int64_t amount;
    std::int64_t addressCount;
    int answeredRequests;  // before the relay starts dropping; -1: never drops
    std::string error;
    std::size_t collected;
    bool logged;  // an address failure is logged; the aggregate's refusal is not
  };
  // In the last row 2 is split over 3 addresses as 0, 0, 2, so output 0 is refused. By then all
  // three addresses have been issued, hence 3 collected.
  const Case cases[] = {
      {"the first address never comes", "w1", 10, 2, 0, "Address generation timed out after 60000 ms", 0, true},
      {"the second address never comes", "w1", 10, 2, 1, "Address generation timed out after 60000 ms", 1, true},
      {"an unknown wallet", "nobody", 10, 1, -1, "Wallet not found", 0, true},
      {"the aggregate refuses outputs of nothing", "w1", 2, 3, -1,
       "Command failed: Invalid argument(s): Output 0: ", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with -1 let requests flow freely and fail without any clock movement; the others hold
    // requests so that exactly `answeredRequests` of them get an answer.
    relay->hold = c.answeredRequests >= 0;
    relay->drop = false;
    tellCoordinator(std::make_shared<CreateInvoiceMessage>(CreateInvoiceMessageFields{
        .walletId = c.walletId, .amount = BigInt(c.amount), .expiresIn = Duration::seconds(600),
        .addressCount = c.addressCount}));
    if (c.answeredRequests >= 0) {
      for (int i = 0; i < c.answeredRequests; ++i) {
        relay->releaseOne();
        idle();
      }
      relay->heldBack.clear();  // the next request is never answered
      relay->hold = false;
      advance(Duration::seconds(59));
      // Taken after 59 seconds on purpose: a reply that came too early would already be counted
      // here, and the check for `before + 1` after the 60th second would fail.
      const std::size_t before = inbox.of<InvoiceCreatedMessage>().size();
      advance(Duration::seconds(1));
      ASSERT_EQ(inbox.of<InvoiceCreatedMessage>().size(), before + 1);
    }
    auto created = lastCreated();
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->success);
    // Compares only the beginning, since the full error may go on after it. `substr` on a shorter
    // text returns what there is, so a short error fails the comparison instead of throwing.
    EXPECT_EQ(created->error.value_or("").substr(0, c.error.size()), c.error) << created->error.value_or("");
    // The new invoice's id, not the empty one of a message that failed at once.
    EXPECT_EQ(created->invoiceId.size(), 36u);
    EXPECT_EQ(created->addresses.size(), c.collected);
    EXPECT_EQ(created->amount, BigInt(c.amount));
    EXPECT_TRUE(created->expiresAt);
    EXPECT_EQ(invoiceJournalLength(created->invoiceId), 0);
    // Works both ways: for the aggregate's refusal it demands that no such line was logged.
    EXPECT_EQ(coordinatorLogged("Invoice " + created->invoiceId + " failed: " + c.error), c.logged);
  }
  // A refused creation leaves no aggregate behind.
  EXPECT_TRUE(coordinator->aggregateIds().empty());
}

// ---- questions ----

TEST_F(InvoiceCoordinatorTest, CheckAnswersFromTheReadModel) {
  createWallet("w1");
  startInvoiceSide();
  auto created = createInvoice("w1", 1000, 2);
  ASSERT_TRUE(created && created->success);

  auto unknown = check("no-such-invoice");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->success);
  EXPECT_EQ(unknown->error.value_or(""), "Invoice not found");
  // Status and amount carry no information in a failed answer: an unknown invoice also reads as
  // pending with amount 0, so `success` has to be looked at first.
  EXPECT_EQ(unknown->status, InvoiceStatus::pending);
  EXPECT_EQ(unknown->invoiceId, "no-such-invoice");
  EXPECT_TRUE(unknown->addresses.empty());
  EXPECT_EQ(unknown->amount, BigInt(0));

  auto known = check(created->invoiceId);
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->success);
  EXPECT_EQ(known->walletId.value_or(""), "w1");
  EXPECT_EQ(known->addresses, created->addresses);
  EXPECT_EQ(known->amount, BigInt(1000));
  ASSERT_TRUE(known->outputs);
  EXPECT_EQ(amountsOf(*known->outputs), (std::vector<std::string>{"500", "500"}));
  EXPECT_EQ(known->effectiveAmount(), BigInt(1000));
  EXPECT_EQ(known->description.value_or(""), "coffee");
  EXPECT_EQ(known->status, InvoiceStatus::pending);
  EXPECT_TRUE(known->expiresAt);

  // Without a sender nothing is sent.
  const std::size_t before = inbox.messages.size();
  coordinatorRef->tell(std::make_shared<CheckInvoiceMessage>(created->invoiceId));
  idle();
  // Compares the count of all messages, so a reply of any type would be noticed.
  EXPECT_EQ(inbox.messages.size(), before);
}

// ---- payments ----

TEST_F(InvoiceCoordinatorTest, MarkingPaidGoesThroughTheAggregateAndWaitsForTheReadModel) {
  createWallet("w1");
  startInvoiceSide();
  auto created = createInvoice("w1", 1000, 2);
  ASSERT_TRUE(created && created->success);
  const std::string id = created->invoiceId;
  const std::string first = created->addresses[0];

  struct Case {
    std::string name;
    std::string invoiceId;
    std::int64_t amount;
    std::vector<std::string> addresses;
    bool restartFirst;  // the coordinator restarts, so the aggregate recovers from its journal
    bool success;
    InvoiceStatus status;
    std::string message;
  };
  // The rows share one invoice and depend on their order: the short payment must leave it pending
  // so that the next one can succeed, and the last row needs it already paid.
  const Case cases[] = {
      {"no journal", "ghost", 1000, {first}, false, false, InvoiceStatus::pending,
       "Failed to load invoice: Bad state: Invoice ghost not found"},
      {"one satoshi short", id, 999, {first}, false, false, InvoiceStatus::pending,
       "Command failed: Invalid argument(s): Payment amount 999 is less than invoice amount 1000"},
      {"paid, after a restart", id, 1000, {first}, true, true, InvoiceStatus::paid, "Invoice marked as paid"},
      {"paid twice", id, 1000, {first}, false, false, InvoiceStatus::paid, "Command failed: Bad state: Invoice " + id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.restartFirst) {
      restartCoordinator();
      // An empty table proves that the following payment can't use a live aggregate and has to
      // rebuild it from the journal.
      EXPECT_TRUE(coordinator->aggregateIds().empty());
    }
    auto answer = markPaid(c.invoiceId, c.amount, c.addresses);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->success, c.success);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->invoiceId, c.invoiceId);
    EXPECT_EQ(answer->message.substr(0, c.message.size()), c.message) << answer->message;
  }
  auto stored = row(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, InvoiceStatus::paid);
  EXPECT_EQ(stored->txid.value_or(""), std::string(64, 'a'));
  // The creation and the one accepted payment. The short payment, the second payment and the
  // recovery added no event.
  EXPECT_EQ(invoiceJournalLength(id), 2);
}

TEST_F(InvoiceCoordinatorTest, AProjectionThatLagsIsToleratedWithAWarning) {
  createWallet("w1");
  startInvoiceSide();
  struct Case {
    std::string name;
    std::type_index held;
  };
  const Case cases[] = {{"creation", typeid(InvoiceCreatedEvent)}, {"payment", typeid(InvoicePaidEvent)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool creation = c.held == std::type_index(typeid(InvoiceCreatedEvent));
    std::shared_ptr<const InvoiceCreatedMessage> created;
    if (!creation) {
      created = createInvoice("w1", 500, 1);
      ASSERT_TRUE(created && created->success);
    }
    // Set only after the payment case has created its invoice.
    lagging->holdType = c.held;
    // Each case needs a new gate, because one that was completed earlier would let the held event
    // through at once.
    lagging->gate = std::make_shared<Completer<void>>();
    const std::size_t answersBefore = inbox.messages.size();
    if (creation) {
      tellCoordinator(std::make_shared<CreateInvoiceMessage>(CreateInvoiceMessageFields{
          .walletId = "w1", .amount = BigInt(500), .expiresIn = Duration::seconds(600), .addressCount = 1}));
    } else {
      coordinatorRef->tell(std::make_shared<MarkInvoicePaidMessage>(MarkInvoicePaidMessageFields{
                               .invoiceId = created->invoiceId, .txid = std::string(64, 'b'),
                               .invoicePaidAmount = BigInt(500), .addresses = created->addresses}),
                           inboxRef());
      idle();
    }
    // After 11 seconds the projection's own 10-second wait is over, yet nothing may be answered
    // while the projection is stuck on the held event. The ask's limit at 12 seconds ends the
    // wait.
    advance(Duration::seconds(11));
    EXPECT_EQ(inbox.messages.size(), answersBefore) << "answered before the projection's wait ended";
    advance(Duration::seconds(1));
    ASSERT_EQ(inbox.messages.size(), answersBefore + 1);
    std::string id;
    if (creation) {
      auto answer = lastCreated();
      ASSERT_TRUE(answer);
      EXPECT_TRUE(answer->success);
      id = answer->invoiceId;
    } else {
      auto answer = inbox.of<InvoiceStatusMessage>().back();
      EXPECT_TRUE(answer->success);
      EXPECT_EQ(answer->status, InvoiceStatus::paid);
      EXPECT_EQ(answer->txid.value_or(""), std::string(64, 'b'));
      EXPECT_TRUE(answer->paidAt);
      const std::string lagText = "Invoice marked as paid; the read model has not applied it yet: ";
      EXPECT_EQ(answer->message.substr(0, lagText.size()), lagText) << answer->message;
      // The reason the wait ended must follow the fixed text, so the message has to be longer than
      // it.
      EXPECT_GT(answer->message.size(), lagText.size());
      id = created->invoiceId;
    }
    EXPECT_TRUE(coordinatorLogged("InvoiceProjection apply timeout for " + id + ": "));
    // Once released, the held event is still applied: the delay changes the reply's wording and
    // the log, not the final state of the row.
    lagging->gate->complete();
    idle();
    auto stored = row(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, creation ? InvoiceStatus::pending : InvoiceStatus::paid);
    lagging->holdType = typeid(void);
  }
}

// ---- the expiry sweep ----

TEST_F(InvoiceCoordinatorTest, TheSweepExpiresOnlyPendingInvoicesWhoseTimeHasPassed) {
  createWallet("w1");
  startInvoiceSide();
  // Both 100-second invoices are overdue at the sweep after 300 seconds, while the 3600-second one
  // is not. `noExpiry` therefore stays pending only because its row loses the expiry time below.
  auto dueSoon = createInvoice("w1", 100, 1, Duration::seconds(100));
  auto noExpiry = createInvoice("w1", 100, 1, Duration::seconds(100));
  auto later = createInvoice("w1", 100, 1, Duration::seconds(3600));
  ASSERT_TRUE(dueSoon && noExpiry && later);
  // A row without an expiry time, and a row whose invoice has no journal.
  InvoiceReadModel withoutExpiry = *row(noExpiry->invoiceId);
  withoutExpiry.expiresAt.reset();
  // Changes the read model only. The journal still holds the original expiry, so the result shows
  // that the sweep selects by the row.
  run(invoiceModel->storeInvoice(withoutExpiry));
  InvoiceReadModel orphan = *row(dueSoon->invoiceId);
  // The copy keeps the pending status and the overdue time, so the sweep selects it, but the
  // stream "Invoice_orphan" is empty and no aggregate can be recovered. Its row must stay as it is
  // and the others must still be handled.
  orphan.invoiceId = "orphan";
  run(invoiceModel->storeInvoice(orphan));

  advance(Duration::seconds(299));
  EXPECT_EQ(invoiceModel->listings, 0);  // the first sweep runs 300 seconds after start
  advance(Duration::seconds(1));
  EXPECT_EQ(invoiceModel->listings, 1);
  EXPECT_FALSE(coordinator->sweepInProgress());

  EXPECT_EQ(row(dueSoon->invoiceId)->status, InvoiceStatus::expired);
  EXPECT_EQ(invoiceJournalLength(dueSoon->invoiceId), 2);
  EXPECT_EQ(row(noExpiry->invoiceId)->status, InvoiceStatus::pending);
  EXPECT_EQ(invoiceJournalLength(noExpiry->invoiceId), 1);
  EXPECT_EQ(row(later->invoiceId)->status, InvoiceStatus::pending);
  EXPECT_EQ(row("orphan")->status, InvoiceStatus::pending);
  EXPECT_FALSE(coordinatorLogged("Failed to expire invoices"));
}

// The ticks trace as follows: at 300 seconds listing 1, at 600 listing 2 which is held, at 900
// nothing, at 1200 listing 3 which fails, at 1500 listing 4.
TEST_F(InvoiceCoordinatorTest, SweepsNeverOverlapAndAlwaysClearTheirFlag) {
  startInvoiceSide();
  // An empty sweep still clears its flag.
  advance(Duration::seconds(300));
  EXPECT_EQ(invoiceModel->listings, 1);
  EXPECT_FALSE(coordinator->sweepInProgress());

  // A tick during a sweep does nothing.
  invoiceModel->holdListing = true;
  advance(Duration::seconds(300));
  EXPECT_EQ(invoiceModel->listings, 2);
  EXPECT_TRUE(coordinator->sweepInProgress());
  advance(Duration::seconds(300));
  // Called directly as well, to show that the guard sits in the method itself and not in the
  // timer.
  coordinator->checkExpiredInvoices();
  idle();
  EXPECT_EQ(invoiceModel->listings, 2);
  // Cleared before the gate is completed, so that later sweeps are not held; the waiting one still
  // needs its gate.
  invoiceModel->holdListing = false;
  invoiceModel->held.front()->complete();
  idle();
  EXPECT_FALSE(coordinator->sweepInProgress());

  // A failed listing is logged, clears the flag and is retried at the next tick.
  invoiceModel->failListing = "the disk is gone";
  advance(Duration::seconds(300));
  // The failed listing counts too, which proves that the earlier sweep had really released the
  // flag and this tick ran.
  EXPECT_EQ(invoiceModel->listings, 3);
  EXPECT_FALSE(coordinator->sweepInProgress());
  EXPECT_TRUE(coordinatorLogged("Failed to check expired invoices: Bad state: the disk is gone"));
  invoiceModel->failListing.reset();
  advance(Duration::seconds(300));
  EXPECT_EQ(invoiceModel->listings, 4);
  EXPECT_FALSE(coordinator->sweepInProgress());
}

}  // namespace invoice_coordinator_test_detail
}  // namespace qm::wallet::testing
