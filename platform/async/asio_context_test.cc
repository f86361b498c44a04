/*
 * Checks how an event loop and its io_context work together, first with the loop polling the
 * io_context itself, then with a thread of the loop's own running it. Connected pairs of local
 * sockets give real I/O without a network. Helpers start a read or a write, and the tests then
 * drive the loop until the bytes arrive. In I/O-thread mode reads and writes start through
 * ioDispatch, and handlers that touch the loop or its futures are bound to it first.
 */
#include "platform/async/asio_context.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/async/asio_binder.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "testing/thread_count.h"

namespace qm {
namespace {

using Socket = boost::asio::local::stream_protocol::socket;

TEST(AsioContext, HandlersRunAsTasksFollowedByTheirMicrotasks) {
  auto loop = EventLoop::createVirtual();
  std::vector<std::string> log;
  boost::asio::post(ioContext(*loop), [&] {
    log.push_back("io 1");
    loop->scheduleMicrotask([&] { log.push_back("micro of io 1"); });
  });
  // Both handlers are ready before the loop runs, so the order shows that each is a task of its
  // own, with the microtasks emptied in between.
  boost::asio::post(ioContext(*loop), [&] { log.push_back("io 2"); });
  loop->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"io 1", "micro of io 1", "io 2"}));
}

// Reads `n` bytes from a socket into a future, holding ExternalWork while the
// read is in flight.
Future<std::string> readBytes(std::shared_ptr<Socket> socket, std::size_t n) {
  EventLoop& loop = EventLoop::currentOrThrow();
  // The handler shares the buffer, since Asio keeps only a pointer to its bytes. It does not hold
  // the socket, which the caller must keep alive until the read ends.
  auto buffer = std::make_shared<std::string>(n, '\0');
  Completer<std::string> done;
  auto work = std::make_shared<EventLoop::ExternalWork>(loop.beginExternalWork());
  boost::asio::async_read(*socket, boost::asio::buffer(*buffer),
                          [buffer, done, work](const boost::system::error_code& ec, std::size_t) mutable {
                            work->release();
                            if (ec) {
                              done.completeError(StateError(ec.message()));
                            } else {
                              done.complete(*buffer);
                            }
                          });
  return done.future();
}

TEST(AsioContext, VirtualLoopWaitsForIoInFlightBeforeMovingTime) {
  auto loop = EventLoop::createVirtual();
  auto a = std::make_shared<Socket>(ioContext(*loop));
  auto b = std::make_shared<Socket>(ioContext(*loop));
  boost::asio::local::connect_pair(*a, *b);
  // The token held by readBytes keeps virtual time still: with nothing ready and no token, the
  // loop would be free to jump ten seconds ahead and fire the time-out.
  auto read = timeout(readBytes(b, 5), Duration::seconds(10));
  std::string text = "hello";
  boost::asio::write(*a, boost::asio::buffer(text));
  EXPECT_EQ(loop->runUntilComplete(read), "hello");
  EXPECT_EQ(loop->now(), Duration());  // answered before the time-out, in virtual time too
}

Future<void> readsForever(std::shared_ptr<Socket> socket, std::shared_ptr<bool> destroyed) {
  struct Flag {
    std::shared_ptr<bool> f;
    ~Flag() { *f = true; }
  } flag{std::move(destroyed)};
  // Declared after flag, so destroyed before it: once the flag is set, the frame has let go of the
  // socket too.
  auto owned = std::move(socket);
  co_await readBytes(owned, 1);
}

TEST(AsioContext, LoopDestroyedWithAReadPending) {
  auto destroyed = std::make_shared<bool>(false);
  {
    auto loop = EventLoop::createVirtual();
    auto a = std::make_shared<Socket>(ioContext(*loop));
    auto b = std::make_shared<Socket>(ioContext(*loop));
    boost::asio::local::connect_pair(*a, *b);
    auto f = readsForever(b, destroyed);
    b.reset();
    loop->runUntilIdle();
    EXPECT_FALSE(f.isCompleted());
    a.reset();
  }
  EXPECT_TRUE(*destroyed);
}

// ---- I/O-thread mode ----

std::unique_ptr<EventLoop> makeLoop(bool ioThread, bool virtualClock = true) {
  EventLoop::Options options;
  options.virtualClock = virtualClock;
  options.ioThread = ioThread;
  return std::make_unique<EventLoop>(options);
}

