// The node bridge and the peer handler: what reaches the header-sync actor
// for each "headers" message, block announcement and chain-tip event.

#include "wallet/chain/olvane_node_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/header_sync_test_support.h"
#include "wallet/chain/vad_uzored_peer_handler.h"

namespace qm::wallet::testing {
namespace {

// Drives a real OlvaneNodeBridge and VadUzoredPeerHandler over a 1000-block regtest chain, with a
// recording actor standing where the header-sync actor would be. Headers and announcements enter
// through the handler and chain-tip events through peers->tracker; both paths end in inbox, which
// the tests read. Delivery is asynchronous, so idle() has to run before inbox is inspected. The
// constructor leaves the bridge uninitialised, and each test calls initialize() at the point where
// it wants forwarding to begin.
class BridgeTest : public HeaderSyncFixture {
 protected:
  // The blocks must be mined before extendChain can take heights 1 to 1000, and the actor must be
  // spawned before the bridge and handler, which receive it at construction.
  BridgeTest() {
    regtest.mineBlocks(1000);
    extendChain(1, 1000);
    actor = spawn("header-sync", recordingActor(inbox));
    bridge = std::make_shared<OlvaneNodeBridge>(actor, peers);
    handler = std::make_shared<VadUzoredPeerHandler>(bridge, *chain, actor);
    // The tests match log text, so both loggers are opened to FINE for LogCapture to see their
    // detailed lines.
    Logger::get("VadUzoredPeerHandler").setLevel(Level::FINE);
    Logger::get("OlvaneNodeBridge").setLevel(Level::FINE);
  }
  ~BridgeTest() override {
    // Loggers are looked up by name and outlast the fixture; without this reset the level would
    // carry over into later tests.
    Logger::get("VadUzoredPeerHandler").setLevel(std::nullopt);
    Logger::get("OlvaneNodeBridge").setLevel(std::nullopt);
  }

  // run() finishes the handler's own work, then idle() lets the actor take the message, so inbox
  // is complete on return.
  void deliver(std::vector<bsv::BlockHeader> headers) {
    run(handler->handleHeaders(std::make_shared<const node::MsgHeaders>(std::move(headers)), peer));
    idle();
  }

  // Shared with the recording actor, so tests empty it with clear(); assigning a new vector
  // pointer would leave the actor writing to the old one.
  Inbox inbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::shared_ptr<runtime::LocalActorRef> actor;
  std::shared_ptr<StubPeerManager> peers = std::make_shared<StubPeerManager>();
  std::shared_ptr<StubPeer> peer = std::make_shared<StubPeer>("Peer(203.0.113.5:8333)", 1000);
  std::shared_ptr<OlvaneNodeBridge> bridge;
  std::shared_ptr<VadUzoredPeerHandler> handler;
};

TEST_F(BridgeTest, EachHeadersMessageIsForwardedWithItsStartHeight) {
  run(bridge->initialize());
  // A three-block branch on block 990, so its headers stand at 991 to 993, all below the tip at
  // 1000.
  const std::string fork = regtest.fork(990, 3);
  const auto next = qm::testing::RegtestChain::fastHeaders(2, regtest.tip().header);
  const auto stray = qm::testing::RegtestChain::fastHeaders(2, std::nullopt, 77);  // its parent is no block of ours

  struct Case {
    std::string name;
    std::vector<bsv::BlockHeader> headers;
    // The parent's height plus one: 1000 + 1 = 1001 on the tip, 990 + 1 = 991 on the fork. An
    // empty batch has no parent and carries the tip's own 1000; an unknown parent gives -1.
    std::int64_t startHeight;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"an empty message carries the tip height", {}, 1000, "Forwarding 0 headers to HeaderSyncActor"},
      {"a batch on the tip starts above it", next, 1001, "✓ Forwarded 2 headers (start height: 1001)"},
      {"a batch on an active header below the tip", regtest.branchHeaders(fork, 991), 991,
       "Forwarding 3 headers starting at height 991 (current tip: 1000)"},
      {"a batch whose parent is unknown", {stray[1]}, -1, "✓ Forwarded 1 headers (start height: unknown)"},
  };
  for (const Case& c : cases) {
    inbox->clear();
    LogCapture capture;
    deliver(c.headers);
    const auto told = messagesOf<BlockHeadersReceivedMessage>(inbox);
    // ASSERT rather than EXPECT, because told[0] is read next and would be out of bounds on an
    // empty list.
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0]->startHeight, c.startHeight) << c.name;
    EXPECT_EQ(told[0]->headers, c.headers) << c.name;
    // The sender is the bridge's fixed name, not the text of the peer that delivered the headers.
    EXPECT_EQ(told[0]->peer, "olvanenode-bridge") << c.name;
    EXPECT_TRUE(told[0]->answersGetHeaders) << c.name;
    EXPECT_FALSE(told[0]->requestId) << c.name;
    EXPECT_TRUE(capture.contains(c.logged)) << c.name;
  }
  // The unknown parent is named in a warning.
  LogCapture capture;
  // stray[0] is never delivered; its hash is known just from the parent field of stray[1], which
  // is what the warning prints.
  deliver({stray[1]});
  EXPECT_TRUE(capture.contains("starts at an unknown parent " + stray[0].hash().toString() +
                               " (current tip: 1000); forwarding for the chain to decide"));
}

