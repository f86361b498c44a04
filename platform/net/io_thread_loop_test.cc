// Network code on a loop in I/O-thread mode that another loop drives (a plain
// thread stands in for the toolkit): sockets and requests complete as tasks of
// the loop, on its thread, while Asio runs on the loop's I/O thread.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/asio_context.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/net/http_client.h"
#include "platform/net/tcp.h"
#include "platform/net/tls.h"
#include "testing/driven_loop_thread.h"
#include "testing/http_server.h"
#include "testing/test_certificates.h"
#include "testing/thread_count.h"

namespace qm::net {
namespace {

using testing::DrivenLoopThread;

EventLoop::Options ioThreadOptions() {
  EventLoop::Options options;
  options.ioThread = true;
  return options;
}

// Where a continuation after a wait ran: "loop" when on the loop's thread, as
// a task of the loop, off the thread that runs its io_context.
std::string whereNow(std::thread::id loopThread) {
  EventLoop* loop = EventLoop::current();
  if (loop == nullptr || std::this_thread::get_id() != loopThread) return "another thread";
  return onIoThread(*loop) ? "the I/O thread" : "loop";
}

struct Seen {
  std::string text;
  std::vector<std::string> where;
};

Future<Seen> echoOnce(std::thread::id loopThread) {
  Seen seen;
  auto listener = TcpListener::bind();
  auto accepting = listener->accept();
  auto client = co_await TcpConnection::connect("127.0.0.1", listener->port(), Duration::seconds(5));
  seen.where.push_back(whereNow(loopThread));
  auto server = co_await accepting;
  seen.where.push_back(whereNow(loopThread));
  EXPECT_EQ(server->remotePort(), client->localPort());

  auto writing = client->write(Chunk{'p', 'i', 'n', 'g'});
  co_await writing;
  seen.where.push_back(whereNow(loopThread));
  std::string got;
  while (got.size() < 4) {
    auto chunk = co_await server->read();
    seen.where.push_back(whereNow(loopThread));
    if (!chunk) break;
    got.append(chunk->begin(), chunk->end());
  }
  auto answering = server->write(Chunk(got.begin(), got.end()));
  co_await answering;
  while (seen.text.size() < 4) {
    auto chunk = co_await client->read();
    seen.where.push_back(whereNow(loopThread));
    if (!chunk) break;
    seen.text.append(chunk->begin(), chunk->end());
  }
  client->close();
  auto end = co_await server->read();
  EXPECT_EQ(end, std::nullopt);
  co_return seen;
}

TEST(IoThreadLoop, TcpEchoCompletesAsTasksOfTheDrivenLoop) {
  DrivenLoopThread driven(ioThreadOptions());
  const auto loopThread = driven.threadId();
  Seen seen = driven.call<Seen>([loopThread] { return echoOnce(loopThread); });
  EXPECT_EQ(seen.text, "ping");
  ASSERT_FALSE(seen.where.empty());
  for (const auto& w : seen.where) EXPECT_EQ(w, "loop");
}

Future<Seen> requestOnce(std::thread::id loopThread, bool https) {
  auto server = testing::HttpServer::start(https ? testing::testServerTls() : nullptr);
  server->route("POST", "/echo", [](testing::HttpServerRequest req) {
    testing::HttpServerResponse r;
    r.body = "echo:" + req.body;
    return makeReadyFuture(std::move(r));
  });
  HttpClientOptions options;
  options.resolver = std::make_shared<FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});
  if (https) options.tls = testing::testClientTls();
  auto client = std::make_shared<HttpClient>(options);
  auto posting = client->post(server->baseUrl() + "/echo", std::string(100000, 'b'));
  HttpResponse response = co_await posting;
  Seen seen;
  seen.where.push_back(whereNow(loopThread));
  seen.text = response.body;
  co_return seen;
}

