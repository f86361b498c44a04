/*
 * Runs futures, coroutines and their helpers on a virtual event loop, where hours of delay cost no
 * real time. A test makes the loop first, because starting a coroutine without one throws.
 * Coroutines run at once up to their first suspension; after that they move on only while the test
 * drives the loop with advance(), runUntilIdle() or runUntilComplete(). Tests therefore check the
 * state before and after such a call to tell what happens inline from what is queued. The last
 * group destroys the loop under suspended work and checks that the coroutine frames go with it.
 */
#include "platform/async/future.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/stream.h"
#include "platform/async/task_local.h"

namespace qm {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;
Log newLog() { return std::make_shared<std::vector<std::string>>(); }
using Strings = std::vector<std::string>;

// Stays pending until the loop's clock has moved 10 ms. Several tests below rely on that figure to
// order this future against other timers.
Future<int> addLater(int a, int b) {
  co_await delay(Duration::milliseconds(10));
  co_return a + b;
}

TEST(FutureSmoke, AwaitsADelayedValue) {
  auto loop = EventLoop::createVirtual();
  auto f = addLater(2, 3);
  EXPECT_FALSE(f.isCompleted());
  EXPECT_EQ(loop->runUntilComplete(f), 5);
  // The run moves the clock to the timer's due time and no further, so the reading is exact.
  EXPECT_EQ(loop->now(), Duration::milliseconds(10));
}

// Waits a millisecond before each value: n = 3 yields 0, 1 and 2, and n = 0 ends without yielding.
Stream<int> counting(int n) {
  for (int i = 0; i < n; ++i) {
    co_await delay(Duration::milliseconds(1));
    co_yield i;
  }
}

TEST(FutureSmoke, InstantiatesEveryHeader) {
  auto loop = EventLoop::createVirtual();
  auto list = Stream<int>::toList(counting(3));
  EXPECT_EQ(loop->runUntilComplete(list), (std::vector<int>{0, 1, 2}));

  StreamController<std::string> controller;
  std::vector<std::string> got;
  auto sub = controller.stream().listen([&got](const std::string& s) { got.push_back(s); });
  controller.add("a");
  // add() does not call the listener inline; delivery waits for the loop to run.
  EXPECT_TRUE(got.empty());
  loop->runUntilIdle();
  EXPECT_EQ(got, std::vector<std::string>{"a"});

  AsyncMutex mutex;
  auto r = mutex.synchronized([] { return addLater(1, 1); });
  EXPECT_EQ(loop->runUntilComplete(r), 2);
  EXPECT_FALSE(mutex.isLocked());

  // Static storage lets the coroutine lambda below name it without a capture. A capture would live
  // in the closure, not in the coroutine's frame, and could be gone by the time the coroutine
  // resumes.
  static TaskLocal<int> local;
  auto seen = local.runWith(7, []() -> Future<int> {
    co_await delay(Duration::seconds(1));
    // Read after a suspension, so the 7 has to be restored on resumption and not just be set
    // during the first, synchronous part. Outside runWith() the local reads as null again.
    co_return *local.get();
  });
  EXPECT_EQ(loop->runUntilComplete(seen), 7);
  EXPECT_EQ(local.get(), nullptr);
}

class FutureTest : public ::testing::Test {
 protected:
  // Declared before the log, so it is destroyed after it. Callbacks still queued then hold their
  // own shared pointer to the vector and stay valid.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Log log = newLog();
};

// Takes both arguments by value: the frame then owns a share of the log and of the awaited future
// across the suspension.
Future<void> logAround(Log log, Future<int> awaited) {
  log->push_back("start");
  int v = co_await awaited;
  log->push_back("resumed with " + std::to_string(v));
}

TEST_F(FutureTest, EagerCoroutineRunsToItsFirstSuspensionBeforeTheCallerGoesOn) {
  Completer<int> c;
  auto f = logAround(log, c.future());
  log->push_back("caller goes on");
  // Completing only queues the resumption, which is why "completed" is logged before "resumed with
  // 3".
  c.complete(3);
  log->push_back("completed");
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"start", "caller goes on", "completed", "resumed with 3"}));
  EXPECT_TRUE(f.isCompleted());
}

