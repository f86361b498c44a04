/*
 * Drives a coordinator actor through its facade on an event loop that the tests turn by hand, and
 * checks both ways an answer can leave it: the future of an ask and the event stream, collected in
 * `published`. Partners in `config` and the `standIn` that takes the place of request handlers are
 * set before start(), which brings up the actor and the facade. Asks, timeouts and published
 * events move on when idle(), advance() or runUntilComplete() runs the loop, so most expectations
 * follow one of these. The groups cover ask and tell, buffering and closing of the stream, and
 * which handlers hold up the mailbox.
 */
#include "wallet/actors/wallet_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::coordinator {
namespace {

using testing::CoordinatorFixture;
using testing::eventsOf;
using testing::failureOf;

// A message no entry of the coordinator's table takes.
class StrayCoordinatorNote final : public runtime::MessageOf<StrayCoordinatorNote> {};

// Wallet and name are fixed, so two of these requests differ in their requestId alone, the key by
// which a reply finds its ask.
std::shared_ptr<const RenameWalletCommand> renameRequest(std::string requestId) {
  return std::make_shared<RenameWalletCommand>(RenameWalletCommandFields{.walletId = "w1", .name = "Daily"},
                                               std::move(requestId));
}

// Emitting this with the id of a pending ask completes that ask; with an id nobody awaits it only
// goes to the stream.
std::shared_ptr<const WalletRenamedEvent> renamed(std::string requestId) {
  return std::make_shared<WalletRenamedEvent>(std::move(requestId),
                                              WalletRenamedEventFields{.walletId = "w1", .success = true});
}

class WalletCoordinatorFacadeTest : public CoordinatorFixture {};

TEST_F(WalletCoordinatorFacadeTest, AskWithoutLimitWaitsTheRequestsReplyTimeoutAndALateReplyOnlyReachesTheStream) {
  // The handler finishes at once but emits no reply, so nothing except the timeout can end the
  // ask.
  standIn = [](const CoordinatorRequestPtr&) -> std::optional<Future<void>> { return makeReadyFuture(); };
  start();
  listen();
  auto split = std::make_shared<SplitUTXOsCommand>(SplitUTXOsCommandFields{.walletId = "w1"});
  Future<std::shared_ptr<const UTXOSplitCompleteEvent>> asking = facade->ask<UTXOSplitCompleteEvent>(split);
  // The limit comes from the request itself, here 15 minutes or 900 s: after 899 s the ask is
  // still pending, and one more second ends it.
  loop->advance(Duration::seconds(899));
  EXPECT_FALSE(asking.isCompleted());
  EXPECT_EQ(actor->awaitedReplyCount(), 1u);
  loop->advance(Duration::seconds(1));
  ASSERT_TRUE(asking.isCompleted());
  EXPECT_EQ(failureOf(asking), "TimeoutException after 0:15:00.000000: No reply to SplitUTXOsCommand " +
                                   split->requestId +
                                   " within 0:15:00.000000; it may still finish, and its reply then arrives on "
                                   "the event stream");
  // A timeout has to remove the waiter as well, otherwise the entry for this id would stay behind
  // after its ask has failed.
  EXPECT_EQ(actor->awaitedReplyCount(), 0u);

  // This is the late reply, under the id that timed out. With no waiter left it must still reach
  // the listener, exactly once, and must not bring the waiter back.
  actor->emitEvent(std::make_shared<UTXOSplitCompleteEvent>(
      split->requestId, UTXOSplitCompleteEventFields{.walletId = "w1", .success = true}));
  idle();
  ASSERT_EQ(eventsOf<UTXOSplitCompleteEvent>(published).size(), 1u);
  EXPECT_EQ(actor->awaitedReplyCount(), 0u);
}

TEST_F(WalletCoordinatorFacadeTest, AGivenLimitReplacesTheReplyTimeout) {
  standIn = [](const CoordinatorRequestPtr&) -> std::optional<Future<void>> { return makeReadyFuture(); };
  start();
  auto request = renameRequest("r-limit");
  Future<std::shared_ptr<const CoordinatorReply>> asking = facade->ask(request, Duration::seconds(5));
  // The loop moves exactly to the given limit, which already counts as expired. The five seconds
  // show up in the text as 0:00:05.000000, in place of the request's own timeout.
  loop->advance(Duration::seconds(5));
  EXPECT_NE(failureOf(asking).find("No reply to RenameWalletCommand r-limit within 0:00:05.000000;"),
            std::string::npos)
      << failureOf(asking);
}

TEST_F(WalletCoordinatorFacadeTest, RequestsWithoutHandlerFailTheirAskWithTheirReplyClass) {
  start();
  listen();
  struct Case {
    std::string name;
    CoordinatorRequestPtr request;
    std::string replyClass;
  };
  const std::vector<Case> cases = {
      // A class that cannot fail answers with an ErrorEvent instead.
      {"close channel", std::make_shared<CloseChannelCommand>(), "ErrorEvent"},
  };
  for (const auto& c : cases) {
    Future<std::shared_ptr<const CoordinatorReply>> asking = facade->ask(c.request);
    idle();
    ASSERT_TRUE(asking.isCompleted()) << c.name;
    // Must hold before the rethrow below, since std::rethrow_exception needs a non-null exception
    // pointer.
    ASSERT_TRUE(asking.hasError()) << c.name;
    try {
      // Only CoordinatorFailure is caught; an error of another type leaves the test body and is
      // reported by the test framework as a failure.
      std::rethrow_exception(asking.error());
    } catch (const CoordinatorFailure& failure) {
      EXPECT_EQ(failure.requestId, c.request->requestId) << c.name;
      EXPECT_EQ(failure.error, c.request->typeName() + " is not handled yet") << c.name;
      // The failure carries the event that answered the request, so a caller can look at the
      // reply's class and not just at its text.
      ASSERT_NE(failure.event, nullptr) << c.name;
      EXPECT_EQ(failure.event->typeName(), c.replyClass) << c.name;
      EXPECT_EQ(failure.olvaneCode(), std::nullopt) << c.name;
    }
  }
  // An ask that ends in a failure gives up its waiter just like one that succeeds.
  EXPECT_EQ(actor->awaitedReplyCount(), 0u);
}

TEST_F(WalletCoordinatorFacadeTest, AFailedReplyRaisesCoordinatorFailureWithItsCode) {
  // The payment coordinator refuses; the coordinator passes its text and code on.
  config.paymentCoordinator = loop->runUntilComplete(system->spawn("payment-coordinator", [] {
    // The partner is spawned before start() because its reference is part of the configuration. It
    // answers whatever it receives with a refusal for invoice i1, the one the command below pays.
    return std::make_shared<runtime::testing::ScriptedActor>([](runtime::testing::ScriptedActor& self, runtime::MessagePtr) {
      self.context().sender()->tell(
          BEEFPaymentResponse::failure("i1", "Not enough coins", OlvaneErrorCode::insufficientFunds));
      return makeReadyFuture();
    });
  }));
  start();
  auto pay = std::make_shared<PayInvoiceCommand>(PayInvoiceCommandFields{.walletId = "w1", .invoiceId = "i1"});
  Future<std::shared_ptr<const PaymentReadyEvent>> asking = facade->ask<PaymentReadyEvent>(pay);
  idle();
  ASSERT_TRUE(asking.hasError());
  try {
    std::rethrow_exception(asking.error());
  } catch (const CoordinatorFailure& failure) {
    // The text holds the request id and the partner's message but not the code, which callers read
    // separately through olvaneCode().
    EXPECT_EQ(failure.toString(), "CoordinatorFailure(" + pay->requestId + ": Not enough coins)");
    EXPECT_EQ(failure.olvaneCode(), OlvaneErrorCode::insufficientFunds);
  }
}

TEST_F(WalletCoordinatorFacadeTest, AReplyOfAnotherClassIsAStateError) {
  // The lambda captures `this` and reads `actor` when a request arrives, so it can be set up
  // before start() has run.
  standIn = [this](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    actor->emitEvent(renamed(r->requestId));
    return makeReadyFuture();
  };
  start();
  // The reply's id matches, so it does end the ask, but its class is then compared with the one
  // asked for. The mismatch becomes an error at once and the caller does not wait for the timeout.
  Future<std::shared_ptr<const WalletDeletedEvent>> asking = facade->ask<WalletDeletedEvent>(renameRequest("r-x"));
  idle();
  EXPECT_EQ(failureOf(asking), "Bad state: RenameWalletCommand r-x was answered with WalletRenamedEvent, not "
                               "WalletDeletedEvent");
  Future<std::shared_ptr<const WalletRenamedEvent>> right = facade->ask<WalletRenamedEvent>(renameRequest("r-y"));
  idle();
  ASSERT_TRUE(right.isCompleted());
  EXPECT_EQ(loop->runUntilComplete(right)->requestId, "r-y");
}

TEST_F(WalletCoordinatorFacadeTest, TellNeverTouchesTheWaiters) {
  standIn = [this](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    // Checked while the request is being handled, since a waiter registered by tell() and removed
    // by the reply would be invisible to the checks before and after the loop runs.
    EXPECT_EQ(actor->awaitedReplyCount(), 0u);
    actor->emitEvent(renamed(r->requestId));
    return makeReadyFuture();
  };
  start();
  listen();
  facade->tell(renameRequest("r-told"));
  EXPECT_EQ(actor->awaitedReplyCount(), 0u);
  idle();
  EXPECT_EQ(actor->awaitedReplyCount(), 0u);
  // With no waiter involved, the reply is still published for listeners.
  ASSERT_EQ(eventsOf<WalletRenamedEvent>(published).size(), 1u);
}

TEST_F(WalletCoordinatorFacadeTest, ASecondAskWithAnAwaitedIdFailsAndSendsNothing) {
  int received = 0;
  standIn = [&received](const CoordinatorRequestPtr&) -> std::optional<Future<void>> {
    ++received;
    return makeReadyFuture();  // answers later, below
  };
  start();
  Future<std::shared_ptr<const WalletRenamedEvent>> first = facade->ask<WalletRenamedEvent>(renameRequest("dup"));
  // Both asks are made before the loop runs, so the first is certain to be pending when the second
  // brings the same id.
  Future<std::shared_ptr<const WalletRenamedEvent>> second = facade->ask<WalletRenamedEvent>(renameRequest("dup"));
  idle();
  EXPECT_EQ(failureOf(second),
            "Bad state: A reply to request dup is already awaited; each request needs its own requestId");
  // A count of one proves that the refused ask was turned down before its request was sent;
  // otherwise the command would have been carried out twice.
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(first.isCompleted());

  // The refusal must leave the first waiter in place: a single reply under the shared id still
  // completes it.
  actor->emitEvent(renamed("dup"));
  idle();
  ASSERT_TRUE(first.isCompleted());
  EXPECT_EQ(loop->runUntilComplete(first)->requestId, "dup");
  EXPECT_EQ(received, 1);
}

class CoordinatorEventStreamTest : public CoordinatorFixture {};

// The count serves as a sequence number, so that order, loss and duplication of events can be read
// from a list of integers.
std::shared_ptr<const UTXOSplitStartedEvent> numbered(std::int64_t n) {
  return std::make_shared<UTXOSplitStartedEvent>(UTXOSplitStartedEventFields{.walletId = "w", .utxoCount = n});
}

// Events of other classes are skipped and the order of arrival is kept.
std::vector<std::int64_t> numbersOf(const std::vector<CoordinatorEventPtr>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : eventsOf<UTXOSplitStartedEvent>(events)) out.push_back(e->utxoCount);
  return out;
}

