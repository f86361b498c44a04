// Our host against the reference libp2p peer on loopback: both ways of
// dialling, the negotiated security and multiplexer, ping, echo of a large
// stream and of many small ones at once, identify on both sides, and a dial
// under the wrong peer id. One reference peer serves the whole program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/kad_dht.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/tcp_transport.h"
#include "platform/value/json.h"
#include "testing/p2p_interop/echo_support.h"
#include "testing/reference_peer.h"

namespace qm::p2p {
namespace {

constexpr const char* kInteropEcho = interop::kEchoProtocol;
constexpr std::uint8_t kOurSeed = 0x21;
// The longest one step against a reference peer may take: the peers run in
// real time, and on a loaded two-core machine a step of milliseconds can take
// seconds. Only a step that never ends waits this long.
constexpr std::chrono::seconds kPatience{60};
const Duration kDialLimit = Duration::seconds(kPatience.count());

Future<crypto::Bytes> interopSendAndReadBack(std::shared_ptr<Stream> stream, crypto::Bytes bytes) {
  crypto::Bytes back;
  Future<void> writing = writeInOddPieces(stream, std::move(bytes));
  co_await writing;
  for (;;) {
    const crypto::Bytes chunk = co_await stream->read(1 << 20);
    if (chunk.empty()) break;
    back.insert(back.end(), chunk.begin(), chunk.end());
  }
  co_return back;
}

// Sends a command to a reference peer and drives our loop until the peer
// answers; an error it answers with fails the test.
Value askReference(EventLoop& loop, qm::testing::ReferencePeer& peer, const std::string& command) {
  peer.send(command);
  std::optional<std::string> line;
  // Wakes the loop often, so the peer's answer is looked for while our
  // host serves the peer's connections.
  Timer wake = Timer::periodic(Duration::milliseconds(5), [] {});
  const auto until = std::chrono::steady_clock::now() + kPatience;
  bool late = false;
  loop.runUntil([&] {
    line = peer.tryReadLine();
    late = !line && std::chrono::steady_clock::now() > until;
    return line.has_value() || late;
  });
  wake.cancel();
  if (late) throw std::runtime_error("no answer to \"" + command + "\": " + peer.errorOutput());
  Value answer = jsonDecode(*line);
  if (answer.containsKey("error")) ADD_FAILURE() << command << ": " << answer.requireText("error");
  return answer;
}

class P2pInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The reference peer's seed: any fixed 32 bytes.
    try {
      peer_ = std::make_unique<qm::testing::ReferencePeer>(std::string(64, '7'));
    } catch (const std::exception& e) {
      setupError_ = e.what();
    }
  }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    // Without the reference peer every case fails, naming what is missing.
    if (!peer_) GTEST_FAIL() << setupError_;
    host = std::make_unique<Host>(tcpHostOptions(seededKeyPair(kOurSeed), "quillmoor-interop"));
    loop->runUntilComplete(host->start());
    host->setHandler(kInteropEcho, [](std::shared_ptr<Stream> s) { unawaited(interop::serveEcho(std::move(s))); });
    referenceId = PeerId::fromText(peer_->peerId());
    referenceAddress = Multiaddr::fromText(peer_->addresses().at(0)).withoutPeerId();
    host->peerStore().addAddress(referenceId, referenceAddress, Duration::hours(1));
  }

  void TearDown() override {
    if (!peer_) return;
    // Each test starts from no connection on either side.
    ask("hangup " + host->peerId().toText());
    host->stop();
    host.reset();
    loop->runUntilIdle();
  }

  std::string ourAddress() const { return host->listenAddresses().at(0).withPeerId(host->peerId()).toText(); }

  Value ask(const std::string& command) { return askReference(*loop, *peer_, command); }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  static std::unique_ptr<qm::testing::ReferencePeer> peer_;
  static inline std::string setupError_;
  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>();
  std::unique_ptr<Host> host;
  PeerId referenceId = KeyPair::fromSeed(crypto::Bytes(32, 0)).peerId();
  Multiaddr referenceAddress;
};

