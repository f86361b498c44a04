// The coordinator service's presence, connection and ping operations over a
// worker whose root answers each command type as a test scripts it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/services/p2p_answering_root_for_test.h"

namespace qm::app::p2p_service::testing {
namespace {


std::vector<P2PMessagePtr> presenceState(const P2PIsolateMessage& command, std::string state) {
  return {std::make_shared<const p2p_worker::PresenceQueryResponseEvent>(
      p2p_worker::PresenceStateKeys{.contactPeerId = "contact", .state = std::move(state)}, command.messageId())};
}

// Runs the future to its end on the rig's loop, moving the clock by at most
// `limit`.
template <class T>
T settle(CoordinatorRig& rig, Future<T> future, Duration limit = Duration::seconds(120)) {
  settleUntil(*rig.loop, [&] { return future.isCompleted(); }, limit);
  EXPECT_TRUE(future.isCompleted());
  return future.get();
}

TEST(P2PCoordinatorPeerOperationsTest, BeforeTheStartEveryOperationGivesItsFailureValue) {
  CoordinatorRig rig(answeringRig({}));
  EXPECT_EQ(settle(rig, rig.coordinator->queryContactPresence("contact")), "unknown");
  EXPECT_FALSE(settle(rig, rig.coordinator->peerConnections("peer")).has_value());
  auto ping = settle(rig, rig.coordinator->pingPeer("peer"));
  EXPECT_FALSE(ping->success);
  EXPECT_EQ(ping->peerId, "peer");
  EXPECT_EQ(ping->error, "P2P not started");
  auto pong = settle(rig, rig.coordinator->streamPingPeer("peer"));
  EXPECT_FALSE(pong->success);
  EXPECT_EQ(pong->pingId, "");
  EXPECT_EQ(pong->fromPeerId, "peer");
  EXPECT_EQ(pong->error, "P2P not started");
  rig.coordinator->trackContactPresence("contact", "server");
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ⚠️ Cannot track presence - P2P not started"));
}

TEST(P2PCoordinatorPeerOperationsTest, PresenceQueryAnswersTheStateOrUnknown) {
  struct Case {
    const char* name;
    CommandAnswer answer;
    const char* expected;
    Duration waited;  // at least, on the virtual clock
  };
  const Case cases[] = {
      {"answered online", [](const P2PIsolateMessage& c) { return presenceState(c, "online"); }, "online", Duration()},
      {"answered probablyOnline", [](const P2PIsolateMessage& c) { return presenceState(c, "probablyOnline"); },
       "probablyOnline", Duration()},
      {"no answer", [](const P2PIsolateMessage&) { return std::vector<P2PMessagePtr>{}; }, "unknown",
       Duration::seconds(10)},
      {"an answer of another class",
       [](const P2PIsolateMessage& c) {
         return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::PeerConnectionsResponseEvent>(
             p2p_worker::PeerConnectionsResponseKeys{.peerId = "x"}, c.messageId())};
       },
       "unknown", Duration()},
  };
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig({{"PresenceQuery", c.answer}}));
    rig.up();
    const DateTime asked = loopNow();
    EXPECT_EQ(settle(rig, rig.coordinator->queryContactPresence("contact")), c.expected) << c.name;
    EXPECT_GE(loopNow().difference(asked), c.waited) << c.name;
    EXPECT_EQ(TollamereP2PCoordinatorTestPeer::pendingAnswers(*rig.coordinator), 0u) << c.name;
  }
}

