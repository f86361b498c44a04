#include "app/ui/kit/qt_loop_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "platform/async/asio_binder.h"
#include "platform/async/asio_context.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/thread_count.h"

namespace qm::ui {
namespace {

using std::chrono::milliseconds;
using testing::runFor;
using testing::uiDriver;
using testing::uiLoop;
using testing::waitUntil;

// Lets every pump and timer the earlier steps caused run out.
void settle() {
  const std::uint64_t before = uiDriver().pumps();
  runFor(milliseconds(20));
  EXPECT_TRUE(waitUntil([&] { return !uiDriver().timerArmed(); }));
  (void)before;
}

// A listening socket on the loop's io_context, accepting in the background:
// an operation that may complete at any time but never does here.
struct Listener {
  explicit Listener(EventLoop& loop) : loop(loop) {
    acceptor = ioCall(loop, [&loop] {
      auto a = std::make_shared<boost::asio::ip::tcp::acceptor>(ioContext(loop));
      boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
      a->open(endpoint.protocol());
      a->bind(endpoint);
      a->listen();
      return a;
    });
    auto a = acceptor;
    auto bound = bindToLoop(loop, [accepted = accepted](const boost::system::error_code& error,
                                                        boost::asio::ip::tcp::socket) { accepted->push_back(error); });
    ioDispatch(loop, [a, bound]() mutable { a->async_accept(std::move(bound)); });
  }
  ~Listener() {
    auto a = acceptor;
    ioCall(loop, [a] {
      boost::system::error_code ignored;
      a->close(ignored);
    });
  }
  EventLoop& loop;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::shared_ptr<std::vector<boost::system::error_code>> accepted =
      std::make_shared<std::vector<boost::system::error_code>>();
};

TEST(QtLoopDriverTest, APostFromAnotherThreadWakesTheIdleQtLoopAndRunsAsATaskOfTheLoop) {
  settle();
  EventLoop& loop = uiLoop();
  std::atomic<bool> ran{false};
  EventLoop* currentThere = nullptr;
  QThread* threadThere = nullptr;
  LoopHandle handle = loop.handle();
  std::thread poster([&] {
    handle.post([&] {
      currentThere = EventLoop::current();
      threadThere = QThread::currentThread();
      ran = true;
    });
  });
  poster.join();
  EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
  EXPECT_EQ(currentThere, &loop);
  EXPECT_EQ(threadThere, QApplication::instance()->thread());
}

TEST(QtLoopDriverTest, ALoopTimerFiresNoEarlierThanItsDelayWithoutPolling) {
  settle();
  EventLoop& loop = uiLoop();
  const std::uint64_t pumpsBefore = uiDriver().pumps();
  QElapsedTimer clock;
  qint64 firedAfter = -1;
  clock.start();
  Timer timer = loop.startTimer(Duration::milliseconds(50), [&] { firedAfter = clock.elapsed(); });
  ASSERT_TRUE(waitUntil([&] { return firedAfter >= 0; }));
  EXPECT_GE(firedAfter, 50);
  // One pump to arm the Qt timer, one when it fires (and perhaps one more if
  // Qt's timer fired a hair before the loop's clock reached the deadline).
  EXPECT_LE(uiDriver().pumps() - pumpsBefore, 3u);
}

TEST(QtLoopDriverTest, ATimerStartedInADirectRunOfTheLoopFiresOnceThatRunReturns) {
  settle();
  EventLoop& loop = uiLoop();
  bool fired = false;
  Timer timer;
  // A run of the loop that is not the driver's (as a test's start-up rig
  // runs it to wait for a step), whose work starts a timer: nothing else
  // comes after it to pump the loop.
  loop.runUntil([&] {
    if (!timer.isActive()) timer = loop.startTimer(Duration::milliseconds(20), [&fired] { fired = true; });
    return true;
  });
  EXPECT_TRUE(waitUntil([&] { return fired; })) << "the driver armed its timer for it";
}

TEST(QtLoopDriverTest, AnIdleLoopWithAListeningSocketRunsNoPumpAndArmsNoTimer) {
  EventLoop& loop = uiLoop();
  Listener listener(loop);
  settle();
  const std::uint64_t before = uiDriver().pumps();
  runFor(milliseconds(300));
  EXPECT_EQ(uiDriver().pumps(), before);
  EXPECT_FALSE(uiDriver().timerArmed());
  EXPECT_TRUE(listener.accepted->empty());
}

TEST(QtLoopDriverTest, ANestedQtLoopInsideATaskDefersTheNextPumpUntilTheTaskReturns) {
  settle();
  EventLoop& loop = uiLoop();
  std::vector<std::string> order;
  LoopHandle handle = loop.handle();
  loop.post([&order, handle] {
    order.push_back("outer starts");
    // Work arriving from another thread while the task waits in a nested
    // Qt event loop (a modal panel opened the old way would do this).
    std::thread([handle, &order] { handle.post([&order] { order.push_back("posted task"); }); }).join();
    QEventLoop nested;
    QTimer::singleShot(100, &nested, &QEventLoop::quit);
    nested.exec();
    order.push_back("outer ends");
  });
  ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"outer starts", "outer ends", "posted task"}));
}

TEST(QtLoopDriverTest, ErrorsOfTasksReachTheUncaughtErrorHandler) {
  settle();
  EventLoop& loop = uiLoop();
  std::vector<std::string> errors;
  loop.setUncaughtErrorHandler([&errors](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  std::thread([h = loop.handle()] { h.post([] { throw StateError("broken task"); }); }).join();
  EXPECT_TRUE(waitUntil([&] { return !errors.empty(); }));
  loop.setUncaughtErrorHandler(nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken task"), std::string::npos);
}

TEST(QtLoopDriverTest, DestroyingTheDriverAndLoopWithWorkPendingDropsItAndLeavesNoThread) {
  settle();
  const qm::testing::ThreadWatch threads;
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    EventLoop::Options options;
    options.ioThread = true;
    EventLoop loop(options);
    QtLoopDriver driver(loop);
    EXPECT_EQ(threads.started().size(), 1u);
    Listener listener(loop);
    loop.startTimer(Duration::seconds(30), [ran] { ++*ran; });
    std::thread([h = loop.handle(), ran] {
      for (int i = 0; i < 10; ++i) h.post([ran] { ++*ran; });
    }).join();
    // The pumps are queued; the driver and the loop go before Qt runs them.
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
  runFor(milliseconds(50));
  EXPECT_EQ(ran->load(), 0);
}

}  // namespace
}  // namespace qm::ui
