/*
 * Runs a real PeerManager against loopback fake nodes on a virtual clock, so minutes and hours
 * pass without waiting. The fixture's add starts a dial and returns its future; a test then drives
 * the loop until that future completes or a condition on the manager holds. Log lines are counted
 * to show how often something happened. Each test shuts the manager down itself.
 */
#include "node/peer_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/msg_registration.h"
#include "node/peer_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/fake_bitcoin_node.h"

namespace qm::node {
namespace {

constexpr BitcoinNetwork kManagerNet = BitcoinNetwork::regtest;
using testing::FakeBitcoinNode;

// Drives the loop until f is done and returns the error as text, class name included, so one
// comparison checks both class and message. A future that succeeds gives "no failure".
template <class T>
std::string failureOf(EventLoop& loop, const Future<T>& f) {
  try {
    loop.runUntilComplete(f);
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "no failure";
}

std::size_t linesContaining(const LogCapture& log, std::string_view text) {
  std::size_t n = 0;
  for (const auto& m : log.messages()) n += m.find(text) != std::string::npos;
  return n;
}

class PeerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { messages::initializeMessages(); }

  FakeBitcoinNode& startNode(FakeBitcoinNode::Options options = {}) {
    // The vector owns pointers, so references returned earlier stay valid as more nodes are added.
    nodes.push_back(FakeBitcoinNode::start(kManagerNet, options));
    return *nodes.back();
  }
  Future<std::shared_ptr<PeerI>> add(const FakeBitcoinNode& node) {
    return manager->addPeerByAddress(node.host(), node.port(), handler, PeerConfig{});
  }
  std::string id(const FakeBitcoinNode& node) const { return node.host() + ":" + std::to_string(node.port()); }

  // The loop comes first because the manager's constructor already starts a timer; destruction
  // runs the other way, manager before nodes and loop.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture log;
  std::vector<std::unique_ptr<FakeBitcoinNode>> nodes;
  std::shared_ptr<test::RecordingHandler> handler = std::make_shared<test::RecordingHandler>();
  std::shared_ptr<PeerManager> manager =
      std::make_shared<PeerManager>(Logger::get("test.PeerManager"), kManagerNet, PeerConnectionConfig{}, test::countingNonces());
};

TEST_F(PeerManagerTest, ANeverFedManagerReportsTooFewPeersEveryTwoMinutes) {
  // Two intervals of 120 s, so two checks and two reports. The "Health check:" line is left out
  // while no peer is listed.
  loop->advance(Duration::seconds(240));
  EXPECT_EQ(linesContaining(log, "Below minimum peers (0 < 3), need to add more peers"), 2u);
  EXPECT_EQ(linesContaining(log, "Health check:"), 0u);
  EXPECT_EQ(manager->toString(), "PeerManager(BitcoinNetwork.regtest, peers: 0/8)");
  loop->runUntilComplete(manager->shutdown());
}

TEST_F(PeerManagerTest, AddingRefusals) {
  auto& node = startNode();
  auto first = add(node);
  auto second = add(node);
  // The second fails at once, before the first has finished dialling.
  EXPECT_EQ(failureOf(*loop, second), "ConnectionException: Peer already exists: " + id(node));
  EXPECT_FALSE(first.isCompleted());
  loop->runUntilComplete(first);
  EXPECT_EQ(manager->peerCount(), 1u);
  EXPECT_EQ(node.connectionsAccepted(), 1u);

  // A peer of another network, refused before anything is dialled.
  auto& other = startNode();
  // Built by hand, since addPeerByAddress gives each peer the manager's own network.
  auto stranger = std::make_shared<Peer>(other.host(), other.port(), BitcoinNetwork::testnet, handler, PeerConfig{},
                                         Logger::get("test.PeerManager"));
  EXPECT_EQ(failureOf(*loop, manager->addPeer(stranger)),
            "PeerNetworkMismatchException: Peer network BitcoinNetwork.testnet does not match manager network "
            "BitcoinNetwork.regtest");
  EXPECT_EQ(other.connectionsAccepted(), 0u);

  // Eight listed, the ninth refused.
  for (int i = 0; i < 7; ++i) loop->runUntilComplete(add(startNode()));
  EXPECT_EQ(manager->peerCount(), 8u);
  EXPECT_EQ(manager->getPeers().size(), 8u);
  // The refused stranger was neither listed nor left in connecting_, so this id passes the
  // duplicate check and meets the limit.
  EXPECT_EQ(failureOf(*loop, manager->addPeer(std::make_shared<Peer>(other.host(), other.port(), kManagerNet, handler,
                                                                     PeerConfig{}, Logger::get("test.PeerManager")))),
            "ConnectionException: Maximum peers reached: 8");

  loop->runUntilComplete(manager->shutdown());
  // The stranger's network is still wrong, but the shutdown check comes first.
  EXPECT_EQ(failureOf(*loop, manager->addPeer(stranger)), "ConnectionException: Peer manager is shutdown");
}

TEST_F(PeerManagerTest, UnhealthyPeersGoAtTheHealthCheckAndDroppedOnesAtOnce) {
  auto& sick = startNode();
  auto& dropping = startNode();
  auto& fine = startNode();
  for (auto* n : {&sick, &dropping, &fine}) loop->runUntilComplete(add(*n));
  ASSERT_EQ(manager->peerCount(), 3u);

  for (int i = 0; i < 5; ++i) {
    // The last argument damages the checksum. Five such frames bring the score to 10, at which the
    // peer is unhealthy.
    loop->runUntilComplete(sick.sendRaw(FakeBitcoinNode::frame(kManagerNet, "ping", Bytes(8, 1), std::nullopt, true)));
  }
  loop->runUntil([&] { return manager->healthyPeerCount() == 2; });
  EXPECT_EQ(manager->peerCount(), 3u);  // not removed yet

  // A closed connection changes the peer's state, and the state listener removes it with no health
  // check involved.
  dropping.closeConnections();
  loop->runUntil([&] { return manager->peerCount() == 2; });
  EXPECT_EQ(manager->peer(id(dropping)), nullptr);

  // One full interval is certain to contain a health check.
  loop->advance(Duration::seconds(120));
  loop->runUntil([&] { return manager->peerCount() == 1; });
  EXPECT_EQ(manager->peer(id(sick)), nullptr);
  EXPECT_NE(manager->peer(id(fine)), nullptr);
  EXPECT_EQ(linesContaining(log, "Peer " + id(sick) + " is unhealthy (score: 10)"), 1u);
  loop->runUntilComplete(manager->shutdown());
}

TEST_F(PeerManagerTest, PeersWithMessagesStayPastTwoHoursAndShutdownClosesEverything) {
  auto& a = startNode();
  auto& b = startNode();
  loop->runUntilComplete(add(a));
  loop->runUntilComplete(add(b));
  // The clock moves 7440 s, so checks run beyond the 7200 s limit; the messages of the handshake
  // are enough to keep both peers.
  loop->advance(Duration::hours(2) + Duration::seconds(240));
  EXPECT_EQ(manager->peerCount(), 2u);
  EXPECT_EQ(linesContaining(log, "has no activity"), 0u);

  loop->runUntilComplete(manager->shutdown());
  loop->runUntilComplete(manager->shutdown());
  EXPECT_EQ(linesContaining(log, "Shutting down peer manager..."), 1u);
  EXPECT_EQ(linesContaining(log, "Peer manager shutdown complete"), 1u);
  EXPECT_TRUE(manager->isShutdown());
  EXPECT_EQ(manager->peerCount(), 0u);
  // The nodes may notice the closed connections only after the shutdown has completed.
  loop->runUntil([&] { return a.openConnections() == 0 && b.openConnections() == 0; });
}

TEST_F(PeerManagerTest, TheTrackerSeesHeadersBeforeTheCallersHandler) {
  FakeBitcoinNode::Options options;
  options.startHeight = 100;
  auto& node = startNode(options);
  node.setChain(test::linkedChain(10));
  std::vector<ChainTipEvent> events;
  // Subscribed before the peer is added, so the event from its version message is not missed.
  manager->chainTipTracker().tipEvents().listen([&](const ChainTipEvent& e) { events.push_back(e); }).detach();
  auto peer = loop->runUntilComplete(add(node));
  loop->runUntil([&] { return !events.empty(); });
  EXPECT_EQ(events[0].currentTip.height, 100);

  auto request = std::make_shared<MsgGetHeaders>(std::vector<Hash>{test::linkedChain(10)[0].hash()}, Hash::zero(), 70016);
  loop->runUntilComplete(peer->writeMessage(request));
  loop->runUntil([&] { return !handler->headers.empty(); });
  // The locator names header 0 of 10, so headers 1 to 9 come back.
  EXPECT_EQ(handler->headers, std::vector<std::size_t>{9});
  // 100 from the version plus 9 headers, already counted when the handler has them, with no
  // further run of the loop.
  EXPECT_EQ(manager->chainTipTracker().currentConsensus()->height, 109);
  loop->runUntilComplete(manager->shutdown());
}

// A node that never completes the handshake is not listed, and nothing it
// showed before (its version's start height) stays in the tracker's
// consensus.
TEST_F(PeerManagerTest, AFailedHandshakeLeavesNoTipBehind) {
  struct Case {
    const char* name;
    bool sendVersion;
    bool sendVerack;
  };
  const Case cases[] = {
      {"a version and no verack", true, false},
      {"neither", false, false},
  };
  // Its height of 0 is the consensus to compare with; a tip left by a silent node would bring in
  // 900000.
  auto& listed = startNode();
  loop->runUntilComplete(add(listed));
  for (const Case& c : cases) {
    FakeBitcoinNode::Options options;
    options.sendVersion = c.sendVersion;
    options.sendVerack = c.sendVerack;
    options.startHeight = 900000;
    auto& silent = startNode(options);
    EXPECT_NE(failureOf(*loop, add(silent)), "no failure") << c.name;
    EXPECT_EQ(manager->peer(id(silent)), nullptr) << c.name;
    EXPECT_EQ(manager->chainTipTracker().peerTip(id(silent)), nullptr) << c.name;
    EXPECT_FALSE(manager->chainTipTracker().isRegistered(id(silent))) << c.name;
    ASSERT_TRUE(manager->chainTipTracker().currentConsensus()) << c.name;
    EXPECT_EQ(manager->chainTipTracker().currentConsensus()->height, 0) << c.name;
  }
  loop->runUntilComplete(manager->shutdown());
}

}  // namespace
}  // namespace qm::node
