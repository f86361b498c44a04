// The root object's node client: starting against loopback nodes and a
// scripted peer manager, the dial pass, the upkeep redial and the
// disconnect, on the virtual clock.

#include "wallet/actors/root_node_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/peer_errors.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "testing/fake_bitcoin_node.h"
#include "testing/reserved_port.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/header_sync_test_support.h"
#include "wallet/chain/olvane_node_bridge.h"

namespace qm::wallet {
namespace {

using qm::wallet::testing::Inbox;
using qm::wallet::testing::messagesOf;
using qm::wallet::testing::StubPeer;

// A peer manager whose dials the test completes by hand, in any order.
class ScriptedNodeClientManager : public node::PeerManagerI {
 public:
  // One recorded dial. The test holds it through a shared pointer, so `done` can be settled long
  // after addPeerByAddress has returned.
  struct Dial {
    std::string endpoint;
    node::PeerConfig config;
    Completer<std::shared_ptr<node::PeerI>> done;
  };

  // Records the call and hands back a future that stays pending until the test calls connect or
  // fail. The position in `dials` is the call order and is not reset by a redial: after a first
  // pass of two entries, the next pass fills positions 2 and 3. The handler argument is ignored.
  Future<std::shared_ptr<node::PeerI>> addPeerByAddress(std::string host, std::uint16_t port,
                                                        std::shared_ptr<node::PeerHandlerI>,
                                                        node::PeerConfig config) override {
    auto dial = std::make_shared<Dial>();
    dial->endpoint = host + ":" + std::to_string(port);
    dial->config = config;
    dials.push_back(dial);
    return dial->done.future();
  }
  // A peer is found by comparing its text with peerText(peerId), so the id has to be the
  // "host:port" of the dial. The id goes into `removed` even when no listed peer matches, which
  // lets a test see removals asked for after a failed dial.
  Future<void> removePeer(std::string peerId) override {
    removed.push_back(peerId);
    std::erase_if(peers, [&](const auto& p) { return p->toString() == peerText(peerId); });
    return makeReadyFuture();
  }
  std::vector<std::shared_ptr<node::PeerI>> getPeers() const override {
    return std::vector<std::shared_ptr<node::PeerI>>(peers.begin(), peers.end());
  }
  std::size_t healthyPeerCount() const override { return peers.size(); }
  std::size_t peerCount() const override { return peers.size(); }
  node::ChainTipTracker& chainTipTracker() override { return tracker; }
  bool isShutdown() const override { return shutDown; }
  // The flag is set before the failure branch, so isShutdown() is true even when the returned
  // future carries an error.
  Future<void> shutdown() override {
    shutDown = true;
    if (failShutdown) return makeFailedFuture<void>(std::make_exception_ptr(StateError("the manager is stuck")));
    return makeReadyFuture();
  }

  // connect builds the peer with this text and removePeer searches for it; both must go through
  // here or a removal would match nothing.
  static std::string peerText(const std::string& endpoint) {
    return "Peer(" + endpoint + ", state: PeerState.ready, healthy: true)";
  }
  // Dial `i` connects: the peer is listed and the dial completes.
  void connect(std::size_t i) {
    auto peer = std::make_shared<StubPeer>(peerText(dials.at(i)->endpoint), std::nullopt);
    // Listed before the dial completes, so code resumed by the completion already finds the peer
    // in getPeers() and peerCount().
    peers.push_back(peer);
    dials.at(i)->done.complete(std::shared_ptr<node::PeerI>(peer));
  }
  // Settles the dial with an error and leaves `peers` alone. The client's texts then show the
  // reason behind a "ConnectionException: " prefix.
  void fail(std::size_t i, const std::string& why) {
    dials.at(i)->done.completeError(std::make_exception_ptr(node::ConnectionException(why)));
  }
  std::vector<std::string> dialled() const {
    std::vector<std::string> out;
    for (const auto& d : dials) out.push_back(d->endpoint);
    return out;
  }

  std::vector<std::shared_ptr<Dial>> dials;
  std::vector<std::shared_ptr<node::PeerI>> peers;
  std::vector<std::string> removed;
  node::ChainTipTracker tracker;
  bool shutDown = false;
  bool failShutdown = false;
};

// Joins a client to two observers: `manager` records what is dialled and removed, and `inbox`
// collects what the header-sync actor is told. Most tests start the client, let the loop go idle,
// settle dials by index and then read both.
class RootNodeClientTest : public qm::wallet::testing::HeaderSyncFixture {
 protected:
  // The constructor body runs after the member initialisers, so `inbox` already exists when the
  // recording actor takes it.
  RootNodeClientTest() { headerSync = spawn("header-sync", qm::wallet::testing::recordingActor(inbox)); }