TEST_F(FutureTest, AwaitingACompletedFutureLetsReadyMicrotasksRunFirst) {
  // Queued before the coroutine awaits, so it is ahead of the resumption in the microtask queue
  // even though the awaited future is already complete.
  loop->scheduleMicrotask([l = log] { l->push_back("other"); });
  auto f = logAround(log, makeReadyFuture(1));
  EXPECT_EQ(*log, Strings{"start"});  // not resumed synchronously
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"start", "other", "resumed with 1"}));
}

Future<int> immediate(int v) { co_return v; }

// Awaits an already completed future in each round, so the sum equals n.
Future<int> sumOfImmediates(int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += co_await immediate(1);
  co_return sum;
}

TEST_F(FutureTest, CoroutineWithoutSuspensionCompletesBeforeReturning) {
  auto f = immediate(9);
  EXPECT_TRUE(f.isCompleted());
  EXPECT_EQ(f.get(), 9);
}

TEST_F(FutureTest, LongAwaitChainsDoNotGrowTheStack) {
  // Each resumption starts from the loop, with the stack of the one before unwound. Resuming
  // inline would nest up to 200000 levels deep.
  EXPECT_EQ(loop->runUntilComplete(sumOfImmediates(200000)), 200000);
}

TEST_F(FutureTest, SeveralAwaitersGetTheValueInOrderOfAwaiting) {
  Completer<std::string> c;
  // Captures nothing and takes all it needs as parameters, which are copied or moved into the
  // coroutine's frame and so outlive the call.
  auto waiter = [](Log l, std::string name, Future<std::string> f) -> Future<void> {
    std::string v = co_await f;
    l->push_back(name + ":" + v);
  };
  auto a = waiter(log, "a", c.future());
  auto b = waiter(log, "b", c.future());
  auto d = waiter(log, "c", c.future());
  c.complete("x");
  EXPECT_TRUE(log->empty());  // completion never resumes anyone inline
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"a:x", "b:x", "c:x"}));
  EXPECT_EQ(c.future().get(), "x");  // still readable afterwards
}

// The await makes this a coroutine, so the exception ends up in the future, one delay after the
// call.
Future<int> failsAfter(Duration d) {
  co_await delay(d);
  throw std::runtime_error("late failure");
}

Future<int> failsAtOnce() {
  throw StateError("early failure");
  // Never reached, but it makes the function a coroutine. Without it the exception would leave the
  // call itself instead of being stored in the future.
  co_return 0;
}

Future<std::string> catches(Future<int> f) {
  try {
    // A failed future rethrows here, inside the try block. The text depends on the type: a
    // StateError reads "Bad state: early failure", a runtime_error just its own message.
    co_await f;
    co_return "no error";
  } catch (const std::exception& e) {
    co_return std::string("caught: ") + errorText(e);
  }
}

TEST_F(FutureTest, ErrorsReachTheAwaiter) {
  auto early = failsAtOnce();  // does not throw at the call
  ASSERT_TRUE(early.hasError());
  EXPECT_EQ(loop->runUntilComplete(catches(early)), "caught: Bad state: early failure");
  EXPECT_EQ(loop->runUntilComplete(catches(failsAfter(Duration::seconds(1)))), "caught: late failure");
  EXPECT_THROW(loop->runUntilComplete(failsAfter(Duration(1))), std::runtime_error);
}

TEST_F(FutureTest, FailedFutureNobodyAwaitsIsDroppedQuietly) {
  std::vector<std::string> reported;
  loop->setUncaughtErrorHandler([&](std::exception_ptr e) { reported.push_back(errorText(e)); });
  { auto dropped = failsAfter(Duration::seconds(1)); }
  // Fails before it returns, and the temporary future is dropped at once. The block above covers
  // the other case, a future dropped while still pending.
  failsAtOnce();
  loop->advance(Duration::seconds(2));
  EXPECT_TRUE(reported.empty());
}

