#include "platform/net/tcp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/net/net_errors.h"
#include "platform/net/resolver.h"
#include "testing/descriptor_watch.h"
#include "testing/loop_mode.h"
#include "testing/reserved_port.h"

namespace qm::net {
namespace {

Chunk bytesOf(const std::string& s) { return Chunk(s.begin(), s.end()); }

// Reads until `n` bytes have arrived (or the stream ends).
Future<std::string> readAtLeast(std::shared_ptr<TcpConnection> c, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    auto chunk = co_await c->read();
    if (!chunk) break;
    out.append(chunk->begin(), chunk->end());
  }
  co_return out;
}

struct Pair {
  std::shared_ptr<TcpConnection> client;
  std::shared_ptr<TcpConnection> server;
};

Future<Pair> connectPair(TcpListener* listener) {
  auto accepted = listener->accept();
  auto client = co_await TcpConnection::connect("127.0.0.1", listener->port(), Duration::seconds(5));
  auto server = co_await accepted;
  co_return Pair{client, server};
}

// Every test of this file runs on a loop that polls its own io_context and
// again on a loop in I/O-thread mode, with the debug check of each Asio call.
class TcpTest : public ::testing::TestWithParam<testing::LoopMode> {
 protected:
  std::unique_ptr<EventLoop> loop = testing::makeVirtualLoop(GetParam());
};

TEST_P(TcpTest, BytesTravelBothWaysInOrderAndThePeersCloseEndsTheStreamOnce) {
  auto listener = TcpListener::bind();
  EXPECT_NE(listener->port(), 0);
  auto pair = loop->runUntilComplete(connectPair(listener.get()));
  EXPECT_EQ(pair.server->remotePort(), pair.client->localPort());
  EXPECT_EQ(pair.client->remoteAddress(), "127.0.0.1");

  // Writes queued back to back arrive whole and in order, a large one among them.
  std::string big(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto w1 = pair.client->write(bytesOf("first|"));
  auto w2 = pair.client->write(bytesOf(big));
  auto w3 = pair.client->write(bytesOf("|last"));
  auto received = readAtLeast(pair.server, 6 + big.size() + 5);
  EXPECT_EQ(loop->runUntilComplete(received), "first|" + big + "|last");
  loop->runUntilComplete(w3);
  EXPECT_TRUE(w1.isCompleted() && !w1.hasError());
  EXPECT_TRUE(w2.isCompleted() && !w2.hasError());

  auto answer = pair.server->write(bytesOf("pong"));
  EXPECT_EQ(loop->runUntilComplete(readAtLeast(pair.client, 4)), "pong");

  pair.client->close();
  EXPECT_FALSE(pair.client->isOpen());
  EXPECT_EQ(loop->runUntilComplete(pair.server->read()), std::nullopt);
  EXPECT_EQ(loop->runUntilComplete(pair.server->read()), std::nullopt);
  EXPECT_EQ(loop->now(), Duration());  // nothing waited on the virtual clock
}

TEST_P(TcpTest, CloseEndsAPendingReadAndFailsLaterWrites) {
  auto listener = TcpListener::bind();
  auto pair = loop->runUntilComplete(connectPair(listener.get()));
  auto pending = pair.client->read();
  loop->runUntilIdle();
  EXPECT_FALSE(pending.isCompleted());
  EXPECT_THROW(loop->runUntilComplete(pair.client->read()), StateError);  // one read at a time
  pair.client->close();
  pair.client->close();
  EXPECT_EQ(loop->runUntilComplete(pending), std::nullopt);
  try {
    loop->runUntilComplete(pair.client->write(bytesOf("late")));
    FAIL() << "write after close succeeded";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.kind(), SocketError::Kind::closed);
  }
}

TEST_P(TcpTest, ConnectionsAndListenersReleaseTheirDescriptors) {
  TcpListener::bind();  // the io_context opens its reactor's descriptors once, on first use
  loop->runUntilIdle();  // and the listener's close has reached the thread that runs the io_context
  const qm::testing::DescriptorWatch descriptors;
  {
    auto listener = TcpListener::bind();
    auto pair = loop->runUntilComplete(connectPair(listener.get()));
    pair.server->close();
    EXPECT_EQ(loop->runUntilComplete(pair.client->read()), std::nullopt);
    // The client still holds its socket until it is closed or dropped.
    pair.client.reset();
    pair.server.reset();
    listener->close();
    auto refused = listener->accept();
    EXPECT_TRUE(refused.hasError());
  }
  loop->runUntilIdle();
  EXPECT_EQ(descriptors.leftOpen(), std::vector<std::string>{});
}

TEST_P(TcpTest, RefusedConnectionIsASocketErrorOfItsKind) {
  // A port held and never listened on: no other program can answer there.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t port = refusing.port();
  try {
    loop->runUntilComplete(TcpConnection::connect("127.0.0.1", port, Duration::seconds(5)));
    FAIL() << "connected to a closed port";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.kind(), SocketError::Kind::connectionRefused) << e.toString();
    EXPECT_EQ(e.port(), port);
    EXPECT_NE(e.toString().find("SocketException: Connection failed (OS Error: "), std::string::npos) << e.toString();
  }
}