TEST_F(CoordinatorEventStreamTest, EventsBeforeTheFirstListenerReachItInOrderAndLaterListenersSeeOnlyLaterOnes) {
  start();
  // Nothing listens yet, so these three go into the buffer.
  for (int n = 1; n <= 3; ++n) actor->emitEvent(numbered(n));
  idle();
  listen();
  actor->emitEvent(numbered(4));  // emitted before the queued flush runs: still after the buffered ones
  idle();
  EXPECT_EQ(numbersOf(published), (std::vector<std::int64_t>{1, 2, 3, 4}));

  std::vector<CoordinatorEventPtr> late;
  // Joins after 1 to 4 have been delivered. The buffer is not replayed for it, so its first event
  // is 5.
  auto lateSubscription = actor->events().listen([&late](const CoordinatorEventPtr& e) { late.push_back(e); });
  actor->emitEvent(numbered(5));
  idle();
  EXPECT_EQ(numbersOf(published), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(numbersOf(late), (std::vector<std::int64_t>{5}));

  // The buffer serves the first listener only: with nobody listening, events are lost.
  subscription.reset();
  lateSubscription.cancel();
  actor->emitEvent(numbered(6));
  // Collects into the same vector as before, so 1 to 5 are still in it and 7 follows directly,
  // with 6 missing.
  listen();
  actor->emitEvent(numbered(7));
  idle();
  EXPECT_EQ(numbersOf(published), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 7}));
}

