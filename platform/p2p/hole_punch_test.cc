#include "platform/p2p/hole_punch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/net/tcp.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/circuit_relay.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/p2p_errors.h"
#include "testing/fake_circuit_relay.h"
#include "testing/reserved_port.h"

namespace qm::p2p {
namespace hole_punch_test {

using qm::testing::FakeCircuitRelay;

// Whether a TCP socket binds to ::1 here (no loop needed to ask).
bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(HolePunchMessages, ReadBackAsWrittenAndOnlyTheTwoTypesRead) {
  HolePunchMessage connect;
  connect.type = HolePunchMessage::Type::connect;
  connect.addresses = {Multiaddr::fromText("/ip4/192.0.2.7/tcp/4001"), Multiaddr::fromText("/ip6/2001:db8::7/tcp/1")};
  const HolePunchMessage back = decodeHolePunchMessage(encodeHolePunchMessage(connect));
  EXPECT_EQ(back.type, HolePunchMessage::Type::connect);
  EXPECT_EQ(back.addresses, connect.addresses);
  // An IPv6 address goes as its binary multiaddr: code 0x29 and the 16
  // bytes, then tcp (6) and the port.
  const crypto::Bytes six = encodeHolePunchMessage(
      HolePunchMessage{HolePunchMessage::Type::connect, {Multiaddr::fromText("/ip6/::1/tcp/4001")}});
  crypto::Bytes expected{0x08, 0x64, 0x12, 0x14, 0x29};
  for (int i = 0; i < 15; ++i) expected.push_back(0x00);
  for (const std::uint8_t b : {0x01, 0x06, 0x0f, 0xa1}) expected.push_back(b);
  EXPECT_EQ(six, expected);
  EXPECT_EQ(decodeHolePunchMessage(six).addresses.at(0).toText(), "/ip6/::1/tcp/4001");
  // CONNECT is 100 and SYNC 300 on the wire, the addresses field 2.
  EXPECT_EQ(encodeHolePunchMessage(HolePunchMessage{HolePunchMessage::Type::sync, {}}),
            (crypto::Bytes{0x08, 0xAC, 0x02}));

  struct Case {
    const char* name;
    crypto::Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"no type, an address", {0x12, 0x00}},
      {"type 200", {0x08, 0xC8, 0x01}},
      {"cut short", {0x08}},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeHolePunchMessage(c.bytes), FormatError);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
  // An address that does not read is left out, the message kept.
  const HolePunchMessage odd = decodeHolePunchMessage(crypto::Bytes{0x08, 0x64, 0x12, 0x02, 0xFF, 0xFF});
  EXPECT_EQ(odd.type, HolePunchMessage::Type::connect);
  EXPECT_TRUE(odd.addresses.empty());
}

// Identify as two peers answer it for the test: where each says it saw
// the asker.
Future<void> identifySeenAt(std::shared_ptr<Stream> stream, crypto::Bytes keyProto, Multiaddr observed) {
  IdentifyInfo info;
  info.protocolVersion = kIdentifyProtocolVersion;
  info.publicKey = std::move(keyProto);
  info.observedAddress = std::move(observed);
  co_await stream->write(lengthPrefixed(encodeIdentify(info)));
  stream->close();
}

// A relay on loopback TCP (seed 1), "a" (seed 2) reserving on it, "b"
// (seed 3) dialling a through it; a and b punch holes unless told not to.
// The virtual clock runs while the sockets are real.
class HolePunchHosts : public ::testing::Test {
 protected:
  HolePunchHosts() {
    relayKey = seededKeyPair(1);
    relayHost = std::make_unique<Host>(tcpHostOptions(relayKey, std::string("relay")));
    run(relayHost->start());
    relay = std::make_unique<FakeCircuitRelay>(*relayHost, *relayKey, FakeCircuitRelay::Settings{});
  }

