#include "platform/async/asio_context.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"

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
  boost::asio::post(ioContext(*loop), [&] { log.push_back("io 2"); });
  loop->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"io 1", "micro of io 1", "io 2"}));
}

// Reads `n` bytes from a socket into a future, holding ExternalWork while the
// read is in flight.
Future<std::string> readBytes(std::shared_ptr<Socket> socket, std::size_t n) {
  EventLoop& loop = EventLoop::currentOrThrow();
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

}  // namespace
}  // namespace qm
