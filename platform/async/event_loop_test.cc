/*
 * Exercises EventLoop from four sides: virtual time with timers and microtasks, real-clock loops
 * fed by other threads, the wake hook and next deadline that let another loop drive this one, and
 * the clock behind log records. The virtual tests queue work, move the clock by hand and compare a
 * log of strings with the expected order, so they need no sleeping. Futures, completers and
 * stopwatches are given no loop here; they use the loop current on the calling thread, which makes
 * the order in which loops are created part of a test's setup. In the thread tests, results are
 * plain variables written on the loop's thread and read after run() returns.
 */
#include "platform/async/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "testing/driven_loop_thread.h"

namespace qm {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// gtest builds a new fixture for each test, so virtual time starts at zero and the log starts
// empty. Creating the loop also makes it the current one of the test thread, which Completer,
// timeout() and Stopwatch rely on in the tests below.
class VirtualLoop : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<std::string> log;
};

TEST_F(VirtualLoop, TasksRunInPostingOrderAndMicrotasksEmptyAfterEachTask) {
  loop->post([this] {
    log.push_back("task1");
    loop->scheduleMicrotask([this] {
      log.push_back("micro1");
      loop->scheduleMicrotask([this] { log.push_back("micro1b"); });
    });
  });
  // Queued before task1 has run, yet it must come after micro1b, which does not exist until micro1
  // runs: the microtask queue is drained completely before the next task is taken.
  loop->post([this] { log.push_back("task2"); });
  EXPECT_TRUE(log.empty());
  // The count covers the two tasks only; the two microtasks are not included.
  EXPECT_EQ(loop->runUntilIdle(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"task1", "micro1", "micro1b", "task2"}));
}

TEST_F(VirtualLoop, RunUntilIdleDoesNotMoveVirtualTime) {
  // The returned Timer is dropped here and the timer stays active, as the count of 1 below shows:
  // a Timer is a handle, and losing it does not cancel anything.
  loop->startTimer(1ms, [this] { log.push_back("timer"); });
  loop->runUntilIdle();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loop->now(), Duration());
  EXPECT_EQ(loop->activeTimers(), 1u);
}

TEST_F(VirtualLoop, TimerFiresAtItsDeadlineAndNotAMicrosecondBefore) {
  Timer t = loop->startTimer(Duration::seconds(5), [this] { log.push_back("fired at " + loop->now().toString()); });
  // Duration(1) is one microsecond, so this stops at 4.999999 s, the last instant at which the
  // timer must still be pending.
  loop->advance(Duration::seconds(5) - Duration(1));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(t.isActive());
  loop->advance(Duration(1));
  EXPECT_EQ(log, std::vector<std::string>{"fired at 0:00:05.000000"});
  EXPECT_FALSE(t.isActive());
  EXPECT_EQ(t.tick(), 1);
}

TEST_F(VirtualLoop, TimersFireByDeadlineThenCreationOrder) {
  struct Case {
    const char* name;
    int delayMs;
  };
  // Creation order is mixed on purpose with deadlines: z is due at 0 ms, a1, a2 and a3 tie at 10,
  // b is at 15 and c at 20. The tie is broken by the order in which they were started.
  const std::vector<Case> cases = {{"c", 20}, {"a1", 10}, {"b", 15}, {"a2", 10}, {"z", 0}, {"a3", 10}};
  for (const auto& c : cases) {
    loop->startTimer(Duration::milliseconds(c.delayMs), [this, name = std::string(c.name)] { log.push_back(name); });
  }
  // The end of an advance is inclusive: c is due at exactly 20 ms and still fires.
  loop->advance(Duration::milliseconds(20));
  EXPECT_EQ(log, (std::vector<std::string>{"z", "a1", "a2", "a3", "b", "c"}));
}