TEST(IoThreadLoop, HttpRequestsCompleteAsTasksOfTheDrivenLoop) {
  DrivenLoopThread driven(ioThreadOptions());
  const auto loopThread = driven.threadId();
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Seen seen = driven.call<Seen>([loopThread, https] { return requestOnce(loopThread, https); });
    EXPECT_EQ(seen.text, "echo:" + std::string(100000, 'b'));
    EXPECT_EQ(seen.where, std::vector<std::string>{"loop"});
  }
}

// Leaves a listener accepting, a connection reading and a request waiting for
// an answer the server holds, all in flight until the loop goes, which
// destroys this coroutine's frame with them.
Future<void> holdPendingIo(std::shared_ptr<Completer<void>> started) {
  auto server = testing::HttpServer::start();
  Completer<testing::HttpServerResponse> held;
  Completer<void> arrived;
  server->route("GET", "/held", [held, arrived](testing::HttpServerRequest) mutable {
    arrived.complete();
    return held.future();
  });
  auto client = std::make_shared<HttpClient>();
  auto request = client->get(server->baseUrl() + "/held");
  auto listener = TcpListener::bind();
  auto accepting = listener->accept();
  auto other = TcpListener::bind();
  auto otherAccepting = other->accept();
  auto connecting = TcpConnection::connect("127.0.0.1", other->port(), Duration::seconds(5));
  auto connection = co_await connecting;
  auto reading = connection->read();
  auto waiting = arrived.future();
  co_await waiting;
  started->complete();
  Completer<void> never;
  auto forever = never.future();
  co_await forever;
}

TEST(IoThreadLoop, DestroyedWithIoPendingLeavesNoThread) {
  const testing::ThreadWatch threads;
  {
    DrivenLoopThread driven(ioThreadOptions());
    EXPECT_EQ(threads.started().size(), 2u);  // the driver and the loop's I/O thread
    driven.call<void>([] {
      auto started = std::make_shared<Completer<void>>();
      ignore(holdPendingIo(started));
      return started->future();
    });
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

Future<int> statusOf(std::shared_ptr<HttpClient> client, std::string url) {
  auto answering = client->get(url);
  co_return (co_await answering).status;
}

// Waits on the loop's own (real) clock until `done`, for at most 10 s.
Future<bool> eventually(std::function<bool()> done) {
  for (int i = 0; i < 2000 && !done(); ++i) co_await delay(Duration::milliseconds(5));
  co_return done();
}

// One client kept in common by the loops of two threads keeps an idle
// connection for each; a loop that goes takes its own with it, and closing
// the client from a thread without a loop closes the other's on its thread.
TEST(IoThreadLoop, ClientSharedByTwoLoopsKeepsAndClosesEachLoopsConnections) {
  auto client = std::make_shared<HttpClient>();
  auto first = std::make_unique<DrivenLoopThread>(ioThreadOptions());
  DrivenLoopThread second(ioThreadOptions());
  std::shared_ptr<testing::HttpServer> server;  // of the second loop
  const std::string url = second.call<std::string>([&] {
    server = testing::HttpServer::start();
    server->keepConnectionsOpen();
    server->route("GET", "/ok", [](testing::HttpServerRequest) {
      return makeReadyFuture(testing::HttpServerResponse());
    });
    return makeReadyFuture(server->baseUrl() + "/ok");
  });
  auto openConnectionsBecome = [&](std::size_t n) {
    return second.call<bool>([&, n] { return eventually([&, n] { return server->openConnections() == n; }); });
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first->call<int>([&] { return statusOf(client, url); }), 200);
    EXPECT_EQ(second.call<int>([&] { return statusOf(client, url); }), 200);
  }
  EXPECT_EQ(second.call<std::size_t>([&] { return makeReadyFuture(server->acceptedConnections()); }), 2u);
  EXPECT_TRUE(openConnectionsBecome(2));

  first.reset();
  EXPECT_TRUE(openConnectionsBecome(1));
  client->close();
  EXPECT_TRUE(openConnectionsBecome(0));
  second.call<bool>([&] {
    server.reset();
    return makeReadyFuture(true);
  });
}

}  // namespace
}  // namespace qm::net
