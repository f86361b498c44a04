/*
 * Runs the TCP transport, mostly through whole hosts, over loopback sockets on an event loop with
 * a virtual clock. Well-behaved hosts check negotiation, identity, time-outs, port sharing and
 * flow control; a hand-driven client stops at a chosen layer and sends malformed bytes there.
 * Futures are carried forward by running the loop, so a test first starts whatever must overlap
 * and then waits. Letting the loop go idle before an assertion gives the other side time to see a
 * close or an accept.
 */
#include "platform/p2p/tcp_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/net/resolver.h"
#include "platform/net/tcp.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/multistream.h"
#include "platform/p2p/noise_channel.h"
#include "platform/p2p/yamux.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/varint.h"
#include "testing/reserved_port.h"

namespace qm::p2p {
namespace {

// Echoes everything, then closes its side.
Future<void> tcpTestEcho(std::shared_ptr<Stream> stream) {
  for (;;) {
    crypto::Bytes chunk = co_await stream->read(70000);
    if (chunk.empty()) break;
    co_await stream->write(std::move(chunk));
  }
  // The far side reads its echo to the end, so without this its read would never finish.
  stream->closeWrite();
}

// Reads a socket to its end; answers how many bytes came.
Future<std::size_t> tcpTestDrain(std::shared_ptr<net::TcpConnection> socket) {
  std::size_t total = 0;
  while (auto chunk = co_await socket->read()) total += chunk->size();
  co_return total;
}

// Owns the loop that the hosts and coroutines of a test run on. Hosts are locals of the test body,
// so they are gone before the loop is. Time is virtual, which lets tests compare elapsed time
// exactly and skip over seconds with `advance`.
class TcpTransportTest : public ::testing::Test {
 protected:
  // The seed fixes the host's identity: seed 2 gives the key of 32 bytes of value 2, which tests
  // rebuild to know a peer's id or public key beforehand. The start is run to completion, so the
  // listen addresses can be read as soon as this returns.
  std::unique_ptr<Host> makeHost(std::uint8_t seed, TcpTransportSettings settings = {}) {
    auto host = std::make_unique<Host>(
        tcpHostOptions(seededKeyPair(seed), "quillmoor-test/" + std::to_string(seed), std::move(settings)));
    loop->runUntilComplete(host->start());
    return host;
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
};

TEST_F(TcpTransportTest, StreamsForSeveralProtocolsAtOnceCarryAMebibyteEachWayIntact) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  ASSERT_EQ(b->listenAddresses().size(), 1u);
  EXPECT_EQ(b->listenAddresses()[0].components()[0].value, "127.0.0.1");
  introduce(*a, *b);
  std::vector<std::shared_ptr<Stream>> served;
  for (const char* protocol : {"/echo/1.0.0", "/chat/1.0.0"}) {
    b->setHandler(protocol, [&](std::shared_ptr<Stream> s) {
      // Keeps a second reference before the echo takes the stream, so the test can ask it
      // afterwards which peer opened it. The echo is started and not waited for, leaving the
      // handler free for the next stream.
      served.push_back(s);
      tcpTestEcho(std::move(s));
    });
  }
  // The first protocol offered has no handler on the other host, so this open succeeds only if
  // negotiation goes on to the second.
  const auto echo = run(a->newStream(b->peerId(), {"/nothing/1", "/echo/1.0.0"}, Duration::seconds(10)));
  const auto chat = run(a->newStream(b->peerId(), {"/chat/1.0.0"}, Duration::seconds(10)));
  EXPECT_EQ(echo->protocol(), "/echo/1.0.0");
  EXPECT_EQ(chat->protocol(), "/chat/1.0.0");
  EXPECT_EQ(echo->remotePeer(), b->peerId());
  // Two different patterns, so bytes that strayed from one stream to the other would show in the
  // comparison.
  const crypto::Bytes one = bytePattern(1 << 20, 3);
  const crypto::Bytes two = bytePattern(1 << 20, 9);
  // All four are started before any is waited for. A mebibyte is four times the 256 KiB window,
  // and what is sent comes back, so a writer with nobody reading the echo would stall, and the
  // echo with it.
  Future<void> w1 = writeInOddPieces(echo, one);
  Future<void> w2 = writeInOddPieces(chat, two);
  Future<std::string> r1 = readAllText(echo);
  Future<std::string> r2 = readAllText(chat);
  EXPECT_EQ(run(r1), bytesText(one));
  EXPECT_EQ(run(r2), bytesText(two));
  run(w1);
  run(w2);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0]->remotePeer(), a->peerId());
  const auto connections = a->connections(b->peerId());
  // Both streams were opened separately yet share a single connection.
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].security, "/noise");
  EXPECT_EQ(connections[0].multiplexer, "/yamux/1.0.0");
}

