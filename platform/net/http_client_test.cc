/*
 * Drives the HTTP client against loopback servers on a loop with a virtual clock, so that
 * time-outs and idle expiry can be checked to the microsecond without real waiting. A test sets up
 * routes or a raw listener, sends requests, moves the loop until the server has seen them, then
 * advances the clock or releases a held answer and checks the result. Which connection a request
 * used is read from the server's side: counts of accepted connections and requests, or the index
 * the raw server notes for a request. The raw servers are coroutines that hold plain pointers to
 * objects of the test, so a test has to let them finish before those objects go.
 */
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/net/net_errors.h"
#include "platform/net/tcp.h"
#include "platform/net/tls.h"
#include "testing/descriptor_watch.h"
#include "testing/http_server.h"
#include "testing/loop_mode.h"
#include "testing/reserved_port.h"
#include "testing/test_certificates.h"

namespace qm::net {
namespace {

using testing::HttpServer;
using testing::HttpServerRequest;
using testing::HttpServerResponse;

// The byte at i is seed + i % 23, so pattern(25, 'a') runs from a to w and then starts again with
// a, b. As 23 divides no power of two, a block of 4096 or 65536 bytes that is lost or repeated
// shifts what follows and the comparison fails, which a body of one repeated character would show
// by its length alone.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return s;
}

// Wraps a finished response in a completed future, since a route's handler returns a future even
// when it has nothing to wait for.
Future<HttpServerResponse> answer(HttpServerResponse r) { return makeReadyFuture(std::move(r)); }

// Every test of this file runs on a loop that polls its own io_context and
// again on a loop in I/O-thread mode, with the debug check of each Asio call.
class HttpClientTest : public ::testing::TestWithParam<testing::LoopMode> {
 protected:
  // The order of these members matters: the loop is built first and destroyed last, so the server
  // and the client live wholly within its lifetime.
  std::unique_ptr<EventLoop> loop = testing::makeVirtualLoop(GetParam());
  std::unique_ptr<HttpServer> server = HttpServer::start();
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
};

TEST_P(HttpClientTest, GetAndPostCarryHeadersAndLargeBodiesBothWays) {
  // 3 MiB + 17 bytes up and 4 MiB + 5 down: too much for one read or write, and of a length that
  // does not end on a round buffer size, so the last short piece is tested too.
  const std::string upload = pattern(3 * 1024 * 1024 + 17, 'a');
  const std::string download = pattern(4 * 1024 * 1024 + 5, 'A');
  server->route("GET", "/v1/item", [download](HttpServerRequest req) {
    HttpServerResponse r;
    // Looks up x-token although the client sends X-Token, which tests that names match without
    // regard to case. The value joins both inputs: token t1 and query a=1 give "t1|a=1", so the
    // query reaches the handler without its question mark.
    r.headers.add("X-Echo", req.headers.get("x-token").value_or("none") + "|" + req.query.value_or(""));
    r.headers.add("Content-Type", "application/octet-stream");
    r.body = download;
    return answer(std::move(r));
  });
  server->route("POST", "/v1/tx", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.status = 201;
    r.headers.add("X-Length", std::to_string(req.body.size()));
    r.headers.add("X-Type", req.headers.get("Content-Type").value_or(""));
    r.body = req.body;
    return answer(std::move(r));
  });

  auto got = loop->runUntilComplete(client->get(server->baseUrl() + "/v1/item?a=1", {{"X-Token", "t1"}}));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.reason, "OK");
  EXPECT_EQ(got.headers.get("x-echo"), "t1|a=1");
  EXPECT_EQ(got.body, download);

  auto posted = loop->runUntilComplete(client->post(server->baseUrl() + "/v1/tx", upload, {{"Content-Type", "application/json"}}));
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.headers.get("X-Length"), std::to_string(upload.size()));
  EXPECT_EQ(posted.headers.get("X-Type"), "application/json");
  EXPECT_EQ(posted.body, upload);

  auto missing = loop->runUntilComplete(client->get(server->baseUrl() + "/nothing"));
  EXPECT_EQ(missing.status, 404);  // an error status is an answer, not a failure
  // The virtual clock has not moved: three whole exchanges ran on I/O alone. A clock that jumped
  // to the next timer while an answer was on its way would show here as a time above zero.
  EXPECT_EQ(loop->now(), Duration());
}