TEST_F(BridgeTest, NothingIsForwardedBeforeInitializeAndTipEventsOnceEach) {
  {
    LogCapture capture;
    EXPECT_FALSE(run(bridge->storeHeaders({}, 5)));
    EXPECT_TRUE(capture.contains("Bridge not initialized, cannot store headers"));
    // The handler's path is closed too: the inbox check below covers this message as well as the
    // tip event.
    deliver({});
  }
  // Gives the tracker a starting tip of 1000 for "a", so that the later 1001 counts as a rise.
  peers->tracker.updatePeerTip("a", regtest.at(1000).header.hash(), 1000, node::ChainTipSource::version);
  idle();
  EXPECT_TRUE(inbox->empty());

  run(bridge->initialize());
  {
    LogCapture capture;
    run(bridge->initialize());
    EXPECT_TRUE(capture.contains("OlvaneNodeBridge already initialized"));
  }
  EXPECT_TRUE(bridge->isInitialized());
  peers->tracker.updatePeerTip("a", regtest.at(1000).header.hash(), 1001, node::ChainTipSource::headersResponse);
  idle();
  // The inbox has not been cleared since the start, so a single event also shows that initialize()
  // does not replay the earlier tip.
  auto events = messagesOf<ChainTipEventMessage>(inbox);
  ASSERT_EQ(events.size(), 1u);  // a second subscription would have doubled it
  EXPECT_EQ(events[0]->eventType, node::ChainTipEventType::heightIncrease);
  EXPECT_EQ(events[0]->description, "Chain tip update at height 1001");
  EXPECT_EQ(events[0]->tip.height, 1001);
  EXPECT_EQ(bridge->chainTipEventsForwarded(), 1);

  // Every other kind becomes a height increase; a reorganization stays one.
  inbox->clear();
  // The height stays at 1001 while the hash changes, which makes this a reorganization.
  peers->tracker.updatePeerTip("a", regtest.at(999).header.hash(), 1001, node::ChainTipSource::headersResponse);
  idle();
  events = messagesOf<ChainTipEventMessage>(inbox);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->eventType, node::ChainTipEventType::reorganization);
  EXPECT_EQ(events[0]->description, "Chain tip reorganization at height 1001");

  run(bridge->shutdown());
  EXPECT_FALSE(bridge->isInitialized());
  inbox->clear();
  peers->tracker.updatePeerTip("a", regtest.at(1000).header.hash(), 1002, node::ChainTipSource::headersResponse);
  idle();
  EXPECT_TRUE(inbox->empty());
  EXPECT_FALSE(run(bridge->storeHeaders({}, 5)));

  // It may be initialised again.
  run(bridge->initialize());
  // An empty batch still counts as stored and sends one message.
  EXPECT_TRUE(run(bridge->storeHeaders({}, 5)));
  idle();
  EXPECT_EQ(messagesOf<BlockHeadersReceivedMessage>(inbox).size(), 1u);
}