std::unique_ptr<qm::testing::ReferencePeer> P2pInteropTest::peer_;

TEST_F(P2pInteropTest, WeDialItOverNoiseAndYamuxPingItAndEchoAMebibyte) {
  run(host->dial(referenceId, kDialLimit));
  const auto connections = host->connections(referenceId);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].security, "/noise");
  EXPECT_EQ(connections[0].multiplexer, "/yamux/1.0.0");
  auto rounds = host->ping(referenceId);
  for (int i = 0; i < 3; ++i) {
    const auto result = run(nextItem(rounds));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->roundTrip.has_value()) << result->error.value_or("");
  }
  const auto stream = run(host->newStream(referenceId, {kInteropEcho}, kDialLimit));
  const crypto::Bytes sent = bytePattern(1 << 20, 5);
  EXPECT_EQ(run(interopSendAndReadBack(stream, sent)), sent);
}

TEST_F(P2pInteropTest, ItDialsUsPingsUsAndEchoesThroughUs) {
  const Value dialled = ask("dial " + ourAddress());
  EXPECT_EQ(dialled.requireText("dialed"), host->peerId().toText());
  EXPECT_EQ(dialled.requireText("encryption"), "/noise");
  EXPECT_EQ(dialled.requireText("multiplexer"), "/yamux/1.0.0");
  EXPECT_FALSE(ask("ping " + ourAddress()).containsKey("error"));
  EXPECT_EQ(ask("echo " + ourAddress() + " 1048576 1").requireInt("echoed"), 1);
  EXPECT_EQ(ask("echo " + ourAddress() + " 1000 100").requireInt("echoed"), 100);
}

TEST_F(P2pInteropTest, IdentifyIsSeenOnBothSides) {
  run(host->dial(referenceId, kDialLimit));
  // Both sides run identify on a new connection; wait for ours to land.
  Timer wake = Timer::periodic(Duration::milliseconds(5), [] {});
  loop->runUntil([&] { return !host->peerStore().protocols(referenceId).empty(); });
  wake.cancel();
  const auto theirs = host->peerStore().protocols(referenceId);
  for (const char* expected : {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0", kInteropEcho}) {
    EXPECT_NE(std::find(theirs.begin(), theirs.end(), expected), theirs.end()) << expected;
  }
  EXPECT_TRUE(host->peerStore().publicKey(referenceId).has_value());

  const Value seen = ask("identified " + host->peerId().toText());
  std::vector<std::string> ours;
  for (const Value& p : seen.requireList("protocols")) ours.push_back(p.asText());
  for (const char* expected : {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0", kInteropEcho}) {
    EXPECT_NE(std::find(ours.begin(), ours.end(), expected), ours.end()) << expected;
  }
  EXPECT_EQ(seen.requireText("agent"), "quillmoor-interop");
}

// A host listening on every interface of a machine given as a list: the
// reference peer learns the interface addresses, never 0.0.0.0, and their
// change through identify push.
TEST_F(P2pInteropTest, ItLearnsOurDialableAddressesAndTheirChangeByPush) {
  Host wide(tcpHostOptions(seededKeyPair(kOurSeed + 1), std::string("quillmoor-interop"), {}, "/ip4/0.0.0.0/tcp/0"));
  const InterfaceAddress lo{"lo", "127.0.0.1", true};
  const InterfaceAddress eth0{"eth0", "192.0.2.7", false};
  wide.setNetworkInterfaces(std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{lo, eth0}));
  run(wide.start());
  const std::string port = wide.listenAddresses().at(0).components().at(1).value;
  ask("dial /ip4/127.0.0.1/tcp/" + port + "/p2p/" + wide.peerId().toText());
  auto told = [&] {
    std::vector<std::string> out;
    const Value answer = ask("identified " + wide.peerId().toText());
    for (const Value& a : answer.requireList("addresses")) out.push_back(a.asText());
    return out;
  };
  auto holds = [](const std::vector<std::string>& list, const std::string& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
  };
  // Asks until the peer holds the address, however long identify takes.
  std::vector<std::string> seen;
  auto askUntilItHolds = [&](const std::string& address) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!holds(seen = told(), address) && std::chrono::steady_clock::now() < until) {
      loop->runUntilComplete(delay(Duration::milliseconds(20)));
    }
  };
  const std::string first = "/ip4/192.0.2.7/tcp/" + port;
  askUntilItHolds(first);
  EXPECT_TRUE(holds(seen, first)) << seen.size();
  for (const std::string& a : seen) EXPECT_EQ(a.find("0.0.0.0"), std::string::npos) << a;

  // Another interface comes up: the peer is told without asking.
  const InterfaceAddress eth1{"eth1", "198.51.100.4", false};
  wide.setNetworkInterfaces(std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{lo, eth0, eth1}));
  const std::string second = "/ip4/198.51.100.4/tcp/" + port;
  askUntilItHolds(second);
  EXPECT_TRUE(holds(seen, second)) << seen.size();
  ask("hangup " + wide.peerId().toText());
  wide.stop();
  loop->runUntilIdle();
}