TEST_P(HttpClientTest, TheWaitsForTheHeadAndBetweenReadsAreBoundedApart) {
  struct Case {
    const char* name;
    // Chooses where the server stalls, and with it which of the two bounds can expire: before any
    // byte of the answer, or in the middle of the body.
    bool holdHead;                   // else the body is held after 5 bytes
    std::optional<Duration> head;    // the request's bounds
    std::optional<Duration> gap;
    std::optional<Duration> failsAfter;  // none: the answer comes whole
  };
  const Case cases[] = {
      {"a held head past its bound", true, Duration::seconds(30), std::nullopt, Duration::seconds(30)},
      {"a stalled body past the gap bound", false, std::nullopt, Duration::seconds(30), Duration::seconds(30)},
      {"a stalled body within the gap bound", false, std::nullopt, Duration::seconds(30), std::nullopt},
  };
  for (const auto& c : cases) {
    auto headHeld = std::make_shared<Completer<void>>();
    auto bodyHeld = std::make_shared<Completer<void>>();
    auto arrived = std::make_shared<bool>(false);
    // A lambda coroutine reads its captures from the closure, not from its own frame, and c is
    // held by reference. A handler suspended here therefore depends on both the closure and the
    // current case staying alive until it is resumed.
    server->route("GET", "/paced", [&c, headHeld, bodyHeld, arrived](HttpServerRequest) -> Future<HttpServerResponse> {
      *arrived = true;
      HttpServerResponse response;
      response.body = "0123456789";
      if (c.holdHead) {
        auto waiting = headHeld->future();
        co_await waiting;
        co_return response;
      }
      // "01234" goes out at once and "56789" waits for bodyHeld, so the client has its head and a
      // first part of the body when the wait between two reads begins.
      response.holdBodyAfter = 5;
      response.releaseBody = bodyHeld->future();
      co_return response;
    });
    HttpRequest request;
    request.url = server->baseUrl() + "/paced";
    // Far above the 30 s bounds, so a failure after about 30 s can come from the head or gap bound
    // alone and not from the whole request's time-out.
    request.timeout = Duration::minutes(5);
    request.headTimeout = c.head;
    request.readGapTimeout = c.gap;
    auto pending = client->send(request);
    loop->runUntil([&] { return *arrived; });
    // Lets the client take in what the server has sent so far before start is read. For a stalled
    // body that is the head and the first 5 bytes, after which the gap bound is running.
    loop->advance(Duration::seconds(1));
    const Duration start = loop->now();
    if (!c.failsAfter) {
      // With the second already advanced the stall lasts 21 s, below the gap bound of 30 s, so the
      // rest of the body is still accepted once it is released.
      loop->advance(Duration::seconds(20));
      bodyHeld->complete();
      EXPECT_EQ(loop->runUntilComplete(pending, Duration::seconds(1)).body, "0123456789") << c.name;
      continue;
    }
    // Brackets the bound instead of hitting it exactly: 1 + 28 = 29 s after the arrival the
    // request must still be pending, and 2 s later, at 31 s, the bound of 30 s has passed. The
    // margin of a second on both sides allows for the bound starting at a write or a read and not
    // at the handler's call.
    loop->advance(*c.failsAfter - Duration::seconds(2));
    EXPECT_FALSE(pending.isCompleted()) << c.name;
    loop->advance(Duration::seconds(2));
    // The server was reached and its answer is late: a slow server, not
    // one never reached.
    EXPECT_THROW(loop->runUntilComplete(pending, Duration::seconds(1)), AnswerTimeoutError) << c.name;
    EXPECT_LE(loop->now() - start, *c.failsAfter + Duration::seconds(1)) << c.name;
    // Releases whichever wait the handler or the body is still in, so that the server's part of
    // this case ends while c and the closure exist, before the next pass sets the route again.
    headHeld->complete();
    bodyHeld->complete();
    loop->advance(Duration::seconds(1));
  }
}

TEST_P(HttpClientTest, AnswerHeldPastTheTimeOutFailsAtExactlyTheTimeOut) {
  auto held = std::make_shared<Completer<HttpServerResponse>>();
  auto arrived = std::make_shared<bool>(false);
  server->route("GET", "/slow", [held, arrived](HttpServerRequest) {
    *arrived = true;
    return held->future();
  });
  HttpRequest request;
  request.url = server->baseUrl() + "/slow?key=secret";
  request.timeout = Duration::seconds(30);
  auto pending = client->send(request);
  loop->runUntil([&] { return *arrived; });
  // The time-out counts from the send, but start is read when the request arrives. The two are the
  // same instant because the virtual clock stands still during the exchange, and the exact checks
  // below rest on that.
  const Duration start = loop->now();
  // At 29.999999 s the request must still wait and one microsecond later it must have failed. The
  // pair catches a time-out that fires early as well as one that is rounded up.
  loop->advance(Duration::seconds(30) - Duration::microseconds(1));
  EXPECT_FALSE(pending.isCompleted());
  loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(pending.isCompleted());
  EXPECT_EQ(loop->now() - start, Duration::seconds(30));
  try {
    pending.get();
    FAIL() << "a held answer arrived";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.duration(), Duration::seconds(30));
    EXPECT_EQ(e.toString().find("secret"), std::string::npos) << e.toString();  // the query may carry keys
    EXPECT_NE(dynamic_cast<const AnswerTimeoutError*>(&e), nullptr) << "the server was reached: " << e.toString();
  }
  HttpServerResponse late;
  late.body = "late";
  // Completing the answer after the time-out also lets the server's side run to its end. The loop
  // must become idle without the late bytes disturbing a request that has already failed.
  held->complete(std::move(late));  // the server answers a connection the client has closed
  loop->runUntilIdle();
}

TEST_P(HttpClientTest, RefusedConnectionAndCutShortAnswerAreDifferentFailures) {
  // A port held and never listened on: no other program can answer there.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  try {
    loop->runUntilComplete(client->get("http://127.0.0.1:" + std::to_string(closedPort) + "/"));
    FAIL();
  } catch (const SocketError& e) {
    EXPECT_EQ(e.kind(), SocketError::Kind::connectionRefused) << e.toString();
  }

  server->route("GET", "/cut", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = std::string(10000, 'x');
    // Sends 4,000 of the 10,000 bytes and then ends the connection, so the client can tell the
    // answer is incomplete from the bytes still due.
    r.cutBodyAfter = 4000;
    return answer(std::move(r));
  });
  server->route("GET", "/drop", [](HttpServerRequest) {
    HttpServerResponse r;
    r.closeWithoutAnswer = true;
    return answer(std::move(r));
  });
  // One path breaks off inside the body, the other before the first byte. Both count as cutShort
  // here because the request went out on a fresh connection; the kind `unanswered` is kept for a
  // reused one.
  for (const std::string path : {"/cut", "/drop"}) {
    try {
      loop->runUntilComplete(client->get(server->baseUrl() + path));
      FAIL() << path;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::cutShort) << path << ": " << e.toString();
      EXPECT_NE(e.toString().find("HttpException: Connection closed before full response was received"),
                std::string::npos);
    }
  }
}