TEST_F(CoordinatorEventStreamTest, MoreThan256BufferedEventsDropTheOldestWithAWarning) {
  start();
  // Has to exist before the events are emitted, because the warnings are logged during the loop
  // below.
  LogCapture log;
  for (int n = 1; n <= 300; ++n) actor->emitEvent(numbered(n));
  std::size_t warnings = 0;
  for (const auto& m : log.messages()) {
    if (m.starts_with("More than 256 coordinator events were emitted before anything listened")) ++warnings;
  }
  // Each event beyond the limit pushes out one old event and logs one warning: 300 - 256 = 44.
  EXPECT_EQ(warnings, 44u);
  listen();
  idle();
  const std::vector<std::int64_t> got = numbersOf(published);
  ASSERT_EQ(got.size(), 256u);
  // Dropping 1 to 44 leaves 45 to 300, which is 256 events. The newest survive, so a late first
  // listener sees the most recent state.
  EXPECT_EQ(got.front(), 45);
  EXPECT_EQ(got.back(), 300);
}

TEST_F(CoordinatorEventStreamTest, AReplyCompletesItsAskWhileNothingListensAndIsPublishedOnce) {
  standIn = [this](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    actor->emitEvent(renamed(r->requestId));
    return makeReadyFuture();
  };
  start();
  // Completion goes through the waiter and not through a stream subscription, so an ask works
  // before anybody has called listen().
  Future<std::shared_ptr<const WalletRenamedEvent>> asking = facade->ask<WalletRenamedEvent>(renameRequest("quiet"));
  idle();
  ASSERT_TRUE(asking.isCompleted());
  EXPECT_FALSE(asking.hasError());
  // The reply that completed the ask was buffered too. The first listener now gets it once;
  // completing an ask neither consumes the event nor doubles it.
  listen();
  idle();
  EXPECT_EQ(eventsOf<WalletRenamedEvent>(published).size(), 1u);
}