TEST_F(VirtualLoop, TimersSeeTheClockAtTheirOwnDeadlineDuringAdvance) {
  std::vector<Duration> seen;
  for (int ms : {30, 10, 20}) {
    loop->startTimer(Duration::milliseconds(ms), [this, &seen] { seen.push_back(loop->now()); });
  }
  // The timers at 10 and 20 ms fire with the clock set to those instants, the one at 30 ms stays
  // pending, and the clock then goes on to 25 ms even though nothing is due there.
  loop->advance(Duration::milliseconds(25));
  EXPECT_EQ(seen, (std::vector<Duration>{Duration::milliseconds(10), Duration::milliseconds(20)}));
  EXPECT_EQ(loop->now(), Duration::milliseconds(25));
}

TEST_F(VirtualLoop, TimerStartedByATimerAtTheSameInstantFiresInTheSameAdvance) {
  loop->startTimer(10ms, [this] {
    log.push_back("outer");
    // A zero delay started at 10 ms is due at 10 ms, which is still within the advance in
    // progress, so it fires without a further call.
    loop->startTimer(Duration(), [this] { log.push_back("inner at " + loop->now().toString()); });
  });
  loop->advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner at 0:00:00.010000"}));
}

TEST_F(VirtualLoop, CancelledTimerNeverFires) {
  Timer keep = loop->startTimer(10ms, [this] { log.push_back("kept"); });
  Timer drop = loop->startTimer(10ms, [this] { log.push_back("dropped"); });
  Timer later = loop->startTimer(20ms, [this] { log.push_back("later"); });
  // A timer can cancel another one that is due in the same instant.
  loop->startTimer(5ms, [&drop] { drop.cancel(); });
  later.cancel();
  later.cancel();  // twice is harmless
  EXPECT_FALSE(later.isActive());
  // Four timers were started and one was cancelled, which leaves the two 10 ms timers and the one
  // at 5 ms that cancels `drop`.
  EXPECT_EQ(loop->activeTimers(), 3u);
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
  EXPECT_EQ(loop->activeTimers(), 0u);
  // tick() counts firings, so a timer cancelled before its deadline stays at 0.
  EXPECT_EQ(drop.tick(), 0);
}

TEST_F(VirtualLoop, CancelledTimerReleasesItsCallbackAtOnce) {
  auto token = std::make_shared<int>(1);
  Timer t = loop->startTimer(Duration::hours(1), [token] {});
  // One reference is held here and one by the stored callback. After cancel() only the local one
  // may remain, without waiting for the one-hour deadline to pass; otherwise a cancelled time-out
  // would keep its captures alive.
  EXPECT_EQ(token.use_count(), 2);
  t.cancel();
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(VirtualLoop, ManyCancelledTimersDoNotDisturbTheRest) {
  std::vector<Timer> timers;
  // All 500 are due a second before the survivor, so the advance passes their deadline first and
  // must neither fire them nor lose the later timer.
  for (int i = 0; i < 500; ++i) timers.push_back(loop->startTimer(Duration::seconds(30), [this] { log.push_back("x"); }));
  Timer survivor = loop->startTimer(Duration::seconds(31), [this] { log.push_back("survivor"); });
  for (auto& t : timers) t.cancel();
  EXPECT_EQ(loop->activeTimers(), 1u);
  loop->advance(Duration::minutes(1));
  EXPECT_EQ(log, std::vector<std::string>{"survivor"});
}

TEST_F(VirtualLoop, PeriodicTimerFiresOncePerPeriodOverALongSpan) {
  std::int64_t calls = 0;
  // Declared before it is assigned so that the callback can capture it by reference and read or
  // cancel its own timer. It must outlive the timer's last call.
  Timer t;
  t = loop->startPeriodicTimer(Duration::seconds(1), [&] {
    ++calls;
    // The tick is raised before the callback runs, so the first call already sees 1.
    EXPECT_EQ(t.tick(), calls);
    EXPECT_EQ(loop->now(), Duration::seconds(calls));
  });
  // Two hours hold 7200 periods of one second; the extra 999 ms end 1 ms short of call 7201.
  loop->advance(Duration::hours(2) + Duration::milliseconds(999));
  EXPECT_EQ(calls, 7200);
  EXPECT_TRUE(t.isActive());
  t.cancel();
  loop->advance(Duration::hours(1));
  EXPECT_EQ(calls, 7200);
}

TEST_F(VirtualLoop, PeriodicTimerCanCancelItselfFromItsCallback) {
  Timer t;
  int calls = 0;
  t = loop->startPeriodicTimer(10ms, [&] {
    // Cancelling inside the callback must also stop the next period from being scheduled. One
    // second would otherwise allow 100 calls.
    if (++calls == 3) t.cancel();
  });
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(VirtualLoop, PeriodicTimerRejectsANonPositivePeriod) {
  EXPECT_THROW(loop->startPeriodicTimer(Duration(), [] {}), ArgumentError);
  EXPECT_THROW(loop->startPeriodicTimer(Duration(-5), [] {}), ArgumentError);
}

TEST_F(VirtualLoop, NegativeDelayCountsAsZero) {
  // Unlike a period, a one-shot delay below zero is accepted. It is due at the current instant, so
  // runUntilIdle() fires it without moving the clock.
  loop->startTimer(Duration(-100), [this] { log.push_back("now"); });
  loop->runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"now"});
}