// Reads `n` bytes the way network code does: the read starts through
// ioDispatch, its handler is bound to the loop beforehand. No ExternalWork:
// the bytes are on their way already.
Future<std::string> dispatchedRead(std::shared_ptr<Socket> socket, std::size_t n, std::vector<std::string>* log) {
  EventLoop& loop = EventLoop::currentOrThrow();
  auto buffer = std::make_shared<std::string>(n, '\0');
  Completer<std::string> done;
  auto handler = bindToLoop(loop, [buffer, done, log, &loop](const boost::system::error_code& ec, std::size_t) mutable {
    // The log has no lock. For one read the entry made at the start comes before async_read
    // begins, and the handler's entries come after it has ended, so the two threads do not write
    // at the same time.
    log->push_back(EventLoop::current() == &loop ? "handler, a task of the loop" : "handler elsewhere");
    loop.scheduleMicrotask([log] { log->push_back("its microtask"); });
    if (ec) {
      done.completeError(StateError(ec.message()));
    } else {
      done.complete(*buffer);
    }
  });
  // The buffer is captured apart from the handler, because the handler is moved away in the same
  // call that takes the buffer's address.
  ioDispatch(loop, [socket, buffer, log, &loop, handler = std::move(handler)]() mutable {
    checkOnIoThread(loop, "read");
    log->push_back(onIoThread(loop) ? "started where the io_context runs" : "started elsewhere");
    boost::asio::async_read(*socket, boost::asio::buffer(*buffer), std::move(handler));
  });
  return done.future();
}

void dispatchedWrite(EventLoop& loop, std::shared_ptr<Socket> socket, std::string text) {
  auto bytes = std::make_shared<std::string>(std::move(text));
  ioDispatch(loop, [socket, bytes, &loop] {
    checkOnIoThread(loop, "write");
    // The completion handler does nothing but keep the socket and the bytes alive until the write
    // ends. It touches nothing of the loop, so it is not bound to it.
    boost::asio::async_write(*socket, boost::asio::buffer(*bytes), [socket, bytes](auto&&...) {});
  });
}

TEST(IoThreadMode, CallsRunWhereTheIoContextRunsAndCompletionsRunAsTasksOfTheLoop) {
  for (const bool ioThread : {false, true}) {
    SCOPED_TRACE(ioThread ? "I/O thread" : "polled");
    auto loop = makeLoop(ioThread);
    EXPECT_EQ(loop->hasIoThread(), ioThread);
    std::thread::id ranOn;
    // In I/O-thread mode ranOn is written on the other thread without a lock. It is read only
    // after the read below has completed, which was dispatched later and so ran later.
    ioDispatch(*loop, [&ranOn] { ranOn = std::this_thread::get_id(); });
    if (!ioThread) {
      EXPECT_EQ(ranOn, std::this_thread::get_id());  // at once, as a direct call
    }
    auto a = std::make_shared<Socket>(ioContext(*loop));
    auto b = std::make_shared<Socket>(ioContext(*loop));
    ioCall(*loop, [&] { boost::asio::local::connect_pair(*a, *b); });
    std::vector<std::string> log;
    auto read = timeout(dispatchedRead(b, 5, &log), Duration::seconds(10));
    dispatchedWrite(*loop, a, "hello");
    EXPECT_EQ(loop->runUntilComplete(read), "hello");
    EXPECT_EQ(loop->now(), Duration());  // the virtual clock waited for the I/O thread, not for the time-out
    if (ioThread) {
      EXPECT_NE(ranOn, std::this_thread::get_id());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"started where the io_context runs", "handler, a task of the loop",
                                             "its microtask"}));
    // Closing is a call on the Asio object too, so it is made where the io_context runs. The
    // copies of the pointers keep the sockets alive until then.
    ioDispatch(*loop, [a, b] {
      a->close();
      b->close();
    });
  }
}

TEST(IoThreadMode, RunUntilIdleTakesWhatTheIoThreadHasReadyWithAVirtualClock) {
  auto loop = makeLoop(true);
  auto a = std::make_shared<Socket>(ioContext(*loop));
  auto b = std::make_shared<Socket>(ioContext(*loop));
  ioCall(*loop, [&] { boost::asio::local::connect_pair(*a, *b); });
  std::vector<std::string> log;
  auto read = dispatchedRead(b, 3, &log);
  dispatchedWrite(*loop, a, "abc");
  // The completion may not have been posted yet when this starts, so the loop has to let the I/O
  // thread finish its ready work before it counts itself idle.
  loop->runUntilIdle();
  ASSERT_TRUE(read.isCompleted());
  EXPECT_EQ(read.get(), "abc");
  ioDispatch(*loop, [a, b] {
    a->close();
    b->close();
  });
}