  ~HolePunchHosts() override {
    subscriptions.clear();
    b.reset();
    a.reset();
    relay.reset();
    relayHost.reset();
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  // Polls on the virtual clock until `done` or `limit` has passed.
  void waitFor(const std::function<bool()>& done, Duration limit = Duration::seconds(30)) {
    const Future<void> waiting = [](std::function<bool()> d) -> Future<void> {
      while (!d()) co_await delay(Duration::milliseconds(10));
    }(done);
    run(qm::timeout(waiting, limit));
  }

  Multiaddr relayAddress() const { return relayHost->listenAddresses().at(0).withPeerId(relayHost->peerId()); }

  std::unique_ptr<Host> peer(std::uint8_t seed, bool reserve, bool punch,
                             const std::string& listen = "/ip4/127.0.0.1/tcp/0") {
    TcpTransportSettings tcp;
    tcp.portReuse = punch;
    HostOptions options = tcpHostOptions(seededKeyPair(seed), std::string("peer"), tcp, listen);
    options.add(CircuitRelayOption{true, reserve ? std::vector<Multiaddr>{relayAddress()} : std::vector<Multiaddr>{}});
    if (punch) options.add(HolePunchingOption{false});
    auto host = std::make_unique<Host>(std::move(options));
    run(host->start());
    if (reserve) waitFor([&h = *host] { return !h.relayClient()->reservations().empty(); });
    return host;
  }

  void watch(Host& host, std::vector<HolePunchEvent>& into) {
    subscriptions.push_back(host.holePuncher()->events().listen([&into](const HolePunchEvent& e) { into.push_back(e); }));
  }

  static std::vector<std::string> kindsOf(const std::vector<HolePunchEvent>& events) {
    std::vector<std::string> out;
    for (const HolePunchEvent& e : events) out.push_back(holePunchEventKindName(e.kind) + " " + std::to_string(e.attempt));
    return out;
  }

  Multiaddr circuitTo(const Host& to) const {
    return relayAddress().encapsulate(Multiaddr::fromText("/p2p-circuit")).withPeerId(to.peerId());
  }

  // b dials a at its circuit address alone (what an earlier connection
  // told of a is forgotten).
  void dialThroughRelay() {
    b->peerStore().clearAddresses(a->peerId());
    b->peerStore().addAddress(a->peerId(), circuitTo(*a), Duration::hours(1));
    run(b->dial(a->peerId(), Duration::seconds(10)));
  }

  // The host of `seed` answers identify telling only `addresses` as where
  // it listens (its CONNECT still tells where it does).
  static void tellOnly(Host& host, std::uint8_t seed, std::vector<Multiaddr> addresses) {
    IdentifyInfo info;
    info.protocolVersion = kIdentifyProtocolVersion;
    info.publicKey = seededKeyPair(seed)->publicKeyProto();
    info.listenAddresses = std::move(addresses);
    info.protocols = host.protocols();
    const crypto::Bytes message = lengthPrefixed(encodeIdentify(info));
    host.setHandler(
        kIdentifyProtocol,
        [message](std::shared_ptr<Stream> stream) {
          auto answer = [](std::shared_ptr<Stream> s, crypto::Bytes m) -> Future<void> {
            co_await s->write(std::move(m));
            s->close();
          };
          unawaited(answer(std::move(stream), message));
        },
        StreamHandlerOptions{.runOnLimitedConnection = true});
  }

  static Multiaddr privateAddressOf(const Host& host) {
    return Multiaddr::fromText("/ip4/10.7.0.2/tcp/" + host.listenAddresses().at(0).components().at(1).value);
  }

  static std::optional<ConnectionInfo> directOf(Host& host, const PeerId& to) {
    for (const ConnectionInfo& c : host.connections(to)) {
      if (!c.remoteAddress.isCircuit()) return c;
    }
    return std::nullopt;
  }

  // Once the grace has passed only the direct connection stands, both sides.
  void expectOnlyDirectAfterGrace() {
    loop->advance(Duration::seconds(6));
    waitFor([&] { return b->connections(a->peerId()).size() == 1 && a->connections(b->peerId()).size() == 1; });
    EXPECT_FALSE(a->connections(b->peerId()).at(0).remoteAddress.isCircuit());
    EXPECT_FALSE(b->connections(a->peerId()).at(0).remoteAddress.isCircuit());
  }

  // Between the rows of a table: the two peers go, the relay stays.
  void dropPeers() {
    subscriptions.clear();
    b.reset();
    a.reset();
  }

  static std::size_t directCount(Host& host, const PeerId& to) {
    const std::vector<ConnectionInfo> all = host.connections(to);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const ConnectionInfo& c) { return !c.remoteAddress.isCircuit(); }));
  }

  // Two observers see `mapped` at one IP with two ports, as a translator
  // that maps per destination shows it; they are kept while it matters.
  std::vector<std::unique_ptr<Host>> mapPerDestination(Host& mapped) {
    std::vector<std::unique_ptr<Host>> observers;
    for (const std::uint8_t n : {std::uint8_t(70), std::uint8_t(71)}) {
      observers.push_back(std::make_unique<Host>(tcpHostOptions(seededKeyPair(n), std::string("observer"))));
      Host& observer = *observers.back();
      run(observer.start());
      const Multiaddr seen = Multiaddr::fromText("/ip4/203.0.113.9/tcp/" + std::to_string(40000 + n));
      observer.setHandler(kIdentifyProtocol, [key = seededKeyPair(n)->publicKeyProto(), seen](std::shared_ptr<Stream> st) {
        unawaited(identifySeenAt(std::move(st), key, seen));
      });
      introduce(mapped, observer);
      run(mapped.dial(observer.peerId(), Duration::seconds(5)));
    }
    waitFor([&] { return mapped.mapsPerDestination(); });
    return observers;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<KeyPair> relayKey;
  std::unique_ptr<Host> relayHost;
  std::unique_ptr<FakeCircuitRelay> relay;
  std::unique_ptr<Host> a;
  std::unique_ptr<Host> b;
  std::vector<StreamSubscription<HolePunchEvent>> subscriptions;
};