TEST_P(HttpClientTest, BodyAboveTheLimitFailsInsteadOfBuffering) {
  server->route("GET", "/big", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = std::string(1000, 'b');
    return answer(std::move(r));
  });
  HttpRequest atLimit;
  atLimit.url = server->baseUrl() + "/big";
  // The limit is inclusive: a body of 1,000 bytes passes with a limit of 1,000 and fails with 999
  // below.
  atLimit.maxBodyBytes = 1000;
  EXPECT_EQ(loop->runUntilComplete(client->send(atLimit)).body.size(), 1000u);

  HttpRequest over = atLimit;
  over.maxBodyBytes = 999;
  try {
    loop->runUntilComplete(client->send(over));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::bodyTooLarge) << e.toString();
  }

  HttpClientOptions small;
  small.maxBodyBytes = 999;  // the setting a request falls back to
  auto limited = std::make_shared<HttpClient>(small);
  EXPECT_THROW(loop->runUntilComplete(limited->get(server->baseUrl() + "/big")), HttpError);
  // Pins the default at 67,108,864 bytes, so a change of it has to be made here as well.
  EXPECT_EQ(HttpClientOptions().maxBodyBytes, 64u * 1024 * 1024);
}

// Serves one connection of `listener`: reads the request's head, answers
// with `raw` as it is, then closes.
Future<void> serveRaw(TcpListener* listener, std::string raw) {
  auto accepting = listener->accept();
  std::shared_ptr<TcpConnection> connection = co_await accepting;
  std::string head;
  // The head may come in several pieces. The search runs over all the text gathered so far, so a
  // blank line split between two reads, "\r\n" in one and "\r\n" in the next, is still found. A
  // client that closes first ends the coroutine without an answer.
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto reading = connection->read();
    std::optional<Chunk> chunk = co_await reading;
    if (!chunk) co_return;
    head.append(chunk->begin(), chunk->end());
  }
  auto writing = connection->write(Chunk(raw.begin(), raw.end()));
  co_await writing;
  // The close is part of the answer in two of the cases: a body without a length ends at it, and
  // an interim answer with no final one becomes an answer cut short through it. Without the close
  // both requests would wait for their time-out.
  connection->close();
}

// Interim answers (1xx) before the final one are read and passed over; an
// answer that switches protocols, which this client never asks for, is
// malformed; interim answers with no final one are an answer cut short.
TEST_P(HttpClientTest, InterimAnswersArePassedOverForTheFinalOne) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<int> status;  // none: the request fails
    std::string body;
    // Read only when status is empty; a case that expects an answer leaves the default unused.
    HttpError::Kind failure = HttpError::Kind::malformed;
  };
  const Case cases[] = {
      {"100 Continue, then the answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"two interim answers, one with fields",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone",
       404, "none"},
      {"an interim answer, then an answer read to the close",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nto the end", 200, "to the end"},
      {"protocols switched unasked",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", std::nullopt, "",
       HttpError::Kind::malformed},
      {"an interim answer alone", "HTTP/1.1 100 Continue\r\n\r\n", std::nullopt, "", HttpError::Kind::cutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TcpListener> listener = TcpListener::bind();
    // serveRaw keeps a plain pointer to the listener, which lives for one pass of the loop.
    // Waiting for `served` at the end of the pass makes sure the coroutine is done before the
    // listener is destroyed.
    Future<void> served = serveRaw(listener.get(), c.raw);
    try {
      const HttpResponse got =
          loop->runUntilComplete(client->get("http://127.0.0.1:" + std::to_string(listener->port()) + "/"));
      // Stops a case that should have failed but was answered, and it must come before the next
      // line, which reads the optional. The catch below makes the opposite check first for the
      // same reason.
      ASSERT_TRUE(c.status.has_value()) << "answered " << got.status;
      EXPECT_EQ(got.status, *c.status);
      EXPECT_EQ(got.body, c.body);
    } catch (const HttpError& e) {
      ASSERT_FALSE(c.status.has_value()) << e.toString();
      EXPECT_EQ(e.kind(), c.failure) << e.toString();
    }
    loop->runUntilComplete(served);
  }
}

TEST_P(HttpClientTest, RefusesBadUrlsHeadersAndAClosedClient) {
  EXPECT_THROW(loop->runUntilComplete(client->get("ftp://127.0.0.1/x")), ArgumentError);
  EXPECT_THROW(loop->runUntilComplete(client->get("not a url")), ArgumentError);
  // A line break inside a value would end the field and make the rest a field of its own, so the
  // request is refused as a whole. The count of zero below shows that neither this request nor the
  // two with bad URLs reached the server.
  EXPECT_THROW(loop->runUntilComplete(client->get(server->baseUrl() + "/", {{"X-A", "v\r\nX-Injected: 1"}})),
               ArgumentError);
  EXPECT_EQ(server->requestCount(), 0u);
  client->close();
  EXPECT_THROW(loop->runUntilComplete(client->get(server->baseUrl() + "/")), StateError);
}

TEST_P(HttpClientTest, TwentyConcurrentRequestsAllAnswerCorrectly) {
  server->route("GET", "/n", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.body = "answer " + req.query.value_or("");
    return answer(std::move(r));
  });
  std::vector<Future<HttpResponse>> requests;
  // All twenty are started before the loop runs, so none can wait for another's connection to
  // become free. The number in the query ties an answer to its request: a mix-up between
  // connections would put "answer 7" at another index than 7.
  for (int i = 0; i < 20; ++i) requests.push_back(client->get(server->baseUrl() + "/n?" + std::to_string(i)));
  auto all = loop->runUntilComplete(waitAll(requests));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)].body, "answer " + std::to_string(i));
  EXPECT_EQ(server->requestCount(), 20u);
}