TEST(P2PCoordinatorPeerOperationsTest, APresenceQueryTimingOutIsLoggedWithItsText) {
  CoordinatorRig rig(answeringRig({{"PresenceQuery", [](const P2PIsolateMessage&) { return std::vector<P2PMessagePtr>{}; }}}));
  rig.up();
  const DateTime asked = loopNow();
  EXPECT_EQ(settle(rig, rig.coordinator->queryContactPresence("contact")), "unknown");
  EXPECT_LT(loopNow().difference(asked), Duration::seconds(11));
  bool logged = false;
  for (const auto& line : rig.console.lines()) {
    logged = logged || (line.rfind("[P2PCoordinator] ❌ Error querying presence: ", 0) == 0 &&
                        line.find("Presence query timed out") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST(P2PCoordinatorPeerOperationsTest, TrackedPresenceChangesArriveOnTheirStream) {
  CoordinatorRig rig(answeringRig({{"PresenceTrack", [](const P2PIsolateMessage& c) {
                                   const auto& track = dynamic_cast<const p2p_worker::PresenceTrackCommand&>(c);
                                   return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::PresenceChangeEvent>(
                                       p2p_worker::PresenceStateKeys{.contactPeerId = track.contactPeerId,
                                                                     .state = "online",
                                                                     .ttlSeconds = 90})};
                                 }}}));
  std::vector<std::string> changes;
  auto sub = rig.coordinator->presenceChanges().listen([&](const auto& change) {
    changes.push_back(change->contactPeerId + " " + change->state + " " + std::to_string(change->ttlSeconds.value_or(-1)));
  });
  rig.up();
  rig.coordinator->trackContactPresence("12D3KooWcontactLongId", "server");
  settleUntil(*rig.loop, [&] { return !changes.empty(); });
  EXPECT_EQ(changes, std::vector<std::string>{"12D3KooWcontactLongId online 90"});
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 👁️ Tracking presence of 12D3KooWcont"));
}

TEST(P2PCoordinatorPeerOperationsTest, PeerConnectionsReadEachMapOrGiveNone) {
  struct Case {
    const char* name;
    std::vector<ValueMap> connections;
    bool answered;
    std::optional<std::size_t> expected;
  };
  const ValueMap good = Value::map({{"remoteAddress", "/ip4/1.2.3.4/tcp/4001"},
                                    {"relayed", false},
                                    {"direction", "outbound"},
                                    {"openedAt", "2026-05-06T07:08:09.000Z"},
                                    {"streams", 3}})
                            .asMap();
  const ValueMap minimal = Value::map({{"remoteAddress", "/ip4/5.6.7.8/tcp/1/p2p-circuit"}, {"relayed", true}}).asMap();
  const ValueMap broken = Value::map({{"relayed", true}}).asMap();
  const Case cases[] = {
      {"two connections", {good, minimal}, true, 2},
      {"none", {}, true, 0},
      {"a map without its address", {good, broken}, true, std::nullopt},
      {"no answer", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto connections = c.connections;
    const bool answered = c.answered;
    CoordinatorRig rig(answeringRig({{"PeerConnectionsQuery", [connections, answered](const P2PIsolateMessage& m) {
                                     if (!answered) return std::vector<P2PMessagePtr>{};
                                     return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::PeerConnectionsResponseEvent>(
                                         p2p_worker::PeerConnectionsResponseKeys{.peerId = "peer", .connections = connections},
                                         m.messageId())};
                                   }}}));
    rig.up();
    auto info = settle(rig, rig.coordinator->peerConnections("peer"));
    ASSERT_EQ(info.has_value(), c.expected.has_value()) << c.name;
    if (!info) continue;
    EXPECT_EQ(info->connections.size(), *c.expected) << c.name;
    EXPECT_EQ(info->answeredAt.millisecondsSinceEpoch(), loopNow().millisecondsSinceEpoch()) << c.name;
    if (*c.expected == 2) {
      EXPECT_EQ(info->connections[0].direction, "outbound");
      EXPECT_EQ(info->connections[0].streams, 3);
      ASSERT_TRUE(info->connections[0].openedAt.has_value());
      EXPECT_EQ(info->connections[1].direction, "unknown");
      EXPECT_TRUE(info->connections[1].relayed);
      EXPECT_EQ(info->connections[1].toJson().size(), 4u);
    }
  }
}

TEST(P2PCoordinatorPeerOperationsTest, PingPeerRidesTheBridgesAsk) {
  struct Case {
    const char* name;
    CommandAnswer answer;
    bool success;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"answered",
       [](const P2PIsolateMessage& c) {
         return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::PingPeerResultEvent>(
             p2p_worker::PingPeerResultKeys{.peerId = "peer", .success = true, .latencyMs = 42}, c.messageId())};
       },
       true, std::nullopt},
      {"another class",
       [](const P2PIsolateMessage& c) {
         return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::PeerDiscoveredEvent>(
             p2p_worker::PeerDiscoveredKeys{.peerId = "peer"}, c.messageId())};
       },
       false, "Unexpected response type: PeerDiscovered"},
  };
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig({{"PingPeer", c.answer}}));
    rig.up();
    auto result = settle(rig, rig.coordinator->pingPeer("peer"));
    EXPECT_EQ(result->success, c.success) << c.name;
    EXPECT_EQ(result->peerId, "peer") << c.name;
    if (c.success) {
      EXPECT_EQ(result->latencyMs, 42) << c.name;
    }
    if (c.error) {
      EXPECT_EQ(result->error.value_or(""), *c.error) << c.name;
    }
  }
}

