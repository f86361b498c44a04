#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "testing/driven_loop_thread.h"

namespace qm {
namespace {

// One task posted and run to idle.
void BM_PostAndRun(benchmark::State& state) {
  EventLoop loop;
  int counter = 0;
  for (auto _ : state) {
    loop.post([&counter] { ++counter; });
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_PostAndRun);

Future<int> awaitOne(Future<int> f) { co_return co_await f + 1; }

// A coroutine that awaits a future, the future completed, the coroutine
// resumed (as a microtask) and finished.
void BM_FutureCompletedAndAwaited(benchmark::State& state) {
  EventLoop loop;
  std::int64_t sum = 0;
  for (auto _ : state) {
    Completer<int> c;
    auto f = awaitOne(c.future());
    c.complete(1);
    loop.runUntilIdle();
    sum += f.get();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FutureCompletedAndAwaited);

Future<std::int64_t> awaitReadyMany(Future<int> ready, std::int64_t n) {
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += co_await ready;
  co_return sum;
}

// Awaiting an already completed future: one suspension and one microtask.
void BM_AwaitCompletedFuture(benchmark::State& state) {
  EventLoop loop;
  auto ready = makeReadyFuture(1);
  constexpr std::int64_t kBatch = 1000;
  for (auto _ : state) {
    auto f = awaitReadyMany(ready, kBatch);
    loop.runUntilIdle();
    benchmark::DoNotOptimize(f.get());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AwaitCompletedFuture);

// A zero-delay timer scheduled and fired.
void BM_TimerScheduledAndFired(benchmark::State& state) {
  EventLoop loop;
  int fired = 0;
  for (auto _ : state) {
    loop.startTimer(Duration(), [&fired] { ++fired; });
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_TimerScheduledAndFired);

// A real-clock timer a fraction of a millisecond ahead, the loop waiting
// for it: the time to its firing, which is the wait's precision (the
// reactor alone would round the wait up to a whole millisecond).
void BM_ShortRealTimerWaitedFor(benchmark::State& state) {
  EventLoop loop;
  const Duration ahead = Duration::microseconds(state.range(0));
  for (auto _ : state) {
    bool fired = false;
    loop.startTimer(ahead, [&fired] { fired = true; });
    loop.runUntil([&fired] { return fired; });
  }
}
BENCHMARK(BM_ShortRealTimerWaitedFor)->Arg(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A virtual-clock timer 1 ms ahead, fired by advancing time.
void BM_VirtualTimerAdvance(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  int fired = 0;
  for (auto _ : state) {
    loop->startTimer(Duration::milliseconds(1), [&fired] { ++fired; });
    loop->advance(Duration::milliseconds(1));
  }
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_VirtualTimerAdvance);

// A delay() awaited by a coroutine on the virtual clock.
Future<void> sleeper() { co_await delay(Duration::milliseconds(1)); }

void BM_DelayAwaited(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  for (auto _ : state) {
    auto f = sleeper();
    loop->advance(Duration::milliseconds(1));
    benchmark::DoNotOptimize(f.isCompleted());
  }
}
BENCHMARK(BM_DelayAwaited);

// A round trip between loops of two threads: a task posted from this thread's
// loop to the other loop, answered by a post back. Between two plain loops
// (the other one blocked in run()), and to a loop in I/O-thread mode that a
// plain thread drives through its wake hook and next deadline, as a toolkit's
// loop drives the user-interface loop: the cost of the hook and of the
// driver's wake-up beside the raw round trip.
void roundTrips(benchmark::State& state, const LoopHandle& other) {
  EventLoop here;
  LoopHandle back = here.handle();
  std::int64_t trips = 0;
  for (auto _ : state) {
    bool answered = false;
    other.post([back, &answered] { back.post([&answered] { answered = true; }); });
    here.runUntil([&answered] { return answered; });
    ++trips;
  }
  state.SetItemsProcessed(trips);
}

void BM_RoundTripToAPlainLoop(benchmark::State& state) {
  std::promise<LoopHandle> ready;
  std::thread thread([&ready] {
    EventLoop loop;
    ready.set_value(loop.handle());
    loop.run();
  });
  LoopHandle other = ready.get_future().get();
  roundTrips(state, other);
  other.stop();
  thread.join();
}
BENCHMARK(BM_RoundTripToAPlainLoop)->UseRealTime();

void BM_RoundTripToAHookDrivenLoop(benchmark::State& state) {
  EventLoop::Options options;
  options.ioThread = true;
  testing::DrivenLoopThread driven(options);
  roundTrips(state, driven.handle());
}
BENCHMARK(BM_RoundTripToAHookDrivenLoop)->UseRealTime();

}  // namespace
}  // namespace qm