TEST_P(HttpClientTest, NoSocketIsLeftOpenAfterAnswersAndFailures) {
  server->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));  // the reactor's own descriptors open once
  loop->runUntilIdle();  // and the closes of that exchange have reached the thread that runs the io_context
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  // Built after the first exchange and after the reserved port, so the descriptors those hold
  // belong to the starting state and do not count as left open. Moving it up would make the check
  // fail for descriptors that are not the client's requests'.
  const qm::testing::DescriptorWatch descriptors;
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));
  EXPECT_THROW(loop->runUntilComplete(client->get("http://127.0.0.1:" + std::to_string(refusing.port()) + "/")),
               SocketError);
  loop->runUntilIdle();
  EXPECT_EQ(server->openConnections(), 0u);
  EXPECT_EQ(descriptors.leftOpen(), std::vector<std::string>{});
}

TEST_P(HttpClientTest, ReusedConnectionServesTheNextRequests) {
  server->keepConnectionsOpen();
  server->route("GET", "/a", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = "first";
    return answer(std::move(r));
  });
  server->route("POST", "/b", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.body = "echo:" + req.body;
    return answer(std::move(r));
  });
  EXPECT_EQ(loop->runUntilComplete(client->get(server->baseUrl() + "/a")).body, "first");
  EXPECT_EQ(loop->runUntilComplete(client->post(server->baseUrl() + "/b", "x1")).body, "echo:x1");
  EXPECT_EQ(loop->runUntilComplete(client->get(server->baseUrl() + "/a")).body, "first");
  EXPECT_EQ(server->requestCount(), 3u);
  // Three requests, GET, POST and GET again, on a single connection: neither a change of method
  // nor a request body keeps it from being used again.
  EXPECT_EQ(server->acceptedConnections(), 1u);

  // Closing the client closes what it kept.
  client->close();
  // The server learns of the close when it reads the end of the connection, so the test runs the
  // loop until that has happened instead of checking at once.
  loop->runUntil([&] { return server->openConnections() == 0; });
}

// A server that keeps every connection open whatever it answered, so that
// only the client decides whether a connection is used again. It answers the
// requests (heads without bodies), in the order they come, with `answers`;
// an empty answer is never sent.
struct KeptOpenServer {
  std::unique_ptr<TcpListener> listener = TcpListener::bind();
  std::vector<std::string> answers;
  // Index of the answer for the next request, and so also the number of requests taken so far. It
  // moves on for an empty answer too, which lets a test wait for the arrival of a request that
  // will get no answer.
  std::size_t next = 0;
  // For request i, the index in `connections` of the one it came on: {0, 0} means the second
  // request reused the first connection, {0, 1} that a new one was opened.
  std::vector<std::size_t> connectionOfRequest;
  std::vector<std::shared_ptr<TcpConnection>> connections;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener->port()) + "/"; }
};

// Reads one connection until the client closes it. It uses s after every wait, so the
// KeptOpenServer must outlive it. Requests are told apart by the blank line after their heads
// alone; a request with a body would leave that body in front of the next head.
Future<void> serveKeptOpen(KeptOpenServer* s, std::shared_ptr<TcpConnection> c, std::size_t index) {
  std::string pending;
  while (true) {
    auto reading = c->read();
    std::optional<Chunk> chunk = co_await reading;
    if (!chunk) co_return;
    pending.append(chunk->begin(), chunk->end());
    // One read may bring part of a head or more than one. Complete heads are taken off the front
    // one by one, and an unfinished rest stays in `pending` for the next read.
    for (auto end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
      pending.erase(0, end + 4);
      // Noted before the answer is looked up: should a request too many arrive, at() throws
      // std::out_of_range and ends this coroutine, but the extra entry still shows in
      // connectionOfRequest and fails the test's comparison.
      s->connectionOfRequest.push_back(index);
      const std::string raw = s->answers.at(s->next++);
      if (raw.empty()) continue;
      auto writing = c->write(Chunk(raw.begin(), raw.end()));
      co_await writing;
    }
  }
}

// Accepts until the listener is closed, which ends the pending accept with a SocketError and this
// coroutine normally. A test must close the listener before it waits for this future, or the wait
// has no end.
Future<void> acceptKeptOpen(KeptOpenServer* s) {
  while (true) {
    auto accepting = s->listener->accept();
    std::shared_ptr<TcpConnection> c;
    try {
      c = co_await accepting;
    } catch (const SocketError&) {
      co_return;
    }
    s->connections.push_back(c);
    // The serving coroutine runs beside this loop with its future dropped, so that a second
    // connection can be accepted while the first stays open. The index is the connection's place
    // after the push, hence size() - 1.
    ignore(serveKeptOpen(s, c, s->connections.size() - 1));
  }
}