TEST_F(TcpTransportTest, ARefusedProtocolFailsTheOpenAndKeepsTheConnection) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  introduce(*a, *b);
  b->setHandler("/echo/1.0.0", [](std::shared_ptr<Stream> s) { tcpTestEcho(std::move(s)); });
  EXPECT_THROW(run(a->newStream(b->peerId(), {"/x/1", "/y/1"}, Duration::seconds(10))), ProtocolNotSupportedError);
  // Refusal is an answer about the stream alone; the connection stays, and the next open must work
  // on it.
  EXPECT_EQ(a->connections(b->peerId()).size(), 1u);
  const auto echo = run(a->newStream(b->peerId(), {"/echo/1.0.0"}, Duration::seconds(10)));
  run(echo->write(textBytes("ok")));
  EXPECT_EQ(bytesText(run(echo->read(2))), "ok");
}

TEST_F(TcpTransportTest, DiallingUnderAnotherPeersIdFailsWithTheMismatch) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  // Files the second host's real address under the id of a third key. The socket connects, but the
  // handshake proves the identity of seed 2 where seed 3 was expected.
  const PeerId impostor = KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId();
  a->peerStore().addAddress(impostor, b->listenAddresses().at(0), Duration::hours(1));
  try {
    run(a->dial(impostor, Duration::seconds(10)));
    FAIL() << "expected a dial error";
  } catch (const DialError& e) {
    EXPECT_NE(std::string(e.what()).find("peer id mismatch"), std::string::npos) << e.what();
  }
  // The dialler's failure comes first; the accepting side learns of the close only as the loop
  // goes on, so its connection list is checked after that.
  loop->runUntilIdle();
  EXPECT_TRUE(a->connections().empty());
  EXPECT_TRUE(b->connections().empty());
}

TEST_F(TcpTransportTest, APeerThatNeverAnswersTheHandshakeFailsAtTheTimeOut) {
  TcpTransportSettings settings;
  // Unset, the handshake has the dial's time.
  EXPECT_EQ(settings.handshakeLimit(), settings.dialTimeout);
  // Well under the 60 seconds given to the dial below, so an elapsed time of exactly 4 seconds
  // shows which of the two limits ended it.
  settings.handshakeTimeout = Duration::seconds(4);
  auto a = makeHost(1, settings);
  // A plain listener with no host behind it: it takes the socket and never writes, so the dialler
  // waits for an answer to its first offer.
  auto mute = net::TcpListener::bind();
  Future<std::shared_ptr<net::TcpConnection>> accepted = mute->accept();
  const PeerId silent = KeyPair::fromSeed(crypto::Bytes(32, 5)).peerId();
  a->peerStore().addAddress(silent, Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(mute->port())),
                            Duration::hours(1));
  const Duration started = loop->now();
  Future<void> dialling = a->dial(silent, Duration::seconds(60));
  const auto socket = run(accepted);
  EXPECT_THROW(run(dialling), DialError);
  EXPECT_EQ(loop->now() - started, Duration::seconds(4));
  // The dialler closed its socket after its first offer, which carried
  // Noise's first message (its length and an ephemeral key of 32 bytes).
  EXPECT_EQ(run(tcpTestDrain(socket)),
            multistreamMessage(kMultistreamProtocol).size() + multistreamMessage("/noise").size() + 2 + 32);
}

