/*
 * Drives a counter aggregate through recovery, commands and journaling, on a virtual-time loop and
 * over a store that writes to a journal file. A test seeds the stream with store->write, spawns
 * the counter and then tells it commands or asks it for its total. Results are read from last, the
 * counter most recently made, and from the hooks journal, the captured log lines and the store's
 * expectedVersions. Time moves only when a test advances the loop, so durations in log lines are
 * exact. The later tests cover marked steps, whose events are applied at once but reach the file
 * with a later write.
 */
#include "runtime/aggregate_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/persistent_actor_test_util.h"

namespace qm::runtime::testing {
namespace {

using ::testing::ElementsAre;

class AggregateRootTest : public PersistenceTest {
 protected:
  // A new system and store over the same journal file, and the counter
  // spawned again. `inOrder`: the system and the store close as at a stop;
  // otherwise the file is left as a power cut leaves it.
  std::shared_ptr<LocalActorRef> restartCounter(bool inOrder) {
    // The actors stop before the store or the database closes beneath them. This shutdown does not
    // write held steps; whether they survive depends on which branch follows.
    run(system->shutdown());
    system.reset();
    if (inOrder) {
      run(store->close());
    } else {
      // Closing the database under a store that was never closed gives the held events no chance
      // to be written.
      database->close();
    }
    store.reset();
    database.reset();
    database = openDatabase();
    // The new store starts with empty expectedVersions and without the old one's gate or snapshot,
    // so checks made after a restart see only the appends that follow it.
    store = std::make_shared<ControlledStore>(database, registry);
    system = std::make_unique<LocalActorSystem>();
    // Spawning also points last at the new counter, so its state must be read through last after
    // this and not through a pointer kept from before.
    return spawnCounter();
  }
};

// A total of -1 stands for a counter that has no state, which differs from an initial state with
// total 0. The stream 1, 2, 4 gives sequence 3 and total 7. An empty stream logs no "Replayed"
// line.
TEST_F(AggregateRootTest, RecoveryReplaysTheStreamAndLogsEachStep) {
  struct Case {
    std::string id;
    std::vector<std::int64_t> stored;
    std::int64_t sequence;
    std::int64_t total;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // No state exists until a first event or command creates it.
      {"empty", {}, 0, -1, {"FINE Loaded 0 events for Counter_empty (0ms)",
                           "FINE Recovery complete for Counter_empty (total: 0ms)"}},
      {"three",
       {1, 2, 4},
       3,
       7,
       {"FINE Loaded 3 events for Counter_three (0ms)", "FINE Replayed 3 events (0ms)",
        "FINE Recovery complete for Counter_three (total: 0ms)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.stored.empty()) run(store->write("Counter_" + c.id, addedEvents(c.id, c.stored)));
    LogCapture capture;
    spawnCounter(c.id);
    EXPECT_EQ(last->sequenceNumber(), c.sequence);
    EXPECT_EQ(last->total(), c.total);
    EXPECT_TRUE(last->isRecovered());
    EXPECT_FALSE(last->isRecovering());
    EXPECT_EQ(persistenceLines(capture), c.lines);
  }
}

// A journal of several recovery pages (the last one partial, then one of
// exactly a page) is replayed whole, in order, and logged as one read.
TEST_F(AggregateRootTest, AJournalLongerThanARecoveryPageIsReplayedWhole) {
  const std::int64_t page = PersistentActor::kRecoveryPageSize;
  // The first length leaves a last page of 7 events. The second ends exactly on a page boundary,
  // where the last page read is full and so does not itself show that the stream has ended.
  for (const std::int64_t length : {2 * page + 7, 2 * page}) {
    const std::string id = "long" + std::to_string(length);
    SCOPED_TRACE(id);
    std::vector<std::int64_t> amounts;
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < length; ++i) {
      // The amounts run 1, 2, 3, 4, 5 and start again. None is zero, so a single skipped or
      // repeated event changes the sum.
      amounts.push_back(i % 5 + 1);
      sum += i % 5 + 1;
    }
    run(store->write("Counter_" + id, addedEvents(id, amounts)));
    LogCapture capture;
    spawnCounter(id);
    EXPECT_EQ(last->sequenceNumber(), length);
    EXPECT_EQ(last->total(), sum);
    EXPECT_TRUE(last->isRecovered());
    EXPECT_EQ(persistenceLines(capture),
              (std::vector<std::string>{"FINE Loaded " + std::to_string(length) + " events for Counter_" + id + " (0ms)",
                                        "FINE Replayed " + std::to_string(length) + " events (0ms)",
                                        "FINE Recovery complete for Counter_" + id + " (total: 0ms)"}));
  }
}

TEST_F(AggregateRootTest, MessagesToldDuringRecoveryAreHandledAfterItInOrder) {
  run(store->write("Counter_c1", addedEvents("c1", {10})));
  Completer<void> gate;
  // The store's read waits on this gate, which holds the counter in the middle of its recovery
  // until the test completes it.
  store->readGate = gate.future();
  auto replies = newJournal();
  auto recorderRef = run(system->spawn("recorder", recorder(replies, "r")));

  LogCapture capture;
  Future<std::shared_ptr<LocalActorRef>> spawned = system->spawn("counter-c1", counterFactory("c1"));
  idle();
  ASSERT_FALSE(spawned.isCompleted());
  ASSERT_TRUE(last->isRecovering());
  // The spawn has not completed and so has given no reference yet; the actor's own context is the
  // way to reach it this early.
  const auto self = last->context().self();
  self->tell(add({1}), recorderRef);
  self->tell(note("total?"), recorderRef);
  self->tell(add({2}), recorderRef);
  loop->advance(Duration::seconds(2));
  EXPECT_TRUE(replies->empty());

  gate.complete();
  run(spawned);
  idle();
  // The stored 10 is replayed first. Then add 1 gives 11, the query reads 11 and add 2 gives 13.
  // Any other order of handling would change these replies.
  EXPECT_THAT(*replies, ElementsAre("r:11", "r:11", "r:13"));
  EXPECT_EQ(last->sequenceNumber(), 3);
  EXPECT_EQ(persistenceLines(capture),
            (std::vector<std::string>{"FINE Loaded 1 events for Counter_c1 (2000ms)", "FINE Replayed 1 events (0ms)",
                                      "FINE Recovery complete for Counter_c1 (total: 2000ms)"}));
}

TEST_F(AggregateRootTest, SnapshotMapIsRestoredAndOnlyLaterEventsReplayed) {
  run(store->write("Counter_c1", addedEvents("c1", {1, 2, 4, 8})));
  // The snapshot stands for the first two events, 1 + 2 = 3 at sequence 2, so reading goes on from
  // sequence 3. A full replay would also end at total 15 and sequence 4; it is the log lines
  // below, with 2 events loaded, that show the snapshot was used.
  store->snapshot = SnapshotData{Value::map({{"total", 3}}), 2};
  LogCapture capture;
  spawnCounter();
  EXPECT_EQ(last->total(), 15);  // 3 from the snapshot, then 4 and 8
  EXPECT_EQ(last->sequenceNumber(), 4);
  EXPECT_EQ(persistenceLines(capture),
            (std::vector<std::string>{"FINE Restored snapshot at seq 2 (0ms)",
                                      "FINE Loaded 2 events for Counter_c1 (0ms)", "FINE Replayed 2 events (0ms)",
                                      "FINE Recovery complete for Counter_c1 (total: 0ms)"}));
}

TEST_F(AggregateRootTest, SnapshotThatIsNotAMapFailsRecoveryAndMessagesAreDropped) {
  run(store->write("Counter_c1", addedEvents("c1", {5})));
  // A list makes restoreFromSnapshot throw. onSnapshot then sets the initial state and calls
  // onSnapshotRestorationFailure, and the counter fails there, which fails the whole recovery. The
  // stored 5 is therefore never applied.
  store->snapshot = SnapshotData{Value::list({1, 2}), 4};
  LogCapture capture;
  auto ref = spawnCounter();  // a failed recovery does not fail the spawn
  EXPECT_FALSE(last->isRecovered());
  EXPECT_FALSE(last->isRecovering());
  EXPECT_EQ(last->total(), 0);  // the initial state, not the later events

  auto answer = ref->ask(add({1}), Duration::seconds(1));
  // The ask gives up after one second, so two seconds of virtual time take it past its limit. The
  // command was dropped without an answer, and the sequence check below shows that it wrote
  // nothing.
  loop->advance(Duration::seconds(2));
  ASSERT_TRUE(answer.isCompleted());
  EXPECT_THROW(answer.get(), TimeoutError);
  EXPECT_EQ(run(store->getHighestSequenceNumber("Counter_c1")), 1);
  EXPECT_TRUE(ref->isAlive());

  const std::string error =
      "Bad state: Counter c1 cannot be restored from its snapshot at 4: Invalid argument(s): Unsupported snapshot "
      "data type: list";
  EXPECT_EQ(persistenceLines(capture),
            (std::vector<std::string>{"SEVERE Recovery FAILED for Counter_c1 after 0ms: " + error,
                                      "WARNING Recovery failed for Counter_c1: " + error,
                                      "SEVERE Recovery of Counter_c1 failed; dropping CounterCommand: " + error}));
  // Neither the recovered hook nor a command hook has run: the command was dropped before it
  // reached commandHandler.
  EXPECT_TRUE(hooks->empty());
}

TEST_F(AggregateRootTest, CommandWithoutEventsStillReachesTheProcessedHook) {
  auto ref = spawnCounter();
  EXPECT_EQ(ask(ref, add({})), "0");
  // The number after "recovered" is the sequence number, the one after "processed" the count of
  // the command's events. With no events and none held, commandHandler skips persistEvents but
  // still calls onCommandProcessed.
  EXPECT_THAT(*hooks, ElementsAre("recovered:0", "processed:0"));
  EXPECT_TRUE(store->expectedVersions.empty());
  EXPECT_EQ(run(store->getHighestSequenceNumber("Counter_c1")), 0);
  EXPECT_EQ(last->state()->version(), 0);  // the initial state was made
}

TEST_F(AggregateRootTest, TwoEventsAtSequenceFiveAppendWithExpectedVersionFive) {
  run(store->write("Counter_c1", addedEvents("c1", {1, 1, 1, 1, 1})));
  // Cleared so that the list can hold only the command's own append.
  store->expectedVersions.clear();
  auto ref = spawnCounter();
  ASSERT_EQ(last->sequenceNumber(), 5);
  EXPECT_EQ(ask(ref, add({10, 20})), "35");
  // Both events go in one append, which expects the version before the first of them. The stream
  // then moves from 5 to 7 and the total from 5 to 35.
  EXPECT_THAT(store->expectedVersions, ElementsAre(5));
  EXPECT_EQ(last->sequenceNumber(), 7);
  EXPECT_EQ(run(store->getHighestSequenceNumber("Counter_c1")), 7);
  EXPECT_THAT(*hooks, ElementsAre("recovered:5", "processed:2"));
  EXPECT_EQ(last->toString(), "AggregateRoot(type: Counter, id: c1, version: 7)");
}

TEST_F(AggregateRootTest, AppendRefusedByTheJournalLeavesTheStateUnchanged) {
  auto ref = spawnCounter();
  EXPECT_EQ(ask(ref, add({3})), "3");
  // Another writer moves the stream on.
  run(store->write("Counter_c1", addedEvents("c1", {100})));
  hooks->clear();

  LogCapture capture;
  ref->tell(add({4}));
  idle();
  // Events are applied only after they are written, so the refused append leaves total 3 and
  // sequence 1, although the file is already at 2.
  EXPECT_EQ(last->total(), 3);
  EXPECT_EQ(last->sequenceNumber(), 1);
  EXPECT_EQ(run(store->getHighestSequenceNumber("Counter_c1")), 2);
  const std::string error = "ConcurrencyException: Expected version 1, but current version is 2";
  // The failed append reports first. commandHandler then calls onCommandFailure and rethrows, and
  // the error is reported a second time further out, hence the repeated entry here and in the log.
  EXPECT_THAT(*hooks, ElementsAre("persistFailure:" + error, "commandFailure:" + error, "commandFailure:" + error));
  EXPECT_EQ(persistenceLines(capture),
            (std::vector<std::string>{"WARNING Batch event persistence failed for Counter_c1: " + error,
                                      "WARNING Command processing failed for Counter_c1: " + error,
                                      "WARNING Command processing failed for Counter_c1: " + error}));
  // The failure left onMessage, so the system stopped the actor.
  EXPECT_FALSE(ref->isAlive());
}

TEST_F(AggregateRootTest, RefusedCommandReachesTheFailureHookTwiceAndAppendsNothing) {
  auto ref = spawnCounter();
  hooks->clear();
  // The flag makes the counter refuse the command. handleCommand fails before there are events, so
  // no persistFailure comes before the two commandFailure entries.
  ref->tell(std::make_shared<CounterCommand>(std::vector<std::int64_t>{1}, true));
  idle();
  EXPECT_THAT(*hooks, ElementsAre("commandFailure:Bad state: refused", "commandFailure:Bad state: refused"));
  EXPECT_TRUE(store->expectedVersions.empty());
}

TEST_F(AggregateRootTest, AJournaledEventThatCannotBeAppliedFailsRecovery) {
  std::vector<EventPtr> events = addedEvents("c1", {1});
  // The counter's applyEvent does not know this event type, and eventHandler passes the error on.
  // An event that cannot be applied thus ends recovery instead of being skipped.
  events.push_back(std::make_shared<Noted>("c1", "no handler for this"));
  run(store->write("Counter_c1", events));
  LogCapture capture;
  spawnCounter();
  EXPECT_FALSE(last->isRecovered());
  EXPECT_EQ(persistenceLines(capture).at(1),
            "SEVERE Recovery FAILED for Counter_c1 after 0ms: Invalid argument(s): Unknown event type: Noted");
}

TEST_F(AggregateRootTest, AppendsAreRefusedBeforeRecoveryAndStateReadsBeforeAnyState) {
  // Built directly and never started by a system, so no recovery has run and no state exists.
  // state() then gives null, while currentState() throws.
  CounterAggregate counter("c9", store, hooks);
  EXPECT_EQ(counter.persistenceId(), "Counter_c9");
  EXPECT_EQ(counter.toString(), "AggregateRoot(type: Counter, id: c9, version: 0)");
  EXPECT_EQ(counter.state(), nullptr);
  try {
    counter.currentState();
    FAIL() << "no state expected";
  } catch (const StateError& e) {
    EXPECT_EQ(errorText(e), "Bad state: Aggregate c9 has not been initialized");
  }
  auto appended = counter.persistEvents(addedEvents("c9", {1}));
  // The refusal arrives as a failed future, not as an exception from the call. errorOf gives ""
  // for a future that is still pending, so this also shows that it failed without the loop
  // running.
  EXPECT_EQ(errorOf(appended), "Bad state: Cannot persist events during recovery or before recovery is complete");
  EXPECT_TRUE(store->expectedVersions.empty());
}

TEST_F(AggregateRootTest, AMessageWaitsTenSecondsForARecoveryThatNeverEndsThenIsDropped) {
  // The system delivers nothing before recovery ends; a message handed over
  // directly meets the wait's own time limit.
  CounterAggregate counter("c9", store, hooks);
  LogCapture capture;
  auto handled = counter.onMessage(add({1}));
  // One millisecond short of the limit the message still waits; the next millisecond ends it. The
  // future then completes without an error, so dropping a message does not count as a failure of
  // the actor.
  loop->advance(Duration::milliseconds(9999));
  idle();
  ASSERT_FALSE(handled.isCompleted());
  loop->advance(Duration::milliseconds(1));
  idle();
  ASSERT_TRUE(handled.isCompleted());
  EXPECT_FALSE(handled.hasError());
  EXPECT_EQ(persistenceLines(capture),
            (std::vector<std::string>{"SEVERE Recovery of Counter_c9 timed out; dropping CounterCommand "
                                      "(isRecovered: false, isRecovering: false)"}));
  EXPECT_TRUE(hooks->empty());
  EXPECT_TRUE(store->expectedVersions.empty());
}

// The smallest concrete PersistentActor, used to hand the base constructor an empty id. An
// aggregate cannot do that, since it joins type and id with an underscore and its persistence id
// is never empty.
class BareActor : public PersistentActor {
 public:
  using PersistentActor::PersistentActor;

 protected:
  Future<void> onSnapshot(Value, std::int64_t) override { return makeReadyFuture(); }
  void eventHandler(const EventPtr&) override {}
  Future<void> commandHandler(CommandPtr) override { return makeReadyFuture(); }
};

TEST_F(AggregateRootTest, EmptyPersistenceIdIsRefused) {
  try {
    BareActor actor(store, "");
    FAIL() << "an empty id was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(errorText(e), "Invalid argument(s): Persistence ID cannot be empty");
  }
}

TEST_F(AggregateRootTest, ANewSystemOverTheSameFileRecoversTheSameState) {
  auto ref = spawnCounter();
  EXPECT_EQ(ask(ref, add({5, 6})), "11");
  EXPECT_EQ(ask(ref, add({7})), "18");
  auto again = restartCounter(true);
  EXPECT_EQ(last->sequenceNumber(), 3);
  EXPECT_EQ(last->state()->version(), 3);
  // Total 18 comes from the three replayed events 5, 6 and 7. The next append expects version 3,
  // so numbering carries on where the earlier system left it.
  EXPECT_EQ(ask(again, note("total?")), "18");
  EXPECT_EQ(ask(again, add({2})), "20");
  EXPECT_THAT(store->expectedVersions, ElementsAre(3));
}

// ---- Steps journaled with the next append ----

// A counter command marked as an inner step of a flow.
MessagePtr addWithNextAppend(std::vector<std::int64_t> amounts) {
  auto command = std::make_shared<CounterCommand>(std::move(amounts));
  markJournaledWithNextAppend(*command);
  return command;
}

class JournaledWithNextAppendTest : public AggregateRootTest {
 protected:
  // Replies land here as "<total>@<rows of the journal file when it came>".
  std::shared_ptr<LocalActorRef> spawnProbe() {
    return run(system->spawn("probe", [this] {
      return std::make_shared<ScriptedActor>([this](ScriptedActor&, MessagePtr m) {
        // The rows are counted while the reply is being handled, so each entry tells how much of
        // the journal was on file at that moment. "3@0" is a reply that came before anything was
        // written.
        seen->push_back(textOf(m) + "@" + std::to_string(eventEnvelopes(*database).count()));
        return makeReadyFuture();
      });
    }));
  }
  Journal seen = newJournal();
};

TEST_F(JournaledWithNextAppendTest, AMarkedStepGoesInTheNextAppendAndAnUnmarkedCommandsReplyFollowsEveryRowItStandsOn) {
  auto ref = spawnCounter();
  auto probe = spawnProbe();
  ref->tell(addWithNextAppend({1, 2}), probe);
  idle();
  // Decided and applied, not written: no synced append ran.
  EXPECT_EQ(last->total(), 3);
  // The sequence number counts held events too: it is 2 while the file has no rows.
  EXPECT_EQ(last->sequenceNumber(), 2);
  EXPECT_EQ(store->heldEventCount("Counter_c1"), 2u);
  EXPECT_TRUE(store->expectedVersions.empty());

  ref->tell(add({4}), probe);
  idle();
  // One synced append took all three; the unmarked command's reply came
  // only once they were in the file, the inner step's before.
  EXPECT_THAT(store->expectedVersions, ElementsAre(2));
  EXPECT_EQ(store->heldEventCount("Counter_c1"), 0u);
  EXPECT_THAT(*seen, ElementsAre("3@0", "7@3"));
  EXPECT_THAT(*hooks, ElementsAre("recovered:0", "processed:2", "processed:1"));

  // A command that is not marked, after an unmarked one, appends alone.
  ref->tell(add({5}), probe);
  idle();
  EXPECT_THAT(store->expectedVersions, ElementsAre(2, 3));
  EXPECT_EQ(seen->back(), "12@4");
}

TEST_F(JournaledWithNextAppendTest, AnUnmarkedCommandWithoutEventsOrRefusedWritesTheHeldStepsBeforeItIsAnswered) {
  auto ref = spawnCounter();
  auto probe = spawnProbe();
  ref->tell(addWithNextAppend({1}), probe);
  ref->tell(addWithNextAppend({2}), probe);
  ref->tell(add({}), probe);
  idle();  // no time passes: the store's own wait plays no part
  // The third command has no events of its own, but since steps are held commandHandler still
  // calls persistEvents with an empty list. That writes the rows for 1 and 2 before the reply
  // "3@2".
  EXPECT_THAT(*seen, ElementsAre("1@0", "3@0", "3@2"));
  EXPECT_EQ(store->heldEventCount("Counter_c1"), 0u);
  EXPECT_TRUE(store->expectedVersions.empty());  // not an append of its own events

  // Nor does one that is refused.
  ref->tell(addWithNextAppend({4}), probe);
  ref->tell(std::make_shared<CounterCommand>(std::vector<std::int64_t>{1}, true), probe);
  idle();
  EXPECT_EQ(store->heldEventCount("Counter_c1"), 0u);
  // The rows are 1, 2 and the marked 4. The refused command adds none, but commandHandler writes
  // the held step before it reports the failure.
  EXPECT_EQ(eventEnvelopes(*database).count(), 3);
  EXPECT_EQ(hooks->back(), "commandFailure:Bad state: refused");
}

TEST_F(JournaledWithNextAppendTest, RecoveryGivesTheStateOfTheJournalWithOrWithoutTheStepsThatWereLost) {
  auto ref = spawnCounter();
  ref->tell(addWithNextAppend({1}));
  // This append takes the marked 1 along with its own 2, so both are on file. The 10 that follows
  // is only held, and the total of 13 exists in memory alone.
  EXPECT_EQ(ask(ref, add({2})), "3");
  ref->tell(addWithNextAppend({10}));
  idle();
  ASSERT_EQ(last->total(), 13);
  // A power cut now: the file never saw the last step.
  auto again = restartCounter(false);
  // The lost step leaves no gap: the sequence falls back to 2, which is what the file holds, and
  // the next append expects exactly that version.
  EXPECT_EQ(last->sequenceNumber(), 2);
  EXPECT_EQ(ask(again, note("total?")), "3");
  EXPECT_EQ(ask(again, add({4})), "7");
  EXPECT_THAT(store->expectedVersions, ElementsAre(2));

  // Closed in order, the store writes what is still held: the same state
  // comes back.
  again->tell(addWithNextAppend({20}));
  idle();
  auto third = restartCounter(true);
  // The file now has 1, 2, 4 and the 20 that was written as the store closed: four events with
  // total 27.
  EXPECT_EQ(last->sequenceNumber(), 4);
  EXPECT_EQ(ask(third, note("total?")), "27");
}

}  // namespace
}  // namespace qm::runtime::testing