TEST_F(CoordinatorEventStreamTest, StopFailsPendingAsksRefusesNewOnesAndDropsLaterEvents) {
  standIn = [](const CoordinatorRequestPtr&) -> std::optional<Future<void>> { return makeReadyFuture(); };
  start();
  listen();
  Future<std::shared_ptr<const CoordinatorReply>> one = facade->ask(renameRequest("p-1"));
  Future<std::shared_ptr<const CoordinatorReply>> two = facade->ask(renameRequest("p-2"));
  // Lets both requests be handled before the stop, so what remains pending is the wait for their
  // replies.
  idle();
  bool done = false;
  // A second listener whose last callback runs when the stream closes; stopping the actor has to
  // end the stream and not merely fall silent.
  auto doneWatch = actor->events().listen([](const CoordinatorEventPtr&) {}, nullptr, [&done] { done = true; });
  loop->runUntilComplete(system->stop(ref));
  idle();
  EXPECT_EQ(failureOf(one), "CoordinatorFailure(p-1: The coordinator stopped before it answered)");
  EXPECT_EQ(failureOf(two), "CoordinatorFailure(p-2: The coordinator stopped before it answered)");
  EXPECT_TRUE(done);

  // Asks the actor directly for a waiter, then goes through the facade below. Both fail with "has
  // stopped", while the asks that were pending during the stop say "stopped before it answered",
  // so the text tells the two situations apart.
  Future<CoordinatorEventPtr> waiter = actor->awaitReply("p-3");
  EXPECT_EQ(failureOf(waiter), "CoordinatorFailure(p-3: The coordinator has stopped)");
  Future<std::shared_ptr<const CoordinatorReply>> after = facade->ask(renameRequest("p-4"));
  idle();
  EXPECT_EQ(failureOf(after), "CoordinatorFailure(p-4: The coordinator has stopped)");

  const std::size_t before = published.size();
  // Emitting after the stop must be harmless, as late work may still try to publish: the event is
  // dropped without an error.
  actor->emitEvent(numbered(1));
  idle();
  EXPECT_EQ(published.size(), before);
}