TEST_F(TcpTransportTest, AClosedConnectionIsSeenOnceByTheOtherSideAndItsStreamsFail) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  introduce(*a, *b);
  std::shared_ptr<Stream> served;
  b->setHandler("/hold/1", [&](std::shared_ptr<Stream> s) { served = std::move(s); });
  int closedSeen = 0;
  auto events = b->connectionEvents().listen([&](const ConnectionEvent& e) {
    if (e.kind == ConnectionEvent::Kind::closed) ++closedSeen;
  });
  const auto stream = run(a->newStream(b->peerId(), {"/hold/1"}, Duration::seconds(10)));
  loop->runUntil([&] { return served != nullptr; });
  // Left pending across the hang-up, to show that a read already waiting is woken with the reset.
  // The dialling side's read at the end covers the other case, a read begun after the connection
  // has gone.
  Future<crypto::Bytes> waiting = served->read(10);
  a->hangUp(b->peerId());
  EXPECT_THROW(run(waiting), StreamResetError);
  // A second closed event would arrive during this run, so the count is taken only once nothing is
  // left to do.
  loop->runUntilIdle();
  EXPECT_EQ(closedSeen, 1);
  EXPECT_TRUE(b->connections().empty());
  EXPECT_THROW(run(stream->read(1)), StreamResetError);
}

TEST_F(TcpTransportTest, IdentifyFillsThePeerStoreOnBothSides) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  // Set before the hosts connect, so that the protocol list sent by identify already names it.
  b->setHandler("/echo/1.0.0", [](std::shared_ptr<Stream> s) { tcpTestEcho(std::move(s)); });
  introduce(*a, *b);
  // Replaces what the introduction stored with one address that lasts 5 seconds. After the clock
  // moves on 10 seconds, an address still in the store can only be one that the peer itself told.
  a->peerStore().clearAddresses(b->peerId());
  a->peerStore().addAddress(b->peerId(), b->listenAddresses().at(0), Duration::seconds(5));
  run(a->dial(b->peerId(), Duration::seconds(10)));
  // The dial completes without waiting for identify, which runs in both directions, so both stores
  // have to be filled before they are examined.
  loop->runUntil([&] { return !a->peerStore().protocols(b->peerId()).empty() &&
                              !b->peerStore().protocols(a->peerId()).empty(); });
  const auto told = a->peerStore().protocols(b->peerId());
  EXPECT_NE(std::find(told.begin(), told.end(), "/echo/1.0.0"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "/ipfs/id/1.0.0"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "/ipfs/ping/1.0.0"), told.end());
  EXPECT_EQ(a->peerStore().publicKey(b->peerId()), KeyPair::fromSeed(crypto::Bytes(32, 2)).publicKeyProto());
  EXPECT_EQ(b->peerStore().publicKey(a->peerId()), KeyPair::fromSeed(crypto::Bytes(32, 1)).publicKeyProto());
  // The address b told outlives the short one a was given.
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(a->peerStore().addresses(b->peerId()), b->listenAddresses());
}

TEST_F(TcpTransportTest, NamedAddressesAreDialledInTheirOwnFamily) {
  auto b = makeHost(2);
  // Component 0 is the IP address and component 1 the TCP port, here as text, ready to be put into
  // another address.
  const std::string port = b->listenAddresses().at(0).components().at(1).value;
  TcpTransportSettings settings;
  // The name resolves to an IPv4 address only, which is what separates the rows: "dns4" and "dns"
  // can use it, "dns6" cannot.
  settings.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"peer.test", "127.0.0.1"}});
  struct Case {
    const char* kind;
    bool reached;
  };
  const Case cases[] = {{"dns4", true}, {"dns", true}, {"dns6", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A fresh host for each row, so no connection from an earlier row can make the dial succeed.
    auto a = makeHost(1, settings);
    a->peerStore().addAddress(b->peerId(), Multiaddr::fromText(std::string("/") + c.kind + "/peer.test/tcp/" + port),
                              Duration::hours(1));
    if (c.reached) {
      run(a->dial(b->peerId(), Duration::seconds(10)));
      EXPECT_EQ(a->connectedness(b->peerId()), Connectedness::connected);
    } else {
      // The name has no IPv6 address: "/dns6/" does not fall back to IPv4.
      EXPECT_THROW(run(a->dial(b->peerId(), Duration::seconds(10))), DialError);
    }
    // The next row's host has the same seed and so the same peer id. Running the loop until idle
    // lets the old connection finish closing before that identity dials again.
    a.reset();
    loop->runUntilIdle();
  }
}

