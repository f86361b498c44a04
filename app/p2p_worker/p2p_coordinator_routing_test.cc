#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/peer_connection_map.h"
#include "app/p2p_worker/ping_protocol.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/p2p/key_pair.h"

namespace qm::app::p2p_worker {
namespace {

using testing::Replies;
using testing::StandInActor;
using testing::WorkerWorld;

// A coordinator over the world's stand-ins (the real network actor over the
// in-memory network), with the parts a case changes.
struct RoutingWorld : WorkerWorld {
  using Change = std::function<void(P2PCoordinatorParts&, const std::shared_ptr<testing::Told>&)>;
  explicit RoutingWorld(const Change& change = {}) {
    registerP2PIsolateMessageTypes();
    P2PCoordinatorParts parts = testing::standInParts(*this);
    if (change) change(parts, told);
    auto factory = [parts] { return std::make_shared<P2PCoordinatorActor>(parts); };
    coordinator = loop->runUntilComplete(system->spawn("p2p-coordinator", factory));
  }
  // Runs the loop until nothing is ready, so a case can check the outcome on its next line.
  // Waiting timers don't fire here: a lookup with a 10 second limit is still pending when this
  // returns, and such cases move time on themselves.
  void tell(runtime::MessagePtr message) {
    coordinator->tell(std::move(message));
    loop->runUntilIdle();
  }
  // Without relay the relay configuration is removed before the message is built. The events that
  // initialisation sends stay in sent, so a case that counts events must clear it first.
  void initialize(bool relay = true) {
    InitializeP2PKeys keys = testing::testInitializeKeys();
    keys.config.enableDHT = true;
    keys.config.enablePubSub = true;
    if (!relay) keys.bellwakeConfig.reset();
    tell(std::make_shared<InitializeP2PMessage>(std::move(keys)));
  }
  // Clears what initialisation and start sent, so that sentOf afterwards finds only what the
  // case's own command caused.
  void started(bool relay = true) {
    initialize(relay);
    tell(std::make_shared<StartP2PMessage>());
    sent.clear();
  }
  // Returns the sent messages of one type, in the order they were sent. The pointers are borrowed
  // from the entries in sent, so they must not be used after sent is cleared.
  template <class T>
  std::vector<const T*> sentOf() const {
    std::vector<const T*> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* t = dynamic_cast<const T*>(m.get())) out.push_back(t);
    }
    return out;
  }
  std::shared_ptr<runtime::LocalActorRef> coordinator;
  ConsoleCapture console;
};

// The fixed seed gives the same id on every call, so a case can compare an event's peer with a
// fresh call. The id is well formed, unlike the "x" and "not a peer" used elsewhere, so a failure
// comes from reaching the peer and not from reading its id.
std::string unreachablePeer() { return p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x44)).peerId().toText(); }

// The amount is text, which lets a case pass one that isn't a whole number. The request id is
// fixed so that a failure event can be checked for carrying it back.
std::shared_ptr<InitiatePaymentCommand> payment(std::string amount, std::string peer = unreachablePeer()) {
  return std::make_shared<InitiatePaymentCommand>(InitiatePaymentKeys{
      .recipientPeerId = std::move(peer), .amountSats = std::move(amount), .requestId = "rq-7"});
}

// A DHT stand-in that never answers a lookup.
void silentDht(P2PCoordinatorParts& parts, const std::shared_ptr<testing::Told>& told) {
  Replies replies = testing::dhtReplies();
  // Only the lookup goes unanswered. The other replies stay, because initialisation and start
  // still need the DHT actor to answer them.
  replies.erase("LookupPeerRequest");
  parts.dhtActor = [told, replies](SendToMain) { return std::make_shared<StandInActor>("dht-actor", replies, told); };
}

