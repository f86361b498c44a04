#include "platform/p2p/host_addresses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {
namespace host_addresses_test {

std::vector<std::string> texts(const std::vector<Multiaddr>& addresses) {
  std::vector<std::string> out;
  for (const Multiaddr& a : addresses) out.push_back(a.toText());
  return out;
}

std::vector<Multiaddr> addrs(const std::vector<std::string>& list) {
  std::vector<Multiaddr> out;
  for (const std::string& t : list) out.push_back(Multiaddr::fromText(t));
  return out;
}

const InterfaceAddress kLo4{"lo", "127.0.0.1", true};
const InterfaceAddress kLo6{"lo", "::1", true};
const InterfaceAddress kEth0{"eth0", "192.0.2.7", false};
const InterfaceAddress kWlan0{"wlan0", "10.1.2.3", false};
const InterfaceAddress kEth0v6{"eth0", "2001:db8::7", false};
const InterfaceAddress kEth0LinkLocal{"eth0", "fe80::7", false};
const InterfaceAddress kAutoIp{"eth1", "169.254.3.4", false};

TEST(HostAddresses, AnUnspecifiedListenerIsAnnouncedAsTheInterfaceAddressesOfItsFamily) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::vector<std::string> bound;
    std::vector<std::string> announced;
  };
  const std::vector<std::string> both = {"/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4002"};
  const Case cases[] = {
      {"one interface besides loopback", {kLo4, kLo6, kEth0}, both, {"/ip4/192.0.2.7/tcp/4001"}},
      {"two interfaces", {kLo4, kEth0, kWlan0}, both, {"/ip4/192.0.2.7/tcp/4001", "/ip4/10.1.2.3/tcp/4001"}},
      {"loopback only when nothing else is up", {kLo4, kLo6}, both,
       {"/ip4/127.0.0.1/tcp/4001", "/ip6/::1/tcp/4002"}},
      {"link-local addresses do not count as up", {kLo4, kEth0LinkLocal, kAutoIp}, both, {"/ip4/127.0.0.1/tcp/4001"}},
      {"IPv6 beside IPv4", {kLo4, kLo6, kEth0, kEth0v6, kEth0LinkLocal}, both,
       {"/ip4/192.0.2.7/tcp/4001", "/ip6/2001:db8::7/tcp/4002"}},
      {"no interface at all", {}, both, {}},
      {"a specific address as it is", {kLo4, kEth0}, {"/ip4/127.0.0.1/tcp/4001", "/memory/3"},
       {"/ip4/127.0.0.1/tcp/4001", "/memory/3"}},
      {"no duplicates", {kLo4, kEth0}, {"/ip4/0.0.0.0/tcp/4001", "/ip4/192.0.2.7/tcp/4001"},
       {"/ip4/192.0.2.7/tcp/4001"}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    const std::vector<std::string> got = texts(dialableListenAddresses(addrs(c.bound), c.interfaces));
    EXPECT_EQ(got, c.announced) << c.name;
    for (const std::string& a : got) {
      EXPECT_EQ(a.find("/ip4/0.0.0.0/"), std::string::npos) << c.name;
      EXPECT_EQ(a.find("/ip6/::/"), std::string::npos) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// The private ranges, at their edges: inside each, and just outside.
TEST(HostAddresses, PrivateNetworkAddressesAreTheTranslatorsRanges) {
  struct Case {
    const char* address;
    bool isPrivate;
  };
  const Case cases[] = {
      {"/ip4/10.0.0.1/tcp/1", true},         {"/ip4/10.255.255.255/tcp/1", true},
      {"/ip4/11.77.0.2/tcp/1", false},       {"/ip4/172.16.0.1/tcp/1", true},
      {"/ip4/172.31.255.1/tcp/1", true},     {"/ip4/172.15.0.1/tcp/1", false},
      {"/ip4/172.32.0.1/tcp/1", false},      {"/ip4/192.168.1.2/tcp/1", true},
      {"/ip4/192.169.0.1/tcp/1", false},     {"/ip4/100.64.0.1/tcp/1", true},
      {"/ip4/100.127.255.1/tcp/1", true},    {"/ip4/100.128.0.1/tcp/1", false},
      {"/ip4/192.0.2.7/tcp/1", false},       {"/ip4/127.0.0.1/tcp/1", false},
      {"/ip6/fd00::2/tcp/1", true},          {"/ip6/fc00::1/tcp/1", true},
      {"/ip6/fe80::7/tcp/1", false},         {"/ip6/2001:db8::7/tcp/1", false},
      {"/ip6/::1/tcp/1", false},             {"/dns4/example.org/tcp/1", false},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isPrivateNetworkAddress(Multiaddr::fromText(c.address)), c.isPrivate);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST(HostAddresses, ObservedAddressesAreCandidatesAtTheListenPortUntilConfirmed) {
  auto interfaces = std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{kLo4, kEth0});
  HostAddressBook book(interfaces);
  book.setListening(addrs({"/ip4/0.0.0.0/tcp/4001", "/memory/9"}));
  const std::vector<std::string> local = {"/ip4/192.0.2.7/tcp/4001", "/memory/9"};
  EXPECT_EQ(texts(book.announced()), local);

  struct Observation {
    const char* name;
    std::string observed;
    bool taken;
  };
  const Observation observations[] = {
      {"a public address, seen at a port of the system's choice", "/ip4/203.0.113.9/tcp/53124", true},
      {"the same address at another port", "/ip4/203.0.113.9/tcp/60001", false},
      {"another address told with our peer id after it, as js-libp2p tells it",
       "/ip4/203.0.113.10/tcp/53124/p2p/12D3KooWH3uVF6wv47WnArKHk5p6cvgCJEb74UTmxztmQDc298L3", true},
      {"loopback", "/ip4/127.0.0.1/tcp/53124", false},
      {"unspecified", "/ip4/0.0.0.0/tcp/53124", false},
      {"link-local", "/ip4/169.254.1.1/tcp/53124", false},
      {"multicast", "/ip4/224.0.0.1/tcp/53124", false},
      {"IPv6 without an IPv6 listener", "/ip6/2001:db8::9/tcp/53124", false},
      {"not TCP", "/memory/4", false},
      {"a relayed address", "/ip4/198.51.100.1/tcp/4001/p2p/12D3KooWH3uVF6wv47WnArKHk5p6cvgCJEb74UTmxztmQDc298L3/p2p-circuit", false},
  };
  for (const Observation& o : observations) {
    const auto observed = Multiaddr::tryFromText(o.observed);
    ASSERT_TRUE(observed) << o.name;
    EXPECT_EQ(book.observe(*observed), o.taken) << o.name;
  }
  const std::vector<std::string> candidate = {"/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.10/tcp/4001"};
  EXPECT_EQ(texts(book.candidates()), candidate);
  // A candidate is not announced before it is confirmed.
  EXPECT_EQ(texts(book.announced()), local);
  EXPECT_FALSE(book.confirm(Multiaddr::fromText("/ip4/198.51.100.3/tcp/4001")));
  EXPECT_TRUE(book.confirm(book.candidates().at(0)));
  EXPECT_FALSE(book.confirm(book.candidates().at(0)));
  EXPECT_EQ(texts(book.announced()),
            (std::vector<std::string>{"/ip4/192.0.2.7/tcp/4001", "/memory/9", "/ip4/203.0.113.9/tcp/4001"}));
  EXPECT_TRUE(book.withdraw(book.candidates().at(0)));
  EXPECT_FALSE(book.withdraw(book.candidates().at(0)));
  EXPECT_EQ(texts(book.announced()), local);

  // The candidates are bounded: the oldest goes first, and with it its
  // confirmation.
  ASSERT_TRUE(book.confirm(book.candidates().at(0)));
  for (int i = 1; i <= static_cast<int>(HostAddressBook::kMaxCandidates); ++i) {
    EXPECT_TRUE(book.observe(Multiaddr::fromText("/ip4/198.51.100." + std::to_string(i) + "/tcp/999")));
  }
  EXPECT_EQ(book.candidates().size(), HostAddressBook::kMaxCandidates);
  EXPECT_EQ(book.candidates().front().toText(), "/ip4/198.51.100.1/tcp/4001");
  EXPECT_TRUE(book.confirmed().empty());
}

// Seen on a connection at the listen port, an address is the translator's
// mapping of that port: the candidate as seen. Two connections open at
// once that see the listen port at one IP with different ports tell a
// translator that gives each destination its own port; two that agree (or
// a connection whose peer's view was not at the listen port, or one at
// another IP) tell it does not, and a closed connection's view counts no
// more.
TEST(HostAddresses, AnAddressSeenAtTheListenPortIsTheCandidateAndTwoPortsAtOnceTellAMappingPerDestination) {
  auto interfaces = std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{kLo4, kEth0});
  HostAddressBook book(interfaces);
  book.setListening(addrs({"/ip4/0.0.0.0/tcp/4001"}));
  struct Step {
    const char* name;
    // "forget <id>", or an observation: connection id, address, whether it
    // was seen at the listen port.
    std::string connection;
    std::string observed;
    bool atListenPort;
    std::vector<std::string> candidates;
    bool perDestination;
  };
  const Step steps[] = {
      {"the relay sees the listen port moved", "relay", "/ip4/203.0.113.9/tcp/4008", true,
       {"/ip4/203.0.113.9/tcp/4008"}, false},
      {"a second peer at once sees the same mapping", "second", "/ip4/203.0.113.9/tcp/4008", true,
       {"/ip4/203.0.113.9/tcp/4008"}, false},
      {"a dial from a port the system picked: the listen port guessed", "other", "/ip4/203.0.113.9/tcp/61000", false,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001"}, false},
      {"a third at once sees another port: a mapping per destination", "third", "/ip4/203.0.113.9/tcp/5123", true,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.9/tcp/5123"}, true},
      {"a view at another IP leaves it so", "elsewhere", "/ip4/198.51.100.4/tcp/4001", true,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.9/tcp/5123",
        "/ip4/198.51.100.4/tcp/4001"},
       true},
      {"the others closed", "forget relay", "", false,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.9/tcp/5123",
        "/ip4/198.51.100.4/tcp/4001"},
       true},
      {"", "forget second", "", false,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.9/tcp/5123",
        "/ip4/198.51.100.4/tcp/4001"},
       true},
      {"one that agrees with the only one open tells otherwise", "fourth", "/ip4/203.0.113.9/tcp/5123", true,
       {"/ip4/203.0.113.9/tcp/4008", "/ip4/203.0.113.9/tcp/4001", "/ip4/203.0.113.9/tcp/5123",
        "/ip4/198.51.100.4/tcp/4001"},
       false},
  };
  int rows = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.connection.rfind("forget ", 0) == 0) {
      book.forgetConnection(step.connection.substr(7));
    } else {
      book.observe(Multiaddr::fromText(step.observed), step.atListenPort, step.connection);
    }
    EXPECT_EQ(texts(book.candidates()), step.candidates);
    EXPECT_EQ(book.mapsPerDestination("203.0.113.9"), step.perDestination);
    EXPECT_EQ(book.mapsPerDestination(), step.perDestination);
    EXPECT_FALSE(book.mapsPerDestination("198.51.100.4"));
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(steps)));
}