TEST_F(P2pInteropTest, DiallingItUnderAnotherPeerIdFailsWithTheMismatch) {
  const PeerId other = KeyPair::fromSeed(crypto::Bytes(32, 0x42)).peerId();
  host->peerStore().addAddress(other, referenceAddress, Duration::hours(1));
  try {
    run(host->dial(other, kDialLimit));
    FAIL() << "expected a dial error";
  } catch (const DialError& e) {
    EXPECT_NE(std::string(e.what()).find("peer id mismatch"), std::string::npos) << e.what();
  }
}

// Our DHT client and GossipSub against reference peers: three DHT servers
// that know each other, one of them providing a service.
class P2pInteropRoutingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      for (const char digit : {'8', '9', 'a'}) {
        peers_.push_back(std::make_unique<qm::testing::ReferencePeer>(std::string(64, digit)));
      }
    } catch (const std::exception& e) {
      peers_.clear();
      setupError_ = e.what();
    }
  }
  static void TearDownTestSuite() { peers_.clear(); }

  void SetUp() override {
    if (peers_.empty()) GTEST_FAIL() << setupError_;
    keyPair = seededKeyPair(0x31);
    host = std::make_unique<Host>(tcpHostOptions(keyPair, "quillmoor-interop"));
    loop->runUntilComplete(host->start());
  }

  void TearDown() override {
    if (peers_.empty()) return;
    for (auto& peer : peers_) ask(*peer, "hangup " + host->peerId().toText());
    host->stop();
    host.reset();
    loop->runUntilIdle();
  }

  static PeerRecord recordOf(const qm::testing::ReferencePeer& peer) {
    return PeerRecord{PeerId::fromText(peer.peerId()),
                      {Multiaddr::fromText(peer.addresses().at(0)).withoutPeerId()}};
  }

  Value ask(qm::testing::ReferencePeer& peer, const std::string& command) { return askReference(*loop, peer, command); }

  // Drives the loop in real time until `done` holds or the patience runs out.
  void waitFor(const std::function<bool()>& done) {
    Timer wake = Timer::periodic(Duration::milliseconds(5), [] {});
    const auto until = std::chrono::steady_clock::now() + kPatience;
    loop->runUntil([&] { return done() || std::chrono::steady_clock::now() > until; });
    wake.cancel();
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  static std::vector<std::unique_ptr<qm::testing::ReferencePeer>> peers_;
  static inline std::string setupError_;
  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>();
  std::shared_ptr<KeyPair> keyPair;
  std::unique_ptr<Host> host;
};

std::vector<std::unique_ptr<qm::testing::ReferencePeer>> P2pInteropRoutingTest::peers_;

