/*
 * Checks AsyncMutex on virtual loops, so holding times are exact and no test sleeps. Coroutines
 * that want the lock run as soon as they are called, up to their first real wait, so the order of
 * the calls is the order of arrival. Where order matters they append to a shared log, which the
 * tests compare once the loop has run or been destroyed.
 */
#include "platform/async/async_mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;
using Strings = std::vector<std::string>;

class AsyncMutexTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Log log = std::make_shared<Strings>();
  std::shared_ptr<AsyncMutex> mutex = std::make_shared<AsyncMutex>();
};

// Parameters are taken by value because the coroutine's frame must keep them across its waits. The
// guard goes after the last line is logged, so the next holder's "in" cannot precede this one's
// "out".
Future<void> critical(std::shared_ptr<AsyncMutex> m, Log log, std::string name, Duration hold) {
  log->push_back(name + " wants");
  auto guard = co_await m->lock();
  log->push_back(name + " in");
  co_await delay(hold);
  log->push_back(name + " out");
}

TEST_F(AsyncMutexTest, WaitersTakeTheLockInArrivalOrder) {
  // Later arrivals hold it for shorter times: a lock that let the quickest
  // go first would show here.
  std::vector<Future<void>> all;
  all.push_back(critical(mutex, log, "a", Duration::milliseconds(40)));
  all.push_back(critical(mutex, log, "b", Duration::milliseconds(30)));
  all.push_back(critical(mutex, log, "c", Duration::milliseconds(20)));
  all.push_back(critical(mutex, log, "d", Duration::milliseconds(10)));
  loop->runUntilComplete(waitAll(all));
  EXPECT_EQ(*log, (Strings{"a wants", "a in", "b wants", "c wants", "d wants", "a out", "b in", "b out", "c in",
                           "c out", "d in", "d out"}));
  EXPECT_FALSE(mutex->isLocked());
  // Holds never overlap, so their times add up: 40 + 30 + 20 + 10 = 100 ms.
  EXPECT_EQ(loop->now(), Duration::milliseconds(100));
}

Future<void> releaseThenRetry(std::shared_ptr<AsyncMutex> m, Log log) {
  auto guard = co_await m->lock();
  co_await delay(Duration::milliseconds(10));
  guard.unlock();  // hands the lock to the waiter, which has not resumed yet
  log->push_back(m->tryLock().ownsLock() ? "newcomer overtook" : "newcomer must wait");
}

TEST_F(AsyncMutexTest, ReleasedLockCannotBeOvertakenByANewcomer) {
  auto a = releaseThenRetry(mutex, log);
  auto b = critical(mutex, log, "b", Duration());
  loop->runUntilComplete(waitAll(std::vector<Future<void>>{a, b}));
  EXPECT_EQ(*log, (Strings{"b wants", "newcomer must wait", "b in", "b out"}));
  EXPECT_TRUE(mutex->tryLock().ownsLock());
}

Future<int> failingBody(Log log) {
  log->push_back("body");
  co_await delay(Duration::milliseconds(1));
  throw std::runtime_error("body failed");
}

TEST_F(AsyncMutexTest, SynchronizedReleasesTheLockWhenTheBodyThrows) {
  // Keeps the lock through the body's 1 ms delay, so the call below has to queue and can run only
  // if the failure releases the lock.
  auto failed = mutex->synchronized([l = log] { return failingBody(l); });
  auto next = mutex->synchronized([l = log] {
    l->push_back("next");
    return 5;
  });
  EXPECT_THROW(loop->runUntilComplete(failed), std::runtime_error);
  EXPECT_EQ(loop->runUntilComplete(next), 5);
  EXPECT_EQ(*log, (Strings{"body", "next"}));
  EXPECT_FALSE(mutex->isLocked());

  // A body that throws before returning its future, and a void body.
  auto early = mutex->synchronized([]() -> int { throw StateError("at once"); });
  // The body runs inside the coroutine of synchronized, so its exception is stored in the future
  // and surfaces here, not at the call above.
  EXPECT_THROW(loop->runUntilComplete(early), StateError);
  auto plain = mutex->synchronized([l = log] { l->push_back("void body"); });
  loop->runUntilComplete(plain);
  EXPECT_FALSE(mutex->isLocked());
}

Future<void> lockThenThrow(std::shared_ptr<AsyncMutex> m) {
  auto guard = co_await m->lock();
  co_await delay(Duration::milliseconds(1));
  throw std::runtime_error("inside");
}

TEST_F(AsyncMutexTest, GuardReleasesOnExceptionAndOnExplicitUnlock) {
  EXPECT_THROW(loop->runUntilComplete(lockThenThrow(mutex)), std::runtime_error);
  EXPECT_FALSE(mutex->isLocked());

  auto g = mutex->tryLock();
  ASSERT_TRUE(g.ownsLock());
  EXPECT_TRUE(mutex->isLocked());
  AsyncMutex::Guard moved = std::move(g);
  EXPECT_FALSE(g.ownsLock());
  EXPECT_TRUE(mutex->isLocked());
  moved.unlock();
  // The first unlock emptied the guard, so a repeat finds no state and does nothing.
  moved.unlock();
  EXPECT_FALSE(mutex->isLocked());
}

TEST_F(AsyncMutexTest, WaiterDestroyedWhileQueuedOrAfterTheHandOverDoesNotBlockOthers) {
  // Waiters on a private loop that is destroyed: one queued, one already
  // handed the lock but not resumed.
  auto shared = std::make_shared<AsyncMutex>();
  {
    // Made last, with no loop running, this is the thread's current loop, so both waiters queue on
    // it and not on the fixture's. Declared first in the block, it is destroyed last.
    auto inner = EventLoop::createVirtual();
    auto holder = shared->tryLock();
    auto first = critical(shared, log, "first", Duration());
    auto second = critical(shared, log, "second", Duration());
    holder.unlock();  // hands the lock to "first", whose resumption is queued
    EXPECT_TRUE(shared->isLocked());
  }
  // The awaiter of "first" was granted the lock but never took it, so its destructor passes it on;
  // with no waiter left to resume, the lock ends up free.
  EXPECT_FALSE(shared->isLocked());
  EXPECT_EQ(*log, (Strings{"first wants", "second wants"}));
}

}  // namespace
}  // namespace qm