// Identify's answer as a scripted peer gives it: its key, no addresses, and
// where it says it saw the asker.
Future<void> scriptedIdentify(std::shared_ptr<Stream> stream, crypto::Bytes keyProto, Multiaddr observed) {
  IdentifyInfo info;
  info.protocolVersion = kIdentifyProtocolVersion;
  info.agentVersion = "scripted";
  info.publicKey = std::move(keyProto);
  info.observedAddress = std::move(observed);
  const crypto::Bytes message = encodeIdentify(info);
  crypto::Bytes framed;
  writeVarint(framed, message.size());
  framed.insert(framed.end(), message.begin(), message.end());
  co_await stream->write(std::move(framed));
  stream->close();
}

// Two hosts over loopback TCP, the first listening on every interface of a
// machine given as a list.
TEST(HostAddresses, IdentifyTellsTheAnnouncedSetAndPushesItWhenACandidateIsConfirmed) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Host a(tcpHostOptions(seededKeyPair(1), std::string("a-agent"), {}, "/ip4/0.0.0.0/tcp/0"));
  a.setNetworkInterfaces(std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{kLo4, kEth0, kWlan0}));
  Host b(tcpHostOptions(seededKeyPair(2), std::string("b-agent")));
  loop->runUntilComplete(a.start());
  loop->runUntilComplete(b.start());
  const std::string port = a.listenAddresses().at(0).components().at(1).value;
  const std::vector<std::string> announced = {"/ip4/192.0.2.7/tcp/" + port, "/ip4/10.1.2.3/tcp/" + port};
  EXPECT_EQ(texts(a.addresses()), announced);

  // B says it saw A at a public address: the connection came in to A's
  // listen port, so that is where a translator in front of A forwards it.
  b.setHandler(kIdentifyProtocol, [key = seededKeyPair(2)->publicKeyProto()](std::shared_ptr<Stream> s) {
    unawaited(scriptedIdentify(std::move(s), key, Multiaddr::fromText("/ip4/203.0.113.9/tcp/41234")));
  });
  b.peerStore().addAddress(a.peerId(), Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + port), Duration::hours(1));
  loop->runUntilComplete(b.dial(a.peerId(), Duration::seconds(10)));
  auto known = [&](const std::string& address) {
    const auto list = texts(b.peerStore().addresses(a.peerId()));
    return std::find(list.begin(), list.end(), address) != list.end();
  };
  loop->runUntil([&] { return known(announced[1]) && !a.addressCandidates().empty(); });
  // B learnt the addresses A announces, never the unspecified one.
  for (const std::string& address : announced) EXPECT_TRUE(known(address)) << address;
  EXPECT_FALSE(known("/ip4/0.0.0.0/tcp/" + port));
  const std::string candidate = "/ip4/203.0.113.9/tcp/41234";
  EXPECT_EQ(texts(a.addressCandidates()), std::vector<std::string>{candidate});
  EXPECT_EQ(texts(a.addresses()), announced);
  EXPECT_FALSE(known(candidate));

  // Confirmed, the candidate is announced and pushed to B.
  EXPECT_TRUE(a.confirmAddress(Multiaddr::fromText(candidate)));
  loop->runUntil([&] { return known(candidate); });
  EXPECT_TRUE(known(candidate));
  EXPECT_EQ(texts(a.addresses()), (std::vector<std::string>{announced[0], announced[1], candidate}));
  a.stop();
  b.stop();
  loop->runUntilIdle();
}