TEST_F(HolePunchHosts, DirectConnectionReplacesTheRelayedOneAndCarriesNewStreams) {
  a = peer(2, true, true);
  b = peer(3, false, true);
  // b tells through identify only an address of its private network, which
  // a does not dial: the exchange runs.
  tellOnly(*b, 3, {privateAddressOf(*b)});
  serveEcho(*a);
  std::vector<HolePunchEvent> aEvents;
  std::vector<HolePunchEvent> bEvents;
  watch(*a, aEvents);
  watch(*b, bEvents);
  dialThroughRelay();
  ASSERT_EQ(b->connectedness(a->peerId()), Connectedness::limited);
  // A stream of a protocol that does not run on a limited connection,
  // asked at once, waits for the punch and goes over the direct connection.
  const Future<std::shared_ptr<Stream>> opening = b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30));
  const std::shared_ptr<Stream> stream = run(opening);
  EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::connected);

  // a (the relayed connection came in to it) began and timed the round
  // trip; both made one attempt and got the direct connection.
  EXPECT_EQ(kindsOf(aEvents), (std::vector<std::string>{"attempt 1", "direct 1"}));
  EXPECT_EQ(kindsOf(bEvents), (std::vector<std::string>{"attempt 1", "direct 1"}));
  ASSERT_FALSE(aEvents.empty());
  EXPECT_TRUE(aEvents[0].initiator);
  EXPECT_TRUE(aEvents[0].roundTrip.has_value());
  EXPECT_FALSE(bEvents[0].initiator);
  // Each dialled the other's listen address (loopback: both have only that).
  EXPECT_EQ(aEvents[0].addresses, b->listenAddresses());
  EXPECT_EQ(bEvents[0].addresses, a->listenAddresses());
  EXPECT_EQ(b->holePuncher()->ownAddresses(), b->listenAddresses());

  // b dialled through the relay, so it is the client on the direct
  // connection whichever socket won.
  const auto direct = [](Host& host, const PeerId& to) { return directOf(host, to); };
  ASSERT_TRUE(direct(*b, a->peerId()).has_value());
  ASSERT_TRUE(direct(*a, b->peerId()).has_value());
  EXPECT_EQ(direct(*b, a->peerId())->direction, Direction::outbound);
  EXPECT_EQ(direct(*a, b->peerId())->direction, Direction::inbound);
  EXPECT_FALSE(direct(*b, a->peerId())->limited);
  EXPECT_EQ(bEvents.back().connectionId, direct(*b, a->peerId())->id);

  // A large echo the relay's limit (128 KiB) would have cut.
  const crypto::Bytes sent = bytePattern(300000, 9);
  unawaited(writeInOddPieces(stream, sent));
  EXPECT_EQ(run(readAllText(stream)), bytesText(sent));

  // After the grace the relayed connection is gone on both sides; new
  // streams keep going direct, even with the relay gone.
  expectOnlyDirectAfterGrace();
  relay.reset();
  relayHost.reset();
  loop->runUntilIdle();
  const std::shared_ptr<Stream> later = run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(10)));
  unawaited(writeInOddPieces(later, textBytes("after the relay")));
  EXPECT_EQ(run(readAllText(later)), "after the relay");
}

// The far side of a hole punch as a script: it writes down each message
// and answers each CONNECT with its given addresses.
struct Script {
  std::vector<Multiaddr> answer;
  std::vector<std::string> read;
  std::vector<std::vector<Multiaddr>> told;
  bool ended = false;
};

Future<void> runScript(Script* script, std::shared_ptr<Stream> stream) {
  auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
  try {
    for (;;) {
      Future<crypto::Bytes> reading = readLengthPrefixed(reader, kDcutrMaxMessage, "script");
      const crypto::Bytes body = co_await reading;
      const HolePunchMessage m = decodeHolePunchMessage(body);
      script->read.push_back(m.type == HolePunchMessage::Type::connect ? "CONNECT" : "SYNC");
      if (m.type != HolePunchMessage::Type::connect) continue;
      script->told.push_back(m.addresses);
      const HolePunchMessage answer{HolePunchMessage::Type::connect, script->answer};
      co_await stream->write(lengthPrefixed(encodeHolePunchMessage(answer)));
    }
  } catch (const std::exception&) {
    script->ended = true;
  }
}

// The far side is a script that answers each CONNECT with an address
// nothing listens at: every attempt fails, and the one that began tries
// three times on one stream, each a CONNECT answered and a SYNC, then ends.
TEST_F(HolePunchHosts, ThreeAttemptsInTheProtocolsOrderThenTheRelayedConnectionStays) {
  a = peer(2, true, true);
  b = peer(3, false, false);
  // A port held and never listened on: no other program can answer there.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  const Multiaddr nowhere = Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(closedPort));
  Script script;
  script.answer = {nowhere};
  tellOnly(*b, 3, {privateAddressOf(*b)});
  b->setHandler(
      kDcutrProtocol, [&script](std::shared_ptr<Stream> stream) { unawaited(runScript(&script, std::move(stream))); },
      StreamHandlerOptions{.runOnLimitedConnection = true});
  std::vector<HolePunchEvent> aEvents;
  watch(*a, aEvents);
  dialThroughRelay();
  waitFor([&] { return script.ended; }, Duration::minutes(2));
  EXPECT_EQ(script.read, (std::vector<std::string>{"CONNECT", "SYNC", "CONNECT", "SYNC", "CONNECT", "SYNC"}));
  ASSERT_EQ(script.told.size(), 3u);
  for (const auto& addresses : script.told) EXPECT_EQ(addresses, a->listenAddresses());
  EXPECT_EQ(kindsOf(aEvents),
            (std::vector<std::string>{"attempt 1", "attempt 2", "attempt 3", "failed 3"}));
  for (const HolePunchEvent& e : aEvents) {
    if (e.kind == HolePunchEvent::Kind::attempt) {
      EXPECT_EQ(e.addresses, (std::vector<Multiaddr>{nowhere}));
    }
  }
  EXPECT_FALSE(aEvents.back().error.empty());
  EXPECT_FALSE(a->holePuncher()->upgrading(b->peerId()));
  // The relayed connection stays, and still refuses what needs a direct one.
  EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::limited);
  EXPECT_THROW(run(a->newStream(b->peerId(), {"/echo/1"}, Duration::seconds(5))), DialError);
}

