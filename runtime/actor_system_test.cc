/*
 * Checks the actor system by running scripted actors and comparing what they wrote to a shared
 * journal with an exact expected sequence. Telling a message only queues it, so the tests let the
 * loop run with idle() before they look at the journal. Gates made from a Completer hold a handler
 * open at a chosen point, which lets a test stop, respawn or shut down while it is still running.
 * Failed operations are read from their futures as text, so the wording of the errors is part of
 * what is checked.
 */
#include "runtime/actor_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/task_local.h"
#include "runtime/actor_test_util.h"

namespace qm::runtime {
namespace {

using testing::ActorTest;
using testing::errorOf;
using testing::Journal;
using testing::newJournal;
using testing::note;
using testing::recorder;
using testing::ScriptedActor;
using testing::textOf;

using Strings = std::vector<std::string>;

class ActorSystemTest : public ActorTest {};

// ---- delivery order and interleaving ----

TEST_F(ActorSystemTest, MessageToldDuringPreStartArrivesAfterItAndBeforeLaterMessages) {
  auto journal = newJournal();
  auto ref = spawn("early", [journal] {
    return std::make_shared<ScriptedActor>(
        [journal](ScriptedActor&, MessagePtr m) {
          journal->push_back(textOf(m));
          return makeReadyFuture();
        },
        [journal](ScriptedActor& self) -> Future<void> {
          // The record is registered but not started, so the pump takes this mailbox off the ready
          // queue and skips it. The message stays in the mailbox until startIncarnation schedules
          // it again.
          self.context().self()->tell(note("told in preStart"));
          // preStart goes on waiting; the queued message must not overtake it.
          co_await delay(Duration::milliseconds(5));
          journal->push_back("preStart done");
        });
  });
  // Joins the same mailbox behind the message from preStart, which is why it comes last.
  ref->tell(note("told after spawn"));
  idle();
  EXPECT_EQ(*journal, (Strings{"preStart done", "told in preStart", "told after spawn"}));
}

// Writes "<name><n> start", waits one microtask turn, writes "<name><n> end".
ActorFactory yieldingActor(Journal journal, std::string name) {
  return [journal, name] {
    return std::make_shared<ScriptedActor>([journal, name](ScriptedActor&, MessagePtr m) -> Future<void> {
      journal->push_back(name + textOf(m) + " start");
      // Suspending hands control back to the pump, which can then start the other actor's handler
      // before this one writes its end.
      co_await makeReadyFuture();
      co_await makeReadyFuture();
      journal->push_back(name + textOf(m) + " end");
    });
  };
}

// Shows both halves of the scheduling rule: handlers of different actors overlap, those of one
// actor do not.
TEST_F(ActorSystemTest, ActorsThatAwaitAlternateAndEachHandlesOneMessageAtATime) {
  auto journal = newJournal();
  auto a = spawn("a", yieldingActor(journal, "A"));
  auto b = spawn("b", yieldingActor(journal, "B"));
  a->tell(note("1"));
  a->tell(note("2"));
  b->tell(note("1"));
  b->tell(note("2"));
  idle();
  // The ready queue starts as a, b. The pump starts A1 and B1, and each mailbox goes to the back
  // only when its handler ends, so A2 and B2 follow as a second round.
  EXPECT_EQ(*journal, (Strings{"A1 start", "B1 start", "A1 end", "B1 end",  //
                               "A2 start", "B2 start", "A2 end", "B2 end"}));
}

TEST_F(ActorSystemTest, SecondMessageWaitsUntilTheFirstHandlerFinishes) {
  auto journal = newJournal();
  auto gate = std::make_shared<Completer<void>>();
  auto ref = spawn("slow", [journal, gate] {
    return std::make_shared<ScriptedActor>([journal, gate](ScriptedActor&, MessagePtr m) -> Future<void> {
      journal->push_back(textOf(m) + " start");
      // Only the first message waits for the gate; the second would run straight through if it
      // were let in.
      if (textOf(m) == "first") co_await gate->future();
      journal->push_back(textOf(m) + " end");
    });
  });
  ref->tell(note("first"));
  ref->tell(note("second"));
  // Time alone must not release the actor: busy_ is cleared only when the handler ends, so even
  // ten seconds later the second message has not started.
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(*journal, (Strings{"first start"}));
  gate->complete();
  idle();
  EXPECT_EQ(*journal, (Strings{"first start", "first end", "second start", "second end"}));
}

TEST_F(ActorSystemTest, MessagesOfOneActorKeepTheirOrder) {
  auto journal = newJournal();
  auto ref = spawn("ordered", recorder(journal, "r"));
  Strings expected;
  // All fifty are told before the loop runs. The mailbox holds one place in the ready queue and
  // goes back to it after each message, so the order rests on the mailbox alone.
  for (int i = 0; i < 50; ++i) {
    ref->tell(note(std::to_string(i)));
    expected.push_back("r:" + std::to_string(i));
  }
  idle();
  EXPECT_EQ(*journal, expected);
}

TEST_F(ActorSystemTest, HandlersDoNotSeeTheTaskLocalValuesOfTheTeller) {
  // Static, so the handler lambda can use it without capturing it.
  static TaskLocal<std::string> transaction;
  auto seen = std::make_shared<Strings>();
  auto ref = spawn("isolated", [seen] {
    return std::make_shared<ScriptedActor>([seen](ScriptedActor&, MessagePtr) {
      const std::string* bound = transaction.get();
      seen->push_back(bound ? *bound : "none");
      return makeReadyFuture();
    });
  });
  // The value is bound while tell schedules the pump's microtask, so it would reach the handler if
  // the pump did not detach itself from task-local values.
  transaction.runWith("teller's transaction", [&ref] { ref->tell(note("x")); });
  idle();
  EXPECT_EQ(*seen, Strings{"none"});
}

// ---- failure without a supervisor ----

ActorFactory failingOn(std::string trigger, Journal journal) {
  // Makes an actor that fails on the trigger text and journals every other message.
  return [trigger, journal] {
    return std::make_shared<ScriptedActor>([trigger, journal](ScriptedActor&, MessagePtr m) -> Future<void> {
      // Puts the throw after a suspension, so the failure arrives through the handler's future
      // when the pump has already moved on.
      co_await makeReadyFuture();
      if (textOf(m) == trigger) throw StateError("handler failed");
      journal->push_back(textOf(m));
    });
  };
}

// The actor was spawned without a parent id, so supervise finds no supervisor and stops it.
TEST_F(ActorSystemTest, FailingActorWithoutSupervisorIsGoneAndItsIdIsFree) {
  auto journal = newJournal();
  auto ref = spawn("fragile", failingOn("boom", journal));
  ref->tell(note("before"));
  ref->tell(note("boom"));
  ref->tell(note("queued behind the failure"));
  idle();
  EXPECT_FALSE(ref->isAlive());
  EXPECT_EQ(*journal, Strings{"before"});  // queued messages are discarded, not delivered

  ref->tell(note("after"));
  // Exactly one letter: the message told after the stop. The one queued behind the failure was
  // dropped without leaving a letter.
  ASSERT_EQ(system->deadLetterQueue().length(), 1u);
  auto letter = std::dynamic_pointer_cast<const DeadLetter>(system->deadLetterQueue().entries().front());
  ASSERT_NE(letter, nullptr);
  EXPECT_EQ(textOf(letter->message()), "after");

  auto again = spawn("fragile", recorder(journal, "new"));
  EXPECT_TRUE(again->isAlive());
  // Spawning the id again creates a new record and a new reference; the old reference stays dead.
  EXPECT_NE(again, ref);
  again->tell(note("hello"));
  idle();
  EXPECT_EQ(journal->back(), "new:hello");
}

TEST_F(ActorSystemTest, AnActorMayStopItselfInsideItsHandler) {
  auto journal = newJournal();
  auto ref = spawn("quitter", [journal] {
    return std::make_shared<ScriptedActor>([journal](ScriptedActor& self, MessagePtr m) -> Future<void> {
      journal->push_back(textOf(m));
      // Stops the actor while its own message is being handled. processMessage holds the instance,
      // so the lines after this still run on a live object.
      co_await self.context().system().stop(self.context().self());
      co_await makeReadyFuture();
      journal->push_back("still finishing");
    });
  });
  ref->tell(note("one"));
  ref->tell(note("two"));
  idle();
  EXPECT_FALSE(ref->isAlive());
  // "two" was queued before the stop but is never taken, because the stopped mailbox is not
  // scheduled again.
  EXPECT_EQ(*journal, (Strings{"one", "still finishing"}));
}

// Each spawn creates its own mailbox, so the busy_ flag held by the old handler cannot delay the
// new actor of the same id.
TEST_F(ActorSystemTest, IdSpawnedAgainWhileTheOldHandlerStillRunsIsServedAtOnce) {
  auto journal = newJournal();
  auto gate = std::make_shared<Completer<void>>();
  auto old = spawn("worker", [journal, gate] {
    return std::make_shared<ScriptedActor>([journal, gate](ScriptedActor&, MessagePtr m) -> Future<void> {
      journal->push_back("old:" + textOf(m));
      co_await gate->future();
      throw StateError("old incarnation fails late");
    });
  });
  old->tell(note("long job"));
  idle();
  // The handler is still waiting at the gate here; stopping frees the id without waiting for it.
  run(system->stop(old));
  auto fresh = spawn("worker", recorder(journal, "new"));
  fresh->tell(note("quick job"));
  idle();
  EXPECT_EQ(*journal, (Strings{"old:long job", "new:quick job"}));

  // The old handler's late failure concerns the stopped actor only.
  gate->complete();
  idle();
  // supervise returns early for a disposed mailbox. Since stopActor looks actors up by id, going
  // on would have stopped this new actor instead.
  EXPECT_TRUE(fresh->isAlive());
  fresh->tell(note("later"));
  idle();
  EXPECT_EQ(journal->back(), "new:later");
}

// ---- spawning ----

TEST_F(ActorSystemTest, SpawnRejectsEmptyAndDuplicateIds) {
  auto journal = newJournal();
  spawn("taken", recorder(journal, "t"));
  struct Case {
    std::string id;
    std::string error;
  };
  // The two texts differ in form because the empty id is reported with an argument name and the
  // duplicate without one.
  for (const Case& c : {Case{"", "Invalid argument (id): must not be empty: \"\""},
                        Case{"taken", "Invalid argument(s): Actor with id taken already exists"}}) {
    // The spawn call itself does not throw; the error is in the future it returns.
    auto f = system->spawn(c.id, recorder(journal, "x"));
    idle();
    EXPECT_EQ(errorOf(f), c.error) << c.id;
  }
}

TEST_F(ActorSystemTest, FailedPreStartReachesTheCallerAndKeepsTheIdUntilStopped) {
  auto journal = newJournal();
  auto failing = [journal] {
    return std::make_shared<ScriptedActor>(
        [journal](ScriptedActor&, MessagePtr m) {
          journal->push_back(textOf(m));
          return makeReadyFuture();
        },
        [](ScriptedActor&) -> Future<void> {
          // Fails after a suspension, when the record is already in the map. That is why the id
          // stays taken.
          co_await makeReadyFuture();
          throw StateError("cannot start");
        });
  };
  auto f = system->spawn("broken", failing);
  idle();
  EXPECT_EQ(errorOf(f), "Bad state: cannot start");

  // Rejected before its factory is called, so the working recorder does not replace the broken
  // actor.
  auto again = system->spawn("broken", recorder(journal, "x"));
  idle();
  EXPECT_EQ(errorOf(again), "Invalid argument(s): Actor with id broken already exists");

  // Stopping by id (the spawn handed out no reference) frees it.
  struct ById : ActorRef {
    // stopActor reads only the id for its lookup and uses the record's own reference for the rest,
    // so the other overrides exist just to make the class concrete.
    explicit ById(std::string id) : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    bool isAlive() const override { return true; }
    void tell(MessagePtr, ActorRefPtr) override {}
    void stop() override {}
    void watch(ActorRefPtr) override {}
    Future<MessagePtr> askAnswer(MessagePtr, std::optional<Duration>, AnswerType) override {
      return makeReadyFuture(MessagePtr());
    }
    std::string id_;
  };
  run(system->stop(std::make_shared<ById>("broken")));
  auto afterStop = spawn("broken", recorder(journal, "ok"));
  EXPECT_TRUE(afterStop->isAlive());
  EXPECT_TRUE(journal->empty());
}

TEST_F(ActorSystemTest, SpawnAndGetActorHandsBackTheInstance) {
  auto journal = newJournal();
  auto spawned = run(system->spawnAndGetActor<ScriptedActor>("pair", [journal] {
    return std::make_shared<ScriptedActor>([](ScriptedActor&, MessagePtr) { return makeReadyFuture(); });
  }));
  // The instance is handed back through a dynamic cast, which gives null for a wrong type, so this
  // also checks that the type was kept.
  ASSERT_NE(spawned.actor, nullptr);
  // Compares pointers: the context holds the very reference that the spawn returned.
  EXPECT_EQ(spawned.actor->context().self(), spawned.ref);
  EXPECT_EQ(spawned.ref->id(), "pair");
}

TEST(ActorContextTest, ReadingTheContextBeforeStartIsAnError) {
  auto loop = EventLoop::createVirtual();
  // Built directly instead of through a system. The context is set by startIncarnation, so this
  // actor has none.
  ScriptedActor actor([](ScriptedActor&, MessagePtr) { return makeReadyFuture(); });
  EXPECT_FALSE(actor.hasContext());
  EXPECT_THROW(actor.context(), StateError);
}

// ---- stopping and shutdown ----

TEST_F(ActorSystemTest, StoppingTwiceLeavesADeadLetterForTheMissingActor) {
  auto journal = newJournal();
  auto ref = spawn("once", recorder(journal, "o"));
  run(system->stop(ref));
  EXPECT_FALSE(ref->isAlive());
  // The first stop finds the actor and leaves no letter, so the count below comes from the second
  // stop alone.
  EXPECT_EQ(system->deadLetterQueue().length(), 0u);
  run(system->stop(ref));
  ASSERT_EQ(system->deadLetterQueue().length(), 1u);
  // This letter is a LocalMessage around a text that the system wrote itself, not the DeadLetter
  // that a tell to a stopped actor produces.
  auto envelope = std::dynamic_pointer_cast<const LocalMessage>(system->deadLetterQueue().entries().front());
  ASSERT_NE(envelope, nullptr);
  EXPECT_EQ(textOf(envelope->payload()), "Message to non-existent actor: once");
}

TEST_F(ActorSystemTest, ReferenceFromAnEarlierIncarnationStopsTheActorNowRegistered) {
  auto journal = newJournal();
  auto first = spawn("reused", recorder(journal, "1"));
  run(system->stop(first));
  auto second = spawn("reused", recorder(journal, "2"));
  ASSERT_TRUE(second->isAlive());
  // The old reference still carries the id "reused", and the lookup goes by id, so the second
  // actor is the one stopped.
  run(system->stop(first));
  EXPECT_FALSE(second->isAlive());
  // No letter, because the id was registered at the time of the stop.
  EXPECT_EQ(system->deadLetterQueue().length(), 0u);
}

TEST_F(ActorSystemTest, StopDiscardsQueuedMessagesAndRunsPostStopOnce) {
  auto journal = newJournal();
  auto ref = spawn("stoppable", [journal] {
    return std::make_shared<ScriptedActor>(
        [journal](ScriptedActor&, MessagePtr m) {
          journal->push_back(textOf(m));
          return makeReadyFuture();
        },
        nullptr,
        [journal](ScriptedActor&) -> Future<void> {
          journal->push_back("postStop");
          co_await makeReadyFuture();
          // Must not reach the stop: runPostStop swallows it, and the stop's future was ready
          // without waiting for it.
          throw StateError("postStop failures are ignored");
        });
  });
  ref->tell(note("never handled"));
  // The stop acts within the call, before the loop can run the pump, so the queued message never
  // gets a handler.
  run(system->stop(ref));
  idle();
  EXPECT_EQ(*journal, Strings{"postStop"});
}

// The order follows the creation sequence: a, b, c and d get 0 to 3, b is stopped early, and the
// rest stop as 3, 2, 0.
TEST_F(ActorSystemTest, ShutdownActsOnceStopsLastCreatedFirstAndRefusesSpawns) {
  auto journal = newJournal();
  auto withPostStop = [journal](std::string name) -> ActorFactory {
    return [journal, name] {
      return std::make_shared<ScriptedActor>([](ScriptedActor&, MessagePtr) { return makeReadyFuture(); },
                                             nullptr, [journal, name](ScriptedActor&) {
                                               journal->push_back(name);
                                               return makeReadyFuture();
                                             });
    };
  };
  auto a = spawn("a", withPostStop("a"));
  auto b = spawn("b", withPostStop("b"));
  auto c = spawn("c", withPostStop("c"));
  run(system->stop(b));
  auto d = spawn("d", withPostStop("d"));
  // Drops the entry that b wrote when it was stopped, leaving only what shutdown causes.
  journal->clear();

  run(system->shutdown());
  // Returns at the isShutdown check; a second pass would show up as repeated names in the journal.
  run(system->shutdown());
  EXPECT_EQ(*journal, (Strings{"d", "c", "a"}));
  EXPECT_TRUE(system->isShutdown());
  for (const auto& ref : {a, c, d}) EXPECT_FALSE(ref->isAlive());

  // The system object still exists and accepts the call, but the future fails before the factory
  // is used.
  auto late = system->spawn("e", withPostStop("e"));
  idle();
  EXPECT_EQ(errorOf(late), "Bad state: Actor system is shutdown");
  // stop after shutdown does nothing (no dead letter either).
  run(system->stop(a));
  EXPECT_EQ(system->deadLetterQueue().length(), 0u);
}

TEST_F(ActorSystemTest, MessagesQueuedAtShutdownAreDiscardedAndRunningHandlersFinish) {
  auto journal = newJournal();
  auto gate = std::make_shared<Completer<void>>();
  auto ref = spawn("busy", [journal, gate] {
    return std::make_shared<ScriptedActor>([journal, gate](ScriptedActor&, MessagePtr m) -> Future<void> {
      journal->push_back(textOf(m) + " start");
      co_await gate->future();
      journal->push_back(textOf(m) + " end");
    });
  });
  ref->tell(note("running"));
  ref->tell(note("queued"));
  // Lets the first handler reach the gate, so that one message is running and one is queued when
  // shutdown begins.
  idle();
  run(system->shutdown());
  // Opened only after shutdown. The suspended coroutine still owns what it needs and writes its
  // end, while the queued message is gone with the mailbox.
  gate->complete();
  idle();
  EXPECT_EQ(*journal, (Strings{"running start", "running end"}));
}

TEST_F(ActorSystemTest, DestroyingTheSystemStopsItsActors) {
  auto journal = newJournal();
  auto ref = spawn("left", [journal] {
    return std::make_shared<ScriptedActor>([](ScriptedActor&, MessagePtr) { return makeReadyFuture(); },
                                           nullptr, [journal](ScriptedActor&) {
                                             journal->push_back("postStop");
                                             return makeReadyFuture();
                                           });
  });
  // The journal is checked without running the loop in between: the destructor itself starts
  // postStop, and this one finishes without suspending.
  system.reset();
  EXPECT_FALSE(ref->isAlive());
  EXPECT_EQ(*journal, Strings{"postStop"});
  ref->tell(note("to nobody"));  // a dead letter, no crash
  idle();
}

// ---- watching ----

TEST_F(ActorSystemTest, WatchersAreToldTerminatedOnceEachInRegistrationOrder) {
  auto journal = newJournal();
  auto watched = spawn("watched", recorder(journal, "watched"));
  auto first = spawn("first", recorder(journal, "first"));
  auto second = spawn("second", recorder(journal, "second"));
  // Registered in the reverse of the creation order, so the expected result can only come from the
  // order of the watch calls.
  watched->watch(second);
  watched->watch(first);
  run(system->stop(watched));
  idle();
  EXPECT_EQ(*journal, (Strings{"second:<Terminated>", "first:<Terminated>"}));
}

// ---- supervision ----

class ThrowingSupervisor : public SupervisorActor {
 public:
  // A supervisor whose own decision fails. supervise must then log both errors and stop the child,
  // or the child would stay registered after a failure nobody handled.
  Future<void> onMessage(MessagePtr) override { return makeReadyFuture(); }
  Future<SupervisionDecision> onChildFailure(ActorRefPtr) override {
    co_await makeReadyFuture();
    throw StateError("supervisor gave up");
  }
};

TEST_F(ActorSystemTest, SpawnChildRejectsBadChildIdsAndParentsThatAreNoSupervisor) {
  auto journal = newJournal();
  spawn("plain", recorder(journal, "plain"));
  spawn("boss", [] { return std::make_shared<ThrowingSupervisor>(); });
  struct Case {
    std::string parent;
    std::string child;
    std::string error;
  };
  // The child id is checked before the parent. "plain" exists but is no supervisor, and "nobody"
  // is not registered; both get the same error.
  const Case cases[] = {
      {"boss", "b/c", "Invalid argument (childId): must be a non-empty single path segment: \"b/c\""},
      {"boss", "", "Invalid argument (childId): must be a non-empty single path segment: \"\""},
      {"plain", "c", "Invalid argument (parentId): is not a live Supervisor: \"plain\""},
      {"nobody", "c", "Invalid argument (parentId): is not a live Supervisor: \"nobody\""},
  };
  for (const Case& c : cases) {
    auto f = system->spawnChild(c.parent, c.child, recorder(journal, "child"));
    idle();
    EXPECT_EQ(errorOf(f), c.error) << c.parent << " / " << c.child;
  }
  // The rejected attempts left nothing behind, and the valid one joins parent and child ids with a
  // slash.
  auto child = run(system->spawnChild("boss", "c", recorder(journal, "child")));
  EXPECT_EQ(child->id(), "boss/c");
}

TEST_F(ActorSystemTest, FailedSupervisionIsLoggedAndTheChildStopped) {
  std::vector<std::string> lines;
  system->logCollector().setOutput([&lines](const std::string& line) { lines.push_back(line); });
  auto journal = newJournal();
  spawn("boss", [] { return std::make_shared<ThrowingSupervisor>(); });
  auto child = run(system->spawnChild("boss", "kid", failingOn("boom", journal)));
  // Moves the clock on by 1.5 seconds, which the expected log line shows as 00:00:01.500.
  loop->advance(Duration::milliseconds(1500));
  child->tell(note("boom"));
  idle();
  EXPECT_FALSE(child->isAlive());
  // The line names the handler's error first and the supervisor's second, so neither hides the
  // other.
  EXPECT_EQ(lines, Strings{"[2024-01-01T00:00:01.500Z] [LogLevel.error] [boss/kid] Supervision of boss/kid "
                           "failed after Bad state: handler failed: Bad state: supervisor gave up"});
}

// ---- event bus ----

TEST_F(ActorSystemTest, StoppedActorIsCleanedOutOfTheEventBus) {
  auto journal = newJournal();
  auto subscriber = spawn("subscriber", recorder(journal, "s"));
  auto bystander = spawn("bystander", recorder(journal, "b"));
  auto unsubscribed = spawn("unsubscribed", recorder(journal, "u"));
  // Two subscriptions of different types for one actor, one for the bystander and none for the
  // third, which gives the counts 2 and 1 and one missing event below.
  system->eventBus().subscribe(subscriber, typeid(testing::Note));
  system->eventBus().subscribe(subscriber, typeid(Terminated));
  system->eventBus().subscribe(bystander, typeid(testing::Note));
  std::vector<std::string> events;
  // Listening starts before the stops, so that their cleanup events are seen.
  auto listening = system->eventBus().events().listen(
      [&events](const EventBusEventPtr& e) { events.push_back(e->toString()); });

  run(system->stop(unsubscribed));  // had nothing to clean: no event
  run(system->stop(subscriber));
  run(system->stop(bystander));  // its one subscription goes too
  idle();
  // Events come in the order of the stops, one per actor that had subscriptions, however many it
  // had.
  EXPECT_EQ(events, (Strings{"CleanupEvent(LocalActorRef(subscriber), 2 subscriptions)",
                             "CleanupEvent(LocalActorRef(bystander), 1 subscriptions)"}));
  EXPECT_TRUE(system->eventBus().subscribers(typeid(testing::Note)).empty());
  listening.cancel();
}

TEST_F(ActorSystemTest, ShutdownClosesTheEventBusStream) {
  bool closed = false;
  auto listening = system->eventBus().events().listen([](const EventBusEventPtr&) {}, nullptr,
                                                      [&closed] { closed = true; });
  run(system->shutdown());
  // Lets the loop deliver the end of the stream before the flag is read.
  idle();
  EXPECT_TRUE(closed);
}

// ---- configuration and context ----

TEST_F(ActorSystemTest, DeadLetterCapacityComesFromTheConfiguration) {
  ActorSystemConfig config;
  config.deadLetterCapacity = 3;
  // A second system on the same loop, with its own dead letter queue; the fixture's system is not
  // involved.
  LocalActorSystem small(config);
  auto ref = run(small.spawn("gone", recorder(newJournal(), "g")));
  run(small.stop(ref));
  // Five letters go into a queue of three: "0" and "1" are pushed out, so the oldest one left is
  // "2".
  for (int i = 0; i < 5; ++i) ref->tell(note(std::to_string(i)));
  ASSERT_EQ(small.deadLetterQueue().length(), 3u);
  auto oldest = std::dynamic_pointer_cast<const DeadLetter>(small.deadLetterQueue().entries().front());
  EXPECT_EQ(textOf(oldest->message()), "2");
  run(small.shutdown());
}

// A spawn through the context passes no parent id, so the new actor is a sibling named
// "sibling-1", not a supervised child under "parent/".
TEST_F(ActorSystemTest, ContextSpawnsSiblingsThroughTheSystem) {
  auto journal = newJournal();
  auto parent = spawn("parent", [journal] {
    return std::make_shared<ScriptedActor>([journal](ScriptedActor& self, MessagePtr m) -> Future<void> {
      // Waiting for a spawn inside a handler works because the sibling's start does not depend on
      // this actor's mailbox, which stays busy meanwhile.
      auto sibling = co_await self.context().spawn("sibling-" + textOf(m), recorder(journal, "sibling"));
      sibling->tell(note("hello from " + self.context().self()->id()));
    });
  });
  parent->tell(note("1"));
  idle();
  EXPECT_EQ(*journal, Strings{"sibling:hello from parent"});
}

}  // namespace
}  // namespace qm::runtime