TEST_P(HttpClientTest, ConnectionIsReusedOnlyAfterAnAnswerThatEndedCleanlyOnAConnectionKeptOpen) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::string first;  // empty: never answered, the request times out
    bool firstAnswers;
    bool reused;
  };
  // Where a connection is kept, the next answer must begin at its first unread byte. In the case
  // with bytes beyond the answer a further status line already stands there and would be taken for
  // the start of the second request's answer, so that connection has to be dropped although its
  // own answer is complete.
  const Case cases[] = {
      {"an answer of known length", ok, true, true},
      {"Connection: close", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true, false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, false},
      {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok", true,
       true},
      {"bytes beyond the answer", ok + "HTTP/1.1 200 OK\r\n", true, false},
      {"a body above the limit", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n01234567890123456789", false, false},
      {"an answer that never comes", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptOpenServer kept;
    // The second request gets the same good answer in all cases, so what differs between them is
    // the connection it comes on.
    kept.answers = {c.first, ok};
    Future<void> serving = acceptKeptOpen(&kept);
    HttpRequest first;
    first.url = kept.url();
    // Lets the 2 bytes of "ok" through and refuses the 20 bytes of the case above the limit, so
    // the same request serves for the whole table.
    first.maxBodyBytes = 10;
    first.timeout = Duration::seconds(5);
    auto pending = client->send(first);
    if (c.first.empty()) {
      // Waits until the server has taken the request, so the 5 s run out while the client waits
      // for an answer and not while it is still connecting.
      loop->runUntil([&] { return kept.next == 1; });
      loop->advance(Duration::seconds(5));
      ASSERT_TRUE(pending.isCompleted());
      EXPECT_THROW(pending.get(), TimeoutError);
    } else if (c.firstAnswers) {
      EXPECT_EQ(loop->runUntilComplete(pending).body, "ok");
    } else {
      EXPECT_THROW(loop->runUntilComplete(pending), HttpError);
    }
    EXPECT_EQ(loop->runUntilComplete(client->get(kept.url())).body, "ok");
    EXPECT_EQ(kept.connectionOfRequest, (std::vector<std::size_t>{0, c.reused ? 0u : 1u}));
    client->close();  // the next case starts with no idle connection
    client = std::make_shared<HttpClient>();
    // Ends the server before `kept` goes out of scope: closing the listener ends the accepting
    // coroutine, closing the connections ends the reads of the serving ones, and the last run of
    // the loop lets them return. They hold a plain pointer to `kept`, so leaving one suspended
    // would let it touch a destroyed object.
    kept.listener->close();
    for (auto& open : kept.connections) open->close();
    loop->runUntilComplete(serving);
    loop->runUntilIdle();
  }
}

// The answer to a HEAD has a head alone, though it names the length a GET
// would get: it completes at once, bodiless, and its connection serves the
// next request.
TEST_P(HttpClientTest, AHeadIsAnsweredByItsHeadAloneAndKeepsItsConnection) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  KeptOpenServer kept;
  kept.answers = {"HTTP/1.1 200 OK\r\nContent-Length: 123456\r\n\r\n", ok};
  Future<void> serving = acceptKeptOpen(&kept);
  HttpRequest head;
  head.method = "HEAD";
  head.url = kept.url();
  // A client that waited for the 123,456 bytes the head names would fail here after 5 s, as the
  // server sends nothing more and keeps the connection open.
  head.timeout = Duration::seconds(5);
  const HttpResponse answered = loop->runUntilComplete(client->send(head));
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.headers.get("Content-Length"), "123456");
  EXPECT_EQ(answered.body, "");
  EXPECT_EQ(loop->runUntilComplete(client->get(kept.url())).body, "ok");
  EXPECT_EQ(kept.connectionOfRequest, (std::vector<std::size_t>{0, 0}));
  client->close();
  kept.listener->close();
  for (auto& open : kept.connections) open->close();
  loop->runUntilComplete(serving);
  loop->runUntilIdle();
}

TEST_P(HttpClientTest, CutShortOrClosedAnswersAreNotReused) {
  server->keepConnectionsOpen();
  server->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  server->route("GET", "/cut", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = std::string(100, 'x');
    r.cutBodyAfter = 40;
    return answer(std::move(r));
  });
  server->route("GET", "/close", [](HttpServerRequest) {
    HttpServerResponse r;
    r.closeConnection = true;
    return answer(std::move(r));
  });
  // All three requests need a connection of their own: the first is cut after 40 of 100 bytes, the
  // second is complete but ends with its connection, and so the third finds nothing idle. That
  // makes three accepted connections for three requests.
  EXPECT_THROW(loop->runUntilComplete(client->get(server->baseUrl() + "/cut")), HttpError);
  loop->runUntilComplete(client->get(server->baseUrl() + "/close"));
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));
  EXPECT_EQ(server->acceptedConnections(), 3u);
  EXPECT_EQ(server->requestCount(), 3u);  // nothing was sent again
}

TEST_P(HttpClientTest, IdleConnectionClosesAfterSixtySecondsOnTheLoopsClock) {
  server->keepConnectionsOpen();
  server->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));
  loop->advance(Duration::seconds(30));
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));  // used again: its 60 s start anew
  EXPECT_EQ(server->acceptedConnections(), 1u);
  // The second request ended at 30 s, so the connection must still be open at 89.999999 s and
  // closed at 90 s. Were the expiry counted from the first answer, it would have closed at 60 s.
  loop->advance(Duration::seconds(60) - Duration::microseconds(1));
  loop->runUntilIdle();
  EXPECT_EQ(server->openConnections(), 1u);
  loop->advance(Duration::microseconds(1));
  loop->runUntil([&] { return server->openConnections() == 0; }, Duration());
  // The expiry timer is gone once it has fired, and neither of the two requests has left its
  // time-out timer behind. A leftover timer would keep the loop from counting as idle.
  EXPECT_EQ(loop->activeTimers(), 0u);
  loop->runUntilComplete(client->get(server->baseUrl() + "/ok"));
  EXPECT_EQ(server->acceptedConnections(), 2u);
}

TEST_P(HttpClientTest, AtMostFourConnectionsPerServerStayIdle) {
  server->keepConnectionsOpen();
  Completer<void> release;
  auto arrived = std::make_shared<int>(0);
  server->route("GET", "/held", [release, arrived](HttpServerRequest) -> Future<HttpServerResponse> {
    ++*arrived;
    auto released = release.future();
    co_await released;
    co_return HttpServerResponse();
  });
  std::vector<Future<HttpResponse>> requests;
  // The handler holds all six answers, so no connection is free for another request and six are
  // opened. When they are released together, four connections may stay idle and the two above the
  // limit are closed.
  for (int i = 0; i < 6; ++i) requests.push_back(client->get(server->baseUrl() + "/held"));
  loop->runUntil([&] { return *arrived == 6; });
  release.complete();
  loop->runUntilComplete(waitAll(requests));
  loop->runUntil([&] { return server->openConnections() == 4; }, Duration());
  loop->runUntilIdle();
  EXPECT_EQ(server->openConnections(), 4u);

  // Another server has its own four.
  auto other = HttpServer::start();
  other->keepConnectionsOpen();
  other->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  loop->runUntilComplete(client->get(other->baseUrl() + "/ok"));
  loop->runUntilIdle();
  EXPECT_EQ(server->openConnections(), 4u);
  EXPECT_EQ(other->openConnections(), 1u);
}