// A punch that failed is remembered for the addresses the peer told: the
// next relayed connection within the memory's time tries no dial and no
// SYNC (its CONNECT carries no address, and the exchange ends once the
// peer has answered); a peer that now tells other addresses, or a memory
// that lapsed, gets the full three attempts again.
TEST_F(HolePunchHosts, AFailedPunchIsRememberedForThePeersAddressesUntilItsMemoryLapses) {
  a = peer(50, true, true);
  b = peer(51, false, false);
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  const Multiaddr nowhere = Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(closedPort));
  auto script = std::make_shared<Script>();
  script->answer = {nowhere};
  b->setHandler(
      kDcutrProtocol, [script](std::shared_ptr<Stream> stream) { unawaited(runScript(script.get(), std::move(stream))); },
      StreamHandlerOptions{.runOnLimitedConnection = true});
  std::vector<HolePunchEvent> aEvents;
  watch(*a, aEvents);
  const std::vector<std::string> threeAttempts = {"CONNECT", "SYNC", "CONNECT", "SYNC", "CONNECT", "SYNC"};
  // One relayed connection from b, its punch run to its end; what the
  // script read, and a's events of it.
  const auto punchOnce = [&]() -> std::vector<std::string> {
    *script = Script{{nowhere}, {}, {}, false};
    aEvents.clear();
    b->hangUp(a->peerId());
    waitFor([&] { return a->connections(b->peerId()).empty(); });
    dialThroughRelay();
    waitFor([&] { return script->ended; }, Duration::minutes(2));
    waitFor([&] { return !a->holePuncher()->upgrading(b->peerId()); });
    return script->read;
  };
  tellOnly(*b, 51, {privateAddressOf(*b)});
  ASSERT_EQ(punchOnce(), threeAttempts);
  ASSERT_EQ(kindsOf(aEvents), (std::vector<std::string>{"attempt 1", "attempt 2", "attempt 3", "failed 3"}));
  ASSERT_TRUE(a->holePuncher()->rememberedFailure(b->peerId()).has_value());

  struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> read;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"again within the memory, at the same addresses", [] {}, {"CONNECT"}, {"failed 0"}},
      {"the peer tells other addresses", [&] { tellOnly(*b, 51, {Multiaddr::fromText("/ip4/10.7.0.3/tcp/9")}); },
       threeAttempts, {"attempt 1", "attempt 2", "attempt 3", "failed 3"}},
      {"again at those addresses", [] {}, {"CONNECT"}, {"failed 0"}},
      {"once the memory has lapsed", [&] { loop->advance(HolePuncher::Settings{}.failureMemory); }, threeAttempts,
       {"attempt 1", "attempt 2", "attempt 3", "failed 3"}},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_EQ(punchOnce(), c.read);
    EXPECT_EQ(kindsOf(aEvents), c.kinds);
    if (c.read.size() == 1) {
      // The CONNECT told nothing, and nothing was dialled.
      ASSERT_EQ(script->told.size(), 1u);
      EXPECT_TRUE(script->told[0].empty());
    }
    EXPECT_TRUE(a->holePuncher()->rememberedFailure(b->peerId()).has_value());
    EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::limited);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// A host whose translator maps its listen port to another port for each