TEST_F(VirtualLoop, AdvanceUntilIdleRunsEveryTimerAndReportsTheTimeMoved) {
  loop->startTimer(Duration::minutes(3), [this] {
    log.push_back("a");
    loop->startTimer(Duration::minutes(2), [this] { log.push_back("b"); });
  });
  // The second timer is started only when the first fires at 3 minutes, so it is due at 3 + 2 = 5
  // minutes; work created on the way counts towards the time moved.
  EXPECT_EQ(loop->advanceUntilIdle(), Duration::minutes(5));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(VirtualLoop, AdvanceUntilIdleStopsAtItsLimitWithPeriodicTimers) {
  int calls = 0;
  loop->startPeriodicTimer(Duration::seconds(1), [&] { ++calls; });
  // A periodic timer never lets the loop become idle, so only the limit ends this call. The limit
  // is inclusive: the tenth call, due at exactly 10 s, is made.
  EXPECT_EQ(loop->advanceUntilIdle(Duration::seconds(10)), Duration::seconds(10));
  EXPECT_EQ(calls, 10);
}

TEST_F(VirtualLoop, WallClockIsTheStartInstantPlusVirtualTime) {
  auto start = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
  // This second loop is now the newest of the thread, so loopNow() below reads its clock and not
  // that of the fixture's loop.
  auto l = EventLoop::createVirtual(start);
  EXPECT_EQ(l->wallNow(), start);
  l->advance(Duration::minutes(90));
  EXPECT_EQ(l->wallNow(), start + Duration::minutes(90));
  EXPECT_TRUE(l->wallNow().isUtc());
  EXPECT_EQ(loopNow(), start + Duration::minutes(90));  // the most recent loop of this thread
}

TEST_F(VirtualLoop, StopwatchMeasuresVirtualTime) {
  Stopwatch sw;
  EXPECT_FALSE(sw.isRunning());
  loop->advance(Duration::seconds(3));
  // Time that passes before start() is not counted.
  EXPECT_EQ(sw.elapsed(), Duration());
  sw.start();
  loop->advance(Duration::milliseconds(1500));
  EXPECT_EQ(sw.elapsedMilliseconds(), 1500);
  sw.stop();
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(sw.elapsed(), Duration::milliseconds(1500));
  sw.start();
  loop->advance(Duration::milliseconds(500));
  // A restart continues from the stored time: 1500 ms from the first run plus 500 ms from the
  // second, without the 10 s between them.
  EXPECT_EQ(sw.elapsed(), Duration::seconds(2));
  sw.reset();
  EXPECT_EQ(sw.elapsed(), Duration());
  // reset() clears the time but does not stop the watch, so the next 7 microseconds are measured
  // from zero.
  EXPECT_TRUE(sw.isRunning());
  loop->advance(Duration(7));
  EXPECT_EQ(sw.elapsedMicroseconds(), 7);
}

TEST_F(VirtualLoop, ThrowingTasksAndTimersGoToTheUncaughtErrorHandler) {
  std::vector<std::string> errors;
  loop->setUncaughtErrorHandler([&](std::exception_ptr e) { errors.push_back(errorText(e)); });
  loop->post([] { throw StateError("from a task"); });
  loop->post([this] { log.push_back("next task runs"); });
  loop->startTimer(Duration(), [] { throw ArgumentError("from a timer"); });
  // Scheduled last but reported first: microtasks run before due timers, and due timers before
  // posted tasks. The expected errors are therefore in the reverse of the order in which the work
  // was queued.
  loop->scheduleMicrotask([] { throw UnsupportedError("from a microtask"); });
  loop->runUntilIdle();
  EXPECT_EQ(errors, (std::vector<std::string>{"Unsupported operation: from a microtask",
                                               "Invalid argument(s): from a timer", "Bad state: from a task"}));
  EXPECT_EQ(log, std::vector<std::string>{"next task runs"});
}

TEST_F(VirtualLoop, AdvanceNeedsAVirtualClock) {
  EventLoop real;
  EXPECT_FALSE(real.isVirtual());
  EXPECT_THROW(real.advance(1ms), StateError);
  EXPECT_THROW(real.advanceUntilIdle(), StateError);
}

TEST_F(VirtualLoop, RunUntilCompleteFailsWhenNothingCanCompleteTheFuture) {
  // Nothing is queued and no timer is pending, so waiting could never end; the loop reports that
  // as StateError instead of hanging.
  Completer<int> never;
  EXPECT_THROW(loop->runUntilComplete(never.future()), StateError);
}

TEST_F(VirtualLoop, RunUntilCompleteStopsAtItsVirtualLimit) {
  // Keeps the loop supplied with timers, so it cannot conclude that nothing is left to do, and the
  // one-minute limit is what ends the wait.
  loop->startPeriodicTimer(Duration::seconds(1), [] {});
  Completer<void> never;
  EXPECT_THROW(loop->runUntilComplete(never.future(), Duration::minutes(1)), TimeoutError);
  EXPECT_LE(loop->now(), Duration::minutes(1));
}

TEST_F(VirtualLoop, CurrentIsTheLoopOfThisThread) {
  EXPECT_EQ(EventLoop::current(), loop.get());
  // The current loop is kept per thread: a new thread has none, even while the fixture's loop is
  // alive.
  std::thread([] {
    EXPECT_EQ(EventLoop::current(), nullptr);
    EXPECT_THROW(EventLoop::currentOrThrow(), StateError);
  }).join();
}

TEST_F(VirtualLoop, CurrentFallsBackToTheNewestLiveLoopWhateverTheDestructionOrder) {
  auto a = EventLoop::createVirtual();
  auto b = EventLoop::createVirtual();
  EXPECT_EQ(EventLoop::current(), b.get());
  // Destroys the older of the two first, so the list of live loops loses an entry that is not its
  // newest; b must stay current.
  a.reset();
  EXPECT_EQ(EventLoop::current(), b.get());
  b.reset();
  EXPECT_EQ(EventLoop::current(), loop.get());
  // While a loop runs it is the current one.
  auto c = EventLoop::createVirtual();
  EventLoop* seen = nullptr;
  // c is the newest loop at this point, yet the task must see the loop that is running it.
  loop->post([&seen] { seen = EventLoop::current(); });
  loop->runUntilIdle();
  EXPECT_EQ(seen, loop.get());
}

TEST_F(VirtualLoop, ExternalWorkMakesTheLoopWaitForAnotherThreadBeforeMovingTime) {
  // Without the token the loop would jump straight to the 30 s time-out.
  Completer<std::string> answer;
  // Starts a 30 s timer on the current loop, which is the fixture's. With no other work queued,
  // that timer is the next thing virtual time could move to.
  auto result = timeout(answer.future(), Duration::seconds(30));
  // Shared so that the thread's lambda and the task it posts can hold the same token until the
  // loop has received the answer.
  auto work = std::make_shared<EventLoop::ExternalWork>(loop->beginExternalWork());
  LoopHandle handle = loop->handle();
  std::thread worker([handle, answer, work]() mutable {
    // The completer is used inside a posted task because a future may be completed only on the
    // thread of its loop.
    handle.post([answer, work]() mutable {
      answer.complete("from the worker");
      // Released only after complete() has queued its listeners. Released earlier, on the worker
      // thread, the loop could find itself without work and jump to the time-out.
      work->release();
    });
  });
  EXPECT_EQ(loop->runUntilComplete(result), "from the worker");
  // Virtual time stayed at zero, so the answer arrived without any step towards the time-out.
  EXPECT_EQ(loop->now(), Duration());
  worker.join();
}

// ---- Threads ----

TEST(EventLoopThreads, PostedTaskRunsOnTheLoopThread) {
  EventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::thread::id ranOn;
  int value = 0;
  std::thread poster([&loop, &ranOn, &value] {
    loop.post([&loop, &ranOn, &value] {
      ranOn = std::this_thread::get_id();
      value = 42;
      // run() does not return when the queue is empty, so the task itself has to end it. The post
      // may arrive before or after run() begins; both must work.
      loop.stop();
    });
  });
  loop.run();
  poster.join();
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_EQ(value, 42);
}

TEST(EventLoopThreads, LoopStoppedFromAnotherThreadEnds) {
  EventLoop loop;
  std::atomic<bool> running{false};
  // Set by a task, so the flag turns true only once run() is processing work, and the stop that
  // follows reaches a loop that is already running.
  loop.post([&running] { running = true; });
  std::thread stopper([&loop, &running] {
    while (!running) std::this_thread::yield();
    loop.stop();
  });
  loop.run();  // blocks with nothing to do until the stop arrives
  stopper.join();
  EXPECT_TRUE(running);
}

TEST(EventLoopThreads, ManyPostsFromSeveralThreadsAllRunInOrderPerThread) {
  EventLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  // Holds the last index seen for each thread; -1 makes index 0 the valid first one. This vector,
  // `total` and `ordered` need no lock because they are touched only by tasks on the loop's
  // thread.
  std::vector<int> last(kThreads, -1);
  int total = 0;
  bool ordered = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value since the loop variable changes while the threads start; the rest
    // is shared by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        loop.post([&, t, i] {
          if (last[t] != i - 1) ordered = false;
          last[t] = i;
          // Exactly one task, number 4 * 2000 = 8000, ends the loop, so run() cannot return while
          // posts are still outstanding.
          if (++total == kThreads * kPerThread) loop.stop();
        });
      }
    });
  }
  loop.run();
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(total, kThreads * kPerThread);
}