// With port sharing on, a dial leaves from the listen port (a name
// resolved first), so the peer sees the port a hole punch would dial; a
// second connection to the same place cannot have that four-tuple and
// leaves from a port the system picks. A refused dial says so, whichever
// port it left from.
TEST_F(TcpTransportTest, WithPortSharingDialsLeaveFromTheListenPortAndASecondToTheSamePlaceFromAnother) {
  auto b = makeHost(2);
  serveEcho(*b);
  const std::string port = b->listenAddresses().at(0).components().at(1).value;
  // A port this test holds, where nothing listens.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  struct Case {
    const char* name;
    bool portReuse;
    std::string address;
  };
  const Case cases[] = {
      {"an IP address, port sharing on", true, "/ip4/127.0.0.1/tcp/" + port},
      {"a name, port sharing on", true, "/dns4/peer.test/tcp/" + port},
      {"an IP address, port sharing off", false, "/ip4/127.0.0.1/tcp/" + port},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTransportSettings settings;
    settings.portReuse = c.portReuse;
    settings.resolver =
        std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"peer.test", "127.0.0.1"}});
    auto a = makeHost(1, settings);
    // Dials go through the transport itself, so that two connections to one peer can be opened on
    // purpose.
    const auto transport = a->options().transports().at(0);
    const auto listenPort = static_cast<std::uint16_t>(std::stoul(a->listenAddresses().at(0).components().at(1).value));
    const Multiaddr address = Multiaddr::fromText(c.address);
    const std::shared_ptr<Connection> first =
        run(transport->dial(address, a->peerId(), b->peerId(), a->connectionSink()));
    // The first connection must still be open here, since it is what occupies the four-tuple. If
    // this host listens on 5000 and the other on 6000, the first holds 5000 to 6000, so the second
    // has to leave from some other port.
    const std::shared_ptr<Connection> second =
        run(transport->dial(address, a->peerId(), b->peerId(), a->connectionSink()));
    ASSERT_TRUE(first->localPort().has_value());
    ASSERT_TRUE(second->localPort().has_value());
    // Compares two truths: the first dial leaves from the listen port exactly when sharing is on,
    // and from another when it is off.
    EXPECT_EQ(*first->localPort() == listenPort, c.portReuse);
    // Holds in all three rows, for two reasons: with sharing on the four-tuple is taken, with
    // sharing off the system picks the port.
    EXPECT_NE(*second->localPort(), listenPort);
    for (const std::shared_ptr<Connection>& connection : {first, second}) {
      const std::shared_ptr<Stream> stream = run(connection->openStream({"/echo/1"}));
      // Not waited for, so the reading below runs alongside the writing; the echo over both
      // connections shows that the one from the fallback port is a full connection too.
      unawaited(writeInOddPieces(stream, textBytes("both")));
      EXPECT_EQ(run(readAllText(stream)), "both");
      connection->close();
    }
    try {
      run(transport->dial(Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(closedPort)), a->peerId(),
                          b->peerId(), a->connectionSink()));
      ADD_FAILURE() << "a dial to a closed port connected";
    } catch (const DialError& e) {
      // The cause has to come through as refused with sharing on as well, and not be hidden by a
      // second try from another port.
      EXPECT_EQ(e.cause(), DialFailure::refused) << errorText(e);
    }
    a.reset();
    loop->runUntilIdle();
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST_F(TcpTransportTest, PingRunsOverTcp) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  introduce(*a, *b);
  auto rounds = a->ping(b->peerId());
  for (int i = 0; i < 3; ++i) {
    Future<std::optional<PingResult>> next = nextItem(rounds);
    const auto result = run(next);
    // Ends the test if the sequence of pings has finished, before the empty result would be
    // dereferenced.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->roundTrip.has_value());
  }
}

