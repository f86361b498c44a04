/*
 * Checks worker pools and actor timers by the journal that their actors write. Each pool line
 * carries the number of the worker instance, its id and the text, so one comparison shows who
 * handled what, in which order, and whether before or after a restart. The timer tests write the
 * virtual time behind the text instead. Messages are told first and handled once the loop is
 * driven, so a test decides what is already queued when a worker fails.
 */
#include "runtime/actor_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/actor_test_util.h"
#include "runtime/actor_timers.h"

namespace qm::runtime {
namespace {

using testing::ActorTest;
using testing::errorOf;
using testing::Journal;
using testing::newJournal;
using testing::note;
using testing::Reply;
using testing::ScriptedActor;
using testing::textOf;

using Strings = std::vector<std::string>;

class RouterTest : public ActorTest {};

// Workers that write "<incarnation>:<own id>:<text>"; a message "fail" makes
// the handler throw after 10 ms, "arm" starts a 30 ms timer that tells
// "tick", "answer" replies to the sender.
ActorFactory worker(Journal journal, std::shared_ptr<int> incarnations) {
  return [journal, incarnations] {
    // The counter is shared by the whole pool, so instances are numbered in order of creation:
    // four workers get 1 to 4, and a restarted one gets the next number.
    const int incarnation = ++*incarnations;
    return std::make_shared<ScriptedActor>([journal, incarnation](ScriptedActor& self, MessagePtr m) -> Future<void> {
      const std::string text = textOf(m);
      journal->push_back(std::to_string(incarnation) + ":" + self.context().self()->id() + ":" + text);
      if (text == "fail") {
        co_await delay(Duration::milliseconds(10));
        throw StateError("worker failed");
      }
      // 30 ms outlast the 10 ms of a "fail" handled right after, so the worker is replaced while
      // its timer is still pending.
      if (text == "arm") self.context().timers().startSingleTimer("tick", note("tick"), Duration::milliseconds(30));
      if (text == "answer") self.context().sender()->tell(std::make_shared<Reply>(self.context().self()->id()));
    });
  };
}

TEST_F(RouterTest, PoolRoutesInRotation) {
  auto journal = newJournal();
  auto incarnations = std::make_shared<int>(0);
  auto pool = run(system->spawn("pool", worker(journal, incarnations), Pool{4}));
  // Five messages for four workers: `next_` runs 0, 1, 2, 3 and wraps, so the fifth lands on
  // worker-0 again.
  for (int i = 1; i <= 5; ++i) pool->tell(note(std::to_string(i)));
  idle();
  EXPECT_EQ(*journal, (Strings{"1:pool/worker-0:1", "2:pool/worker-1:2", "3:pool/worker-2:3", "4:pool/worker-3:4",
                               "1:pool/worker-0:5"}));
}

TEST_F(RouterTest, WorkerAnswersTheRoutersSenderDirectly) {
  auto journal = newJournal();
  auto pool = run(system->spawn("pool", worker(journal, std::make_shared<int>(0)), Pool{2}));
  // The worker replies with its own id, which shows both who answered and that the ask's one-shot
  // reference was passed on as sender. The second ask continues the rotation at worker-1.
  EXPECT_EQ(run(pool->ask<Reply>(note("answer")))->text, "pool/worker-0");
  EXPECT_EQ(run(pool->ask<Reply>(note("answer")))->text, "pool/worker-1");
}

TEST_F(RouterTest, FailingWorkerIsReplacedUnderTheSameReferenceAndKeepsItsQueuedMessages) {
  auto journal = newJournal();
  auto incarnations = std::make_shared<int>(0);
  // This spawn also returns the actor object, which the test needs to read `workers()` and
  // `children()`.
  auto spawned = run(system->spawnAndGetActor<RouterActor>("pool", [journal, incarnations] {
    return std::make_shared<RouterActor>(Pool{1}, worker(journal, incarnations));
  }));
  ASSERT_EQ(spawned.actor->workers().size(), 1u);
  const ActorRefPtr before = spawned.actor->workers()[0];
  // All four are told before the loop runs, so "b" and "c" are waiting when "fail" throws. The
  // mailbox outlives the instance, and incarnation 2 handles them.
  for (const char* text : {"a", "fail", "b", "c"}) spawned.ref->tell(note(text));
  loop->advance(Duration::milliseconds(50));
  EXPECT_EQ(*journal, (Strings{"1:pool/worker-0:a", "1:pool/worker-0:fail", "2:pool/worker-0:b",
                               "2:pool/worker-0:c"}));
  EXPECT_EQ(spawned.actor->workers()[0], before);
  EXPECT_TRUE(before->isAlive());
  EXPECT_EQ(spawned.actor->children().at("worker-0"), before);
}

TEST_F(RouterTest, TimerOfAReplacedWorkerNeverReachesItsSuccessor) {
  auto journal = newJournal();
  auto incarnations = std::make_shared<int>(0);
  auto pool = run(system->spawn("pool", worker(journal, incarnations), Pool{1}));
  pool->tell(note("arm"));
  pool->tell(note("fail"));
  // The timer would be due at 30 ms and the worker fails at 10 ms, so waiting until 100 ms would
  // reveal a tick that survived the restart.
  loop->advance(Duration::milliseconds(100));
  EXPECT_EQ(*journal, (Strings{"1:pool/worker-0:arm", "1:pool/worker-0:fail"}));
  // Shows that a successor really was created; otherwise the missing tick would prove little.
  EXPECT_EQ(*incarnations, 2);
  // The successor's own timers work.
  pool->tell(note("arm"));
  loop->advance(Duration::milliseconds(100));
  EXPECT_EQ(journal->back(), "2:pool/worker-0:tick");
}

TEST_F(RouterTest, StoppedWorkersTerminatedNoticeIsRoutedToTheNextWorker) {
  auto journal = newJournal();
  auto spawned = run(system->spawnAndGetActor<RouterActor>("pool", [journal] {
    return std::make_shared<RouterActor>(Pool{2}, worker(journal, std::make_shared<int>(0)));
  }));
  run(system->stop(spawned.actor->workers()[1]));
  idle();
  // The router watches its workers, so the notice arrives as an ordinary message and is routed. It
  // takes the first turn, worker-0, which leaves the stopped worker-1 next in line.
  EXPECT_EQ(*journal, Strings{"1:pool/worker-0:<Terminated>"});
  // Messages routed to the stopped worker become dead letters.
  spawned.ref->tell(note("to worker-1"));
  idle();
  EXPECT_EQ(system->deadLetterQueue().length(), 1u);
}

TEST_F(RouterTest, WorkerWhoseRestartFailsIsStoppedAndTheFailureLogged) {
  std::vector<std::string> lines;
  system->logCollector().setOutput([&lines](const std::string& line) { lines.push_back(line); });
  auto journal = newJournal();
  auto incarnations = std::make_shared<int>(0);
  // The second instance cannot start.
  ActorFactory factory = [journal, incarnations]() -> std::shared_ptr<Actor> {
    const int incarnation = ++*incarnations;
    return std::make_shared<ScriptedActor>(
        [](ScriptedActor&, MessagePtr) -> Future<void> {
          // The co_await makes this lambda a coroutine, so the error ends up in the returned
          // future and is not thrown out of the call.
          co_await makeReadyFuture();
          throw StateError("worker failed");
        },
        [incarnation](ScriptedActor&) -> Future<void> {
          co_await makeReadyFuture();
          // The first instance starts normally and any later one fails to start, so the restart
          // itself goes wrong.
          if (incarnation > 1) throw StateError("cannot restart");
        });
  };
  auto spawned = run(system->spawnAndGetActor<RouterActor>(
      "pool", [factory] { return std::make_shared<RouterActor>(Pool{1}, factory); }));
  const ActorRefPtr workerRef = spawned.actor->workers()[0];
  spawned.ref->tell(note("x"));
  idle();
  EXPECT_FALSE(workerRef->isAlive());
  // One line carries both errors: first the worker's own, then the one from the failed restart.
  EXPECT_EQ(lines, Strings{"[2024-01-01T00:00:00.000Z] [LogLevel.error] [pool/worker-0] Supervision of "
                           "pool/worker-0 failed after Bad state: worker failed: Bad state: cannot restart"});
  // The second stop finds no actor; the router's Terminated notice, routed on
  // to the stopped worker, is a dead letter too.
  Strings letters;
  // The queue holds two kinds of entry: envelopes with a text payload, and `DeadLetter` objects
  // around a message that was told to a stopped actor.
  for (const auto& entry : system->deadLetterQueue().entries()) {
    if (auto envelope = std::dynamic_pointer_cast<const LocalMessage>(entry)) {
      letters.push_back(textOf(envelope->payload()));
    } else if (auto dead = std::dynamic_pointer_cast<const DeadLetter>(entry)) {
      // The router wraps whatever it routes, so the text sits one level deeper, in the envelope's
      // payload.
      auto told = std::dynamic_pointer_cast<const LocalMessage>(dead->message());
      letters.push_back("dead letter " + (told ? textOf(told->payload()) : textOf(dead->message())));
    }
  }
  // Sorting makes the check independent of the order of arrival; the capital "M" sorts before the
  // small "d".
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, (Strings{"Message to non-existent actor: pool/worker-0", "dead letter <Terminated>"}));
  // The stopped worker stays in the router's list; what is routed to it is a dead letter.
  spawned.ref->tell(note("y"));
  idle();
  // The two letters above plus "y". The router itself stays alive although its only worker is
  // gone.
  EXPECT_EQ(system->deadLetterQueue().length(), 3u);
  EXPECT_TRUE(spawned.ref->isAlive());
}

TEST(SupervisionDecisionTest, TextForm) {
  EXPECT_EQ(toString(SupervisionDecision::restart), "SupervisionDecision.restart");
}

// ---- timers ----

class TimerTest : public ActorTest {
 protected:
  // An actor that records what it gets and keeps its context for the test.
  std::shared_ptr<ScriptedActor> timed(Journal journal) {
    return run(system->spawnAndGetActor<ScriptedActor>("timed", [journal] {
                 return std::make_shared<ScriptedActor>([journal](ScriptedActor& self, MessagePtr m) {
                   // Appends the virtual time in milliseconds, as in "second@35", so the journal
                   // proves when a timer fired as well as that it did.
                   journal->push_back(textOf(m) + "@" +
                                      std::to_string(EventLoop::currentOrThrow().now().inMilliseconds()));
                   // A timer's message comes from no actor, so there is nobody to answer.
                   EXPECT_EQ(self.context().sender(), nullptr);
                   return makeReadyFuture();
                 });
               }))
        .actor;
  }
};

TEST_F(TimerTest, TimerStartedTwiceUnderOneKeyFiresOnceAfterTheSecondDelay) {
  auto journal = newJournal();
  auto actor = timed(journal);
  auto& timers = actor->context().timers();
  timers.startSingleTimer("k", note("first"), Duration::milliseconds(10));
  loop->advance(Duration::milliseconds(5));
  // Reusing the key at 5 ms replaces "first", which was due at 10. The new delay counts from now:
  // "second" is due at 5 + 30 = 35 and "other" at 5 + 20 = 25.
  timers.startSingleTimer("k", note("second"), Duration::milliseconds(30));
  timers.startSingleTimer("other", note("other"), Duration::milliseconds(20));
  loop->advance(Duration::milliseconds(100));
  EXPECT_EQ(*journal, (Strings{"other@25", "second@35"}));
}

TEST_F(TimerTest, CancelAndDispose) {
  auto journal = newJournal();
  auto actor = timed(journal);
  auto& timers = actor->context().timers();
  timers.cancel("nothing");  // no timer: nothing happens
  timers.startSingleTimer("a", note("a"), Duration::milliseconds(10));
  timers.startSingleTimer("b", note("b"), Duration::milliseconds(10));
  timers.startSingleTimer("c", note("c"), Duration::milliseconds(10));
  timers.cancel("a");
  loop->advance(Duration::milliseconds(20));
  // Cancelling one key leaves the others alone, and two timers due at the same moment fire in the
  // order they were started.
  EXPECT_EQ(*journal, (Strings{"b@10", "c@10"}));

  timers.startSingleTimer("d", note("d"), Duration::milliseconds(10));
  timers.cancelAll();
  // Gives `dispose` a pending timer to drop. "f" is started after the disposal and must not fire
  // either, so the journal stays as it was.
  timers.startSingleTimer("e", note("e"), Duration::milliseconds(10));
  timers.dispose();
  timers.startSingleTimer("f", note("f"), Duration::milliseconds(10));
  loop->advance(Duration::milliseconds(50));
  EXPECT_EQ(*journal, (Strings{"b@10", "c@10"}));
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(TimerTest, RestartedActorGetsNoTimerOfItsFormerIncarnation) {
  auto journal = newJournal();
  auto actor = timed(journal);
  actor->context().timers().startSingleTimer("k", note("old"), Duration::milliseconds(10));
  // Restarts before the 10 ms are over. The reference and mailbox carry on, but the timer belongs
  // to the former incarnation and goes with it.
  run(system->restartActor("timed"));
  loop->advance(Duration::milliseconds(50));
  EXPECT_TRUE(journal->empty());
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(TimerTest, TimerOfAStoppedActorDoesNothing) {
  auto journal = newJournal();
  auto actor = timed(journal);
  actor->context().timers().startSingleTimer("k", note("late"), Duration::milliseconds(10));
  run(system->stop(actor->context().self()));
  loop->advance(Duration::milliseconds(50));
  EXPECT_TRUE(journal->empty());
  // The message is given up with its timer, whereas a direct tell to a stopped actor would leave a
  // dead letter.
  EXPECT_EQ(system->deadLetterQueue().length(), 0u);
}

}  // namespace
}  // namespace qm::runtime