TEST(EventLoopThreads, StopBeforeRunMakesTheNextRunReturnAtOnce) {
  EventLoop loop;
  // The request is remembered until a run takes it. If it were lost, run() would block forever, so
  // reaching SUCCEED() is the whole check.
  loop.stop();
  loop.run();
  SUCCEED();
}

TEST(EventLoopThreads, RealClockZeroTimerFiresInRun) {
  EventLoop loop;
  bool fired = false;
  loop.startTimer(Duration(), [&] {
    fired = true;
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(fired);
}

TEST(EventLoopThreads, HandleOutlivesTheLoop) {
  // Declared outside the block so that it is still there after the loop is destroyed; it must then
  // refuse work instead of reaching the dead loop.
  LoopHandle handle;
  {
    EventLoop loop;
    handle = loop.handle();
    EXPECT_TRUE(handle.isAlive());
  }
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(handle.isAlive());
  EXPECT_FALSE(handle.post([token] {}));
  EXPECT_EQ(token.use_count(), 1);  // the dropped task is released at once
  EXPECT_FALSE(handle.stop());
  // A handle that never had a loop behaves like one whose loop is gone: post() returns false.
  EXPECT_FALSE(LoopHandle().post([] {}));
}

TEST(EventLoopThreads, EachThreadRunsItsOwnLoop) {
  // Two loops ping-pong a counter through their handles.
  EventLoop main;
  // Publishes a pointer to a handle on the worker's stack. It is valid only while the worker is
  // inside its run(), so the main thread copies the handle before it sends anything that could end
  // that run.
  std::atomic<LoopHandle*> workerHandle{nullptr};
  LoopHandle mainHandle = main.handle();
  int rounds = 0;
  std::thread worker([&] {
    EventLoop loop;
    LoopHandle h = loop.handle();
    workerHandle = &h;
    loop.run();
    workerHandle = nullptr;
  });
  while (workerHandle == nullptr) std::this_thread::yield();
  LoopHandle w = *workerHandle;
  std::function<void()> ping;
  // The lambda refers to `ping` by reference because it has to post itself again, which is why the
  // variable is declared first and filled afterwards.
  ping = [&] {
    // `rounds` changes only on the main thread, since the worker just posts ping back. Calls 1 to
    // 99 each send one trip through the worker, and call 100 stops both loops.
    if (++rounds == 100) {
      w.stop();
      main.stop();
      return;
    }
    w.post([&] { mainHandle.post(ping); });
  };
  main.post(ping);
  main.run();
  worker.join();
  EXPECT_EQ(rounds, 100);
}

// ---- Driven by another loop: the wake hook and the next deadline ----

// Counts the calls of a loop's wake hook and the threads they came from.
struct HookCalls {
  // Guards `threads`, because the hook can be called on a thread other than the one that reads the
  // count.
  std::mutex mutex;
  std::vector<std::thread::id> threads;

  // The returned function keeps a pointer to this object, so the object must still exist whenever
  // the loop calls its hook.
  std::function<void()> hook() {
    return [this] {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return threads.size();
  }
};

// Each way work arrives from outside a run calls the hook once, on the thread
// that queued the work; the run that follows takes the work.
TEST(WakeHook, CalledForWorkThatArrivesOutsideARunFromTheThreadThatQueuedIt) {
  struct Case {
    const char* name;
    bool fromOtherThread;
    // Queues one piece of work that raises `ran` by one when it runs.
    std::function<void(EventLoop&, int& ran)> queue;
  };
  const Case cases[] = {
      {"a post from another thread", true, [](EventLoop& l, int& ran) { l.post([&ran] { ++ran; }); }},
      {"a post through a handle from another thread", true,
       [](EventLoop& l, int& ran) { l.handle().post([&ran] { ++ran; }); }},
      {"stop() from another thread", true, [](EventLoop& l, int& ran) {
         // A stop leaves no task that could raise the counter, so it is raised by hand to meet the
         // expectation shared by all cases.
         l.stop();
         ++ran;
       }},
      {"a post on the loop's thread", false, [](EventLoop& l, int& ran) { l.post([&ran] { ++ran; }); }},
      {"a microtask", false, [](EventLoop& l, int& ran) { l.scheduleMicrotask([&ran] { ++ran; }); }},
      {"a timer", false, [](EventLoop& l, int& ran) { l.startTimer(Duration(), [&ran] { ++ran; }); }},
      {"a future completed outside a run", false, [](EventLoop& l, int& ran) {
         // The loop is not passed to the completer: onComplete() binds to the current loop, which
         // is the one just created for this case. Registering the callback queues nothing;
         // complete() queues it as a microtask, and that is the one hook call.
         Completer<void> c;
         c.future().onComplete([&ran](const Future<void>&) { ++ran; });
         c.complete();
         (void)l;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    HookCalls calls;
    loop->setWakeHook(calls.hook());
    int ran = 0;
    // The other thread overwrites this, and join() below makes the value visible here before it is
    // compared.
    std::thread::id queuedOn = std::this_thread::get_id();
    if (c.fromOtherThread) {
      std::thread other([&] {
        queuedOn = std::this_thread::get_id();
        c.queue(*loop, ran);
      });
      other.join();
    } else {
      c.queue(*loop, ran);
    }
    // Must be an assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.threads[0], queuedOn);
    loop->runUntilIdle();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(calls.count(), 1u);  // running it called nothing more
  }
}

TEST(WakeHook, NotCalledForWorkTheLoopsOwnTasksQueueWhileItRuns) {
  auto loop = EventLoop::createVirtual();
  HookCalls calls;
  loop->setWakeHook(calls.hook());
  std::vector<std::string> log;
  Completer<void> inner;
  // A coroutine that starts at once and suspends at co_await. The future and the log pointer are
  // parameters, not captures: parameters are copied into the coroutine's frame, while the lambda
  // is a temporary that is gone when the coroutine resumes.
  auto waiting = [](Future<void> f, std::vector<std::string>* out) -> Future<void> {
    co_await f;
    out->push_back("resumed");
  }(inner.future(), &log);
  loop->runUntilIdle();
  // Taken as a base after the setup has been drained, so the checks below count only the calls
  // that follow.
  const std::size_t before = calls.count();
  loop->post([&] {
    log.push_back("task");
    loop->post([&] { log.push_back("posted"); });
    loop->scheduleMicrotask([&] { log.push_back("microtask"); });
    loop->startTimer(Duration(), [&] { log.push_back("timer"); });
    // Queues the waiting coroutine as a microtask behind the one scheduled above, hence
    // "microtask" before "resumed". The due timer follows, and the posted task comes last although
    // it was queued first.
    inner.complete();
  });
  EXPECT_EQ(calls.count(), before + 1);  // the post from outside the run
  loop->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"task", "microtask", "resumed", "timer", "posted"}));
  EXPECT_EQ(calls.count(), before + 1);
  EXPECT_TRUE(waiting.isCompleted());
}

TEST(WakeHook, CallsAreCoalescedUntilTheLoopTakesItsTasks) {
  auto loop = EventLoop::createVirtual();
  HookCalls calls;
  loop->setWakeHook(calls.hook());
  int ran = 0;
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) loop->post([&ran] { ++ran; });
  });
  other.join();
  // Added from the loop's own thread while the three posts are still waiting: the owed wake-up
  // covers work of either kind from either thread, so four items cost one call.
  loop->scheduleMicrotask([&ran] { ++ran; });
  EXPECT_EQ(calls.count(), 1u);
  loop->runUntilIdle();
  EXPECT_EQ(ran, 4);
  loop->post([&ran] { ++ran; });  // the loop took its tasks: a new call is owed
  EXPECT_EQ(calls.count(), 2u);
  loop->runUntilIdle();
  EXPECT_EQ(ran, 5);
}