TEST_F(FutureTest, UnawaitedFailureGoesToTheUncaughtErrorHandler) {
  std::vector<std::string> reported;
  loop->setUncaughtErrorHandler([&](std::exception_ptr e) { reported.push_back(errorText(e)); });
  // Unlike a future that is simply dropped, one passed to unawaited() has its failure reported.
  // The successful one beside it must report nothing, so the list holds a single entry.
  unawaited(failsAfter(Duration::seconds(1)));
  unawaited(addLater(1, 2));
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(reported, Strings{"late failure"});
}

TEST_F(FutureTest, CompleterCompletesOnce) {
  Completer<int> c;
  auto f = c.future();
  EXPECT_FALSE(c.isCompleted());
  // Reading too early throws, while error() just answers null. Neither disturbs the future, which
  // still takes its value below.
  EXPECT_THROW(f.get(), StateError);
  EXPECT_EQ(f.error(), nullptr);
  c.complete(1);
  EXPECT_TRUE(c.isCompleted());
  try {
    c.complete(2);
    FAIL() << "second completion accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: Future already completed");
  }
  // An error is refused after a value just as a second value is, and the 1 stays in place.
  EXPECT_THROW(c.completeError(StateError("late")), StateError);
  EXPECT_EQ(f.get(), 1);

  Completer<void> v;
  v.completeError(ArgumentError("bad"));
  EXPECT_TRUE(v.future().hasError());
  EXPECT_THROW(v.future().get(), ArgumentError);
}

TEST_F(FutureTest, OnCompleteRunsAsAMicrotaskEvenWhenAlreadyComplete) {
  auto ready = makeReadyFuture(std::string("r"));
  // The init-capture copies the shared pointer, so the queued listener does not depend on the
  // fixture member.
  ready.onComplete([l = log](const Future<std::string>& f) { l->push_back("listener " + f.get()); });
  EXPECT_TRUE(log->empty());
  loop->runUntilIdle();
  EXPECT_EQ(*log, Strings{"listener r"});
}

TEST_F(FutureTest, MoveOnlyValuesPassThrough) {
  auto make = []() -> Future<std::unique_ptr<int>> {
    co_await delay(Duration(1));
    co_return std::make_unique<int>(5);
  };
  auto use = [](Future<std::unique_ptr<int>> f) -> Future<int> {
    // A unique_ptr cannot be copied, so the await has to move the value out of the future. The 5
    // arrives and 5 + 1 gives 6.
    std::unique_ptr<int> p = co_await std::move(f);
    co_return *p + 1;
  };
  EXPECT_EQ(loop->runUntilComplete(use(make())), 6);
}

TEST_F(FutureTest, MoveOnlyValuesThroughHelpers) {
  Completer<std::unique_ptr<int>> a, b;
  auto all = waitAll(std::vector<Future<std::unique_ptr<int>>>{a.future(), b.future()});
  auto first = firstOf(std::vector<Future<std::unique_ptr<int>>>{timeout(a.future(), Duration::seconds(1))});
  a.complete(std::make_unique<int>(1));
  b.complete(std::make_unique<int>(2));
  auto values = loop->runUntilComplete(all);
  ASSERT_EQ(values.size(), 2u);
  // Only b's value is dereferenced. The future of a went to two helpers, and a single unique_ptr
  // cannot reach both results.
  EXPECT_EQ(*values[1], 2);
  loop->runUntilComplete(first);
}

TEST_F(FutureTest, SoleOwnerTakesTheValueWithoutACopy) {
  auto make = []() -> Future<std::vector<int>> {
    co_await delay(Duration(1));
    co_return std::vector<int>(1000, 7);
  };
  auto use = [](Future<std::vector<int>> f) -> Future<bool> {
    std::vector<int> v = co_await std::move(f);
    co_return v.size() == 1000;
  };
  EXPECT_TRUE(loop->runUntilComplete(use(make())));

  // A shared future is copied: the other holder still sees the value.
  auto shared = make();
  EXPECT_TRUE(loop->runUntilComplete(use(shared)));
  EXPECT_EQ(shared.get().size(), 1000u);
}

// ---- Helpers ----

TEST_F(FutureTest, DelayCompletesAfterItsDuration) {
  auto d = delay(Duration::seconds(2));
  // Stops one step short of two seconds; the next advance lands exactly on the due time, so firing
  // early and firing late would both show.
  loop->advance(Duration::seconds(2) - Duration(1));
  EXPECT_FALSE(d.isCompleted());
  loop->advance(Duration(1));
  EXPECT_TRUE(d.isCompleted());
}