// How far a hostile client gets before it sends its bad bytes.
enum class HostileStage { raw, noise, underNoise, yamux };

// Builds the header alone. For a data frame `length` promises a payload the caller must append;
// for a window update it is the number of bytes to add to the window, and nothing follows.
crypto::Bytes hostileYamux(YamuxType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length) {
  const auto head = encodeYamuxHeader(YamuxHeader{type, flags, id, length});
  return crypto::Bytes(head.begin(), head.end());
}

// Connects to `port` as a peer would, up to `stage`, sends `bad` through
// the layer reached, then reads until the listener closes the socket.
// Answers whether it did close.
Future<bool> hostileClient(std::uint16_t port, HostileStage stage, crypto::Bytes bad) {
  auto tcp = co_await net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5));
  // The reader and the final loop below share this one socket. Bytes the reader may still hold do
  // not matter by then, because that loop looks only for the end.
  auto raw = std::make_shared<BufferedReader>(tcpByteChannel(tcp));
  std::shared_ptr<ByteChannel> through = raw->channelPtr();
  if (stage != HostileStage::raw) {
    std::vector<std::string> noise{"/noise"};
    co_await multistreamSelect(raw, std::move(noise));
  }
  if (stage == HostileStage::underNoise || stage == HostileStage::yamux) {
    const KeyPair identity = KeyPair::fromSeed(crypto::Bytes(32, 66));
    // No peer id is expected, so the client accepts whichever identity the listener proves.
    NoiseSecured secured = co_await noiseSecureOutbound(raw, identity, std::nullopt);
    // Under Noise the bad bytes go onto the socket as they are.
    through = stage == HostileStage::yamux ? std::shared_ptr<ByteChannel>(secured.channel) : raw->channelPtr();
    if (stage == HostileStage::yamux) {
      auto reader = std::make_shared<BufferedReader>(through);
      std::vector<std::string> yamux{"/yamux/1.0.0"};
      co_await multistreamSelect(reader, std::move(yamux));
    }
  }
  try {
    co_await through->write(std::move(bad));
  } catch (const std::exception&) {
    // The listener hung up before it took everything (what it read first
    // was enough to refuse).
  }
  // The raw socket tells whether the listener hung up.
  for (;;) {
    // What the listener sent before closing is read and dropped. An error and an orderly end both
    // count as a close. There is no false answer: if the listener kept the socket open, this would
    // go on waiting and the caller's run would not complete.
    std::optional<net::Chunk> chunk;
    try {
      chunk = co_await tcp->read();
    } catch (const std::exception&) {
      co_return true;
    }
    if (!chunk) co_return true;
  }
}

