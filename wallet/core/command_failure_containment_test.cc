/*
 * Drives a small counter aggregate against a store that fails on request, and watches what the
 * containment does through replies, hook runs, log lines and the retirement signal. The fixture's
 * actor factory leaves the newest instance in `contained`, so a test can look at the object as
 * well as at its actor reference. Faults are armed after the spawn and before the command meant to
 * meet them. One test bypasses the actor system and calls onMessage directly, because without a
 * context failures take another path.
 */
#include "wallet/core/command_failure_containment.h"

#include <gtest/gtest.h>

#include <set>

#include "runtime/persistent_actor_test_util.h"
#include "wallet/core/aggregate_test_support.h"

namespace qm::wallet {
namespace {

using runtime::CommandPtr;
using runtime::EventPtr;
using runtime::MessagePtr;
using runtime::testing::Added;
using runtime::testing::CounterCommand;
using runtime::testing::CounterState;
using runtime::testing::Journal;
using runtime::testing::Reply;

using testing::FaultyStore;

// A counter with the containment: replies "total:<n>" to a processed command
// and to any other message, and "failed:<error>" once per failed command.
class ContainedCounter : public CommandFailureContainment<CounterState> {
 public:
  // The type name "Counter" and the id make the persistence id seen in the expected texts: "c1"
  // gives "Counter_c1".
  ContainedCounter(std::string id, std::shared_ptr<runtime::EventStore> store, Journal hooks)
      : CommandFailureContainment(std::move(id), "Counter", std::move(store)), hooks_(std::move(hooks)) {}

  // Yields -1 while there is no state, which keeps that case apart from a counter standing at
  // zero.
  std::int64_t total() const { return state() ? state()->total : -1; }
  // Makes the processed hook throw, which happens after the events were appended and applied.
  bool failProcessedHook = false;
  // Thrown by handleCommand before it returns any event, so that the class of the error alone
  // decides whether the aggregate stays in service.
  std::exception_ptr failWithoutEvents;

 protected:
  StatePtr createInitialState() override { return std::make_shared<CounterState>(); }

  // A refusal is tested before the injected error, and both leave before an event exists.
  // Otherwise one event is made per amount, so amounts {2, 3} would add 5 in two events.
  Future<std::vector<EventPtr>> handleCommand(StatePtr, CommandPtr command) override {
    const auto& counter = static_cast<const CounterCommand&>(*command);
    if (counter.refuse) throw StateError("refused");
    if (failWithoutEvents) std::rethrow_exception(failWithoutEvents);
    std::vector<EventPtr> events;
    for (auto amount : counter.amounts) events.push_back(std::make_shared<Added>(aggregateId(), amount));
    co_return events;
  }

  // Works on a copy, so the state passed in keeps its total and version. The version grows by one
  // per event, not per command.
  StatePtr applyEvent(const StatePtr& state, const EventPtr& event) override {
    auto next = std::make_shared<CounterState>(*state);
    next->stateVersion += 1;
    next->total += static_cast<const Added&>(*event).amount;
    return next;
  }

  // Ignores the map and the version: a counter restored this way starts from a new initial state,
  // not from the snapshot's total.
  Future<StatePtr> restoreStateFromMap(ValueMap, std::int64_t) override {
    return makeReadyFuture(createInitialState());
  }
  Future<void> onSnapshotRestorationFailure(std::int64_t, std::exception_ptr) override { return makeReadyFuture(); }

  // The total replied already includes this command's events. When the hook is told to throw, no
  // "total:" reply goes out and the failure reply is the answer.
  Future<void> onCommandProcessed(CommandPtr, std::vector<EventPtr>) override {
    if (failProcessedHook) throw StateError("processed hook failed");
    reply("total:" + std::to_string(total()));
    co_return;
  }

  // The containment runs first, as its contract asks, so the aggregate is already out of service
  // when the reply leaves. The hook can run more than once for one command; it is noted each time,
  // while the set of command ids lets a single reply through.
  Future<void> onCommandFailure(CommandPtr command, std::exception_ptr error) override {
    co_await CommandFailureContainment::onCommandFailure(command, error);
    hooks_->push_back("failure");
    if (replied_.insert(command->commandId()).second) reply("failed:" + errorText(error));
  }

  Future<void> queryHandler(MessagePtr) override {
    reply("total:" + std::to_string(total()));
    co_return;
  }