// A server may close a connection while it is idle; the client learns it only
// when it uses the connection again.
TEST_P(HttpClientTest, ReusedConnectionThatFailsBeforeAnyAnswerIsReplacedOnce) {
  server->keepConnectionsOpen();
  server->route("POST", "/echo", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.body = req.body;
    return answer(std::move(r));
  });
  server->route("GET", "/cut", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = std::string(100, 'x');
    r.cutBodyAfter = 40;
    return answer(std::move(r));
  });
  server->route("GET", "/drop", [](HttpServerRequest) {
    HttpServerResponse r;
    r.closeWithoutAnswer = true;
    return answer(std::move(r));
  });
  const std::string echo = server->baseUrl() + "/echo";

  // Closed while idle: the request goes again, whole, on a fresh connection.
  EXPECT_EQ(loop->runUntilComplete(client->post(echo, "one")).body, "one");
  server->closeIdleConnections();
  loop->runUntil([&] { return server->openConnections() == 0; }, Duration());
  // The client still has the closed connection in its store and finds out when it takes it up
  // again. No byte of the request has gone out by then, so even a POST may move to a fresh
  // connection. The count of 2 shows that the server saw this request once, and the large body
  // that it was sent again from its beginning.
  EXPECT_EQ(loop->runUntilComplete(client->post(echo, pattern(100000, 'p'))).body, pattern(100000, 'p'));
  EXPECT_EQ(server->acceptedConnections(), 2u);
  EXPECT_EQ(server->requestCount(), 2u);

  // Part of the answer came: not sent again.
  EXPECT_THROW(loop->runUntilComplete(client->get(server->baseUrl() + "/cut")), HttpError);
  EXPECT_EQ(server->requestCount(), 3u);

  // Nothing came on the reused connection nor on the fresh one: sent twice,
  // then the failure.
  loop->runUntilComplete(client->post(echo, "again"));
  const std::size_t before = server->requestCount();
  try {
    loop->runUntilComplete(client->get(server->baseUrl() + "/drop"));
    FAIL() << "an answer came";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::cutShort) << e.toString();
  }
  // One on the reused connection and one on the fresh one. The second attempt decides the error:
  // it failed on a fresh connection, hence cutShort and not unanswered.
  EXPECT_EQ(server->requestCount() - before, 2u);

  // A client that keeps no connection never sends a request twice.
  HttpClientOptions once;
  once.keepConnections = false;
  auto single = std::make_shared<HttpClient>(once);
  const std::size_t start = server->requestCount();
  EXPECT_THROW(loop->runUntilComplete(single->get(server->baseUrl() + "/drop")), HttpError);
  EXPECT_EQ(server->requestCount() - start, 1u);
}

// A server that reads a request on a reused connection and drops the
// connection without a byte of answer may have acted on it: a POST is not
// sent again behind its caller's back, and fails saying it may have been
// delivered; a GET changes nothing, so it is sent again on a fresh
// connection.
TEST_P(HttpClientTest, ARequestReadOnAReusedConnectionAndLeftUnansweredIsSentAgainOnlyWhenIdempotent) {
  server->keepConnectionsOpen();
  server->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  auto reads = std::make_shared<std::map<std::string, int>>();
  // The first request of each route is read and dropped; later ones are
  // answered with their method.
  auto dropFirst = [reads](HttpServerRequest req) {
    HttpServerResponse r;
    // The count is read before it is raised: the first request of a method and path sees 0 and is
    // dropped, the second sees 1 and is answered. Since the key holds the method and the path,
    // /pay and /status are counted apart.
    r.closeWithoutAnswer = (*reads)[req.method + " " + req.path]++ == 0;
    r.body = "answered " + req.method;
    return answer(std::move(r));
  };
  server->route("POST", "/pay", dropFirst);
  server->route("GET", "/status", dropFirst);
  const std::string base = server->baseUrl();

  // Leaves an idle connection, so that the POST below goes out on a reused one. On a fresh
  // connection the same drop would be reported as cutShort.
  loop->runUntilComplete(client->get(base + "/ok"));
  try {
    loop->runUntilComplete(client->post(base + "/pay", R"({"amount":1})"));
    FAIL() << "an answer came";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::unanswered) << e.toString();
    EXPECT_EQ(e.toString(), "HttpException: Connection closed after the request was sent, before any answer; the "
                            "request may have been delivered, uri = " + base + "/pay");
  }
  EXPECT_EQ((*reads)["POST /pay"], 1) << "the POST reached the server once";
  // Still the first connection: the client did not even open another one for the POST it must not
  // repeat.
  EXPECT_EQ(server->acceptedConnections(), 1u);

  loop->runUntilComplete(client->get(base + "/ok"));  // a connection to reuse again
  const HttpResponse got = loop->runUntilComplete(client->get(base + "/status"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "answered GET");
  EXPECT_EQ((*reads)["GET /status"], 2);

  // The caller may send it again itself.
  EXPECT_EQ(loop->runUntilComplete(client->post(base + "/pay", R"({"amount":1})")).body, "answered POST");
  EXPECT_EQ((*reads)["POST /pay"], 2);
}

// Notes the current client at three points: before any wait, after a timer and after a network
// answer, as a task can lose its context at any resumption. The server is taken as a shared_ptr by
// value, so the coroutine's frame keeps it alive across the waits. The raw pointers serve for
// comparison alone.
Future<std::vector<HttpClient*>> seenAcrossAwaits(std::shared_ptr<HttpServer> server) {
  std::vector<HttpClient*> seen;
  seen.push_back(HttpClient::current().get());
  co_await delay(Duration::seconds(1));
  seen.push_back(HttpClient::current().get());
  auto answered = HttpClient::current()->get(server->baseUrl() + "/ok");
  co_await answered;
  seen.push_back(HttpClient::current().get());
  co_return seen;
}