TEST_F(TcpTransportTest, HostileInputClosesOnlyItsOwnConnection) {
  auto b = makeHost(2);
  b->setHandler("/echo/1.0.0", [](std::shared_ptr<Stream> s) { tcpTestEcho(std::move(s)); });
  auto good = makeHost(3);
  introduce(*good, *b);
  // Opened before the first hostile client and used after each one, so damage reaching beyond the
  // offender's own connection would show here.
  const auto echo = run(good->newStream(b->peerId(), {"/echo/1.0.0"}, Duration::seconds(10)));
  const std::uint16_t port =
      static_cast<std::uint16_t>(std::stoi(b->listenAddresses().at(0).components().at(1).value));

  crypto::Bytes oversizedLine;
  // The prefix announces 5000 bytes and all of them follow, so the refusal cannot be put down to a
  // line cut short.
  writeVarint(oversizedLine, 5000);
  oversizedLine.resize(oversizedLine.size() + 5000, 'a');
  // The two length bytes, big-endian, say 65,535, the most they can express, and exactly that many
  // bytes follow.
  crypto::Bytes longHandshake = {0xff, 0xff};
  longHandshake.resize(2 + 0xffff, 7);
  // The first frame opens stream 1 and adds nothing to its window. The data frame then carries
  // 300,000 bytes against a window of 262,144, which is 37,856 too many.
  crypto::Bytes overWindow = hostileYamux(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  const crypto::Bytes beyond = hostileYamux(YamuxType::data, 0, 1, 300000);
  overWindow.insert(overWindow.end(), beyond.begin(), beyond.end());
  overWindow.resize(overWindow.size() + 300000, 1);
  crypto::Bytes overflow = hostileYamux(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  // Adding 4,294,967,295 to a window that already stands at 262,144 goes past what 32 bits can
  // hold.
  const crypto::Bytes huge = hostileYamux(YamuxType::windowUpdate, 0, 1, 0xffffffff);
  overflow.insert(overflow.end(), huge.begin(), huge.end());
  // The length, 0x0020, matches the 32 bytes that follow, so the framing is sound and it is the
  // authentication that fails.
  crypto::Bytes forged = {0x00, 0x20};
  forged.resize(2 + 0x20, 9);
  struct Case {
    const char* name;
    HostileStage stage;
    crypto::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"an oversized multistream line", HostileStage::raw, oversizedLine},
      {"not multistream-select at all", HostileStage::raw, textBytes("GET / HTTP/1.1\r\n\r\n")},
      {"a Noise handshake message of 65,535 bytes", HostileStage::noise, longHandshake},
      {"a sealed message that does not open", HostileStage::underNoise, forged},
      {"a Yamux frame above the window", HostileStage::yamux, overWindow},
      {"a window update that overflows", HostileStage::yamux, overflow},
      {"an unknown frame type", HostileStage::yamux, crypto::fromHex("000900000000000100000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied because the table is const and the client takes the bytes over.
    crypto::Bytes bytes = c.bytes;
    const Duration before = loop->now();
    Future<bool> closed = hostileClient(port, c.stage, std::move(bytes));
    EXPECT_TRUE(run(closed));
    // At once, not at a time-out.
    EXPECT_EQ(loop->now() - before, Duration());
    // The established peer is served as before.
    run(echo->write(textBytes("still")));
    EXPECT_EQ(bytesText(run(echo->read(5))), "still");
  }
}

TEST_F(TcpTransportTest, InboundConnectionsStillHandshakingAreBounded) {
  TcpTransportSettings settings;
  settings.maxUpgradingInbound = 2;
  settings.handshakeTimeout = Duration::seconds(5);
  auto b = makeHost(2, settings);
  const std::uint16_t port =
      static_cast<std::uint16_t>(std::stoi(b->listenAddresses().at(0).components().at(1).value));
  const auto transport = b->options().transports().at(0);
  // The cast relies on the host's first transport being a `TcpTransport`; it is needed to reach
  // the count, which the base type is not used for here.
  auto& tcp = static_cast<TcpTransport&>(*transport);
  // Holds the sockets open. Dropped, they could end their upgrades early and free the places this
  // test needs filled.
  std::vector<std::shared_ptr<net::TcpConnection>> silent;
  for (int i = 0; i < 2; ++i) {
    silent.push_back(run(net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5))));
  }
  // A client's connect can complete before the listener has accepted the socket, so the count is
  // read only after the loop has caught up.
  loop->runUntilIdle();
  EXPECT_EQ(tcp.upgradingInbound(), 2u);
  // A third is closed at once; the two waiting are untouched.
  auto third = run(net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5)));
  const Duration before = loop->now();
  // Zero bytes means the socket was closed before any negotiation was sent on it.
  EXPECT_EQ(run(tcpTestDrain(third)), 0u);
  EXPECT_EQ(loop->now() - before, Duration());
  EXPECT_EQ(tcp.upgradingInbound(), 2u);
  // The handshake time-out frees their places.
  loop->advance(Duration::seconds(5));
  EXPECT_EQ(tcp.upgradingInbound(), 0u);
}