TEST(P2PCoordinatorPeerOperationsTest, AnUnansweredPingEndsWithTheAsksFailure) {
  CoordinatorRig rig(answeringRig({{"PingPeer", [](const P2PIsolateMessage&) { return std::vector<P2PMessagePtr>{}; }}}));
  rig.up();
  const DateTime asked = loopNow();
  auto result = settle(rig, rig.coordinator->pingPeer("peer"));
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->error.has_value());
  EXPECT_GE(loopNow().difference(asked), Duration::seconds(35));
  EXPECT_LE(loopNow().difference(asked), Duration::seconds(41));
  bool logged = false;
  for (const auto& line : rig.console.lines()) logged = logged || line.rfind("[P2PCoordinator] ❌ Ping peer failed: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(P2PCoordinatorPeerOperationsTest, AStreamPingTakesOnlyThePongOfItsOwnPingId) {
  CoordinatorRig rig(answeringRig({{"SendStreamPingCommand", [](const P2PIsolateMessage& c) {
                                   const auto& ping = dynamic_cast<const p2p_worker::SendStreamPingCommand&>(c);
                                   auto pong = [&](std::string id, std::int64_t rtt) {
                                     return std::make_shared<const p2p_worker::StreamPongReceivedEvent>(
                                         p2p_worker::StreamPongReceivedKeys{.pingId = std::move(id),
                                                                            .fromPeerId = ping.targetPeerId,
                                                                            .roundTripMs = rtt,
                                                                            .success = true});
                                   };
                                   return std::vector<P2PMessagePtr>{pong("stream-ping-1", 1), pong(ping.pingId, 7)};
                                 }}}));
  rig.up();
  auto result = settle(rig, rig.coordinator->streamPingPeer("peer"));
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->roundTripMs, 7);
  EXPECT_EQ(result->pingId, "stream-ping-" + std::to_string(loopNow().millisecondsSinceEpoch()));
}

TEST(P2PCoordinatorPeerOperationsTest, AStreamPingWithoutItsPongFailsAfterFifteenSeconds) {
  CoordinatorRig rig(answeringRig({{"SendStreamPingCommand", [](const P2PIsolateMessage&) {
                                   return std::vector<P2PMessagePtr>{std::make_shared<const p2p_worker::StreamPongReceivedEvent>(
                                       p2p_worker::StreamPongReceivedKeys{.pingId = "stream-ping-other", .fromPeerId = "peer"})};
                                 }}}));
  rig.up();
  const DateTime asked = loopNow();
  const std::string expectedId = "stream-ping-" + std::to_string(asked.millisecondsSinceEpoch());
  auto result = settle(rig, rig.coordinator->streamPingPeer("peer"));
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->pingId, expectedId);
  EXPECT_EQ(result->roundTripMs, 0);
  EXPECT_TRUE(result->error.has_value());
  EXPECT_GE(loopNow().difference(asked), Duration::seconds(15));
  bool logged = false;
  for (const auto& line : rig.console.lines()) logged = logged || line.rfind("[P2PCoordinator] ❌ Stream ping error: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(P2PCoordinatorPeerOperationsTest, PingsWhileSuspendedSendNothing) {
  CoordinatorRig rig(answeringRig({}));
  rig.up();
  ASSERT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  ASSERT_TRUE(rig.coordinator->isSuspended());
  const std::size_t seen = rig.seen().size();
  auto ping = settle(rig, rig.coordinator->pingPeer("peer"));
  EXPECT_EQ(ping->error, "P2P suspended (app backgrounded)");
  auto pong = settle(rig, rig.coordinator->streamPingPeer("peer"));
  EXPECT_EQ(pong->pingId, "");
  EXPECT_EQ(pong->error, "P2P suspended (app backgrounded)");
  EXPECT_EQ(settle(rig, rig.coordinator->queryContactPresence("contact")), "unknown");
  settleFor(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.seen().size(), seen);
}

}  // namespace
}  // namespace qm::app::p2p_service::testing