TEST_F(FutureTest, TimeoutFailsAtExactlyTheDeadline) {
  Completer<int> never;
  auto t = timeout(never.future(), Duration::seconds(5));
  loop->advance(Duration::seconds(5) - Duration(1));
  EXPECT_FALSE(t.isCompleted());
  loop->advance(Duration(1));
  ASSERT_TRUE(t.hasError());
  try {
    t.get();
  } catch (const TimeoutError& e) {
    // The text is built from the limit given to timeout(): five seconds print as 0:00:05 with six
    // decimals.
    EXPECT_EQ(e.toString(), "TimeoutException after 0:00:05.000000: Future not completed");
    EXPECT_EQ(e.duration(), Duration::seconds(5));
  }
  // The original completes later without effect on the result.
  never.complete(1);
  loop->runUntilIdle();
  EXPECT_THROW(t.get(), TimeoutError);
}

TEST_F(FutureTest, TimeoutPassesOnAnOutcomeBeforeTheDeadlineAndCancelsItsTimer) {
  auto ok = timeout(addLater(1, 2), Duration::seconds(1));
  EXPECT_EQ(loop->runUntilComplete(ok), 3);
  // The value came at 10 ms, long before the limit of one second. A time-out timer left behind
  // would still be counted here.
  EXPECT_EQ(loop->activeTimers(), 0u);
  auto failed = timeout(failsAfter(Duration::milliseconds(1)), Duration::seconds(1));
  EXPECT_THROW(loop->runUntilComplete(failed), std::runtime_error);
}

TEST_F(FutureTest, OutcomeArrivingAtTheDeadlineWinsWhenItsTimerCameFirst) {
  // The value's timer was created before the time-out's, so at the shared
  // instant it fires first and its outcome is taken.
  auto value = addLater(4, 4);  // 10 ms
  auto t = timeout(value, Duration::milliseconds(10));
  loop->advance(Duration::milliseconds(10));
  // Both timers were due at 10 ms; get() would throw a TimeoutError had the time-out won.
  EXPECT_EQ(t.get(), 8);
}

TEST_F(FutureTest, TimeoutWithAnAlternative) {
  Completer<std::string> never;
  auto t = timeout<std::string>(never.future(), Duration::seconds(3),
                                [] { return makeReadyFuture(std::string("fallback")); });
  EXPECT_EQ(loop->runUntilComplete(t), "fallback");
  // The alternative is asked for at the limit and is ready at once, so it adds nothing to the
  // three seconds.
  EXPECT_EQ(loop->now(), Duration::seconds(3));
}

TEST_F(FutureTest, WaitAllKeepsListOrder) {
  std::vector<Completer<int>> cs(3);
  auto all = waitAll<int>({cs[0].future(), cs[1].future(), cs[2].future()});
  // Completed in the order 30, 10, 20, yet the result is 10, 20, 30: a value's place comes from
  // its future's index, not from its arrival.
  cs[2].complete(30);
  cs[0].complete(10);
  loop->runUntilIdle();
  EXPECT_FALSE(all.isCompleted());
  cs[1].complete(20);
  EXPECT_EQ(loop->runUntilComplete(all), (std::vector<int>{10, 20, 30}));
  // An empty list completes with an empty vector; there is nothing whose completion could end the
  // wait.
  EXPECT_TRUE(loop->runUntilComplete(waitAll<int>({})).empty());
}

TEST_F(FutureTest, WaitAllWaitsForEveryFutureAndFailsWithTheFirstError) {
  std::vector<Completer<int>> cs(3);
  auto all = waitAll<int>({cs[0].future(), cs[1].future(), cs[2].future()});
  // "First" means first in time: index 1 fails before index 0, and its error is the one kept.
  cs[1].completeError(StateError("first"));
  cs[0].completeError(StateError("second"));
  loop->runUntilIdle();
  EXPECT_FALSE(all.isCompleted());  // still waits for the third
  cs[2].complete(1);
  loop->runUntilIdle();
  try {
    all.get();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "first");
  }

  Completer<void> v1, v2;
  auto voids = waitAll(std::vector<Future<void>>{v1.future(), v2.future()});
  v2.complete();
  v1.complete();
  loop->runUntilComplete(voids);
  EXPECT_TRUE(loop->runUntilComplete(makeReadyFuture(true)));
}