TEST_P(HttpClientTest, ScopedClientIsSeenInsideTheScopeAcrossAwaitsAndTheDefaultOutside) {
  server->route("GET", "/ok", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  // Moves the server out of the fixture so that both coroutines can share it; the fixture's own
  // pointer is null from here on.
  std::shared_ptr<HttpServer> shared = std::move(server);
  auto outside = HttpClient::current();
  EXPECT_NE(outside, nullptr);
  EXPECT_EQ(HttpClient::current(), outside);  // one default per thread
  auto scoped = std::make_shared<HttpClient>();
  auto inside = HttpClient::runWith(scoped, [&] { return seenAcrossAwaits(shared); });
  // Started outside the scope while the scoped one is suspended, so the two take turns on one
  // loop. If the installed client were a plain global or thread-wide value, one of them would see
  // the other's client after a wait.
  auto other = seenAcrossAwaits(shared);
  auto seen = loop->runUntilComplete(inside);
  EXPECT_EQ(seen, (std::vector<HttpClient*>{scoped.get(), scoped.get(), scoped.get()}));
  EXPECT_EQ(loop->runUntilComplete(other), (std::vector<HttpClient*>{outside.get(), outside.get(), outside.get()}));
  EXPECT_EQ(HttpClient::current(), outside);
}

class HttpsTest : public ::testing::TestWithParam<testing::LoopMode> {
 protected:
  std::unique_ptr<EventLoop> loop = testing::makeVirtualLoop(GetParam());
  std::unique_ptr<HttpServer> server = HttpServer::start(testing::testServerTls());
  // Answers localhost from a fixed table, so the https tests do not depend on the name lookup of
  // the machine they run on.
  std::shared_ptr<Resolver> resolver =
      std::make_shared<FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});

  // Takes `resolver` as it is at the time of the call. A test that needs other names must replace
  // the member first; a client built earlier keeps the old table.
  std::shared_ptr<HttpClient> clientTrusting(std::shared_ptr<TlsContext> tls) {
    HttpClientOptions options;
    options.resolver = resolver;
    options.tls = std::move(tls);
    return std::make_shared<HttpClient>(options);
  }
};

TEST_P(HttpsTest, SucceedsWithTheTestCaInstalledAndFailsWithoutIt) {
  server->route("POST", "/secure", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.body = "tls:" + req.body;
    return answer(std::move(r));
  });
  auto trusting = clientTrusting(testing::testClientTls());
  auto ok = loop->runUntilComplete(trusting->post(server->baseUrl() + "/secure", pattern(200000, 'k')));
  EXPECT_EQ(ok.body, "tls:" + pattern(200000, 'k'));

  auto plain = clientTrusting(TlsContext::client());
  try {
    loop->runUntilComplete(plain->post(server->baseUrl() + "/secure", "x"));
    FAIL() << "trusted a certificate of an unknown CA";
  } catch (const TlsError& e) {
    EXPECT_NE(e.toString().find("HandshakeException: "), std::string::npos);
    EXPECT_NE(e.toString().find("certificate verify failed"), std::string::npos) << e.toString();
  }
  // Counts the first POST alone: with the second the handshake failed, so its request was not
  // handed to a server whose certificate did not verify.
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST_P(HttpsTest, CertificateMustNameTheHostAsked) {
  server->route("GET", "/", [](HttpServerRequest) { return answer(HttpServerResponse()); });
  // Both names lead to the same address and server, so the refusal of other.test below can come
  // from the certificate's names and not from a failed lookup or connection.
  resolver = std::make_shared<FixedResolver>(
      std::map<std::string, std::string>{{"localhost", "127.0.0.1"}, {"other.test", "127.0.0.1"}});
  auto trusting = clientTrusting(testing::testClientTls());
  const std::string port = std::to_string(server->port());
  // Both names the certificate carries are accepted; a third name on the same server is not.
  EXPECT_EQ(loop->runUntilComplete(trusting->get("https://127.0.0.1:" + port + "/")).status, 200);
  EXPECT_EQ(loop->runUntilComplete(trusting->get("https://localhost:" + port + "/")).status, 200);
  EXPECT_THROW(loop->runUntilComplete(trusting->get("https://other.test:" + port + "/")), TlsError);
  EXPECT_EQ(server->requestCount(), 2u);
}

// A time-out that ends a request while its TLS read is in the middle of the
// answer closes the socket where the io_context runs. On a loop in I/O-thread
// mode that is the I/O thread, which runs the read's steps: the debug check of
// the close would end this test if the close ran on the loop's thread.
TEST_P(HttpsTest, TimeOutInTheMiddleOfATlsReadClosesTheSocketWhereTheIoContextRuns) {
  Completer<void> release;
  auto arrived = std::make_shared<bool>(false);
  server->route("GET", "/slow", [release, arrived](HttpServerRequest) {
    *arrived = true;
    HttpServerResponse r;
    r.body = pattern(200000, 's');
    // A quarter of the 200,000 bytes goes out and the rest waits for `release`, so the time-out
    // meets a client that has read a part of the body and is waiting for more.
    r.holdBodyAfter = 50000;
    r.releaseBody = release.future();
    return answer(std::move(r));
  });
  server->route("GET", "/quick", [](HttpServerRequest) {
    HttpServerResponse r;
    r.body = "quick";
    return answer(std::move(r));
  });
  auto trusting = clientTrusting(testing::testClientTls());
  HttpRequest request;
  request.url = server->baseUrl() + "/slow";
  request.timeout = Duration::seconds(10);
  auto pending = trusting->send(request);
  loop->runUntil([&] { return *arrived; });
  loop->advance(Duration::seconds(10) - Duration::microseconds(1));
  EXPECT_FALSE(pending.isCompleted());  // the first part of the body has arrived; the read goes on
  loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(pending.isCompleted());
  EXPECT_THROW(pending.get(), AnswerTimeoutError) << "a part of the answer came: the server was reached";

  release.complete();  // the server's rest meets a closed connection
  loop->runUntil([&] { return server->openConnections() == 0; });
  // The same client must still work after a time-out in the middle of a read, on a new connection,
  // since the one that timed out is not kept.
  EXPECT_EQ(loop->runUntilComplete(trusting->get(server->baseUrl() + "/quick")).body, "quick");
}

