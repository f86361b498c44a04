/*
 * Checks where a handler wrapped by bindToLoop runs: at once when its loop polls the io_context,
 * as a posted task when another thread runs it, and not at all when the loop has been destroyed. A
 * separate io_context, run by a helper thread, plays the other thread's part.
 */
#include "platform/async/asio_binder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/async/asio_context.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/async/task_local.h"

namespace qm {
namespace {

TEST(AsioBinder, HandlerOfTheLoopsOwnIoContextRunsAtOnceOnTheLoop) {
  auto loop = EventLoop::createVirtual();
  std::vector<std::string> log;
  boost::asio::post(ioContext(*loop), bindToLoop(*loop, [&] {
                      log.push_back("handler");
                      loop->scheduleMicrotask([&] { log.push_back("its microtask"); });
                    }));
  boost::asio::post(ioContext(*loop), [&] { log.push_back("next"); });
  loop->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"handler", "its microtask", "next"}));
}

TEST(AsioBinder, HandlerRunByAnotherThreadsIoContextRunsOnTheLoopsThread) {
  auto loop = EventLoop::createVirtual();
  boost::asio::io_context foreign;
  Completer<std::thread::id> ran;
  auto box = std::make_unique<int>(7);  // a move-only argument crosses threads too
  boost::asio::post(foreign, bindToLoop(*loop, [ran, p = std::move(box)]() mutable {
                      EXPECT_EQ(*p, 7);
                      ran.complete(std::this_thread::get_id());
                    }));
  auto work = loop->beginExternalWork();
  std::thread helper([&] { foreign.run(); });
  // After the join the handler is only queued on the loop. runUntilComplete below runs it, on this
  // thread.
  helper.join();
  work.release();
  EXPECT_EQ(loop->runUntilComplete(ran.future()), std::this_thread::get_id());
}

TEST(AsioBinder, HandlerPostedToALoopThatIsGoneIsDropped) {
  boost::asio::io_context foreign;
  auto ran = std::make_shared<bool>(false);
  {
    auto loop = EventLoop::createVirtual();
    boost::asio::post(foreign, bindToLoop(*loop, [ran] { *ran = true; }));
  }
  // This must be another thread: on this one the wrapper would find the thread id it stored and
  // call the handler directly, without going through the loop's handle.
  std::thread helper([&] { foreign.run(); });
  helper.join();
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace qm