TEST(WakeHook, SetWithWorkAlreadyQueuedIsCalledAtOnceAndRemovedIsNotCalled) {
  auto loop = EventLoop::createVirtual();
  int ran = 0;
  loop->post([&ran] { ++ran; });
  HookCalls calls;
  // Without a call at this point, a driver that attaches late would never learn of the task posted
  // above.
  loop->setWakeHook(calls.hook());
  EXPECT_EQ(calls.count(), 1u);
  loop->runUntilIdle();
  loop->setWakeHook(nullptr);
  loop->post([&ran] { ++ran; });
  loop->startTimer(Duration(), [&ran] { ++ran; });
  EXPECT_EQ(calls.count(), 1u);
  loop->runUntilIdle();
  EXPECT_EQ(ran, 3);
}

// runUntilComplete returns once its future is complete, which may leave a
// task queued; whoever drives the loop hears of it.
TEST(WakeHook, RunThatEndsWithATaskLeftCallsTheHook) {
  auto loop = EventLoop::createVirtual();
  HookCalls calls;
  loop->setWakeHook(calls.hook());
  Completer<int> answer;
  bool leftOver = false;
  loop->runUntilIdle();
  const std::size_t before = calls.count();
  auto done = answer.future();
  loop->post([&] {
    answer.complete(7);
    // Posted after the future is complete. runUntilComplete() tests the future before it takes
    // another task, so this one is still queued when it returns.
    loop->post([&] { leftOver = true; });
  });
  EXPECT_EQ(calls.count(), before + 1);  // the post, from outside a run
  EXPECT_EQ(loop->runUntilComplete(done), 7);
  EXPECT_FALSE(leftOver);
  // One call for the post from outside and one for the task left behind as the run ended.
  EXPECT_EQ(calls.count(), before + 2);
  loop->runUntilIdle();
  EXPECT_TRUE(leftOver);
}