// A server that takes the TCP connection but never speaks TLS holds the
// request in its opening: the connection time-out ends it at exactly its
// limit, well before the whole request's, and closes the socket; a request
// without one waits for the whole request's time-out.
TEST_P(HttpsTest, ConnectionTimeOutBoundsTheOpeningApartFromTheWholeRequest) {
  std::unique_ptr<TcpListener> silent = TcpListener::bind();
  std::vector<std::shared_ptr<TcpConnection>> taken;
  // A std::function so that the callback can call it again: every accepted connection starts the
  // next accept, and an error, such as the one from closing the listener, ends the chain. The
  // callbacks refer to these locals, so the listener is closed and the loop run until idle before
  // the test returns.
  std::function<void()> acceptNext;
  acceptNext = [&] {
    silent->accept().onComplete([&](const Future<std::shared_ptr<TcpConnection>>& f) {
      if (f.hasError()) return;
      taken.push_back(f.get());
      acceptNext();
    });
  };
  acceptNext();
  auto trusting = clientTrusting(testing::testClientTls());
  struct Case {
    const char* name;
    std::optional<Duration> connectTimeout;
    Duration failsAfter;
    const char* text;
  };
  const Case cases[] = {
      {"a connection time-out of 15 s", Duration::seconds(15), Duration::seconds(15), "HTTP connection timed out"},
      {"none", std::nullopt, Duration::seconds(30), "HTTP request timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `taken` grows from case to case, so the wait below compares with the count before this
    // request instead of with a fixed number.
    const std::size_t before = taken.size();
    HttpRequest request;
    request.method = "POST";
    request.url = "https://localhost:" + std::to_string(silent->port()) + "/auth?key=secret";
    request.timeout = Duration::seconds(30);
    request.connectTimeout = c.connectTimeout;
    auto pending = trusting->send(request);
    loop->runUntil([&] { return taken.size() > before; });
    const Duration start = loop->now();
    loop->advance(c.failsAfter - Duration::microseconds(1));
    EXPECT_FALSE(pending.isCompleted());
    loop->advance(Duration::microseconds(1));
    ASSERT_TRUE(pending.isCompleted());
    EXPECT_EQ(loop->now() - start, c.failsAfter);
    try {
      pending.get();
      FAIL() << "a silent server answered";
    } catch (const TimeoutError& e) {
      // The reported duration names the bound that expired: 15 s for the connection time-out, 30 s
      // for the whole request's.
      EXPECT_EQ(e.duration(), c.failsAfter);
      EXPECT_NE(e.toString().find(c.text), std::string::npos) << e.toString();
      EXPECT_EQ(e.toString().find("secret"), std::string::npos) << e.toString();
      // The opening never ended: no server answered a request.
      EXPECT_EQ(dynamic_cast<const AnswerTimeoutError*>(&e), nullptr) << e.toString();
    }
    // The client's side of the connection is closed: the server reads its end.
    auto reading = taken.back()->read();
    std::optional<Chunk> rest;
    // The client speaks first in a TLS handshake, so its opening bytes are waiting to be read
    // ahead of the end. The loop reads past them until a read returns no chunk; checking the first
    // read alone would find data and prove nothing about the close.
    do {
      rest = loop->runUntilComplete(reading);
      if (rest) reading = taken.back()->read();
    } while (rest);
  }
  silent->close();
  loop->runUntilIdle();
}

TEST_P(HttpsTest, ReusedTlsConnectionServesTheNextRequestAndANewOneResumesTheSession) {
  server->keepConnectionsOpen();
  server->route("GET", "/n", [](HttpServerRequest req) {
    HttpServerResponse r;
    r.body = "n" + req.query.value_or("");
    return answer(std::move(r));
  });
  auto trusting = clientTrusting(testing::testClientTls());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loop->runUntilComplete(trusting->get(server->baseUrl() + "/n?" + std::to_string(i))).body,
              "n" + std::to_string(i));
  }
  EXPECT_EQ(server->acceptedConnections(), 1u);
  // Three requests on one connection need one handshake, and a first handshake has no earlier
  // session to resume.
  EXPECT_EQ(server->resumedSessions(), 0u);

  loop->advance(Duration::seconds(60));  // the idle connection closes
  EXPECT_EQ(loop->runUntilComplete(trusting->get(server->baseUrl() + "/n?4")).body, "n4");
  EXPECT_EQ(server->acceptedConnections(), 2u);
  // The session outlives the connection it came from: the client dropped the idle connection after
  // 60 s, yet the second handshake resumes what the first one set up.
  EXPECT_EQ(server->resumedSessions(), 1u);
}

// Runs the tests of the fixture once per loop mode, with the mode's name in the test's name. A
// suite of TEST_P without such an instantiation has no tests to run, so a new fixture needs its
// own.
INSTANTIATE_TEST_SUITE_P(LoopModes, HttpClientTest, ::testing::Values(testing::LoopMode::polled, testing::LoopMode::ioThread),
                         [](const auto& info) { return testing::loopModeName(info.param); });
INSTANTIATE_TEST_SUITE_P(LoopModes, HttpsTest, ::testing::Values(testing::LoopMode::polled, testing::LoopMode::ioThread),
                         [](const auto& info) { return testing::loopModeName(info.param); });

}  // namespace
}  // namespace qm::net