class CoordinatorDispatchTest : public CoordinatorFixture {};

TEST_F(CoordinatorDispatchTest, AnAwaitedHandlerHoldsTheMailboxAndAnUnawaitedOneDoesNot) {
  std::vector<std::string> order;
  Completer<void> validation;  // the partner answers only when the test says so
  Completer<void> address;
  standIn = [&](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    // Recorded when a handler starts, not when it finishes, so `order` shows the moment each
    // message was taken from the mailbox.
    order.push_back(r->typeName());
    if (r->typeName() == "SettleBEEFCommand") return validation.future();
    if (r->typeName() == "GenerateAddressCommand") return address.future();
    return makeReadyFuture();
  };
  start();
  facade->tell(std::make_shared<SettleBEEFCommand>());
  facade->tell(renameRequest("after-settle"));
  idle();
  // The rename was told right after but is still queued: the settle handler's future is open and
  // the actor waits for it.
  EXPECT_EQ(order, (std::vector<std::string>{"SettleBEEFCommand"}));
  validation.complete();
  idle();
  EXPECT_EQ(order, (std::vector<std::string>{"SettleBEEFCommand", "RenameWalletCommand"}));

  facade->tell(std::make_shared<GenerateAddressCommand>());
  facade->tell(renameRequest("after-address"));
  idle();
  // Here the rename starts although the address future is still open, so a slow address request
  // does not block the messages behind it.
  EXPECT_EQ(order, (std::vector<std::string>{"SettleBEEFCommand", "RenameWalletCommand", "GenerateAddressCommand",
                                             "RenameWalletCommand"}));
  // Finishes the open handler so that no pending work is left when the test ends.
  address.complete();
  idle();
}

TEST_F(CoordinatorDispatchTest, OnlyTheFiveAwaitedRequestsHoldTheMailbox) {
  // `awaited` says whether the request keeps later messages waiting until its handler is done.
  struct Case {
    CoordinatorRequestPtr request;
    bool awaited;
  };
  const std::vector<Case> cases = {
      {std::make_shared<ImportWalletCommand>(), true},
      // The transaction requests' choices are shown with their own handlers
      // (coordinator_transaction_requests_test.cc).
      {std::make_shared<SettleBEEFCommand>(), true},
      {std::make_shared<CreateWalletCommand>(), false},
      {std::make_shared<DeleteWalletCommand>(), false},
      {std::make_shared<CreateInvoiceCommand>(), false},
      {std::make_shared<PayInvoiceCommand>(), false},
      {std::make_shared<SplitUTXOsCommand>(), false},
      {std::make_shared<LockCoinsCommand>(), false},
      {std::make_shared<UnlockCoinsCommand>(), false},
      {std::make_shared<CancelDeferredPaymentCommand>(), false},
      {std::make_shared<OpenChannelCommand>(), false},
      {std::make_shared<SignWithAnchorKeyCommand>("anchor-1", SignWithAnchorKeyCommandFields{}), false},
  };
  std::optional<Completer<void>> holding;
  int followers = 0;
  standIn = [&](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    // The id prefix separates the probe from the request under test; the probe must finish at once
    // and leave `holding` alone.
    if (r->requestId.starts_with("follower-")) {
      ++followers;
      return makeReadyFuture();
    }
    holding.emplace();
    return holding->future();
  };
  auto silent = std::make_shared<std::vector<runtime::MessagePtr>>();
  config.paymentCoordinator = recordingPartner("payment-coordinator", silent);
  config.invoiceCoordinator = recordingPartner("invoice-coordinator", silent);
  start();
  int n = 0;
  for (const auto& c : cases) {
    followers = 0;
    facade->tell(c.request);
    facade->tell(renameRequest("follower-" + std::to_string(++n)));
    idle();
    // For an awaited request such as ImportWalletCommand the count is 0 here and 1 after the
    // release below. For CreateWalletCommand it is 1 in both places.
    EXPECT_EQ(followers, c.awaited ? 0 : 1) << c.request->typeName();
    // A built handler waits for its silent partner instead of the stand-in.
    if (holding) holding->complete();
    holding.reset();
    idle();
    EXPECT_EQ(followers, 1) << c.request->typeName();
  }
}

