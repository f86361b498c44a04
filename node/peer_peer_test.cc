/*
 * Runs a real Peer against a fake node on a virtual event loop, so that timers can be asserted to
 * the millisecond without waiting. The fixture owns the loop, the node and a recording handler. A
 * test builds its peer with makePeer() or readyPeer(), scripts the node through options() or its
 * send calls, then runs the loop until a future settles or a condition holds. State changes and
 * unhealthy events arrive through streams, so tests comparing them first let the loop go idle.
 */
#include "node/peer_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/msg_registration.h"
#include "node/peer_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/net/resolver.h"
#include "testing/fake_bitcoin_node.h"

namespace qm::node {
namespace {

constexpr BitcoinNetwork kPeerNet = BitcoinNetwork::regtest;
using testing::FakeBitcoinNode;

// Runs the loop until the future settles and turns a failure into its text. A future that succeeds
// gives "no failure", so a missing error shows up as a readable mismatch.
std::string failureOf(EventLoop& loop, const Future<void>& f) {
  try {
    loop.runUntilComplete(f);
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "no failure";
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { messages::initializeMessages(); }

  std::shared_ptr<Peer> makePeer(PeerConnectionConfig connection = {}, std::string host = "127.0.0.1") {
    PeerConfig config;
    config.userAgent = "/quillmoor-test:1.0/";
    config.startHeight = 321;
    // The counting nonce source makes ping nonces predictable: the first ping carries 1, the
    // second 2, which the score test relies on when it sends matching pongs.
    auto peer = std::make_shared<Peer>(std::move(host), node->port(), kPeerNet, handler, config, Logger::get("test.Peer"),
                                       std::move(connection), test::countingNonces());
    // Listening starts before the caller can connect, so the recorded states include the very
    // first transition. Both listeners write into the fixture, and being detached they need no
    // subscription held by the test.
    peer->stateStream().listen([this](const PeerState& s) { states.push_back(s); }).detach();
    peer->isUnhealthyStream().listen([this](const std::monostate&) { ++unhealthyEvents; }).detach();
    return peer;
  }

  // A ready peer, with the node no longer answering pings.
  std::shared_ptr<Peer> readyPeer() {
    auto peer = makePeer();
    loop->runUntilComplete(peer->connect());
    node->options().answerPings = false;
    return peer;
  }

  // Completes once the node has sent the frames, so callers must still wait for the peer's score
  // to move. The steps of TheUnhealthyScore expect 2 points a frame: four give 8.
  void sendBadFrames(int n) {
    for (int i = 0; i < n; ++i) {
      loop->runUntilComplete(node->sendRaw(FakeBitcoinNode::frame(kPeerNet, "ping", Bytes(8, 1), std::nullopt, true)));
    }
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<FakeBitcoinNode> node = FakeBitcoinNode::start(kPeerNet);
  std::shared_ptr<test::RecordingHandler> handler = std::make_shared<test::RecordingHandler>();
  std::vector<PeerState> states;
  int unhealthyEvents = 0;
};

TEST_F(PeerTest, HandshakeCompletesAtTheTickAfterOurVerackLeft) {
  auto peer = makePeer();
  const Duration start = loop->now();
  loop->runUntilComplete(peer->connect());
  EXPECT_EQ(loop->now() - start, Duration::milliseconds(100));
  EXPECT_EQ(peer->state(), PeerState::ready);
  EXPECT_EQ(node->receivedCommands(), (std::vector<std::string>{"version", "verack"}));
  // The cast relies on "version" being the first message received, as the command list just above
  // checks.
  const auto& version = static_cast<const MsgVersion&>(*node->received()[0].message);
  EXPECT_EQ(version.version, 70016u);
  EXPECT_EQ(version.userAgent, "/quillmoor-test:1.0/");
  EXPECT_EQ(version.startHeight, 321u);
  EXPECT_FALSE(version.relay);
  EXPECT_EQ(version.addrReceiver, NetworkAddress::ipv4("127.0.0.1", node->port()));
  ASSERT_NE(peer->remoteVersion(), nullptr);
  EXPECT_EQ(peer->remoteVersion()->userAgent, "/fake-node:0.1.0/");
  EXPECT_EQ(peer->toString(), "Peer(127.0.0.1:" + std::to_string(node->port()) + ", state: PeerState.ready, healthy: true)");
  // Lets stream events still in flight reach the listener before the recorded states are compared.
  loop->runUntilIdle();
  EXPECT_EQ(states, (std::vector<PeerState>{PeerState::connecting, PeerState::connected, PeerState::handshaking,
                                            PeerState::ready}));
  EXPECT_EQ(handler->versions, std::vector<std::uint32_t>{0});

  EXPECT_EQ(failureOf(*loop, peer->connect()), "ConnectionException: Peer is already connected or connecting");
  loop->runUntilComplete(peer->shutdown());
  EXPECT_EQ(peer->state(), PeerState::disconnected);
  // After shutdown the error differs from the one for a second connect(): writing needs a live
  // connection. The timer check below shows that no ping or handshake timer outlives the peer's
  // connection.
  EXPECT_EQ(failureOf(*loop, peer->writeMessage(std::make_shared<MsgPing>(1))),
            "ConnectionException: Peer is not connected");
  EXPECT_EQ(peer->unhealthyScore(), 0);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(PeerTest, ANodeThatNeverSendsVerackTimesTheHandshakeOut) {
  node->options().sendVerack = false;
  auto peer = makePeer();
  const Duration start = loop->now();
  auto connecting = peer->connect();
  EXPECT_EQ(failureOf(*loop, connecting),
            "ConnectionException: Handshake failed (cause: ConnectionTimeoutException: Handshake timeout after "
            "0:00:10.000000)");
  // The virtual clock moves by the whole time-out and no more. The time-out itself is reported as
  // the cause inside the handshake failure.
  EXPECT_EQ(loop->now() - start, Duration::seconds(10));
  EXPECT_EQ(peer->state(), PeerState::error);
  loop->runUntilIdle();
  EXPECT_EQ(loop->activeTimers(), 0u);
  // Ends only when the node sees its side closed, so a peer that kept its socket after the failed
  // handshake would hang here.
  loop->runUntil([&] { return node->openConnections() == 0; });
}

TEST_F(PeerTest, AHostNameConnectsButCannotBuildTheVersionMessage) {
  PeerConnectionConfig connection;
  // The resolver lets the connection open, but the failure text shows that the version message is
  // built from the host string itself, which has to be an IPv4 literal. The accepted connection
  // checked below proves the failure comes after connecting.
  connection.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"node.test", "127.0.0.1"}});
  auto peer = makePeer(connection, "node.test");
  EXPECT_EQ(failureOf(*loop, peer->connect()),
            "ConnectionException: Handshake failed (cause: Invalid argument(s): Invalid IPv4 address: node.test)");
  EXPECT_EQ(node->connectionsAccepted(), 1u);
  EXPECT_EQ(peer->state(), PeerState::error);
}

TEST_F(PeerTest, NothingReachesTheHandlerBeforeTheHandshake) {
  // Withholding the verack keeps the peer in its handshake, and the test sends the verack by hand
  // once the early messages are out.
  node->options().sendVerack = false;
  auto peer = makePeer();
  auto connecting = peer->connect();
  loop->runUntil([&] { return node->count("verack") == 1; });
  const auto chain = test::linkedChain(3);
  loop->runUntilComplete(node->sendHeaders({chain[1], chain[2]}));
  loop->runUntilComplete(node->announceBlock(chain[2].hash()));
  // Sent after the headers and the inv, so the peer meets those while it is still handshaking.
  // They are discarded, not held back for delivery later.
  loop->runUntilComplete(node->send(std::make_shared<MsgVerAck>()));
  loop->runUntilComplete(connecting);
  EXPECT_TRUE(handler->headers.empty());
  EXPECT_TRUE(handler->blocks.empty());

  // After it, one block and two transactions announced in one inv.
  loop->runUntilComplete(node->send(std::make_shared<MsgInv>(std::vector<InvVect>{
      InvVect{InvVect::kTx, Hash::fromHex("01")}, InvVect{InvVect::kBlock, chain[2].hash()},
      InvVect{InvVect::kTx, Hash::fromHex("02")}, InvVect{3, Hash::fromHex("03")}})));
  // Sent after the inv, so once these headers arrive the inv has been handled too and its results
  // can be compared.
  loop->runUntilComplete(node->sendHeaders({chain[1]}));
  loop->runUntil([&] { return !handler->headers.empty(); });
  // The fourth entry, of type 3, shows up in neither list; the two transactions keep the order of
  // the inv.
  EXPECT_EQ(handler->blocks, std::vector<Hash>{chain[2].hash()});
  EXPECT_EQ(handler->transactions, (std::vector<Hash>{Hash::fromHex("01"), Hash::fromHex("02")}));
  EXPECT_EQ(handler->headers, std::vector<std::size_t>{1});
  loop->runUntilComplete(peer->shutdown());
}

TEST_F(PeerTest, PingsGoOutEveryIntervalAndMissedPongsRaiseTheScore) {
  auto peer = readyPeer();
  loop->advance(Duration::seconds(120));
  loop->runUntil([&] { return node->count("ping") == 1; });
  EXPECT_EQ(static_cast<const MsgPing&>(*node->received().back().message).nonce, 1);
  // Thirty seconds without a pong cost 3 points. The next ping is answered and takes 1 off,
  // leaving 2.
  loop->advance(Duration::seconds(30));
  EXPECT_EQ(peer->unhealthyScore(), 3);

  // Answered pings lower it again, and the node's own pings are answered.
  node->options().answerPings = true;
  loop->advance(Duration::seconds(120));
  loop->runUntil([&] { return peer->unhealthyScore() == 2; });
  loop->runUntilComplete(node->sendPing(77));
  loop->runUntil([&] { return !node->pongNonces().empty(); });
  EXPECT_EQ(node->pongNonces(), std::vector<std::int64_t>{77});
  loop->runUntilComplete(peer->shutdown());
}

TEST_F(PeerTest, TheUnhealthyScore) {
  auto peer = readyPeer();
  // Two pings left unanswered; a pong of an unknown nonce cancels each pong
  // time-out without lowering the score.
  for (int i = 1; i <= 2; ++i) {
    loop->advance(Duration::seconds(120));
    loop->runUntil([&] { return node->count("ping") == static_cast<std::size_t>(i); });
    loop->runUntilComplete(node->send(std::make_shared<MsgPong>(999)));
    loop->advance(Duration::seconds(1));
  }
  // Counted from the ready state, the clock goes from 242 to 302 seconds. That is past the second
  // ping's limit at 270 but short of a third ping at 360, so a time-out still armed would show in
  // the score.
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(peer->unhealthyScore(), 0);

  // The steps share one peer, so scores and event counts are running totals. Pongs 1 and 2 match
  // the pings left unanswered above, which is why they lower the score where 999 did not.
  struct Step {
    std::string name;
    std::function<void()> act;
    int score;
    PeerState state;
    int unhealthyEvents;
  };
  const std::vector<Step> steps = {
      {"four undecodable frames", [&] { sendBadFrames(4); }, 8, PeerState::ready, 0},
      {"the fifth", [&] { sendBadFrames(1); }, 10, PeerState::unhealthy, 1},
      {"a sixth and a seventh", [&] { sendBadFrames(2); }, 14, PeerState::unhealthy, 1},
      {"a pong lowers 14 to 10", [&] { loop->runUntilComplete(node->send(std::make_shared<MsgPong>(1))); }, 10,
       PeerState::unhealthy, 1},
      {"the next lowers 10 to 9", [&] { loop->runUntilComplete(node->send(std::make_shared<MsgPong>(2))); }, 9,
       PeerState::ready, 1},
  };
  for (const Step& step : steps) {
    step.act();
    // Frames cross a connection, so the score is awaited first; going idle afterwards delivers the
    // unhealthy event. That event fires on entering the unhealthy state and is not repeated at 14.
    loop->runUntil([&] { return peer->unhealthyScore() == step.score; });
    loop->runUntilIdle();
    EXPECT_EQ(peer->state(), step.state) << step.name;
    EXPECT_EQ(unhealthyEvents, step.unhealthyEvents) << step.name;
  }
  EXPECT_TRUE(peer->isHealthy());
  loop->runUntilComplete(peer->shutdown());
  EXPECT_EQ(peer->unhealthyScore(), 9);  // kept across the shutdown
}

TEST_F(PeerTest, ShutdownOfADisconnectedPeerDoesNothing) {
  auto peer = makePeer();
  loop->runUntilComplete(peer->shutdown());
  loop->runUntilIdle();
  // Not even a disconnected state is announced, because the peer never left it.
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(node->connectionsAccepted(), 0u);
}

TEST_F(PeerTest, TheNodeClosingTheConnectionPutsThePeerInError) {
  auto peer = readyPeer();
  node->closeConnections();
  loop->runUntil([&] { return peer->state() == PeerState::error; });
  EXPECT_FALSE(peer->isHealthy());
  // Shutdown also works from the error state and moves the peer on to disconnected.
  loop->runUntilComplete(peer->shutdown());
  EXPECT_EQ(peer->state(), PeerState::disconnected);
}

}  // namespace
}  // namespace qm::node