// destination (two peers saw it at one IP with two ports) has no address a
// punch could reach: whichever side it is, the exchange ends at the first
// CONNECT with no dial either side, the stream held for the punch is told
// at once that the relay alone reaches the peer, both remember it, and the
// next relayed connection's stream is told as soon as the peer is
// identified.
TEST_F(HolePunchHosts, AHostWhoseTranslatorMapsPerDestinationEndsThePunchAtTheFirstConnect) {
  struct Case {
    const char* name;
    // Which side's translator maps per destination: a (the relayed
    // connection comes in to it, and it begins) or b (it dialled).
    bool atInitiator;
  };
  const Case cases[] = {
      {"the side that begins", true},
      {"the side that dialled through the relay", false},
  };
  int rows = 0;
  std::uint8_t seed = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = peer(seed, true, true);
    b = peer(static_cast<std::uint8_t>(seed + 1), false, true);
    tellOnly(*b, seed + 1, {privateAddressOf(*b)});
    serveEcho(*a);
    Host& mapped = c.atInitiator ? *a : *b;
    std::vector<std::unique_ptr<Host>> observers = mapPerDestination(mapped);
    EXPECT_TRUE(mapped.holePuncher()->ownAddresses().empty());
    std::vector<HolePunchEvent> aEvents;
    std::vector<HolePunchEvent> bEvents;
    watch(*a, aEvents);
    watch(*b, bEvents);
    dialThroughRelay();
    const Duration asked = loop->now();
    try {
      run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30)));
      ADD_FAILURE() << "a stream needing a direct connection opened";
    } catch (const DialError& e) {
      EXPECT_EQ(e.cause(), DialFailure::relayOnly) << errorText(e);
    }
    EXPECT_LT(loop->now() - asked, Duration::seconds(1));
    waitFor([&] { return !a->holePuncher()->upgrading(b->peerId()) && !aEvents.empty(); });
    EXPECT_EQ(kindsOf(aEvents), (std::vector<std::string>{"failed 0"}));
    EXPECT_EQ(kindsOf(bEvents), (std::vector<std::string>{"failed 0"}));
    EXPECT_TRUE(a->holePuncher()->rememberedFailure(b->peerId()).has_value());
    EXPECT_TRUE(b->holePuncher()->rememberedFailure(a->peerId()).has_value());
    EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::limited);

    // The next relayed connection: the held stream is told at once.
    b->hangUp(a->peerId());
    waitFor([&] { return a->connections(b->peerId()).empty(); });
    aEvents.clear();
    bEvents.clear();
    dialThroughRelay();
    const Duration again = loop->now();
    EXPECT_THROW(run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30))), DialError);
    EXPECT_LT(loop->now() - again, Duration::seconds(1));
    waitFor([&] { return !a->holePuncher()->upgrading(b->peerId()); });
    for (const HolePunchEvent& e : aEvents) EXPECT_NE(e.kind, HolePunchEvent::Kind::attempt);
    for (const HolePunchEvent& e : bEvents) EXPECT_NE(e.kind, HolePunchEvent::Kind::attempt);
    observers.clear();
    dropPeers();
    seed = static_cast<std::uint8_t>(seed + 2);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// The punch can fail before identify on the relayed connection has told
// what the peer listens at (the peer's first CONNECT ends it at once when
// its translator maps per destination): the failure is then remembered for
// the addresses identify tells once it ends, so the next relayed connection
// still tries nothing.
TEST_F(HolePunchHosts, AFailureBeforeThePeersIdentifyIsRememberedForWhatItThenTells) {
  a = peer(90, true, true);
  b = peer(91, false, true);
  serveEcho(*a);
  std::vector<std::unique_ptr<Host>> observers = mapPerDestination(*a);
  // a's identify answers are held until b's punch has failed.
  auto held = std::make_shared<std::vector<std::shared_ptr<Stream>>>();
  a->setHandler(
      kIdentifyProtocol, [held](std::shared_ptr<Stream> stream) { held->push_back(std::move(stream)); },
      StreamHandlerOptions{.runOnLimitedConnection = true});
  std::vector<HolePunchEvent> bEvents;
  watch(*b, bEvents);
  dialThroughRelay();
  waitFor([&] { return !bEvents.empty(); });
  EXPECT_EQ(kindsOf(bEvents), (std::vector<std::string>{"failed 0"}));
  ASSERT_FALSE(held->empty());

  IdentifyInfo info;
  info.protocolVersion = kIdentifyProtocolVersion;
  info.publicKey = seededKeyPair(90)->publicKeyProto();
  info.listenAddresses = {privateAddressOf(*a)};
  info.protocols = a->protocols();
  const crypto::Bytes message = lengthPrefixed(encodeIdentify(info));
  for (const std::shared_ptr<Stream>& stream : *held) {
    unawaited([](std::shared_ptr<Stream> s, crypto::Bytes m) -> Future<void> {
      co_await s->write(std::move(m));
      s->close();
    }(stream, message));
  }
  waitFor([&] {
    const std::vector<Multiaddr> known = b->peerStore().addresses(a->peerId());
    return std::find(known.begin(), known.end(), privateAddressOf(*a)) != known.end();
  });
  EXPECT_TRUE(b->holePuncher()->rememberedFailure(a->peerId()).has_value());

  // The next relayed connection: nothing tried either side.
  tellOnly(*a, 90, {privateAddressOf(*a)});
  b->hangUp(a->peerId());
  waitFor([&] { return a->connections(b->peerId()).empty(); });
  bEvents.clear();
  dialThroughRelay();
  EXPECT_THROW(run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30))), DialError);
  waitFor([&] { return !b->holePuncher()->upgrading(a->peerId()); });
  for (const HolePunchEvent& e : bEvents) EXPECT_NE(e.kind, HolePunchEvent::Kind::attempt);
  EXPECT_TRUE(b->holePuncher()->rememberedFailure(a->peerId()).has_value());
  observers.clear();
  dropPeers();
}