TEST_F(CoordinatorDispatchTest, AThrowingAwaitedHandlerGivesAnErrorEventThatFailsTheAsk) {
  standIn = [](const CoordinatorRequestPtr&) -> std::optional<Future<void>> {
    // The error arrives inside the returned future, whereas the key material test below throws
    // before there is a future at all. Both routes must end in an ErrorEvent.
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("The package has no subject transaction")));
  };
  start();
  listen();
  LogCapture log;
  auto validate = std::make_shared<SettleBEEFCommand>(SettleBEEFCommandFields{.walletId = "w1"});
  Future<std::shared_ptr<const BEEFSettledEvent>> asking = facade->ask<BEEFSettledEvent>(validate);
  idle();
  // The failure repeats the exception's own text, "Bad state: " prefix included, after the request
  // id.
  EXPECT_EQ(failureOf(asking),
            "CoordinatorFailure(" + validate->requestId + ": Bad state: The package has no subject transaction)");
  const auto errors = eventsOf<ErrorEvent>(published);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->requestId, validate->requestId);
  EXPECT_EQ(errors[0]->source, "WalletCoordinatorActor");
  // Stays empty even though the command names w1: the event is tied to its cause through
  // requestId.
  EXPECT_EQ(errors[0]->walletId, std::nullopt);
  EXPECT_TRUE(log.contains("Error handling message: Bad state: The package has no subject transaction"));

  // The actor goes on with the next message.
  Future<std::shared_ptr<const CoordinatorReply>> next = facade->ask(renameRequest("next"));
  idle();
  EXPECT_EQ(failureOf(next), "CoordinatorFailure(next: Bad state: The package has no subject transaction)");
}

TEST_F(CoordinatorDispatchTest, AHandlerThatThrowsOnKeyMaterialKeepsItOutOfTheErrorEventAndTheLog) {
  const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const std::string wif = "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ";
  standIn = [](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
    // Mentions the request's type and none of its fields, so any key text found later would have
    // been added by the coordinator's error handling.
    throw StateError("Could not create " + r->typeName());
  };
  start();
  listen();
  LogCapture log;
  auto create = std::make_shared<CreateWalletCommand>(CreateWalletCommandFields{
      .walletId = "w9", .walletName = "New", .mnemonic = secretText(std::string(phrase)), .wif = secretText(std::string(wif))});
  Future<std::shared_ptr<const WalletCreatedEvent>> asking = facade->ask<WalletCreatedEvent>(create);
  idle();
  ASSERT_TRUE(asking.hasError());
  const auto errors = eventsOf<ErrorEvent>(published);
  ASSERT_EQ(errors.size(), 1u);
  // Gathers the places where the error becomes text: the log, the published event and the failure
  // given to the caller.
  std::vector<std::string> texts = log.lines();
  texts.push_back(errors[0]->toString());
  texts.push_back(failureOf(asking));
  for (const auto& text : texts) {
    // Looks for the first two words only, so a phrase that was cut short in the output is caught
    // as well.
    EXPECT_EQ(text.find("legal winner"), std::string::npos) << text;
    EXPECT_EQ(text.find(wif), std::string::npos) << text;
  }
  EXPECT_EQ(errors[0]->requestId, create->requestId);
}

TEST_F(CoordinatorDispatchTest, FailuresFromTheWalletSideAreLoggedAndPublished) {
  start();
  listen();
  LogCapture log;
  // Told straight to the actor, as a partner would, so there is no facade request behind it and
  // the resulting event has no requestId.
  ref->tell(std::make_shared<WalletManagerFailure>(
      WalletManagerFailureFields{.walletId = std::nullopt, .request = "WalletCommandMessage", .error = "boom"}));
  ref->tell(std::make_shared<WalletManagerFailure>(
      WalletManagerFailureFields{.walletId = "w1", .request = "WalletCommandMessage", .error = "no such wallet"}));
  ref->tell(std::make_shared<WalletCommandFailed>(
      WalletCommandFailedReplyFields{.walletId = "w2", .request = "SignTransactionCommand", .error = "locked"}));
  idle();
  EXPECT_TRUE(log.contains("WalletManagerActor gave up on WalletCommandMessage: boom"));
  EXPECT_TRUE(log.contains("WalletManagerActor gave up on WalletCommandMessage for wallet w1: no such wallet"));
  // The source named in the log and in the event follows from the message class,
  // WalletCommandFailed here against WalletManagerFailure above. The " for wallet" part appears
  // when a wallet id is present.
  EXPECT_TRUE(log.contains("BitcoinWalletAggregate gave up on SignTransactionCommand for wallet w2: locked"));
  const auto errors = eventsOf<ErrorEvent>(published);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]->walletId, std::nullopt);
  EXPECT_EQ(errors[0]->source, "WalletManagerActor");
  EXPECT_EQ(errors[0]->error, "WalletCommandMessage: boom");
  EXPECT_EQ(errors[0]->requestId, std::nullopt);
  EXPECT_EQ(errors[1]->walletId, "w1");
  EXPECT_EQ(errors[2]->source, "BitcoinWalletAggregate");
  EXPECT_EQ(errors[2]->error, "SignTransactionCommand: locked");
}