// A resolver that never answers, so a connect can only end by its time-out.
class SilentResolver : public Resolver {
 public:
  Future<std::vector<std::string>> resolve(std::string) override { return never.future(); }
  Completer<std::vector<std::string>> never;
};

TEST_P(TcpTest, ConnectTimesOutAtExactlyItsTimeOutInVirtualTime) {
  auto resolver = std::make_shared<SilentResolver>();
  auto connecting = TcpConnection::connect("slow.test", 80, Duration::seconds(7), resolver);
  try {
    loop->runUntilComplete(connecting);
    FAIL() << "connected through a silent resolver";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.duration(), Duration::seconds(7));
    EXPECT_NE(e.toString().find("TimeoutException"), std::string::npos);
  }
  EXPECT_EQ(loop->now(), Duration::seconds(7));
}

TEST_P(TcpTest, FixedTableResolvesNamesToLoopbackAndRefusesOthersWithoutTheNetwork) {
  auto resolver = std::make_shared<FixedResolver>(std::map<std::string, std::string>{{"node.test", "127.0.0.1"}});
  EXPECT_EQ(loop->runUntilComplete(resolver->resolve("node.test")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(loop->runUntilComplete(resolver->resolve("::1")), std::vector<std::string>{"::1"});
  auto unknown = resolver->resolve("elsewhere.example");
  ASSERT_TRUE(unknown.isCompleted());  // answered at once: nothing asked a name server
  try {
    unknown.get();
    FAIL();
  } catch (const SocketError& e) {
    EXPECT_EQ(e.kind(), SocketError::Kind::hostLookup);
    EXPECT_EQ(e.toString(), "SocketException: Failed host lookup: 'elsewhere.example', address = elsewhere.example");
  }

  auto listener = TcpListener::bind();
  auto accepted = listener->accept();
  auto client = loop->runUntilComplete(TcpConnection::connect("node.test", listener->port(), Duration::seconds(5), resolver));
  auto server = loop->runUntilComplete(accepted);
  EXPECT_EQ(client->remoteAddress(), "127.0.0.1");
  EXPECT_THROW(loop->runUntilComplete(TcpConnection::connect("elsewhere.example", 80, Duration::seconds(5), resolver)),
               SocketError);
}

TEST_P(TcpTest, SystemResolverTakesNumericAddressesAsTheyAre) {
  auto resolver = systemResolver();
  EXPECT_EQ(loop->runUntilComplete(resolver->resolve("127.0.0.1")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(isNumericAddress("::1"));
  EXPECT_FALSE(isNumericAddress("localhost"));
}

TEST_P(TcpTest, ListeningTwiceOnOnePortFails) {
  auto first = TcpListener::bind();
  EXPECT_THROW(TcpListener::bind("127.0.0.1", first->port()), SocketError);
}

INSTANTIATE_TEST_SUITE_P(LoopModes, TcpTest, ::testing::Values(testing::LoopMode::polled, testing::LoopMode::ioThread),
                         [](const auto& info) { return testing::loopModeName(info.param); });

}  // namespace
}  // namespace qm::net