TEST(NextDeadline, FollowsTimersStartedFiredAndCancelled) {
  auto loop = EventLoop::createVirtual();
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
  Timer late = loop->startTimer(Duration::seconds(5), [] {});
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(5));
  Timer early = loop->startTimer(Duration::seconds(2), [] {});
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(2));
  early.cancel();
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(5));
  // Started at time zero, so it is due at 3, 6, 9 s and so on. `late` is due at 5 s and takes over
  // as the next deadline after the firing at 3 s.
  Timer periodic = loop->startPeriodicTimer(Duration::seconds(3), [] {});
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(3));
  loop->advance(Duration::seconds(3));
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(5));  // the periodic one is next due at 6 s
  // Reaches 5 s, where `late` fires and drops out, leaving the periodic timer's 6 s.
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(loop->nextDeadline(), Duration::seconds(6));
  periodic.cancel();
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
  EXPECT_FALSE(late.isActive());
}

// A plain thread stands in for a toolkit's event loop (see
// testing/driven_loop_thread.h): posts from here wake it, and a timer fires
// when the thread waits for the loop's next deadline.
TEST(WakeHook, APlainThreadDrivesALoopThroughItsHookAndItsDeadline) {
  EventLoop::Options options;
  options.ioThread = true;
  testing::DrivenLoopThread driven(options);
  const auto driverThread = driven.threadId();
  auto log = driven.call<std::vector<std::string>>([driverThread] {
    std::vector<std::string> out;
    out.push_back(std::this_thread::get_id() == driverThread ? "task on the driver" : "task elsewhere");
    Completer<std::vector<std::string>> done;
    // The callback owns its own copies of `out` and `done`, since the locals end when this lambda
    // returns. The copied completer shares its state with the future that is returned, so
    // completing it there still reaches call().
    EventLoop::current()->startTimer(Duration::microseconds(200), [out, done]() mutable {
      out.push_back("timer");
      done.complete(out);
    });
    return done.future();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"task on the driver", "timer"}));
  // Only a lower bound: how many pumps are needed depends on how the wake-ups and the timer fall
  // in real time.
  EXPECT_GE(driven.pumps(), 1);
}