TEST(P2PCoordinatorRouting, EachCaseRoutesAsItShould) {
  struct Case {
    const char* name;
    RoutingWorld::Change parts;
    std::function<void(RoutingWorld&)> check;
  };
  const Case cases[] = {
      {"a relay command before initialisation is logged and dropped", {},
       [](RoutingWorld& w) {
         w.tell(std::make_shared<BellwakeListMailboxesCommand>());
         const std::vector<std::string> expected = {
             "[P2PCoordinator] 📨 Received message in isolate: BellwakeListMailboxesCommand",
             "[P2PCoordinator] 🔀 ========== ROUTING BELLWAKE MESSAGE ==========",
             "[P2PCoordinator] 🔀 Message type: BellwakeListMailboxesCommand",
             "[P2PCoordinator] 🔀 Is BellwakeRetrieveMessagesCommand: false",
             "[P2PCoordinator] 🔀 BellwakeActor null: true",
             "[P2PCoordinator] ❌ BellwakeActor is null! Cannot route message.",
             "[P2PCoordinator] 🔀 ========================================"};
         // Keeps the coordinator's own lines and leaves out its start line, which comes from the
         // spawn. Comparing the whole list then fixes the order of the lines and rules out extra
         // ones.
         std::vector<std::string> lines;
         for (const std::string& m : w.logs.messages()) {
           if (m.starts_with("[P2PCoordinator] ") && m.find("Coordinator actor started") == std::string::npos) lines.push_back(m);
         }
         EXPECT_EQ(lines, expected);
         EXPECT_TRUE(w.sent.empty());
       }},
      {"a relay command after initialisation is told to the relay actor", {},
       [](RoutingWorld& w) {
         w.initialize();
         w.tell(std::make_shared<BellwakeRetrieveMessagesCommand>());
         EXPECT_TRUE(w.logged("[P2PCoordinator] 🔀 Is BellwakeRetrieveMessagesCommand: true"));
         EXPECT_TRUE(w.logged("[P2PCoordinator] ✅ Message sent to BellwakeActor"));
         // Initialisation has already told the relay actor other messages, so only the last one is
         // compared.
         EXPECT_EQ(w.told->classes("bellwake-actor").back(), "BellwakeRetrieveMessagesCommand");
       }},
      {"a document read with a relay actor but no pool goes to the relay actor",
       [](P2PCoordinatorParts& parts, const std::shared_ptr<testing::Told>& told) {
         Replies replies = testing::relayReplies();
         // An answer without a client leaves the coordinator with a relay actor but no document
         // pool, which is the one state where the fallback is taken.
         replies["GetSFClientCommand"] = [] { return std::make_shared<internal::GetSFClientResponse>(nullptr, false); };
         parts.bellwakeActor = [told, replies] { return std::make_shared<StandInActor>("bellwake-actor", replies, told); };
       },
       [](RoutingWorld& w) {
         w.initialize();
         w.tell(std::make_shared<BellwakeGetDocumentCommand>(BellwakeGetDocumentKeys{.ownerPeerId = "o", .path = "p"}));
         EXPECT_TRUE(w.logged("[P2PCoordinator] 🔀 Routing document fetch to pool: BellwakeGetDocumentCommand"));
         EXPECT_TRUE(w.logged("[P2PCoordinator] ⚠️  Document fetch pool not available, falling back to BellwakeActor"));
         EXPECT_EQ(w.told->classes("bellwake-actor").back(), "BellwakeGetDocumentCommand");
       }},
      {"a document read with a pool goes to the pool", {},
       [](RoutingWorld& w) {
         w.initialize();
         w.tell(std::make_shared<BellwakeHeadDocumentCommand>(BellwakeDocumentAddressKeys{.ownerPeerId = "o", .path = "p"}));
         // The whole list is compared here, so this also shows that initialisation itself tells
         // the pool nothing.
         EXPECT_EQ(w.told->classes("document-fetch"), (std::vector<std::string>{"BellwakeHeadDocumentCommand"}));
       }},
      {"a document read with neither is dropped", {},
       [](RoutingWorld& w) {
         // The world is never initialised in this case, so neither the pool nor the relay actor
         // exists.
         w.tell(std::make_shared<BellwakeHeadDocumentCommand>(BellwakeDocumentAddressKeys{.ownerPeerId = "o", .path = "p"}));
         EXPECT_TRUE(w.logged("[P2PCoordinator] ❌ No actor available for document fetch"));
         EXPECT_TRUE(w.sent.empty());
       }},
      {"the host, DHT and topic commands are told to their actors, and dropped without them", {},
       [](RoutingWorld& w) {
         w.tell(std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = "x"}));
         w.tell(std::make_shared<SubscribeTopicCommand>(TopicKeys{.topic = "t"}));
         EXPECT_TRUE(w.sent.empty());
         w.initialize();
         w.tell(std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = "x"}));
         w.tell(std::make_shared<DHTFindProvidersCommand>(DHTFindProvidersKeys{.serviceName = "s"}));
         w.tell(std::make_shared<PublishToTopicCommand>(PublishToTopicKeys{.topic = "t"}));
         EXPECT_EQ(w.told->classes("dht-actor").back(), "DHTFindProvidersCommand");
         EXPECT_EQ(w.told->classes("message-actor").back(), "PublishToTopicCommand");
       }},
      {"a payment before start fails at the protocol check with stage connect", {},
       [](RoutingWorld& w) {
         w.initialize();
         // Initialisation sends events of its own; with them gone, the failure found below can
         // only come from the payment.
         w.sent.clear();
         w.tell(payment("1000"));
         const auto failed = w.sentOf<PaymentFailedEvent>();
         ASSERT_EQ(failed.size(), 1u);
         EXPECT_EQ(failed[0]->error, "Bad state: Payment protocol not registered");
         // The coordinator reports this failure itself, before any session exists, so the session
         // id is the placeholder while the request id still comes from the command.
         EXPECT_EQ(failed[0]->sessionId, "unknown");
         EXPECT_EQ(failed[0]->stage, "connect");
         EXPECT_EQ(failed[0]->requestId, "rq-7");
       }},
      {"a payment before initialisation fails at the host check",  {},
       [](RoutingWorld& w) {
         w.tell(payment("1000"));
         ASSERT_EQ(w.sentOf<PaymentFailedEvent>().size(), 1u);
         // Neither the host nor the payment protocol exists yet, and the host's error is the one
         // reported, so the host is checked first.
         EXPECT_EQ(w.sentOf<PaymentFailedEvent>()[0]->error, "Bad state: Host not available");
       }},
      {"a payment of an amount that is not whole fails with stage connect and opens no stream",
       [](P2PCoordinatorParts& parts, const std::shared_ptr<testing::Told>&) { parts.paymentProtocol = nullptr; },
       [](RoutingWorld& w) {
         w.started();
         w.tell(payment("12.5"));
         const auto failed = w.sentOf<PaymentFailedEvent>();
         ASSERT_EQ(failed.size(), 1u);
         EXPECT_EQ(failed[0]->stage, "connect");
         EXPECT_EQ(failed[0]->sessionId, "unknown");
         // The amount is refused before the DHT lookup and before the payment protocol is reached,
         // so neither has logged anything.
         EXPECT_FALSE(w.logs.contains("Looking up peer addresses"));
         EXPECT_FALSE(w.logs.contains("[PaymentProtocol]"));
       }},
      {"a DHT lookup that times out after 10 seconds lets the payment go on",
       [](P2PCoordinatorParts& parts, const std::shared_ptr<testing::Told>& told) {
         parts.paymentProtocol = nullptr;
         silentDht(parts, told);
       },
       [](RoutingWorld& w) {
         w.started();
         w.coordinator->tell(payment("1000"));
         w.loop->runUntilIdle();
         EXPECT_TRUE(w.logged("[P2PCoordinator] 🔍 Looking up peer addresses for payment..."));
         // Stops one millisecond short of the limit and then steps over it: 9999 + 1 = 10,000 ms.
         // This pins the timeout at exactly 10 seconds.
         w.loop->advance(Duration::milliseconds(9999));
         EXPECT_FALSE(w.logs.contains("DHT lookup failed"));
         w.loop->advance(Duration::milliseconds(1));
         EXPECT_TRUE(w.logs.contains("[P2PCoordinator] ⚠️ DHT lookup failed: "));
         EXPECT_TRUE(w.logs.contains(", attempting payment anyway"));
         // Gives the connection attempt time to fail after the lookup has been given up.
         w.loop->runUntilComplete(delay(Duration::seconds(120)));
         // The payment protocol went on, met the unreachable payee and told
         // of it itself.
         const auto failed = w.sentOf<PaymentFailedEvent>();
         // Exactly one event shows that the coordinator doesn't add a failure of its own to the
         // protocol's. A session id other than "unknown" tells the two sources apart, since the
         // protocol had opened a session.
         ASSERT_EQ(failed.size(), 1u);
         EXPECT_NE(failed[0]->sessionId, "unknown");
         EXPECT_EQ(failed[0]->stage, "connect");
         EXPECT_TRUE(w.logs.contains("[P2PCoordinator] ✅ Payment session finished: "));
       }},
      {"a stream ping to an unreachable peer reports success false, round trip 0 and the error",
       [](P2PCoordinatorParts& parts, const std::shared_ptr<testing::Told>&) { parts.pingProtocol = nullptr; },
       [](RoutingWorld& w) {
         w.started();
         w.tell(std::make_shared<SendStreamPingCommand>(
             SendStreamPingKeys{.targetPeerId = unreachablePeer(), .pingId = "stream-ping-1"}));
         // The attempt to reach the peer ends only as time passes, so the answer isn't there when
         // tell returns.
         w.loop->runUntilComplete(delay(Duration::seconds(30)));
         const auto pongs = w.sentOf<StreamPongReceivedEvent>();
         ASSERT_EQ(pongs.size(), 1u);
         EXPECT_FALSE(pongs[0]->success);
         EXPECT_EQ(pongs[0]->roundTripMs, 0);
         EXPECT_EQ(pongs[0]->pingId, "stream-ping-1");
         EXPECT_EQ(pongs[0]->fromPeerId, unreachablePeer());
         // Asserted rather than expected, because the next line dereferences the error.
         ASSERT_TRUE(pongs[0]->error);
         EXPECT_TRUE(w.logged("[P2PCoordinator] ❌ Stream ping failed: " + *pongs[0]->error));
       }},
      {"a stream ping before start fails at the protocol check",  {},
       [](RoutingWorld& w) {
         w.initialize();
         w.sent.clear();
         // "x" isn't a valid peer id, yet the error names the protocol: the registration check
         // comes before the id matters.
         w.tell(std::make_shared<SendStreamPingCommand>(SendStreamPingKeys{.targetPeerId = "x", .pingId = "p"}));
         ASSERT_EQ(w.sentOf<StreamPongReceivedEvent>().size(), 1u);
         EXPECT_EQ(w.sentOf<StreamPongReceivedEvent>()[0]->error, "Bad state: Ping protocol not registered");
       }},
      {"a channel send before start reports send_failed with the command's channel id", {},
       [](RoutingWorld& w) {
         w.initialize();
         w.sent.clear();
         w.tell(std::make_shared<ChannelSendCommand>(
             ChannelSendKeys{.targetPeerId = "x", .messageType = "open", .channelId = "ch-3"}));
         const auto errors = w.sentOf<ChannelProtocolErrorEvent>();
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_EQ(errors[0]->channelId, "ch-3");
         // The command carried no request id, so the event leaves it unset instead of filling in a
         // placeholder.
         EXPECT_FALSE(errors[0]->requestId);
         EXPECT_EQ(errors[0]->errorCode, "send_failed");
         EXPECT_EQ(errors[0]->message, "Failed to send channel message: Bad state: Channel protocol not registered");
       }},
      {"a connections query with a malformed peer id answers an empty list with its message id", {},
       [](RoutingWorld& w) {
         w.started();
         // The query is kept so that its message id can be compared with the answer's, which is
         // how an answer is matched to its question. A bad id still gets an answer, so the asker
         // isn't left waiting.
         auto query = std::make_shared<PeerConnectionsQueryCommand>(PeerIdKeys{.peerId = "not a peer"});
         w.tell(query);
         const auto answers = w.sentOf<PeerConnectionsResponseEvent>();
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0]->messageId(), query->messageId());
         EXPECT_EQ(answers[0]->peerId, "not a peer");
         EXPECT_TRUE(answers[0]->connections.empty());
         EXPECT_TRUE(w.logs.contains("[P2PCoordinator] Cannot list connections to not a peer: "));
       }},
      {"a PaymentNetworkResult before start is only logged as unknown", {},
       [](RoutingWorld& w) {
         w.initialize();
         w.sent.clear();
         w.tell(std::make_shared<PaymentNetworkResult>());
         EXPECT_TRUE(w.logged("[P2PCoordinator] Unknown message type: PaymentNetworkResult"));
         EXPECT_TRUE(w.sent.empty());
       }},
      {"a wallet answer in the mailbox before start finds no payment protocol", {},
       [](RoutingWorld& w) {
         w.tell(std::make_shared<WalletPayInvoiceResponse>());
         EXPECT_TRUE(w.logged("[P2PCoordinator] 📦 Routing wallet response to payment protocol"));
         EXPECT_TRUE(w.logged("[P2PCoordinator] ⚠️  Payment protocol not available"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh world, so no log, sent event or actor state carries over. A failed
    // ASSERT inside a check leaves only that lambda, and the remaining rows still run.
    RoutingWorld world(c.parts);
    c.check(world);
  }
}

// Checks the conversion without a coordinator. The closed record sits between two open ones, so
// the result shows both that it is skipped and that the order of the others is kept.
TEST(P2PCoordinatorConnections, OpenConnectionsAreWrittenAsMapsAndClosedOnesLeftOut) {
  const p2p::PeerId relay = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x55)).peerId();
  const p2p::PeerId peer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x56)).peerId();
  // The circuit part of the remote address is what makes this connection relayed in the map;
  // limited is false and plays no part. The empty security and multiplexer are expected to be
  // missing from the map, not written as empty text.
  p2p::ConnectionInfo relayed{
      .id = "c-1",
      .remotePeer = peer,
      .remoteAddress = p2p::Multiaddr::fromText("/memory/5/p2p/" + relay.toText() + "/p2p-circuit"),
      .direction = p2p::Direction::inbound,
      .openedAt = DateTime::utc(2026, 3, 4, 5, 6, 7, 123),
      .security = "",
      .multiplexer = "",
      .streams = 2,
      .limited = false,
      .closed = false};
  p2p::ConnectionInfo direct = relayed;
  direct.remoteAddress = p2p::Multiaddr::fromText("/memory/6");
  direct.direction = p2p::Direction::outbound;
  direct.security = "/noise";
  direct.multiplexer = "/yamux/1.0.0";
  direct.streams = 0;
  // Differs from the direct record only in this flag, so nothing else can explain why it is left
  // out.
  p2p::ConnectionInfo closed = direct;
  closed.closed = true;

  const std::vector<ValueMap> maps = openConnectionMaps({relayed, closed, direct});
  ASSERT_EQ(maps.size(), 2u);
  // The map holds local time, so the expected text is worked out here; a literal would hold in one
  // time zone only.
  const std::string openedAt = relayed.openedAt.toLocal().toIso8601String();
  EXPECT_EQ(Value(maps[0]), Value::map({{"remoteAddress", relayed.remoteAddress.toText()},
                                        {"relayed", true},
                                        {"direction", "inbound"},
                                        {"openedAt", openedAt},
                                        {"streams", 2}}));
  // With security and multiplexer set, both keys appear, the latter as "muxer". A stream count of
  // 0 is still written, unlike an empty text.
  EXPECT_EQ(Value(maps[1]), Value::map({{"remoteAddress", "/memory/6"},
                                        {"relayed", false},
                                        {"direction", "outbound"},
                                        {"openedAt", openedAt},
                                        {"security", "/noise"},
                                        {"muxer", "/yamux/1.0.0"},
                                        {"streams", 0}}));
}

