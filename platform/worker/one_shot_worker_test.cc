// The one-shot worker: results and errors arrive on the caller's loop, the
// inputs are the worker's own copies, and the thread is gone afterwards.

#include "platform/worker/one_shot_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm {
namespace {

// Set when a worker thread that touched it ends (thread-local destructors
// run as the thread exits, before a join returns).
std::atomic<int> threadsEnded{0};
struct EndMark {
  bool touched = false;
  ~EndMark() {
    if (touched) threadsEnded.fetch_add(1);
  }
};
thread_local EndMark endMark;

TEST(OneShotWorkerTest, TheResultArrivesOnTheCallersLoopFromAnotherThreadThatHasEnded) {
  auto loop = EventLoop::createVirtual();
  const std::thread::id callerThread = std::this_thread::get_id();
  const int endedBefore = threadsEnded.load();
  std::vector<int> numbers{1, 2, 3};
  Future<std::pair<int, std::thread::id>> result = runOneShotWorker(
      [](std::vector<int> values, int factor) {
        endMark.touched = true;
        int sum = 0;
        for (int v : values) sum += v * factor;
        // The worker has an event loop of its own.
        EXPECT_NE(EventLoop::current(), nullptr);
        return std::make_pair(sum, std::this_thread::get_id());
      },
      numbers, 10);
  EXPECT_FALSE(result.isCompleted());
  auto [sum, workerThread] = loop->runUntilComplete(result);
  EXPECT_EQ(sum, 60);
  EXPECT_NE(workerThread, callerThread);
  EXPECT_EQ(threadsEnded.load(), endedBefore + 1) << "the worker's thread is still running";
}

TEST(OneShotWorkerTest, TheInputsAreCopiesTheWorkerMayChange) {
  auto loop = EventLoop::createVirtual();
  std::string text = "held by the caller";
  const void* callerData = text.data();
  Future<std::string> result = runOneShotWorker(
      [callerData](std::string mine) {
        EXPECT_NE(static_cast<const void*>(mine.data()), callerData);
        mine += " and changed by the worker";
        return mine;
      },
      text);
  text = "changed by the caller";
  EXPECT_EQ(loop->runUntilComplete(result), "held by the caller and changed by the worker");
  EXPECT_EQ(text, "changed by the caller");
}

TEST(OneShotWorkerTest, AnErrorArrivesAsAFailedFutureAndAFutureRunsOnTheWorkersLoop) {
  auto loop = EventLoop::createVirtual();
  const int endedBefore = threadsEnded.load();
  Future<int> failed = runOneShotWorker([]() -> int {
    endMark.touched = true;
    throw FormatError("not a window");
  });
  try {
    loop->runUntilComplete(failed);
    FAIL() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.toString(), "FormatException: not a window");
  }
  EXPECT_EQ(threadsEnded.load(), endedBefore + 1);

  Future<int> awaited = runOneShotWorker([](int base) -> Future<int> {
    co_await delay(Duration::milliseconds(1));
    co_return base + 1;
  }, 41);
  EXPECT_EQ(loop->runUntilComplete(awaited), 42);
}

}  // namespace
}  // namespace qm