// Log lines written under a virtual loop carry its virtual time, and the
// machine's time again once the last virtual loop of the thread is gone.
TEST(VirtualLoopLogging, RecordsCarryTheLoopsVirtualTime) {
  LogCapture capture;
  {
    auto loop = EventLoop::createVirtual(DateTime::utc(2024, 1, 1, 0, 0, 0));
    // Moves the loop's wall clock from 00:00:00 to 00:01:30, the time expected in both records
    // below.
    loop->advance(Duration::seconds(90));
    Logger::get("VirtualLoopLogging").info("tick");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].time, DateTime::utc(2024, 1, 1, 0, 1, 30));
    EXPECT_EQ(capture.records()[0].time.toUtc().toIso8601String(), "2024-01-01T00:01:30.000Z");
    {
      // A second virtual loop going away leaves the first one's clock in force.
      auto other = EventLoop::createVirtual(DateTime::utc(2030, 1, 1, 0, 0, 0));
    }
    Logger::get("VirtualLoopLogging").info("tock");
    EXPECT_EQ(capture.records().back().time, DateTime::utc(2024, 1, 1, 0, 1, 30));
  }
  // Read before the record is written, so the record's time can be equal or later. The 2024 clock
  // of the destroyed loop would give an earlier time and fail the check.
  const DateTime before = DateTime::now();
  Logger::get("VirtualLoopLogging").info("real");
  EXPECT_GE(capture.records().back().time.microsecondsSinceEpoch(), before.microsecondsSinceEpoch());
}

}  // namespace
}  // namespace qm