// Goes through the whole path: a second host dials the started worker, and the query must then
// find that connection on the worker's host.
TEST(P2PCoordinatorConnections, AQueryListsTheLiveConnectionsToThePeer) {
  RoutingWorld world;
  world.initialize();
  // Told directly instead of through started(), which would clear sent, while the status event of
  // the start is still needed for its listening address.
  world.tell(std::make_shared<StartP2PMessage>());
  // A peer dials the worker at the address its start reported.
  const std::string listening = world.status(1)->data->find("addresses")->at(0).asText();
  world.sent.clear();
  auto other = testing::startedMemoryHost(*world.loop, *world.network, 0x66);
  const auto workerPeer = p2p::KeyPair::fromSeed(testing::testSeed().view()).peerId();
  // The dial names only a peer id, so the address has to be in the dialling host's peer store
  // beforehand.
  other->peerStore().addAddress(workerPeer, p2p::Multiaddr::fromText(listening), Duration::hours(1));
  world.loop->runUntilComplete(other->dial(workerPeer, Duration::seconds(5)));
  auto query = std::make_shared<PeerConnectionsQueryCommand>(PeerIdKeys{.peerId = other->peerId().toText()});
  world.tell(query);
  const auto answers = world.sentOf<PeerConnectionsResponseEvent>();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0]->connections.size(), 1u);
  // The direction is seen from the worker, which was dialled, so it is inbound. The dial went
  // straight to the memory address, so it isn't relayed.
  EXPECT_EQ(answers[0]->connections[0].find("direction")->asText(), "inbound");
  EXPECT_FALSE(answers[0]->connections[0].find("relayed")->asBool());
}

}  // namespace
}  // namespace qm::app::p2p_worker