TEST_F(BridgeTest, AnnouncementsAskForASyncOnlyForBlocksTheChainLacks) {
  run(bridge->initialize());
  const auto unknown = qm::testing::RegtestChain::fastHeaders(1, regtest.tip().header);
  struct Case {
    std::string name;
    bsv::Hash hash;
    std::optional<std::int64_t> fromHeight;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"a block the chain holds", regtest.at(1000).header.hash(), std::nullopt,
       "Already have block " + regtest.at(1000).hash + ", skipping"},
      {"an older block it holds", regtest.at(3).header.hash(), std::nullopt, "Already have block"},
      {"an unknown block", unknown[0].hash(), 1001, "New block detected, triggering header sync from height 1001"},
  };
  for (const Case& c : cases) {
    inbox->clear();
    LogCapture capture;
    run(handler->handleBlockAnnouncement(node::InvVect{node::InvVect::kBlock, c.hash}));
    idle();
    EXPECT_TRUE(capture.contains("📢 New block announced: " + c.hash.toString())) << c.name;
    EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    const auto asked = messagesOf<RequestHeaderSyncMessage>(inbox);
    // Total equals sync requests, so no message of another type slipped in.
    EXPECT_EQ(inbox->size(), asked.size()) << c.name;
    if (c.fromHeight) {
      ASSERT_EQ(asked.size(), 1u) << c.name;
      // The sync starts one above the chain's tip, 1000 + 1.
      EXPECT_EQ(asked[0]->fromHeight, *c.fromHeight) << c.name;
    } else {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
  }
}

// A peer manager whose list cannot be read.
class UnlistablePeerManager : public StubPeerManager {
 public:
  std::vector<std::shared_ptr<node::PeerI>> getPeers() const override {
    throw StateError("the peer list is being rebuilt");
  }
};

TEST_F(BridgeTest, ConnectedPeerIdsAreThePeersTextsWhileInitialisedAndEmptyOtherwise) {
  // Added before initialize(), so the empty result below comes from the bridge's state and not
  // from a lack of peers.
  peers->add("Peer(203.0.113.5:8333, state: PeerState.ready, healthy: true)", 1000);
  peers->add("Peer(203.0.113.6:8333, state: PeerState.ready, healthy: false)", 990);
  EXPECT_TRUE(bridge->getConnectedPeerIds().empty());
  run(bridge->initialize());
  // Texts come back whole and in the order added, the unhealthy peer included.
  EXPECT_EQ(bridge->getConnectedPeerIds(),
            (std::vector<std::string>{"Peer(203.0.113.5:8333, state: PeerState.ready, healthy: true)",
                                      "Peer(203.0.113.6:8333, state: PeerState.ready, healthy: false)"}));
  run(bridge->shutdown());
  EXPECT_TRUE(bridge->getConnectedPeerIds().empty());

  auto unlistable = std::make_shared<UnlistablePeerManager>();
  OlvaneNodeBridge failing(actor, unlistable);
  run(failing.initialize());
  LogCapture capture;
  // The exception is logged and turned into an empty list, so a caller cannot tell this failure
  // from having no peers.
  EXPECT_TRUE(failing.getConnectedPeerIds().empty());
  EXPECT_TRUE(capture.contains("Failed to get connected peer IDs: Bad state: the peer list is being rebuilt"));
  run(failing.shutdown());
}

}  // namespace
}  // namespace qm::wallet::testing