TEST_F(TcpTransportTest, TwoHundredFiftySixStreamsOpenAndThe257thIsReset) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  introduce(*a, *b);
  std::vector<std::shared_ptr<Stream>> served;
  b->setHandler("/hold/1", [&](std::shared_ptr<Stream> s) { served.push_back(std::move(s)); });
  std::vector<std::shared_ptr<Stream>> opened;
  for (int i = 0; i < 256; ++i) {
    opened.push_back(run(a->newStream(b->peerId(), {"/hold/1"}, Duration::seconds(10))));
  }
  loop->runUntil([&] { return served.size() == 256; });
  // The refusal comes as a reset of this one stream. The 256 before it stay open because both
  // vectors hold them.
  EXPECT_THROW(run(a->newStream(b->peerId(), {"/hold/1"}, Duration::seconds(10))), StreamResetError);
  // The others still carry bytes.
  run(opened[255]->write(textBytes("last")));
  EXPECT_EQ(bytesText(run(served[255]->read(4))), "last");
}

TEST_F(TcpTransportTest, AReaderThatStopsReadingHoldsItsWriterAfterOneWindow) {
  auto a = makeHost(1);
  auto b = makeHost(2);
  introduce(*a, *b);
  std::shared_ptr<Stream> served;
  b->setHandler("/slow/1", [&](std::shared_ptr<Stream> s) { served = std::move(s); });
  const auto stream = run(a->newStream(b->peerId(), {"/slow/1"}, Duration::seconds(10)));
  std::size_t written = 0;
  // Writes of 64 KiB until one does not complete: the window is 256 KiB.
  for (int i = 0; i < 16; ++i) {
    Future<void> w = stream->write(crypto::Bytes(65536, 7));
    // Once the loop is idle, a write that has not completed is waiting for window and not merely
    // for its turn.
    loop->runUntilIdle();
    if (!w.isCompleted()) {
      // Reading frees the writer.
      std::size_t got = 0;
      while (got < written + 65536) got += run(served->read(1 << 20)).size();
      // The held write completes only after the reads above have taken everything sent before it
      // and its own 64 KiB as well.
      run(w);
      break;
    }
    written += 65536;
  }
  // `written` counts completed writes only. Four of them make 262,144, one full window, and the
  // fifth is held; the lower bound also allows the fourth to be the one held, at 196,608.
  EXPECT_GE(written, 196608u);
  EXPECT_LE(written, 262144u);
}

TEST_F(TcpTransportTest, AddressesTheTransportTakes) {
  auto keyPair = std::make_shared<KeyPair>(KeyPair::fromSeed(crypto::Bytes(32, 1)));
  TcpTransport transport(keyPair);
  const std::string peer = keyPair->peerId().toText();
  struct Case {
    std::string address;
    bool listen;
    bool dial;
  };
  // A trailing peer id may be dialled but not listened on, as are names. Followed by
  // "/p2p-circuit" the same address is refused for both, so the match has to cover the whole
  // address and not just its beginning.
  const std::vector<Case> cases = {
      {"/ip4/127.0.0.1/tcp/0", true, true},
      {"/ip6/::1/tcp/4001", true, true},
      {"/dns4/relay.example/tcp/443", false, true},
      {"/dns6/relay.example/tcp/443", false, true},
      {"/dns/relay.example/tcp/443", false, true},
      {"/ip4/127.0.0.1/tcp/4001/p2p/" + peer, false, true},
      {"/ip4/0.0.0.0/udp/0/udx", false, false},
      {"/ip4/127.0.0.1/udp/4001/quic-v1", false, false},
      {"/memory/3", false, false},
      {"/ip4/127.0.0.1/tcp/1/p2p/" + peer + "/p2p-circuit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Multiaddr address = Multiaddr::fromText(c.address);
    EXPECT_EQ(transport.canListen(address), c.listen);
    EXPECT_EQ(transport.canDial(address), c.dial);
  }
}

}  // namespace
}  // namespace qm::p2p