// What the peer that dialled through the relay told through identify
// decides: an address a plain dial reaches (its listen address; loopback
// counts, as both hosts have nothing else) gets a direct connection from the
// side the relayed connection came in to, with no exchange; one nothing
// listens at is dialled, fails, and the exchange follows; private and
// relayed addresses are not dialled at all. Either way the direct
// connection carries the stream held for it and the relayed one goes.
TEST_F(HolePunchHosts, TheAddressesThePeerToldDecideBetweenADirectDialAndTheExchange) {
  enum class Told { listenAddress, nothingListens, privateAddress, relayedAddress };
  struct Case {
    const char* name;
    Told told;
    std::vector<std::string> aKinds;
    std::vector<std::string> bKinds;
  };
  const Case cases[] = {
      {"its listen address", Told::listenAddress, {"attempt 0", "direct 0"}, {}},
      {"an address nothing listens at", Told::nothingListens, {"attempt 0", "attempt 1", "direct 1"},
       {"attempt 1", "direct 1"}},
      {"a private address", Told::privateAddress, {"attempt 1", "direct 1"}, {"attempt 1", "direct 1"}},
      {"only a relayed address", Told::relayedAddress, {"attempt 1", "direct 1"}, {"attempt 1", "direct 1"}},
  };
  // A port held and never listened on: no other program can answer there.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  int rows = 0;
  std::uint8_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = peer(seed, true, true);
    b = peer(static_cast<std::uint8_t>(seed + 1), false, true);
    const Multiaddr nowhere = Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(closedPort));
    switch (c.told) {
      case Told::listenAddress: break;
      case Told::nothingListens: tellOnly(*b, seed + 1, {nowhere}); break;
      case Told::privateAddress: tellOnly(*b, seed + 1, {privateAddressOf(*b)}); break;
      case Told::relayedAddress: tellOnly(*b, seed + 1, {circuitTo(*b)}); break;
    }
    serveEcho(*a);
    std::vector<HolePunchEvent> aEvents;
    std::vector<HolePunchEvent> bEvents;
    watch(*a, aEvents);
    watch(*b, bEvents);
    dialThroughRelay();
    const std::shared_ptr<Stream> stream = run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30)));
    unawaited(writeInOddPieces(stream, textBytes("direct")));
    EXPECT_EQ(run(readAllText(stream)), "direct");
    EXPECT_EQ(kindsOf(aEvents), c.aKinds);
    EXPECT_EQ(kindsOf(bEvents), c.bKinds);
    if (!aEvents.empty() && aEvents[0].attempt == 0) {
      const std::vector<Multiaddr> dialled =
          c.told == Told::listenAddress ? b->listenAddresses() : std::vector<Multiaddr>{nowhere};
      EXPECT_EQ(aEvents[0].addresses, dialled);
    }
    const auto atA = directOf(*a, b->peerId());
    const auto atB = directOf(*b, a->peerId());
    ASSERT_TRUE(atA.has_value());
    ASSERT_TRUE(atB.has_value());
    // The direct dial is a's own; a punched connection has b as its client.
    const bool dialledByA = c.told == Told::listenAddress;
    EXPECT_EQ(atA->direction, dialledByA ? Direction::outbound : Direction::inbound);
    EXPECT_EQ(atB->direction, dialledByA ? Direction::inbound : Direction::outbound);
    EXPECT_EQ(aEvents.back().connectionId, atA->id);
    expectOnlyDirectAfterGrace();
    dropPeers();
    seed = static_cast<std::uint8_t>(seed + 2);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// Both peers reserve and dial each other through the relay at once: two
// relayed connections, each side's own the other's way in. One upgrade
// runs, the lower peer id's (a direct dial where the addresses told reach,
// the exchange where they are private), no failure is told on either side,
// the streams both asked for at once take the one direct connection, and
// both relayed connections go.
TEST_F(HolePunchHosts, BothDiallingThroughTheRelayAtOnceGetOneDirectConnectionAndNoFailure) {
  struct Case {
    const char* name;
    bool toldPrivate;
    std::vector<std::string> lowerKinds;
    std::vector<std::string> higherKinds;
  };
  const Case cases[] = {
      {"addresses that reach", false, {"attempt 0", "direct 0"}, {}},
      {"private addresses", true, {"attempt 1", "direct 1"}, {"attempt 1", "direct 1"}},
  };
  int rows = 0;
  std::uint8_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = peer(seed, true, true);
    b = peer(static_cast<std::uint8_t>(seed + 1), true, true);
    if (c.toldPrivate) {
      tellOnly(*a, seed, {privateAddressOf(*a)});
      tellOnly(*b, seed + 1, {privateAddressOf(*b)});
    }
    serveEcho(*a);
    serveEcho(*b);
    const bool aLower = a->peerId() < b->peerId();
    std::vector<HolePunchEvent> aEvents;
    std::vector<HolePunchEvent> bEvents;
    watch(*a, aEvents);
    watch(*b, bEvents);
    a->peerStore().addAddress(b->peerId(), circuitTo(*b), Duration::hours(1));
    b->peerStore().addAddress(a->peerId(), circuitTo(*a), Duration::hours(1));
    const std::size_t logBefore = relay->log().size();
    const Future<void> ab = a->dial(b->peerId(), Duration::seconds(10));
    const Future<void> ba = b->dial(a->peerId(), Duration::seconds(10));
    run(ab);
    run(ba);
    const std::vector<std::string> log(relay->log().begin() + static_cast<std::ptrdiff_t>(logBefore),
                                       relay->log().end());
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("hop CONNECT", 0) == 0; }),
              2);
    const Future<std::shared_ptr<Stream>> fromA = a->newStream(b->peerId(), {"/echo/1"}, Duration::seconds(30));
    const Future<std::shared_ptr<Stream>> fromB = b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30));
    for (const std::shared_ptr<Stream>& stream : {run(fromA), run(fromB)}) {
      unawaited(writeInOddPieces(stream, textBytes("once")));
      EXPECT_EQ(run(readAllText(stream)), "once");
    }
    // Time for any second upgrade to show, then for the relayed ones to go.
    loop->advance(Duration::seconds(1));
    loop->runUntilIdle();
    EXPECT_EQ(directCount(*a, b->peerId()), 1u);
    EXPECT_EQ(directCount(*b, a->peerId()), 1u);
    const std::vector<HolePunchEvent>& lower = aLower ? aEvents : bEvents;
    const std::vector<HolePunchEvent>& higher = aLower ? bEvents : aEvents;
    EXPECT_EQ(kindsOf(lower), c.lowerKinds);
    EXPECT_EQ(kindsOf(higher), c.higherKinds);
    for (const HolePunchEvent& e : lower) EXPECT_TRUE(e.initiator);
    for (const HolePunchEvent& e : higher) EXPECT_FALSE(e.initiator);
    expectOnlyDirectAfterGrace();
    EXPECT_FALSE(a->holePuncher()->upgrading(b->peerId()));
    EXPECT_FALSE(b->holePuncher()->upgrading(a->peerId()));
    dropPeers();
    seed = static_cast<std::uint8_t>(seed + 2);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// Hosts that listen on IPv6 loopback only (the relay on IPv4): the