 private:
  // Does nothing without an actor context or a sender, which lets the same counter run outside an
  // actor system.
  void reply(const std::string& text) {
    if (!hasContext()) return;
    if (const auto& sender = context().sender()) sender->tell(std::make_shared<Reply>(text));
  }

  // Shared with the fixture, which reads the recorded hook runs from its own handle.
  Journal hooks_;
  // Ids of commands that already had their failure reply.
  std::set<std::string> replied_;
};

class ContainmentTest : public runtime::testing::PersistenceTest {
 protected:
  // The rejection line is logged at FINE, so the level is opened up for the capture. The
  // destructor clears the setting again because the logger is looked up by name and outlives the
  // test.
  ContainmentTest() { Logger::get("CommandFailureContainment").setLevel(Level::ALL); }
  ~ContainmentTest() override { Logger::get("CommandFailureContainment").setLevel(std::nullopt); }

  // Spawning the same id again reuses the actor name and the same store, which is how a
  // replacement finds the journal of its predecessor. `contained` then points at the new instance,
  // so checks on the old one must come before.
  std::shared_ptr<runtime::LocalActorRef> spawnContained(const std::string& id = "c1") {
    return run(system->spawn("counter-" + id, [this, id] {
      contained = std::make_shared<ContainedCounter>(id, faulty, hooks);
      return contained;
    }));
  }
  // The ask times out after one second and the clock is moved by two, so an unanswered message
  // shows as "<no answer>". "<pending>" would mean that not even the timeout arrived.
  std::string askText(const std::shared_ptr<runtime::LocalActorRef>& ref, MessagePtr message) {
    auto answer = ref->ask<Reply>(std::move(message), Duration::seconds(1));
    loop->advance(Duration::seconds(2));
    if (!answer.isCompleted()) return "<pending>";
    if (answer.hasError()) return "<no answer>";
    return answer.get()->text;
  }
  static MessagePtr add(std::vector<std::int64_t> amounts, bool refuse = false) {
    return std::make_shared<CounterCommand>(std::move(amounts), refuse);
  }
  // Filtering by logger name keeps warnings of the underlying persistent actor out of the
  // comparison.
  std::vector<std::string> containmentLines(const LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.loggerName == "CommandFailureContainment") out.push_back(std::string(levelName(r.level)) + " " + r.message);
    }
    return out;
  }

  // Owned by the fixture rather than by an actor, so the journal and the armed fault outlive a
  // stopped aggregate.
  std::shared_ptr<FaultyStore> faulty = std::make_shared<FaultyStore>(database, registry);
  std::shared_ptr<ContainedCounter> contained;
  // Fits the default id "c1" only, since the persistence id is part of the text.
  const std::string outOfServiceText =
      "AggregateOutOfServiceException: CounterCommand not processed: Counter_c1 is out of service after a journal "
      "write failed for an earlier command; send it again to reach an aggregate recovered from the journal";
};

TEST_F(ContainmentTest, ARefusedCommandEndsQuietlyAndTheAggregateServesOn) {
  LogCapture capture;
  auto ref = spawnContained();
  EXPECT_EQ(askText(ref, add({1}, true)), "failed:Bad state: refused");
  EXPECT_FALSE(contained->isOutOfService());
  // The refusal came out of handleCommand, before persistEvents could set the flag.
  EXPECT_FALSE(contained->journalWriteStarted());
  EXPECT_TRUE(ref->isAlive());
  EXPECT_FALSE(CommandFailureContainment<CounterState>::isRetiring(ref));
  EXPECT_EQ(askText(ref, add({4})), "total:4");
  EXPECT_EQ(containmentLines(capture),
            std::vector<std::string>{"FINE Counter_c1: rejected CounterCommand: Bad state: refused"});
}