  // A client on a scripted manager; names resolve through a fixed table.
  std::unique_ptr<RootNodeClient> scriptedClient(std::map<std::string, std::string> names = {}) {
    RootNodeClientOptions options;
    options.resolver = std::make_shared<net::FixedResolver>(std::move(names));
    // Reads `manager` when the client asks for one, not when the options are built, so a test may
    // swap in a fresh manager first. `networks` gets one entry per manager made, showing which
    // network the name was turned into.
    options.makePeerManager = [this](node::BitcoinNetwork network) {
      networks.push_back(network);
      return manager;
    };
    return std::make_unique<RootNodeClient>(std::move(options));
  }
  Future<void> start(RootNodeClient& client, std::optional<std::vector<std::string>> entries,
                     std::string network = "regtest") {
    // The fixed 123 is the start height that the dialled PeerConfig is later checked for.
    return client.initializeP2P(std::move(network), std::move(entries), 123, headerSync, *chain);
  }
  // Gives "" for a future that succeeded as well as for one still pending; the expectation on its
  // first line tells the two apart by failing the test for a pending one.
  std::string failureOf(const Future<void>& f) {
    EXPECT_TRUE(f.isCompleted());
    if (!f.isCompleted() || !f.hasError()) return "";
    return errorText(f.error());
  }
  // The names of the messages the header-sync actor was told, in order.
  std::vector<std::string> told() const {
    // Messages of other types are skipped, so the size of the result counts just these three
    // kinds.
    std::vector<std::string> out;
    for (const auto& m : *inbox) {
      if (std::dynamic_pointer_cast<const SetOlvaneNodeBridgeMessage>(m)) out.push_back("bridge");
      if (std::dynamic_pointer_cast<const SetPeerManagerMessage>(m)) out.push_back("manager");
      if (std::dynamic_pointer_cast<const InitiateHeaderSyncMessage>(m)) out.push_back("initiate");
    }
    return out;
  }
  // Compares whole messages, not parts of them.
  bool logged(const std::string& text) const {
    const auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  LogCapture log;
  Inbox inbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  runtime::ActorRefPtr headerSync;
  std::shared_ptr<ScriptedNodeClientManager> manager = std::make_shared<ScriptedNodeClientManager>();
  std::vector<node::BitcoinNetwork> networks;
};

// The fixed middle of the failure text. It starts with a space because it follows the number of
// entries, and the reasons for the single entries come after it.
const std::string nodeClientApiOnly = " peer(s). VadUzored will fall back to API-only mode. Failures: ";

// Covers the starts that end before a dial is made. The text carries two counts, addresses found
// and entries given: "nonsense" and "nowhere.test:8333" yield 0 addresses from 2 entries, each
// with its own reason.
TEST_F(RootNodeClientTest, AStartThatReachesNoAddressCleansUpAndNamesEveryFailure) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> entries;
    std::string network;
    std::string error;
  };
  const Case cases[] = {
      {"an empty list", std::vector<std::string>{}, "regtest",
       "Bad state: P2P initialization failed: Could not connect to any of 0 address(es) from 0" + nodeClientApiOnly},
      {"no list on regtest: no seed entries", std::nullopt, "regtest",
       "Bad state: P2P initialization failed: Could not connect to any of 0 address(es) from 0" + nodeClientApiOnly},
      {"entries that give no address", std::vector<std::string>{"nonsense", "nowhere.test:8333"}, "regtest",
       "Bad state: P2P initialization failed: Could not connect to any of 0 address(es) from 2" + nodeClientApiOnly +
           "nonsense: not host:port; nowhere.test:8333: the name does not resolve: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager for each case, since the shut-down flag of the previous one stays set and
    // would satisfy the check below by itself.
    manager = std::make_shared<ScriptedNodeClientManager>();
    auto client = scriptedClient();
    auto started = start(*client, c.entries, c.network);
    idle();
    const std::string error = failureOf(started);
    // Only the beginning is compared, because in the last case the resolver's own wording follows
    // "the name does not resolve: ".
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_TRUE(manager->dials.empty());
    // Cleaned up: the bridge and the manager were shut down and dropped.
    EXPECT_TRUE(manager->isShutdown());
    EXPECT_EQ(client->peerManager(), nullptr);
    EXPECT_EQ(client->nodeBridge(), nullptr);
    EXPECT_FALSE(client->upkeepRunning());
    // The inbox is not cleared between cases, so this also holds for the cases before.
    EXPECT_TRUE(told().empty());
  }
  EXPECT_TRUE(logged("P2P peer nonsense: not host:port"));
}

TEST_F(RootNodeClientTest, DialsFailingOneByOneEndTheStartWithTheirReasons) {
  auto client = scriptedClient({{"node-a.test", "10.0.0.1"}, {"node-b.test", "10.0.0.1"}});
  // Two names of one host and port are dialled once, under the first entry.
  auto started = start(*client, std::vector<std::string>{"node-a.test:8333", "node-b.test:8333", "10.0.0.2:8333"});
  idle();
  ASSERT_EQ(manager->dialled(), (std::vector<std::string>{"10.0.0.1:8333", "10.0.0.2:8333"}));
  // The second dial fails first, to show that the start waits for the remaining one and that the
  // reasons are listed in dial order, not in order of failure.
  manager->fail(1, "Handshake failed");
  idle();
  EXPECT_FALSE(started.isCompleted());
  manager->fail(0, "Maximum peers reached: 8");
  idle();
  EXPECT_EQ(failureOf(started),
            "Bad state: P2P initialization failed: Could not connect to any of 2 address(es) from 3" + nodeClientApiOnly +
                "10.0.0.1:8333 (from node-a.test:8333): ConnectionException: Maximum peers reached: 8; "
                "10.0.0.2:8333: ConnectionException: Handshake failed");
  EXPECT_TRUE(logged("P2P peer 10.0.0.2:8333: ConnectionException: Handshake failed"));
  EXPECT_TRUE(manager->isShutdown());
  EXPECT_EQ(networks, std::vector<node::BitcoinNetwork>{node::BitcoinNetwork::regtest});
}

TEST_F(RootNodeClientTest, TheFirstPeerEndsTheWaitAndWiresHeaderSyncWhileLaterFailuresAreStillLogged) {
  auto client = scriptedClient();
  auto started = start(*client, std::vector<std::string>{"10.0.0.1:8333", "10.0.0.2:8333", "10.0.0.3:8333"});
  idle();
  // All three dials are open at once; none waits for the one before it.
  ASSERT_EQ(manager->dials.size(), 3u);
  // Every peer gets the root object's settings.
  const node::PeerConfig& config = manager->dials[0]->config;
  EXPECT_EQ(config.handshakeTimeout, Duration::seconds(10));
  EXPECT_EQ(config.pingInterval, Duration::seconds(120));
  EXPECT_EQ(config.pongTimeout, Duration::seconds(30));
  EXPECT_EQ(config.maxUnhealthyScore, 10);
  EXPECT_EQ(config.protocolVersion, 70016);
  EXPECT_EQ(config.userAgent, "/VadUzored-BSV:1.0/");
  EXPECT_TRUE(config.relay);
  EXPECT_EQ(config.startHeight, 123);

  // The middle dial connects while 0 and 2 are still open, so the start can only have ended
  // because of this one peer.
  manager->connect(1);
  idle();
  ASSERT_TRUE(started.isCompleted());
  EXPECT_FALSE(started.hasError());
  // The order matters: header sync gets the bridge and the manager before it is asked to begin.
  EXPECT_EQ(told(), (std::vector<std::string>{"bridge", "manager", "initiate"}));
  const auto bridges = messagesOf<SetOlvaneNodeBridgeMessage>(inbox);
  EXPECT_EQ(bridges[0]->bridge, client->nodeBridge());
  EXPECT_TRUE(client->nodeBridge()->isInitialized());
  EXPECT_EQ(messagesOf<SetPeerManagerMessage>(inbox)[0]->peerManager, manager);
  EXPECT_TRUE(client->upkeepRunning());
  EXPECT_TRUE(logged("P2P network: regtest \u2192 regtest (magic: 0xfabfb5da)"));

  // These two settle after the start has completed, so their reasons can no longer reach its
  // future and have to show up in the log.
  manager->fail(0, "Peer already exists: 10.0.0.1:8333");
  manager->fail(2, "Failed to connect to 10.0.0.3:8333");
  idle();
  EXPECT_TRUE(logged("P2P peer 10.0.0.1:8333: ConnectionException: Peer already exists: 10.0.0.1:8333"));
  EXPECT_TRUE(logged("P2P peer 10.0.0.3:8333: ConnectionException: Failed to connect to 10.0.0.3:8333"));
  // Still the running manager: nothing taken off it.
  EXPECT_TRUE(manager->removed.empty());
  EXPECT_EQ(told().size(), 3u);

  run(client->disconnectFromOlvaneNode());
  EXPECT_TRUE(manager->isShutdown());
  EXPECT_FALSE(client->nodeBridge());
  EXPECT_FALSE(client->upkeepRunning());
}

TEST_F(RootNodeClientTest, ADisconnectDuringTheDialPassTakesTheLatePeerOffTheOldManager) {
  auto client = scriptedClient();
  auto started = start(*client, std::vector<std::string>{"10.0.0.1:8333", "10.0.0.2:8333"});
  idle();
  ASSERT_EQ(manager->dials.size(), 2u);
  // Disconnects while both dials are pending, so whatever they bring later belongs to a manager
  // the client has let go.
  run(client->disconnectFromOlvaneNode());
  EXPECT_TRUE(manager->isShutdown());

  // The scripted manager lists a peer even after its shutdown, so the peer stays in `peers` unless
  // the client removes it.
  manager->connect(0);
  idle();
  EXPECT_EQ(manager->removed, std::vector<std::string>{"10.0.0.1:8333"});
  EXPECT_TRUE(manager->peers.empty());
  // Nothing is wired to a manager that was shut down.
  ASSERT_TRUE(started.isCompleted());
  EXPECT_EQ(failureOf(started), "Bad state: P2P initialization failed: disconnected while dialling");
  EXPECT_TRUE(told().empty());
  EXPECT_FALSE(client->upkeepRunning());

  // A failed late dial leads to a removal request as well: its endpoint appears in `removed`
  // although no such peer was listed.
  manager->fail(1, "Handshake failed");
  idle();
  EXPECT_EQ(manager->removed, (std::vector<std::string>{"10.0.0.1:8333", "10.0.0.2:8333"}));
}

// Dials keep counting through the test: 0 and 1 belong to the start, 2 and 3 to the first redial,
// 4 and 5 to the second, 6 and 7 to the third. Each tick is an advance of 30 seconds.
TEST_F(RootNodeClientTest, TheUpkeepRedialsOnlyWhenNoPeerIsLeftAndNoRedialRuns) {
  auto client = scriptedClient();
  const std::vector<std::string> entries{"10.0.0.1:8333", "10.0.0.2:8333"};
  auto started = start(*client, entries);
  idle();
  manager->connect(0);
  manager->fail(1, "Handshake failed");
  idle();
  ASSERT_FALSE(failureOf(started).size());
  // Emptied so that told() below shows only what the redials send, without the three messages of
  // the start.
  inbox->clear();

  // A tick that finds a peer does nothing.
  loop().advance(Duration::seconds(30));
  idle();
  EXPECT_EQ(manager->dials.size(), 2u);

  // Every peer gone: the next tick dials every entry again.
  manager->peers.clear();
  loop().advance(Duration::seconds(30));
  idle();
  ASSERT_EQ(manager->dials.size(), 4u);
  EXPECT_TRUE(logged("No P2P peers left; dialling 10.0.0.1:8333, 10.0.0.2:8333 again"));

  // A tick while that redial still waits does nothing.
  loop().advance(Duration::seconds(30));
  idle();
  EXPECT_EQ(manager->dials.size(), 4u);

  // Connects the second entry of the redial while the first, dial 2, is still open.
  manager->connect(3);
  idle();
  EXPECT_TRUE(logged("P2P peers reconnected; resuming header sync"));
  // Only the sync request is sent again.
  EXPECT_EQ(told(), std::vector<std::string>{"initiate"});
  // Settles the last open dial of this redial before its peer is taken away again.
  manager->fail(2, "Handshake failed");
  idle();

  // A redial that reaches nobody is tried again at the next tick.
  manager->peers.clear();
  loop().advance(Duration::seconds(30));
  idle();
  ASSERT_EQ(manager->dials.size(), 6u);
  manager->fail(4, "Handshake failed");
  manager->fail(5, "Handshake failed");
  idle();
  loop().advance(Duration::seconds(30));
  idle();
  EXPECT_EQ(manager->dials.size(), 8u);
  // Still the single request from the successful redial; a pass that reaches nobody sends none.
  EXPECT_EQ(told(), std::vector<std::string>{"initiate"});
  // Both dials are settled before the manager goes down. With no peer listed and no redial open,
  // the next tick would otherwise dial, so the count staying at 8 comes from the shutdown.
  manager->fail(6, "Handshake failed");
  manager->fail(7, "Handshake failed");
  idle();

  // A manager shut down under the client stops its timer at the next tick.
  manager->shutDown = true;
  loop().advance(Duration::seconds(30));
  idle();
  EXPECT_FALSE(client->upkeepRunning());
  EXPECT_EQ(manager->dials.size(), 8u);
}

TEST_F(RootNodeClientTest, DisconnectNeverRaisesAndDoesNothingTheSecondTime) {
  auto client = scriptedClient();
  // Never started: nothing to do.
  run(client->disconnectFromOlvaneNode());

  auto started = start(*client, std::vector<std::string>{"10.0.0.1:8333"});
  idle();
  manager->connect(0);
  idle();
  ASSERT_TRUE(started.isCompleted());
  // Set only now, so the start itself is not disturbed and just the disconnect meets the failing
  // shutdown.
  manager->failShutdown = true;
  run(client->disconnectFromOlvaneNode());
  EXPECT_TRUE(logged("PeerManager shutdown failed: Bad state: the manager is stuck"));
  // The manager is dropped although its shutdown failed.
  EXPECT_EQ(client->peerManager(), nullptr);
  // With the log empty, silence after the next call shows that it found nothing left to shut down.
  log.clear();
  run(client->disconnectFromOlvaneNode());
  EXPECT_TRUE(log.messages().empty());
}

// Sets no makePeerManager, so the client dials over real sockets instead of the scripted manager.
TEST_F(RootNodeClientTest, AgainstLoopbackNodesOneAddressIsDialledOnceAndAnnouncesTheRootObjectsSettings) {
  auto node = qm::testing::FakeBitcoinNode::start(node::BitcoinNetwork::regtest, {.startHeight = 7});
  // A port held and never listened on: no other program can answer there.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  const std::uint16_t closedPort = refusing.port();
  idle();
  RootNodeClientOptions options;
  options.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"node.test", "127.0.0.1"}});
  RootNodeClient client(std::move(options));
  const std::string port = std::to_string(node->port());
  auto started = client.initializeP2P(
      "regtest",
      std::vector<std::string>{"127.0.0.1:" + port, "node.test:" + port, "127.0.0.1:" + std::to_string(closedPort)},
      321, headerSync, *chain);
  loop().runUntil([&] { return started.isCompleted(); }, Duration::seconds(30));
  ASSERT_TRUE(started.isCompleted());
  ASSERT_FALSE(started.hasError()) << errorText(started.error());
  idle();
  EXPECT_EQ(node->connectionsAccepted(), 1u);
  ASSERT_EQ(client.peerManager()->peerCount(), 1u);
  EXPECT_EQ(told(), (std::vector<std::string>{"bridge", "manager", "initiate"}));
  const auto& received = node->received();
  auto version = std::find_if(received.begin(), received.end(), [](const auto& r) {
    return std::dynamic_pointer_cast<node::MsgVersion>(r.message) != nullptr;
  });
  // Asserted, not just expected, because the iterator is dereferenced next.
  ASSERT_NE(version, received.end());
  const auto sent = std::dynamic_pointer_cast<node::MsgVersion>(version->message);
  EXPECT_EQ(sent->userAgent, "/VadUzored-BSV:1.0/");
  // The 321 passed to initializeP2P, distinct from the node's own height of 7.
  EXPECT_EQ(sent->startHeight, 321u);
  // Matched as a prefix, since the rest of the line is the error's own wording.
  const std::string refused = "P2P peer 127.0.0.1:" + std::to_string(closedPort) + ": ";
  auto refusalLogged = [&] {
    const auto messages = log.messages();
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(refused, 0) == 0; });
  };
  // The start ends with the first peer, so the refusal may be logged later and has to be waited
  // for.
  loop().runUntil(refusalLogged, Duration::seconds(30));
  EXPECT_TRUE(refusalLogged());

  run(client.disconnectFromOlvaneNode());
  // The node notices the closed connection on its own side, possibly after the disconnect has
  // completed.
  loop().runUntil([&] { return node->openConnections() == 0; }, Duration::seconds(10));
  EXPECT_EQ(node->openConnections(), 0u);
}

}  // namespace
}  // namespace qm::wallet