TEST(IoThreadMode, RealClockRunsWaitForPostedCompletions) {
  auto loop = makeLoop(true, false);
  auto a = std::make_shared<Socket>(ioContext(*loop));
  auto b = std::make_shared<Socket>(ioContext(*loop));
  ioCall(*loop, [&] { boost::asio::local::connect_pair(*a, *b); });
  std::vector<std::string> log;
  auto first = dispatchedRead(b, 2, &log);
  dispatchedWrite(*loop, a, "hi");
  EXPECT_EQ(loop->runUntilComplete(first), "hi");
  auto second = dispatchedRead(b, 3, &log);
  // run() is given no condition to end on, so the completion of the second read stops it. The loop
  // must wake for a completion posted while it is blocked.
  second.onComplete([&](const Future<std::string>&) { loop->stop(); });
  dispatchedWrite(*loop, a, "bye");
  loop->run();
  EXPECT_EQ(second.get(), "bye");
  ioDispatch(*loop, [a, b] {
    a->close();
    b->close();
  });
}

TEST(IoThreadMode, AnErrorThrownWhereTheIoContextRunsReachesTheUncaughtErrorHandler) {
  auto loop = makeLoop(true);
  std::string seen;
  loop->setUncaughtErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const StateError& error) {
      seen = error.message();
    }
  });
  ioDispatch(*loop, [] { throw StateError("thrown on the I/O thread"); });
  loop->runUntil([&] { return !seen.empty(); });
  EXPECT_EQ(seen, "thrown on the I/O thread");
}

TEST(IoThreadMode, DestroyingTheLoopWithIoPendingJoinsItsThreadAndDropsCompletions) {
  const testing::ThreadWatch threads;
  auto destroyed = std::make_shared<bool>(false);
  auto lateHandlerRan = std::make_shared<bool>(false);
  {
    auto loop = makeLoop(true, false);
    EXPECT_EQ(threads.started().size(), 1u);
    auto a = std::make_shared<Socket>(ioContext(*loop));
    auto b = std::make_shared<Socket>(ioContext(*loop));
    ioCall(*loop, [&] { boost::asio::local::connect_pair(*a, *b); });
    // A read that never completes, in a coroutine frame that holds its socket.
    auto pending = [](std::shared_ptr<Socket> s, std::shared_ptr<bool> flag) -> Future<void> {
      // The lambda object is gone after this statement while the frame lives on, so what the frame
      // needs comes in as parameters, not as captures.
      struct Flag {
        std::shared_ptr<bool> f;
        ~Flag() { *f = true; }
      } guard{std::move(flag)};
      std::vector<std::string> log;
      auto reading = dispatchedRead(std::move(s), 1, &log);
      co_await reading;
    }(b, destroyed);
    // A completion handed to the loop that the loop never runs.
    ioCall(*loop, [&] { boost::asio::post(ioContext(*loop), bindToLoop(*loop, [lateHandlerRan] { *lateHandlerRan = true; })); });
    // The io_context runs posted work in order on one thread, so waiting for this empty call is
    // enough to know that the earlier one is done.
    ioCall(*loop, [] {});  // the bound handler above has run on the I/O thread and posted to the loop
    a.reset();
    b.reset();
    EXPECT_FALSE(pending.isCompleted());
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
  EXPECT_TRUE(*destroyed);
  EXPECT_FALSE(*lateHandlerRan);
}

TEST(IoThreadCheck, FailsAtOnceNamingACallMadeOffTheThreadThatRunsTheIoContext) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled in debug builds only";
#else
  // The loop's I/O thread is running when the death test forks, and a fork copies only the calling
  // thread. This style starts the test program afresh in the child, which builds its own loop and
  // thread before the failing call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    auto loop = makeLoop(true);
    EXPECT_FALSE(onIoThread(*loop));
    EXPECT_TRUE(ioCall(*loop, [&] { return onIoThread(*loop); }));
    EXPECT_DEATH(checkOnIoThread(*loop, "TcpConnection.close"),
                 "TcpConnection.close: an Asio call off the thread that runs its loop's io_context");
  }
  {
    auto loop = makeLoop(false);
    EXPECT_TRUE(onIoThread(*loop));
    checkOnIoThread(*loop, "TcpConnection.read");  // the loop's own thread polls it
    // Here the test's own thread is the right one, so a second thread makes the wrong call. The
    // abort ends the whole child process, before the join can return.
    EXPECT_DEATH(
        {
          std::thread other([&] { checkOnIoThread(*loop, "TcpConnection.read"); });
          other.join();
        },
        "TcpConnection.read: an Asio call off the thread");
  }
#endif
}

}  // namespace
}  // namespace qm