// A peer that says it saw the asker at the port its connection came from,
// moved by 7 (as a translator that moves ports would show it).
Future<void> identifyMoved(std::shared_ptr<Stream> stream, crypto::Bytes keyProto, Host* host) {
  std::uint16_t seenPort = 0;
  for (const ConnectionInfo& c : host->connections(stream->remotePeer())) {
    seenPort = static_cast<std::uint16_t>(std::stoul(c.remoteAddress.components().at(1).value));
  }
  co_await scriptedIdentify(std::move(stream), std::move(keyProto),
                            Multiaddr::fromText("/ip4/203.0.113.9/tcp/" + std::to_string(seenPort + 7)));
}

// With port sharing (hole punching on), A's dial leaves from its listen
// port, so the port a peer sees is the listen port's mapping and the
// candidate is what the peer saw; without it the dial leaves from a port
// the system picks, and the candidate is the IP seen at the listen port.
TEST(HostAddresses, WithPortSharingADialLeavesFromTheListenPortAndThePortSeenIsTheCandidate) {
  struct Case {
    const char* name;
    bool portReuse;
    bool fromListenPort;
    int candidateShift;
  };
  const Case cases[] = {
      {"port sharing on", true, true, 7},
      {"port sharing off", false, false, 0},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    TcpTransportSettings tcp;
    tcp.portReuse = c.portReuse;
    Host a(tcpHostOptions(seededKeyPair(1), std::string("a-agent"), tcp));
    Host b(tcpHostOptions(seededKeyPair(2), std::string("b-agent")));
    loop->runUntilComplete(a.start());
    loop->runUntilComplete(b.start());
    const int listenPort = std::stoi(a.listenAddresses().at(0).components().at(1).value);
    b.setHandler(kIdentifyProtocol, [key = seededKeyPair(2)->publicKeyProto(), host = &b](std::shared_ptr<Stream> s) {
      unawaited(identifyMoved(std::move(s), key, host));
    });
    introduce(a, b);
    loop->runUntilComplete(a.dial(b.peerId(), Duration::seconds(10)));
    loop->runUntil([&] { return !a.addressCandidates().empty(); });
    ASSERT_EQ(b.connections(a.peerId()).size(), 1u);
    const int seenPort = std::stoi(b.connections(a.peerId()).at(0).remoteAddress.components().at(1).value);
    EXPECT_EQ(seenPort == listenPort, c.fromListenPort) << seenPort << " " << listenPort;
    EXPECT_EQ(texts(a.addressCandidates()),
              std::vector<std::string>{"/ip4/203.0.113.9/tcp/" + std::to_string(listenPort + c.candidateShift)});
    EXPECT_FALSE(a.mapsPerDestination());
    a.stop();
    b.stop();
    loop->runUntilIdle();
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

}  // namespace host_addresses_test
}  // namespace qm::p2p