TEST_F(P2pInteropRoutingTest, OurClientFindsAPeerAndProvidersThroughThreeReferenceServers) {
  // The servers know each other; the last provides the service.
  ask(*peers_[1], "connect " + peers_[0]->addresses().at(0));
  ask(*peers_[2], "connect " + peers_[0]->addresses().at(0));
  ask(*peers_[2], "connect " + peers_[1]->addresses().at(0));
  ask(*peers_[2], "provide quillmoor-interop-service");

  KadSettings settings;
  settings.dropLoopback = false;
  settings.bootstrapPeers = {recordOf(*peers_[0])};
  KadDht dht(*host, settings);
  dht.start();
  run(dht.bootstrap());
  EXPECT_GE(dht.routingTableSize(), 1u);

  const auto found = run(dht.findPeer(PeerId::fromText(peers_[2]->peerId())));
  ASSERT_TRUE(found);
  const Multiaddr expected = Multiaddr::fromText(peers_[2]->addresses().at(0)).withoutPeerId();
  EXPECT_NE(std::find(found->addresses.begin(), found->addresses.end(), expected), found->addresses.end());

  const std::string name = "quillmoor-interop-service";
  const crypto::Bytes32 digest =
      crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  crypto::Bytes key = {0x12, 0x20};
  key.insert(key.end(), digest.begin(), digest.end());
  auto providers = dht.findProviders(key, 5);
  const auto listed = run(allItems(providers));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].id, PeerId::fromText(peers_[2]->peerId()));
}

TEST_F(P2pInteropRoutingTest, GossipSubExchangesSignedMessagesBothWaysWithAReferenceNode) {
  const std::string topic = "/quillmoor-interop/topic";
  qm::testing::ReferencePeer& reference = *peers_[0];
  const PeerId referenceId = PeerId::fromText(reference.peerId());
  ask(reference, "subscribe " + topic);
  GossipSub pubsub(*host, *keyPair);
  pubsub.start();
  auto subscription = pubsub.subscribe(topic);
  host->peerStore().addAddress(referenceId, recordOf(reference).addresses.at(0), Duration::hours(1));
  run(host->dial(referenceId, kDialLimit));
  // Both sides learn the other's subscription.
  waitFor([&] {
    const auto peers = pubsub.topicPeers(topic);
    return std::find(peers.begin(), peers.end(), referenceId) != peers.end();
  });
  // Our mesh for the topic takes the peer at a heartbeat, however late a
  // loaded machine runs it.
  waitFor([&] {
    const auto mesh = pubsub.meshPeers(topic);
    return std::find(mesh.begin(), mesh.end(), referenceId) != mesh.end();
  });

  EXPECT_EQ(pubsub.publish(topic, textBytes("from quillmoor")), 1u);
  std::vector<Value> theirs;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (theirs.empty() && std::chrono::steady_clock::now() < until) {
    const Value got = ask(reference, "received");
    for (const Value& m : got.requireList("messages")) theirs.push_back(m);
    if (theirs.empty()) loop->runUntilComplete(delay(Duration::milliseconds(50)));
  }
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].requireText("type"), "signed");
  EXPECT_EQ(theirs[0].requireText("from"), host->peerId().toText());
  EXPECT_EQ(theirs[0].requireText("data"), "from quillmoor");

  ask(reference, "publish " + topic + " from the reference");
  std::optional<PubsubMessage> ours;
  Future<std::optional<PubsubMessage>> next = [](StreamSubscription<PubsubMessage>* s) -> Future<std::optional<PubsubMessage>> {
    co_return co_await s->next();
  }(&subscription);
  waitFor([&] { return next.isCompleted(); });
  ASSERT_TRUE(next.isCompleted());
  ours = next.get();
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->from, referenceId);
  EXPECT_EQ(bytesText(ours->data), "from the reference");
  subscription.cancel();
}

}  // namespace
}  // namespace qm::p2p