TEST_F(CoordinatorDispatchTest, AnUnknownMessageGivesTheFineLine) {
  start();
  Logger& logger = Logger::get(WalletCoordinatorActor::kLoggerName);
  logger.setLevel(Level::FINE);
  LogCapture log;
  ref->tell(std::make_shared<StrayCoordinatorNote>());
  idle();
  // Undone before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // level set on a logger that is looked up by name and outlives this test.
  logger.setLevel(std::nullopt);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, Level::FINE);
  EXPECT_EQ(log.records()[0].message, "Unhandled message type: StrayCoordinatorNote");
}

TEST_F(CoordinatorDispatchTest, PeerMessagesGoToTheAdapterThatTakesTheirType) {
  // Keeps what the coordinator hands over on attach and notes each message as "peer:type". An
  // empty `takes` accepts every type.
  struct RecordingAdapter final : PeerAdapter {
    explicit RecordingAdapter(std::string takes) : takes(std::move(takes)) {}
    void attach(runtime::ActorRefPtr self, std::function<void(CoordinatorEventPtr)> p) override {
      attachedTo = self;
      publish = std::move(p);
    }
    bool handles(const std::string& type) const override { return takes.empty() || type == takes; }
    Future<void> handleP2PMessage(std::string peer, std::string type, ValueMap) override {
      taken.push_back(peer + ":" + type);
      return makeReadyFuture();
    }
    void dispose() override { disposed = true; }
    std::string takes;
    runtime::ActorRefPtr attachedTo;
    std::function<void(CoordinatorEventPtr)> publish;
    std::vector<std::string> taken;
    bool disposed = false;
  };
  auto proofs = std::make_shared<RecordingAdapter>("proof_request");
  // This adapter would accept proof_request too. That it receives only channel_request below shows
  // that the proof adapter has the first choice and that a message goes to one adapter.
  auto channels = std::make_shared<RecordingAdapter>("");
  config.proofAdapter = proofs;
  config.channelAdapter = channels;
  start();
  listen();
  // Attaching is part of start(), so an adapter knows the actor and can publish before the first
  // peer message arrives.
  EXPECT_EQ(proofs->attachedTo, ref);
  EXPECT_EQ(channels->attachedTo, ref);
  ref->tell(std::make_shared<P2PMessageReceived>(
      P2PMessageReceivedFields{.senderPeerId = "peerA", .messageType = "proof_request"}));
  ref->tell(std::make_shared<P2PMessageReceived>(
      P2PMessageReceivedFields{.senderPeerId = "peerB", .messageType = "channel_request"}));
  idle();
  EXPECT_EQ(proofs->taken, (std::vector<std::string>{"peerA:proof_request"}));
  EXPECT_EQ(channels->taken, (std::vector<std::string>{"peerB:channel_request"}));

  // The adapters publish through the coordinator, until it stops.
  channels->publish(numbered(8));
  idle();
  EXPECT_EQ(numbersOf(published), (std::vector<std::int64_t>{8}));
  // Stopping the coordinator also disposes its adapters, although the test still holds its own
  // shared pointers to them and can inspect them afterwards.
  loop->runUntilComplete(system->stop(ref));
  EXPECT_TRUE(proofs->disposed);
  EXPECT_TRUE(channels->disposed);
}

}  // namespace
}  // namespace qm::wallet::coordinator
