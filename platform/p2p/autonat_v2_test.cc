#include "platform/p2p/autonat_v2.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/tcp.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/circuit_relay.h"
#include "testing/fake_autonat_server.h"
#include "testing/fake_circuit_relay.h"

namespace qm::p2p {
namespace autonat_v2_test {

TEST(AutoNatMessages, EachKindReadsBackAndGarbageIsRefused) {
  AutoNatMessage request;
  request.kind = AutoNatMessage::Kind::dialRequest;
  request.addresses = {Multiaddr::fromText("/ip4/203.0.113.9/tcp/4001"), Multiaddr::fromText("/ip6/2001:db8::1/tcp/4002")};
  request.nonce = 0x0102030405060708ull;
  const AutoNatMessage readRequest = decodeAutoNatMessage(encodeAutoNatMessage(request));
  EXPECT_EQ(readRequest.kind, AutoNatMessage::Kind::dialRequest);
  EXPECT_EQ(readRequest.addresses, request.addresses);
  EXPECT_EQ(readRequest.nonce, request.nonce);

  AutoNatMessage response;
  response.kind = AutoNatMessage::Kind::dialResponse;
  response.status = AutoNatResponseStatus::ok;
  response.addrIdx = 1;
  response.dialStatus = AutoNatDialStatus::dialError;
  const AutoNatMessage readResponse = decodeAutoNatMessage(encodeAutoNatMessage(response));
  EXPECT_EQ(readResponse.status, AutoNatResponseStatus::ok);
  EXPECT_EQ(readResponse.addrIdx, 1u);
  EXPECT_EQ(readResponse.dialStatus, AutoNatDialStatus::dialError);

  AutoNatMessage ask;
  ask.kind = AutoNatMessage::Kind::dialDataRequest;
  ask.addrIdx = 0;
  ask.numBytes = 30000;
  EXPECT_EQ(decodeAutoNatMessage(encodeAutoNatMessage(ask)).numBytes, 30000u);

  EXPECT_EQ(decodeAutoNatDialBack(encodeAutoNatDialBack(77)), 77u);
  const std::vector<crypto::Bytes> garbage = {{}, crypto::fromHex("ffff"), crypto::fromHex("2a00")};
  for (const crypto::Bytes& g : garbage) {
    EXPECT_THROW(decodeAutoNatMessage(g), FormatError) << crypto::toHex(g);
  }
  EXPECT_THROW(decodeAutoNatDialBack(crypto::Bytes{}), FormatError);
}

// A client host, a server host and the server's dial-back host, all on
// loopback TCP; the client is connected to the server.
struct AutoNatRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Host client{tcpHostOptions(seededKeyPair(1), std::string("client"))};
  Host server{tcpHostOptions(seededKeyPair(2), std::string("server"))};
  Host dialer{tcpHostOptions(seededKeyPair(3), std::string("dialer"))};

