#include "platform/async/future.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/stream.h"
#include "platform/async/task_local.h"

namespace qm {
namespace {

Future<int> addLater(int a, int b) {
  co_await delay(Duration::milliseconds(10));
  co_return a + b;
}

TEST(FutureSmoke, AwaitsADelayedValue) {
  auto loop = EventLoop::createVirtual();
  auto f = addLater(2, 3);
  EXPECT_FALSE(f.isCompleted());
  EXPECT_EQ(loop->runUntilComplete(f), 5);
  EXPECT_EQ(loop->now(), Duration::milliseconds(10));
}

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
  EXPECT_TRUE(got.empty());
  loop->runUntilIdle();
  EXPECT_EQ(got, std::vector<std::string>{"a"});

  AsyncMutex mutex;
  auto r = mutex.synchronized([] { return addLater(1, 1); });
  EXPECT_EQ(loop->runUntilComplete(r), 2);
  EXPECT_FALSE(mutex.isLocked());

  static TaskLocal<int> local;
  auto seen = local.runWith(7, []() -> Future<int> {
    co_await delay(Duration::seconds(1));
    co_return *local.get();
  });
  EXPECT_EQ(loop->runUntilComplete(seen), 7);
  EXPECT_EQ(local.get(), nullptr);
}

}  // namespace
}  // namespace qm