TEST_F(ContainmentTest, AFailedAppendTakesTheAggregateOutOfServiceWithOneSevereLine) {
  LogCapture capture;
  auto ref = spawnContained();
  EXPECT_EQ(askText(ref, add({2})), "total:2");
  // A ConcurrencyException is not the journal's EventStoreException; here the started write is
  // what takes the aggregate out of service.
  faulty->failNext = std::make_exception_ptr(runtime::ConcurrencyException("stream moved"));
  EXPECT_EQ(askText(ref, add({3})), "failed:ConcurrencyException: stream moved");
  // The failure hook ran twice for the one command, the reply went once.
  EXPECT_EQ(*hooks, (std::vector<std::string>{"failure", "failure"}));
  EXPECT_TRUE(contained->isOutOfService());
  EXPECT_TRUE(CommandFailureContainment<CounterState>::isRetiring(ref));
  EXPECT_EQ(containmentLines(capture),
            std::vector<std::string>{
                "SEVERE Counter_c1: CounterCommand failed after the journal write started; this aggregate is out of "
                "service: commands queued to it are answered with a failure, and the next command reaches an "
                "aggregate recovered from the journal: ConcurrencyException: stream moved"});

  // The next command gets its usual failure reply, carrying the refusal.
  capture.clear();
  // This is a new command with its own id, so the once-per-command guard lets its reply through.
  // The failure path runs again but finds the aggregate already out of service, so no second
  // SEVERE line appears.
  EXPECT_EQ(askText(ref, add({5})), "failed:" + outOfServiceText);
  // A query is not answered.
  EXPECT_EQ(askText(ref, runtime::testing::note("total?")), "<no answer>");
  EXPECT_EQ(containmentLines(capture),
            std::vector<std::string>{"WARNING Counter_c1 is out of service after a journal failure; Note not answered"});
  // Neither the failed 3 nor the refused 5 was applied.
  EXPECT_EQ(contained->total(), 2);
  // Going out of service does not stop the actor; that takes a call to retire.
  EXPECT_TRUE(ref->isAlive());
}

TEST_F(ContainmentTest, RetireStopsTheAggregateAndAReplacementRecoversFromTheJournal) {
  auto ref = spawnContained();
  EXPECT_EQ(askText(ref, add({2})), "total:2");
  // Written, then failed: the journal holds the events the old aggregate never applied.
  faulty->writeBeforeFailing = true;
  faulty->failNext = std::make_exception_ptr(runtime::EventStoreException("disk I/O error"));
  EXPECT_EQ(askText(ref, add({3})), "failed:EventStoreException: disk I/O error");
  EXPECT_EQ(contained->total(), 2);

  // The marker is only queued here. The future stays incomplete until the loop lets the actor take
  // it and stop.
  Future<void> retired = CommandFailureContainment<CounterState>::retire(ref);
  EXPECT_FALSE(retired.isCompleted());
  run(retired);
  EXPECT_FALSE(ref->isAlive());
  EXPECT_TRUE(CommandFailureContainment<CounterState>::isRetiring(ref));
  EXPECT_TRUE(CommandFailureContainment<CounterState>::retire(ref).isCompleted());

  // The name can be used again because the first actor has stopped.
  auto replacement = spawnContained();
  EXPECT_NE(replacement, ref);
  EXPECT_FALSE(CommandFailureContainment<CounterState>::isRetiring(replacement));
  // 2 from the first command, 3 that was written although its append reported failure, and 1 from
  // this command.
  EXPECT_EQ(askText(replacement, add({1})), "total:6");
}

TEST_F(ContainmentTest, CommandsQueuedBeforeTheRetireMarkerAreAnsweredFirst) {
  auto ref = spawnContained();
  faulty->failNext = std::make_exception_ptr(runtime::EventStoreException("locked"));
  EXPECT_EQ(askText(ref, add({3})), "failed:EventStoreException: locked");
  // Queued ahead of the marker, and the mailbox order decides: the command is refused with a reply
  // before the actor stops.
  auto queued = ref->ask<Reply>(add({1}), Duration::seconds(1));
  Future<void> retired = CommandFailureContainment<CounterState>::retire(ref);
  run(retired);
  ASSERT_TRUE(queued.isCompleted());
  EXPECT_EQ(queued.get()->text, "failed:" + outOfServiceText);
}

TEST_F(ContainmentTest, RetireOfADeadActorCompletesAtOnceAndOfAnAggregateInServiceDoesNothing) {
  auto ref = spawnContained();
  EXPECT_TRUE(CommandFailureContainment<CounterState>::retire(ref).isCompleted());
  EXPECT_TRUE(ref->isAlive());

  faulty->failNext = std::make_exception_ptr(runtime::ConcurrencyException("moved"));
  // The answer does not matter here; the command is sent to bring the aggregate out of service.
  askText(ref, add({3}));
  ASSERT_TRUE(CommandFailureContainment<CounterState>::isRetiring(ref));
  // Died without stopping through its system: nothing completed its signal.
  ref->stop();
  ASSERT_FALSE(ref->retirementSignal()->isCompleted());
  // A dead actor cannot take the marker, so retire completes the signal itself instead of waiting
  // for postStop.
  EXPECT_TRUE(CommandFailureContainment<CounterState>::retire(ref).isCompleted());
  EXPECT_TRUE(CommandFailureContainment<CounterState>::isRetiring(ref));
}