// exchange's CONNECT carries their IPv6 addresses, each dials the other's,
// and the punched connection is an IPv6 one.
TEST_F(HolePunchHosts, TheExchangeTellsAndPunchesToIpv6Addresses) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  a = peer(30, true, true, "/ip6/::1/tcp/0");
  b = peer(31, false, true, "/ip6/::1/tcp/0");
  // A unique local address, IPv6's private range: not dialled.
  tellOnly(*b, 31, {Multiaddr::fromText("/ip6/fd00::2/tcp/" + b->listenAddresses().at(0).components().at(1).value)});
  serveEcho(*a);
  std::vector<HolePunchEvent> aEvents;
  std::vector<HolePunchEvent> bEvents;
  watch(*a, aEvents);
  watch(*b, bEvents);
  ASSERT_EQ(b->holePuncher()->ownAddresses(), b->listenAddresses());
  EXPECT_EQ(b->listenAddresses().at(0).components().at(0).protocol, "ip6");
  dialThroughRelay();
  const std::shared_ptr<Stream> stream = run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30)));
  unawaited(writeInOddPieces(stream, textBytes("over six")));
  EXPECT_EQ(run(readAllText(stream)), "over six");
  EXPECT_EQ(kindsOf(aEvents), (std::vector<std::string>{"attempt 1", "direct 1"}));
  EXPECT_EQ(kindsOf(bEvents), (std::vector<std::string>{"attempt 1", "direct 1"}));
  ASSERT_FALSE(aEvents.empty());
  ASSERT_FALSE(bEvents.empty());
  EXPECT_EQ(aEvents[0].addresses, b->listenAddresses());
  EXPECT_EQ(bEvents[0].addresses, a->listenAddresses());
  const auto atB = directOf(*b, a->peerId());
  ASSERT_TRUE(atB.has_value());
  EXPECT_EQ(atB->remoteAddress, a->listenAddresses().at(0));
  EXPECT_EQ(atB->direction, Direction::outbound);
}

// A relayed connection hung up while its peer's identify is still awaited:
// nothing is dialled to replace it (that would bring back what was ended),
// and the hole punch ends told as failed.
TEST_F(HolePunchHosts, ARelayedConnectionHungUpBeforeItsPeerIsIdentifiedIsNotDialledAgain) {
  a = peer(40, true, true);
  b = peer(41, false, true);
  // b's identify answers nothing while the test holds its streams.
  auto held = std::make_shared<std::vector<std::shared_ptr<Stream>>>();
  b->setHandler(
      kIdentifyProtocol, [held](std::shared_ptr<Stream> stream) { held->push_back(std::move(stream)); },
      StreamHandlerOptions{.runOnLimitedConnection = true});
  // a knows where b listens (from an earlier meeting, or the DHT).
  introduce(*a, *b);
  std::vector<HolePunchEvent> aEvents;
  watch(*a, aEvents);
  dialThroughRelay();
  waitFor([&] { return !held->empty(); });
  EXPECT_TRUE(a->holePuncher()->upgrading(b->peerId()));
  b->hangUp(a->peerId());
  waitFor([&] { return a->connections(b->peerId()).empty(); });
  waitFor([&] { return !a->holePuncher()->upgrading(b->peerId()); });
  loop->advance(Duration::seconds(2));
  loop->runUntilIdle();
  EXPECT_TRUE(a->connections(b->peerId()).empty());
  EXPECT_TRUE(b->connections(a->peerId()).empty());
  EXPECT_EQ(kindsOf(aEvents), (std::vector<std::string>{"failed 0"}));
  held->clear();
}