TEST_F(FutureTest, FirstOfTakesTheFirstOutcome) {
  auto fast = addLater(1, 1);  // 10 ms
  auto slow = [](int v) -> Future<int> {
    co_await delay(Duration::seconds(1));
    co_return v;
  };
  // The value due at 10 ms beats the one due after a second, although it stands later in the list.
  EXPECT_EQ(loop->runUntilComplete(firstOf<int>({slow(5), fast})), 2);
  // An error counts as an outcome too: the failure at 5 ms wins over the value that would come at
  // one second.
  EXPECT_THROW(loop->runUntilComplete(firstOf<int>({slow(5), failsAfter(Duration::milliseconds(5))})),
               std::runtime_error);
}

// ---- Destruction ----

struct Flag {
  explicit Flag(std::shared_ptr<bool> f) : flag(std::move(f)) {}
  // As a local of a coroutine this runs when its frame is destroyed, even in mid-suspension. The
  // shared bool outlives the frame, so the test can read it afterwards.
  ~Flag() { *flag = true; }
  std::shared_ptr<bool> flag;
};

Future<void> waitsForever(std::shared_ptr<bool> destroyed, Future<int> never) {
  Flag flag(std::move(destroyed));
  co_await never;
}

Future<void> sleepsLong(std::shared_ptr<bool> destroyed) {
  Flag flag(std::move(destroyed));
  co_await delay(Duration::hours(10));
}

Future<void> awaitsChild(std::shared_ptr<bool> destroyed, std::shared_ptr<bool> childDestroyed) {
  Flag flag(std::move(destroyed));
  // The child's future is a temporary in this frame, so destroying the parent while it waits has
  // to release the child as well.
  co_await sleepsLong(std::move(childDestroyed));
}

TEST(FutureDestruction, LoopDestroyedWithSuspendedCoroutinesAndTimersFreesEverything) {
  auto a = std::make_shared<bool>(false);
  auto b = std::make_shared<bool>(false);
  auto c = std::make_shared<bool>(false);
  auto d = std::make_shared<bool>(false);
  // This and the timer are declared outside the block so that they outlive the loop; f and g
  // inside it are dropped before the loop is.
  Future<void> kept;
  Timer keptTimer;
  {
    auto loop = EventLoop::createVirtual();
    Completer<int> never;
    kept = waitsForever(a, never.future());
    auto f = sleepsLong(b);
    auto g = awaitsChild(c, d);
    keptTimer = loop->startPeriodicTimer(Duration::seconds(1), [] {});
    // Due at five seconds, so it is still pending when the loop goes after three, with a capture
    // that needs freeing.
    loop->startTimer(Duration::seconds(5), [keep = std::make_shared<int>(1)] {});
    loop->post([] {});
    loop->scheduleMicrotask([] {});
    loop->advance(Duration::seconds(3));
    EXPECT_FALSE(*a || *b || *c || *d);
  }
  EXPECT_TRUE(*a && *b && *c && *d);
  // The coroutine was destroyed, not finished, so the future that outlived it stays pending.
  EXPECT_FALSE(kept.isCompleted());
  EXPECT_FALSE(keptTimer.isActive());
  keptTimer.cancel();  // harmless once the loop is gone
}

TEST(FutureDestruction, CoroutineResumptionPendingAtDestructionIsDropped) {
  auto a = std::make_shared<bool>(false);
  {
    auto loop = EventLoop::createVirtual();
    Completer<int> c;
    auto f = waitsForever(a, c.future());
    c.complete(1);  // the resumption now waits in the microtask queue
  }
  EXPECT_TRUE(*a);
}

TEST(FutureDestruction, CoroutineNeedsALoop) {
  // A new thread has no loop of its own, whatever the main thread has. The error comes from the
  // call itself, even for a coroutine that never suspends.
  std::thread([] { EXPECT_THROW(immediate(1), StateError); }).join();
}

}  // namespace
}  // namespace qm