// commandHandler clears the write flag only when the command succeeds, so a hook that throws after
// the append still finds it set. The total is 3 because the event was applied before the hook ran.
TEST_F(ContainmentTest, AFailureAfterTheAppendCountsLikeAStartedWrite) {
  auto ref = spawnContained();
  // Must follow the spawn, since the factory is what sets `contained`.
  contained->failProcessedHook = true;
  EXPECT_EQ(askText(ref, add({3})), "failed:Bad state: processed hook failed");
  EXPECT_TRUE(contained->isOutOfService());
  EXPECT_EQ(contained->total(), 3);
}

TEST_F(ContainmentTest, OnlyTheJournalsOwnFailureClassCountsWithoutAStartedWrite) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool outOfService;
  };
  // The second case shows that a more specific journal error does not count. The third is the
  // class that did take an aggregate out of service above, where a write had started.
  const Case cases[] = {
      {"journal failure", std::make_exception_ptr(runtime::EventStoreException("unknown outcome")), true},
      {"event too large", std::make_exception_ptr(runtime::EventTooLargeException("too big")), false},
      {"concurrency", std::make_exception_ptr(runtime::ConcurrencyException("moved")), false},
      {"state error", std::make_exception_ptr(StateError("no")), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id per case (k0 to k3), because an aggregate taken out of service never returns and
    // would spoil the cases after it.
    const std::string id = "k" + std::to_string(n++);
    auto ref = spawnContained(id);
    contained->failWithoutEvents = c.error;
    askText(ref, add({1}));
    EXPECT_EQ(contained->isOutOfService(), c.outOfService) << c.name;
    EXPECT_EQ(containment::isJournalFailure(c.error), c.outOfService) << c.name;
  }
  EXPECT_FALSE(containment::isJournalFailure(nullptr));
}

TEST_F(ContainmentTest, AnAggregateOutsideAnActorSystemPassesJournalFailuresOn) {
  LogCapture capture;
  auto bare = std::make_shared<ContainedCounter>("b1", faulty, hooks);
  // No actor system starts this instance, so the test runs its start hook itself.
  run(bare->preStart());

  // A refusal ends quietly.
  Future<void> refused = bare->onMessage(add({1}, true));
  run(refused);
  EXPECT_FALSE(refused.hasError());

  faulty->failNext = std::make_exception_ptr(runtime::ConcurrencyException("moved"));
  Future<void> failed = bare->onMessage(add({1}));
  // The future is expected to fail, so the loop is driven directly and the error is read from the
  // future afterwards.
  loop->runUntilIdle();
  ASSERT_TRUE(failed.isCompleted());
  EXPECT_EQ(runtime::testing::errorOf(failed), "ConcurrencyException: moved");
  EXPECT_FALSE(bare->isOutOfService());

  // It serves on: nothing took it out of service.
  Future<void> next = bare->onMessage(add({5}));
  run(next);
  // The failed 1 was not applied, and the flag it left behind was cleared when this command began.
  EXPECT_EQ(bare->total(), 5);
  for (const auto& line : containmentLines(capture)) EXPECT_EQ(line.find("SEVERE"), std::string::npos) << line;
}

// The constructor takes the persistence id first, while the text names the command first; distinct
// values here would expose a swap.
TEST(AggregateOutOfServiceExceptionTest, TextFormNamesTheCommandAndTheAggregate) {
  AggregateOutOfServiceException e("BitcoinWallet_w1", "ReserveUTXOCommand");
  EXPECT_EQ(e.toString(),
            "AggregateOutOfServiceException: ReserveUTXOCommand not processed: BitcoinWallet_w1 is out of service "
            "after a journal write failed for an earlier command; send it again to reach an aggregate recovered from "
            "the journal");
  EXPECT_EQ(e.persistenceId(), "BitcoinWallet_w1");
  EXPECT_EQ(e.commandType(), "ReserveUTXOCommand");
}

}  // namespace
}  // namespace qm::wallet