// A peer that takes no part: the stream held for the punch gives up once
// the other side has had its time to begin, with DialError, not at the
// caller's time-out.
TEST_F(HolePunchHosts, AStreamHeldForAPunchThatNeverBeginsFailsAfterTheWait) {
  a = peer(2, true, false);
  b = peer(3, false, true);
  serveEcho(*a);
  dialThroughRelay();
  const Duration asked = loop->now();
  const Future<std::shared_ptr<Stream>> opening = b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(30));
  EXPECT_TRUE(b->holePuncher()->upgrading(a->peerId()));
  EXPECT_THROW(run(opening), DialError);
  EXPECT_EQ(loop->now() - asked, HolePuncher::Settings{}.initiatorWait);
  EXPECT_FALSE(b->holePuncher()->upgrading(a->peerId()));
  EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::limited);
}

// The TCP transport's punch: both dials from the listen ports meet in one
// connection, or one side's listener takes the other's dial; either way
// the side told to be the client is the client, and each sees the other.
void punchBothWays(const std::string& listen) {
  struct Case {
    const char* name;
    Duration clientAfter;
    Duration serverAfter;
  };
  const Case cases[] = {
      {"both at once", Duration(), Duration()},
      {"the client first", Duration(), Duration::milliseconds(50)},
      {"the server first", Duration::milliseconds(50), Duration()},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    TcpTransportSettings tcp;
    tcp.portReuse = true;
    Host client{tcpHostOptions(seededKeyPair(5), std::nullopt, tcp, listen)};
    Host server{tcpHostOptions(seededKeyPair(6), std::nullopt, tcp, listen)};
    loop->runUntilComplete(client.start());
    loop->runUntilComplete(server.start());
    const auto clientTransport = client.options().transports().at(0);
    const auto serverTransport = server.options().transports().at(0);
    ASSERT_TRUE(clientTransport->canPunch(server.listenAddresses().at(0)));
    Future<std::shared_ptr<Connection>> fromClient =
        clientTransport->punch(server.listenAddresses(), client.peerId(), server.peerId(), Direction::outbound,
                               delay(c.clientAfter), Duration::seconds(5), client.connectionSink());
    Future<std::shared_ptr<Connection>> fromServer =
        serverTransport->punch(client.listenAddresses(), server.peerId(), client.peerId(), Direction::inbound,
                               delay(c.serverAfter), Duration::seconds(5), server.connectionSink());
    const std::shared_ptr<Connection> atClient = loop->runUntilComplete(fromClient);
    const std::shared_ptr<Connection> atServer = loop->runUntilComplete(fromServer);
    EXPECT_EQ(atClient->remotePeer(), server.peerId());
    EXPECT_EQ(atServer->remotePeer(), client.peerId());
    EXPECT_EQ(atClient->direction(), Direction::outbound);
    EXPECT_EQ(atServer->direction(), Direction::inbound);
    // One TCP connection: each end's port is the other's listen port.
    EXPECT_EQ(atClient->remoteAddress(), server.listenAddresses().at(0));
    EXPECT_EQ(atServer->remoteAddress(), client.listenAddresses().at(0));
    // It carries streams.
    client.adoptConnection(atClient);
    server.adoptConnection(atServer);
    serveEcho(server);
    const std::shared_ptr<Stream> stream =
        loop->runUntilComplete(client.newStream(server.peerId(), {"/echo/1"}, Duration::seconds(5)));
    unawaited(writeInOddPieces(stream, textBytes("punched")));
    EXPECT_EQ(loop->runUntilComplete(readAllText(stream)), "punched");
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST(TcpHolePunch, BothSidesGetOneConnectionInTheirRolesWhoeverDialsFirst) { punchBothWays("/ip4/127.0.0.1/tcp/0"); }

TEST(TcpHolePunch, TheSameOverIpv6) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  punchBothWays("/ip6/::1/tcp/0");
}

// Addresses told: a host with a non-loopback interface never tells its
// loopback address, nor takes a peer's.
TEST(HolePunchAddresses, LoopbackOnlyBetweenHostsThatHaveNothingElse) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  TcpTransportSettings tcp;
  tcp.portReuse = true;
  HostOptions options = tcpHostOptions(seededKeyPair(4), std::string("peer"), tcp, "/ip4/0.0.0.0/tcp/0");
  options.add(HolePunchingOption{false});
  Host host{std::move(options)};
  host.setNetworkInterfaces(std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{
      {"lo", "127.0.0.1", true}, {"eth0", "192.0.2.7", false}}));
  loop->runUntilComplete(host.start());
  const std::string port = host.listenAddresses().at(0).components().at(1).value;
  EXPECT_EQ(host.holePuncher()->ownAddresses(),
            (std::vector<Multiaddr>{Multiaddr::fromText("/ip4/192.0.2.7/tcp/" + port)}));
  host.setNetworkInterfaces(
      std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{{"lo", "127.0.0.1", true}}));
  EXPECT_EQ(host.holePuncher()->ownAddresses(),
            (std::vector<Multiaddr>{Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + port)}));
}

}  // namespace hole_punch_test
}  // namespace qm::p2p
