// The user-interface loop under Qt against plain loops: round trips from a
// plain loop on another thread to the Qt-driven loop and back (a posted task
// answered by a post), beside the same round trips between two plain loop
// threads; the lateness of a 1 ms loop timer under the driver; and the pumps
// run during one idle second (the driver polls nothing, so: none).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "app/ui/kit/qt_loop_driver.h"
#include "platform/async/event_loop.h"
#include "testing/private_runtime_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTrips = 10000;

qm::EventLoop* gUiLoop = nullptr;
qm::ui::QtLoopDriver* gDriver = nullptr;

// A plain loop running on a thread of its own.
class LoopThread {
 public:
  LoopThread() {
    std::promise<qm::LoopHandle> started;
    auto handle = started.get_future();
    thread_ = std::thread([&started] {
      qm::EventLoop loop;
      started.set_value(loop.handle());
      loop.run();
    });
    handle_ = handle.get();
  }
  ~LoopThread() {
    handle_.stop();
    thread_.join();
  }
  qm::LoopHandle handle() const { return handle_; }

 private:
  std::thread thread_;
  qm::LoopHandle handle_;
};

// Runs on the client's loop: sends one request to the server, whose answer
// sends the next, `left` times; then calls `done` on the client's thread.
void trip(qm::LoopHandle client, qm::LoopHandle server, int left, std::function<void()> done) {
  server.post([client, server, left, done] {
    client.post([client, server, left, done] {
      if (left == 1) {
        done();
      } else {
        trip(client, server, left - 1, done);
      }
    });
  });
}

void tripCounter(benchmark::State& state) {
  state.counters["round_trip"] =
      benchmark::Counter(kTrips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RoundTripsBetweenTwoPlainLoops(benchmark::State& state) {
  LoopThread client;
  LoopThread server;
  for (auto _ : state) {
    std::promise<void> finished;
    client.handle().post([&] { trip(client.handle(), server.handle(), kTrips, [&finished] { finished.set_value(); }); });
    finished.get_future().wait();
  }
  tripCounter(state);
}
BENCHMARK(BM_RoundTripsBetweenTwoPlainLoops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTripsToTheQtDrivenLoop(benchmark::State& state) {
  LoopThread client;
  const qm::LoopHandle server = gUiLoop->handle();
  for (auto _ : state) {
    QEventLoop waiting;
    client.handle().post([&] {
      trip(client.handle(), server, kTrips,
           [&waiting] { QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection); });
    });
    waiting.exec();
  }
  tripCounter(state);
}
BENCHMARK(BM_RoundTripsToTheQtDrivenLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneMillisecondTimerLateness(benchmark::State& state) {
  constexpr int kTimers = 1000;
  std::vector<double> lateUs;
  for (auto _ : state) {
    lateUs.clear();
    for (int i = 0; i < kTimers; ++i) {
      QEventLoop waiting;
      const Clock::time_point start = Clock::now();
      Clock::time_point fired;
      qm::Timer timer = gUiLoop->startTimer(qm::Duration::milliseconds(1), [&] {
        fired = Clock::now();
        waiting.quit();
      });
      waiting.exec();
      lateUs.push_back(std::chrono::duration<double, std::micro>(fired - start).count() - 1000.0);
    }
  }
  std::sort(lateUs.begin(), lateUs.end());
  state.counters["late_median_us"] = lateUs[lateUs.size() / 2];
  state.counters["late_max_us"] = lateUs.back();
  state.counters["late_min_us"] = lateUs.front();
}
BENCHMARK(BM_OneMillisecondTimerLateness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PumpsDuringAnIdleSecond(benchmark::State& state) {
  std::uint64_t pumps = 0;
  for (auto _ : state) {
    // What earlier work left settles first.
    QEventLoop settle;
    QTimer::singleShot(50, &settle, &QEventLoop::quit);
    settle.exec();
    const std::uint64_t before = gDriver->pumps();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    pumps = gDriver->pumps() - before;
  }
  state.counters["pumps"] = static_cast<double>(pumps);
  state.counters["timer_armed"] = gDriver->timerArmed() ? 1 : 0;
}
BENCHMARK(BM_PumpsDuringAnIdleSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  qm::EventLoop::Options options;
  options.ioThread = true;
  qm::EventLoop loop(options);
  qm::ui::QtLoopDriver driver(loop);
  gUiLoop = &loop;
  gDriver = &driver;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