  AutoNatRig() {
    for (Host* h : {&client, &server, &dialer}) loop->runUntilComplete(h->start());
    introduce(client, server);
    loop->runUntilComplete(client.dial(server.peerId(), Duration::seconds(5)));
  }
  ~AutoNatRig() {
    for (Host* h : {&client, &server, &dialer}) h->stop();
    loop->runUntilIdle();
  }
  std::string port() const { return client.listenAddresses().at(0).components().at(1).value; }
};

TEST(AutoNatClient, VerdictsFollowTheDialBackAndAnAddressNotOwnedIsDialledOnlyWhenPaidFor) {
  struct Case {
    const char* name;
    // The address asked, "{port}" replaced by the client's listen port.
    std::string address;
    testing::FakeAutoNatServer::Settings server;
    std::size_t maxDialData;
    Reachability verdict;
    std::optional<AutoNatDialStatus> dialStatus;
    bool dialledBack;
    bool errored;
    int dials;
    int refusedForCost;
  };
  const Case cases[] = {
      {"its own address, dialled back with the nonce", "/ip4/127.0.0.1/tcp/{port}", {}, 100000,
       Reachability::publicReachable, AutoNatDialStatus::ok, true, false, 1, 0},
      // 127.0.0.2 is not where the server sees the client: the dial is paid
      // for, and nothing listens there.
      {"another IP paid for, where nobody answers", "/ip4/127.0.0.2/tcp/{port}", {}, 100000,
       Reachability::privateOnly, AutoNatDialStatus::dialError, false, false, 1, 0},
      {"another IP whose cost the client refuses", "/ip4/127.0.0.2/tcp/{port}", {}, 10000, Reachability::unknown,
       std::nullopt, false, true, 0, 1},
      {"a server that claims a dial it never made", "/ip4/127.0.0.1/tcp/{port}", {.claimWithoutDialling = true},
       100000, Reachability::unknown, AutoNatDialStatus::ok, false, false, 0, 0},
      {"a dial back with another nonce", "/ip4/127.0.0.1/tcp/{port}", {.otherNonce = 12345}, 100000,
       Reachability::unknown, AutoNatDialStatus::dialBackError, false, false, 1, 0},
      {"an address the server will not dial", "/memory/4", {}, 100000, Reachability::unknown, std::nullopt, false,
       false, 0, 0},
  };
  int ran = 0;
  for (const Case& c : cases) {
    AutoNatRig rig;
    testing::FakeAutoNatServer fake(rig.server, rig.dialer, c.server);
    AutoNatClient client(rig.client, AutoNatClient::Settings{.maxDialData = c.maxDialData});
    std::string text = c.address;
    if (const auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, rig.port());
    const AutoNatProbe probe =
        rig.loop->runUntilComplete(client.probe(rig.server.peerId(), {Multiaddr::fromText(text)}));
    EXPECT_EQ(probe.verdict(), c.verdict) << c.name;
    EXPECT_EQ(client.reachability(), c.verdict) << c.name;
    EXPECT_EQ(probe.dialStatus, c.dialStatus) << c.name;
    EXPECT_EQ(probe.dialledBack, c.dialledBack) << c.name;
    EXPECT_EQ(probe.error.has_value(), c.errored) << c.name << ": " << probe.error.value_or("");
    EXPECT_EQ(static_cast<int>(fake.record().dialled.size()), c.dials) << c.name;
    EXPECT_EQ(fake.record().refusedForCost, c.refusedForCost) << c.name;
    if (c.maxDialData >= 30000 && text.find("127.0.0.2") != std::string::npos) {
      EXPECT_GE(fake.record().dataReceived, 30000u) << c.name;
    } else {
      EXPECT_EQ(fake.record().dataReceived, 0u) << c.name;
    }
    rig.loop->runUntilIdle();
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A server of its own making: after the request it asks for data as often
// as `asks` says (each time reading what the client pays), then answers
// that its dial failed; or, without asks and `silent`, never answers at
// all. What it received is counted.
struct ScriptedAutoNatServer {
  std::vector<std::uint64_t> asks;
  bool silent = false;
  std::uint64_t received = 0;
  std::vector<std::shared_ptr<Stream>> held;

  static Future<void> serve(ScriptedAutoNatServer* self, std::shared_ptr<Stream> stream) {
    try {
      auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
      const crypto::Bytes request = co_await readLengthPrefixed(reader, kAutoNatMaxMessage, "request");
      (void)decodeAutoNatMessage(request);
      if (self->silent) {
        self->held.push_back(stream);
        co_return;
      }
      for (const std::uint64_t n : self->asks) {
        AutoNatMessage ask;
        ask.kind = AutoNatMessage::Kind::dialDataRequest;
        ask.numBytes = n;
        co_await stream->write(lengthPrefixed(encodeAutoNatMessage(ask)));
        std::uint64_t got = 0;
        while (got < n) {
          const crypto::Bytes body = co_await readLengthPrefixed(reader, kAutoNatMaxMessage, "data");
          got += decodeAutoNatMessage(body).data.size();
        }
        self->received += got;
      }
      AutoNatMessage answer;
      answer.kind = AutoNatMessage::Kind::dialResponse;
      answer.status = AutoNatResponseStatus::ok;
      answer.dialStatus = AutoNatDialStatus::dialError;
      co_await stream->write(lengthPrefixed(encodeAutoNatMessage(answer)));
      stream->close();
    } catch (const std::exception&) {
      stream->reset();
    }
  }
};

// However often a server asks for data, the client pays at most its bound
// for one request; and a server that never answers ends the request at the
// request time-out, not never.
TEST(AutoNatClient, ARequestPaysAtMostItsBoundInAllAndWaitsAtMostTheTimeOut) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> asks;
    bool silent;
    std::uint64_t mostPaid;
    std::optional<std::string> error;  // what the probe's error holds
    bool dialStatus;                   // the server's answer was read
  };
  const Case cases[] = {
      {"one ask within the bound", {30000}, false, 30000, std::nullopt, true},
      {"two asks within the bound in all", {30000, 30000}, false, 60000, std::nullopt, true},
      {"a second ask past what is left", {60000, 60000}, false, 60000, std::string("more than 40000 left of 100000"),
       false},
      {"asks without end", std::vector<std::uint64_t>(40, 30000), false, 90000,
       std::string("more than 10000 left of 100000"), false},
      {"a server that never answers", {}, true, 0, std::string("TimeoutException after"), false},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoNatRig rig;
    ScriptedAutoNatServer server;
    server.asks = c.asks;
    server.silent = c.silent;
    rig.server.setHandler(kAutoNatDialRequestProtocol, [&server](std::shared_ptr<Stream> stream) {
      unawaited(ScriptedAutoNatServer::serve(&server, std::move(stream)));
    });
    AutoNatClient client(rig.client, AutoNatClient::Settings{.maxDialData = 100000, .requestTimeout = Duration::seconds(5)});
    const Duration began = rig.loop->now();
    const AutoNatProbe probe = rig.loop->runUntilComplete(
        client.probe(rig.server.peerId(), {Multiaddr::fromText("/ip4/127.0.0.2/tcp/4001")}));
    rig.loop->runUntilIdle();
    EXPECT_LE(server.received, c.mostPaid);
    EXPECT_EQ(probe.dialStatus.has_value(), c.dialStatus);
    EXPECT_EQ(probe.error.has_value(), c.error.has_value()) << probe.error.value_or("");
    if (c.error && probe.error) {
      EXPECT_NE(probe.error->find(*c.error), std::string::npos) << *probe.error;
    }
    EXPECT_LE(rig.loop->now() - began, Duration::seconds(5));
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A confirmed candidate is announced from then on; a private verdict takes
// it back.
TEST(AutoNatClient, APublicVerdictConfirmsTheCandidateOnTheHost) {
  AutoNatRig rig;
  testing::FakeAutoNatServer fake(rig.server, rig.dialer, {});
  AutoNatClient client(rig.client);
  EXPECT_EQ(client.reachability(), Reachability::unknown);
  EXPECT_EQ(reachabilityName(client.reachability()), "unknown");
  // Loopback is never a candidate: the verdict holds, nothing is announced
  // beyond the listen address.
  const Multiaddr own = rig.client.listenAddresses().at(0);
  const AutoNatProbe probe = rig.loop->runUntilComplete(client.probe(rig.server.peerId(), {own}));
  EXPECT_EQ(probe.verdict(), Reachability::publicReachable);
  EXPECT_EQ(reachabilityName(client.reachability()), "public");
  EXPECT_EQ(rig.client.addresses(), std::vector<Multiaddr>{own});
}

// Identify as a scripted server answers it: its key, the protocols it
// serves, and where it says it saw the asker.
Future<void> serverIdentify(std::shared_ptr<Stream> stream, crypto::Bytes keyProto, Multiaddr observed) {
  IdentifyInfo info;
  info.protocolVersion = kIdentifyProtocolVersion;
  info.agentVersion = "server";
  info.publicKey = std::move(keyProto);
  info.protocols = {kIdentifyProtocol, kAutoNatDialRequestProtocol};
  info.observedAddress = std::move(observed);
  co_await stream->write(lengthPrefixed(encodeIdentify(info)));
  stream->close();
}

// A host with the AutoNAT option probes by itself: its first round after
// 3 seconds asks the connected server about the candidate a peer observed,
// the next after the retry while the verdict is unknown, after the refresh
// once it is known.
TEST(AutoNatClient, TheHostsOwnRoundsFollowTheOptionsTimes) {
  struct Case {
    const char* name;
    testing::FakeAutoNatServer::Settings server;
    Reachability verdict;
    Duration next;
  };
  const Case cases[] = {
      {"the server could not connect", {.reportDialError = true}, Reachability::privateOnly, Duration::seconds(20)},
      {"a claim without a dial back", {.claimWithoutDialling = true}, Reachability::unknown, Duration::seconds(10)},
  };
  int ran = 0;
  for (const Case& c : cases) {
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    HostOptions options = tcpHostOptions(seededKeyPair(1), std::string("client"));
    // Rounds closer together than the multiplexer's keep-alive, so that the
    // clock's jumps leave the connection standing.
    options.add(AutoNatOption{.firstProbeDelay = Duration::seconds(3),
                              .retryInterval = Duration::seconds(10),
                              .refreshInterval = Duration::seconds(20)});
    Host client(options);
    Host server(tcpHostOptions(seededKeyPair(2), std::string("server")));
    Host dialer(tcpHostOptions(seededKeyPair(3), std::string("dialer")));
    const Duration began = loop->now();
    for (Host* h : {&client, &server, &dialer}) loop->runUntilComplete(h->start());
    testing::FakeAutoNatServer fake(server, dialer, c.server);
    server.setHandler(kIdentifyProtocol, [key = seededKeyPair(2)->publicKeyProto()](std::shared_ptr<Stream> s) {
      unawaited(serverIdentify(std::move(s), key, Multiaddr::fromText("/ip4/203.0.113.9/tcp/50000")));
    });
    client.connectionManager().protect(server.peerId(), "test");
    server.connectionManager().protect(client.peerId(), "test");
    introduce(client, server);
    loop->runUntilComplete(client.dial(server.peerId(), Duration::seconds(2)));
    loop->runUntil([&] { return !client.addressCandidates().empty() && !client.peerStore().protocols(server.peerId()).empty(); });
    ASSERT_LT(loop->now() - began, Duration::seconds(3)) << c.name;
    EXPECT_EQ(fake.record().requests, 0) << c.name;
    loop->advance(began + Duration::seconds(3) - loop->now());
    loop->runUntil([&] { return fake.record().requests == 1 && client.reachability() == c.verdict; });
    // The answer is read before the clock moves on.
    loop->runUntilIdle();
    EXPECT_EQ(client.reachability(), c.verdict) << c.name;
    // The candidate was asked about, at the client's listen port.
    EXPECT_EQ(fake.record().requests, 1) << c.name;
    const Duration firstAt = began + Duration::seconds(3);
    loop->advance(firstAt + c.next - Duration::milliseconds(1) - loop->now());
    EXPECT_EQ(fake.record().requests, 1) << c.name;
    loop->advance(Duration::milliseconds(1));
    loop->runUntil([&] { return fake.record().requests == 2; });
    EXPECT_EQ(fake.record().requests, 2) << c.name;
    for (Host* h : {&client, &server, &dialer}) h->stop();
    loop->runUntilIdle();
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A peer that takes TCP connections and never answers the handshake: a
// dial to it stays under way for the dial's whole attempt.
struct StalledPeer {
  StalledPeer() : listener(net::TcpListener::bind("127.0.0.1", 0)) {}
  Multiaddr address() const { return Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(listener->port())); }
  std::unique_ptr<net::TcpListener> listener;
  PeerId id = seededKeyPair(9)->peerId();
};

// The first round waits for a server when none is connected yet but a dial
// is under way, and while the verdict is unknown a server identified later
// is asked at once, not at the next retry a minute on; asked once, it
// starts no further round when it is identified again (an identify push).
TEST(AutoNatClient, AServerThatComesLateIsAskedWhenIdentifiedOnce) {
  struct Case {
    const char* name;
    // When the client connects to the server, after the start.
    Duration connectAt;
    // Rounds ended before that (the first ends unknown after its wait).
    int roundsBefore;
  };
  const Case cases[] = {
      {"during the first round's wait", Duration::seconds(5), 0},
      {"after the wait ended unknown", Duration::seconds(20), 1},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    HostOptions options = tcpHostOptions(seededKeyPair(1), std::string("client"));
    // The program's own times.
    const AutoNatOption times{};
    options.add(times);
    ASSERT_EQ(times.retryInterval, Duration::seconds(60));
    ASSERT_EQ(times.serverWait, Duration::seconds(10));
    Host client(options);
    Host server(tcpHostOptions(seededKeyPair(2), std::string("server")));
    Host dialer(tcpHostOptions(seededKeyPair(3), std::string("dialer")));
    const Duration began = loop->now();
    for (Host* h : {&client, &server, &dialer}) loop->runUntilComplete(h->start());
    // Its claims carry no dial back: the verdict stays unknown, the case
    // where a new server starts a round.
    testing::FakeAutoNatServer fake(server, dialer, {.claimWithoutDialling = true});
    server.setHandler(kIdentifyProtocol, [key = seededKeyPair(2)->publicKeyProto()](std::shared_ptr<Stream> s) {
      unawaited(serverIdentify(std::move(s), key, Multiaddr::fromText("/ip4/203.0.113.9/tcp/50000")));
    });
    client.connectionManager().protect(server.peerId(), "test");
    server.connectionManager().protect(client.peerId(), "test");
    introduce(client, server);
    // The dial under way that the first round waits on.
    StalledPeer stalled;
    client.peerStore().addAddress(stalled.id, stalled.address(), Duration::hours(1));
    ignore(client.dial(stalled.id, Duration::seconds(30)));
    loop->advance(began + c.connectAt - loop->now());
    EXPECT_EQ(client.autoNatClient()->ambientRounds(), c.roundsBefore);
    EXPECT_EQ(client.reachability(), Reachability::unknown);
    loop->runUntilComplete(client.dial(server.peerId(), Duration::seconds(2)));
    loop->runUntil([&] { return client.autoNatClient()->ambientRounds() == c.roundsBefore + 1; });
    EXPECT_LT(loop->now() - began, c.connectAt + Duration::seconds(1));
    EXPECT_EQ(fake.record().requests, 1);
    EXPECT_EQ(client.reachability(), Reachability::unknown);
    // Connected and identified again: asked already, so nothing before the
    // retry.
    client.hangUp(server.peerId());
    loop->runUntilIdle();
    loop->runUntilComplete(client.dial(server.peerId(), Duration::seconds(2)));
    loop->runUntil([&] { return !client.peerStore().protocols(server.peerId()).empty(); });
    loop->advance(Duration::seconds(30));
    EXPECT_EQ(fake.record().requests, 1);
    for (Host* h : {&client, &server, &dialer}) h->stop();
    loop->runUntilIdle();
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// The first round waits for a server only while one may still come of what
// is under way: with nothing connected or dialling, or only peers identified
// that serve nothing, it ends unknown at once; a dial under way holds it
// until the dial fails (before the wait's own end).
TEST(AutoNatClient, TheFirstRoundWaitsOnlyWhileAServerMayStillCome) {
  enum class Around { nothing, peerServingNothing, dialUnderWay };
  struct Case {
    const char* name;
    Around around;
    // When the first round ends, after the start.
    Duration endsAt;
  };
  // The first round at 3 s, its wait up to 10 s; the dial begins at 1 s and
  // its attempt gives up 10 s later.
  const Case cases[] = {
      {"nothing connected or dialling", Around::nothing, Duration::seconds(3)},
      {"a peer identified that serves nothing", Around::peerServingNothing, Duration::seconds(3)},
      {"a dial under way", Around::dialUnderWay, Duration::seconds(11)},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    HostOptions options = tcpHostOptions(seededKeyPair(1), std::string("client"));
    options.add(AutoNatOption{});
    Host client(options);
    Host other(tcpHostOptions(seededKeyPair(2), std::string("other")));
    StalledPeer stalled;
    const Duration began = loop->now();
    for (Host* h : {&client, &other}) loop->runUntilComplete(h->start());
    loop->advance(Duration::seconds(1));
    if (c.around == Around::peerServingNothing) {
      introduce(client, other);
      loop->runUntilComplete(client.dial(other.peerId(), Duration::seconds(2)));
      loop->runUntil([&] { return !client.peerStore().protocols(other.peerId()).empty(); });
    }
    if (c.around == Around::dialUnderWay) {
      client.peerStore().addAddress(stalled.id, stalled.address(), Duration::hours(1));
      ignore(client.dial(stalled.id, Duration::seconds(30)));
    }
    loop->advance(began + c.endsAt - Duration::milliseconds(100) - loop->now());
    EXPECT_EQ(client.autoNatClient()->ambientRounds(), 0);
    loop->advance(Duration::milliseconds(200));
    loop->runUntilIdle();
    EXPECT_EQ(client.autoNatClient()->ambientRounds(), 1);
    EXPECT_EQ(client.reachability(), Reachability::unknown);
    for (Host* h : {&client, &other}) h->stop();
    loop->runUntilIdle();
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// The verdict decides the reservations: none before the first round, one
// once a round leaves the verdict unknown, none while public, one again
// when private. Each change is told once.
TEST(AutoNatClient, TheVerdictDecidesWhetherTheRelayIsReservedOn) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const auto relayKey = seededKeyPair(4);
  Host relayHost{tcpHostOptions(relayKey, std::string("relay"))};
  loop->runUntilComplete(relayHost.start());
  testing::FakeCircuitRelay relay(relayHost, *relayKey, {});
  HostOptions options = tcpHostOptions(seededKeyPair(1), std::string("client"));
  options.add(CircuitRelayOption{true, {relayHost.listenAddresses().at(0).withPeerId(relayHost.peerId())}})
      .add(AutoNatOption{.firstProbeDelay = Duration::seconds(3),
                         .retryInterval = Duration::seconds(10),
                         .refreshInterval = Duration::seconds(10),
                         .serverWait = Duration::seconds(5)});
  LogCapture log;
  Host client(options);
  Host publicServer(tcpHostOptions(seededKeyPair(2), std::string("server")));
  Host privateServer(tcpHostOptions(seededKeyPair(5), std::string("server")));
  Host dialer(tcpHostOptions(seededKeyPair(3), std::string("dialer")));
  const Duration began = loop->now();
  for (Host* h : {&client, &publicServer, &privateServer, &dialer}) loop->runUntilComplete(h->start());
  testing::FakeAutoNatServer dialsBack(publicServer, dialer, {});
  testing::FakeAutoNatServer cannotConnect(privateServer, dialer, {.reportDialError = true});
  introduce(client, publicServer);
  introduce(client, privateServer);
  std::vector<Reachability> told;
  auto subscription = client.reachabilityChanges().listen([&](const Reachability& r) { told.push_back(r); });
  const auto reserved = [&] { return !client.relayClient()->reservations().empty(); };
  const Multiaddr own = client.listenAddresses().at(0);

  struct Step {
    const char* name;
    // A probe of this server first (none: the round alone).
    Host* probe;
    Reachability verdict;
    bool reserved;
  };
  const Step steps[] = {
      {"the first round finds no server, and the relay (connected, identified) serves none: unknown, so reserve",
       nullptr, Reachability::unknown, true},
      {"dialled back: public, the reservation given up", &publicServer, Reachability::publicReachable, false},
      {"could not connect: private, reserved again", &privateServer, Reachability::privateOnly, true},
  };
  loop->runUntilIdle();
  EXPECT_FALSE(reserved());
  EXPECT_EQ(relay.reservationsMade(), 0);
  EXPECT_TRUE(told.empty());
  // The wait is told as a wait, not as reservations given up.
  const auto logged = [&](const std::string& start) {
    return std::any_of(log.records().begin(), log.records().end(),
                       [&](const LogRecord& r) { return r.message.starts_with(start); });
  };
  EXPECT_TRUE(logged("Reservations wait for the first AutoNAT verdict"));
  EXPECT_FALSE(logged("Reservations are given up"));
  int rows = 0;
  Duration nextRound = began + Duration::seconds(3 + 5);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.probe != nullptr) {
      const AutoNatProbe probe =
          loop->runUntilComplete(client.autoNatClient()->probe(step.probe->peerId(), {own}));
      EXPECT_EQ(probe.verdict(), step.verdict);
    }
    loop->advance(nextRound - loop->now());
    loop->runUntil([&] { return reserved() == step.reserved && told.size() == static_cast<std::size_t>(rows + 1); });
    EXPECT_EQ(client.reachability(), step.verdict);
    EXPECT_EQ(told.back(), step.verdict);
    EXPECT_EQ(reserved(), step.reserved);
    EXPECT_EQ(client.relayClient()->wanted(), step.reserved);
    const auto addresses = client.addresses();
    EXPECT_EQ(std::any_of(addresses.begin(), addresses.end(), [](const Multiaddr& a) { return a.isCircuit(); }),
              step.reserved);
    if (!step.reserved) {
      // Given up on the relay too: its connection, which nothing else
      // used, is closed, so the relay keeps no slot for it.
      loop->runUntil([&] { return relayHost.connections(client.peerId()).empty(); });
      EXPECT_TRUE(relayHost.connections(client.peerId()).empty());
    }
    nextRound = nextRound + Duration::seconds(10);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(steps)));
  EXPECT_EQ(told.size(), std::size(steps));
  EXPECT_EQ(relay.reservationsMade(), 2);
  subscription.cancel();
  for (Host* h : {&client, &publicServer, &privateServer, &dialer, &relayHost}) h->stop();
  loop->runUntilIdle();
}

// A relay that serves AutoNAT gives the first verdict before anything is
// reserved on it: the relay client only connects to it while the verdict
// is awaited. Public, nothing is ever reserved and the relay's connection
// is given up; private, the reservation follows the verdict; and a first
// round that ends unknown because its server was still being dialled
// reserves nothing (the relay may yet tell).
TEST(AutoNatClient, ARelayThatServesAutoNatGivesTheVerdictBeforeAnythingIsReserved) {
  enum class Relay { dialsBack, cannotConnect, stillDialling };
  struct Case {
    const char* name;
    Relay relay;
    Reachability verdict;
    int reservations;
  };
  const Case cases[] = {
      {"dialled back before the first round: public", Relay::dialsBack, Reachability::publicReachable, 0},
      {"the relay could not connect: private", Relay::cannotConnect, Reachability::privateOnly, 1},
      {"the relay still dialled when the first round ends", Relay::stillDialling, Reachability::unknown, 0},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    const auto relayKey = seededKeyPair(4);
    Host relayHost{tcpHostOptions(relayKey, std::string("relay"))};
    Host dialer(tcpHostOptions(seededKeyPair(3), std::string("dialer")));
    for (Host* h : {&relayHost, &dialer}) loop->runUntilComplete(h->start());
    testing::FakeCircuitRelay relay(relayHost, *relayKey, {});
    testing::FakeAutoNatServer server(relayHost, dialer, {.reportDialError = c.relay == Relay::cannotConnect});
    if (c.relay == Relay::cannotConnect) {
      // It says where it saw the client: a candidate to ask about.
      relayHost.setHandler(kIdentifyProtocol, [key = relayKey->publicKeyProto()](std::shared_ptr<Stream> s) {
        unawaited(serverIdentify(std::move(s), key, Multiaddr::fromText("/ip4/203.0.113.9/tcp/50000")));
      });
    }
    StalledPeer stalled;
    const Multiaddr relayAddress = c.relay == Relay::stillDialling
                                       ? stalled.address().withPeerId(stalled.id)
                                       : relayHost.listenAddresses().at(0).withPeerId(relayHost.peerId());
    HostOptions options = tcpHostOptions(seededKeyPair(1), std::string("client"));
    options.add(CircuitRelayOption{true, {relayAddress}}).add(AutoNatOption{});
    Host client(options);
    const Duration began = loop->now();
    loop->runUntilComplete(client.start());
    const auto relayPeer = c.relay == Relay::stillDialling ? stalled.id : relayHost.peerId();
    if (c.relay != Relay::stillDialling) {
      // Connected to, without a reservation.
      loop->runUntil([&] { return !client.peerStore().protocols(relayPeer).empty(); });
      EXPECT_LT(loop->now() - began, Duration::seconds(3));
      EXPECT_EQ(relay.reservationsMade(), 0);
    }
    if (c.relay == Relay::dialsBack) {
      // The relay sees the client on loopback, no candidate: asked about its
      // listen address, it dials back.
      const AutoNatProbe probe =
          loop->runUntilComplete(client.autoNatClient()->probe(relayPeer, {client.listenAddresses().at(0)}));
      EXPECT_EQ(probe.verdict(), Reachability::publicReachable);
    }
    loop->advance(began + Duration::seconds(25) - loop->now());
    loop->runUntilIdle();
    EXPECT_GE(client.autoNatClient()->ambientRounds(), 1);
    EXPECT_EQ(client.reachability(), c.verdict);
    EXPECT_EQ(relay.reservationsMade(), c.reservations);
    EXPECT_EQ(client.relayClient()->reservations().size(), static_cast<std::size_t>(c.reservations));
    if (c.relay == Relay::dialsBack) {
      EXPECT_TRUE(relayHost.connections(client.peerId()).empty());
    }
    if (c.relay == Relay::stillDialling) {
      EXPECT_TRUE(client.relayClient()->awaitingVerdict());
    }
    for (Host* h : {&client, &relayHost, &dialer}) h->stop();
    loop->runUntilIdle();
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

}  // namespace autonat_v2_test
}  // namespace qm::p2p
