#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/p2p_worker/bellwake_messages.h"
#include "app/p2p_worker/media_messages.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/token_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app::p2p_worker {
namespace {

using testing::kTestSeedBase64;
using testing::mapOf;
using testing::p2pCatalogueLoop;
using testing::testInitializeKeys;
using testing::textList;

// One message of the catalogue, built with its keys set: its map's keys in
// order, and the own keys its reader cannot do without.
struct RoundTripCase {
  P2PMessagePtr message;
  std::vector<std::string> keys;
  std::set<std::string> required;
};

// The own keys whose removal makes the map unreadable.
std::set<std::string> requiredKeysOf(const ValueMap& map) {
  std::set<std::string> required;
  for (const auto& [k, v] : map) {
    if (k == "type" || k == "messageId" || k == "timestamp") continue;
    try {
      P2PIsolateMessage::fromJson(Value(map).without(k).asMap());
    } catch (const std::exception&) {
      required.insert(k);
    }
  }
  return required;
}

void expectRoundTrips(const std::vector<RoundTripCase>& cases) {
  for (const RoundTripCase& c : cases) {
    const std::string type(c.message->messageType());
    const ValueMap map = c.message->toJson();
    EXPECT_EQ(map.keys(), c.keys) << type;
    EXPECT_EQ(map.find("type")->asText(), type);
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(map);
    const P2PIsolateMessage& readMessage = *read;
    const P2PIsolateMessage& sentMessage = *c.message;
    EXPECT_EQ(typeid(readMessage), typeid(sentMessage)) << type;
    EXPECT_EQ(read->messageId(), c.message->messageId()) << type;
    EXPECT_EQ(Value(read->toJson()).without("timestamp"), Value(map).without("timestamp")) << type;
    EXPECT_EQ(read->toJson().keys(), c.keys) << type;
    EXPECT_EQ(requiredKeysOf(map), c.required) << type;
  }
}

TEST(P2PCatalogueLifecycle, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  const std::vector<RoundTripCase> cases = {
      {std::make_shared<InitializeP2PMessage>(testInitializeKeys(), "1_1"),
       {"type", "messageId", "userId", "identitySeed", "bootstrapPeers", "relayServers", "config", "bellwakeConfig",
        "diagnosticsConfig"},
       {"userId", "identitySeed", "bootstrapPeers", "relayServers", "config"}},
      {std::make_shared<StartP2PMessage>(), {"type", "messageId"}, {}},
      {std::make_shared<StopP2PMessage>(), {"type", "messageId"}, {}},
      {std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = "started",
                                                      .message = "P2P services started",
                                                      .data = mapOf({{"addresses", textList({"/memory/1"})}})}),
       {"type", "messageId", "status", "message", "data"},
       {"status"}},
  };
  expectRoundTrips(cases);
}

TEST(P2PCatalogueLifecycle, TheSettingsRecordsAreWrittenAsTheyAre) {
  auto loop = p2pCatalogueLoop();
  const ValueMap map = InitializeP2PMessage(testInitializeKeys()).toJson();
  EXPECT_EQ(map.find("identitySeed")->asText(), kTestSeedBase64);
  const Value config(map.find("config")->asMap());
  EXPECT_EQ(config, Value::map({{"maxConnections", 40},
                                {"connectionTimeout", 25'500},
                                {"enableDHT", true},
                                {"enablePubSub", false},
                                {"enableRelay", true},
                                {"enableAutoNAT", false},
                                {"enableHolePunching", true}}));
  EXPECT_EQ(config.asMap().keys(),
            (std::vector<std::string>{"maxConnections", "connectionTimeout", "enableDHT", "enablePubSub", "enableRelay",
                                      "enableAutoNAT", "enableHolePunching"}));
  const Value relay(map.find("bellwakeConfig")->asMap());
  EXPECT_EQ(relay.asMap().keys(), (std::vector<std::string>{"servers", "enableAutoRetrieval", "retrievalInterval",
                                                            "connectionTimeout", "messageTimeout"}));
  EXPECT_EQ(relay["retrievalInterval"], Value(90'000));
  EXPECT_EQ(relay["connectionTimeout"], Value(20));
  EXPECT_EQ(relay["messageTimeout"], Value(25));
  EXPECT_EQ(relay["servers"].at(0), Value::map({{"peerId", "12D3KooWServerA"},
                                                {"address", "/ip4/127.0.0.1/tcp/4001"},
                                                {"priority", 1}}));
  EXPECT_EQ(relay["servers"].at(0).asMap().keys(), (std::vector<std::string>{"peerId", "address", "priority"}));

  // Read back: the seed as bytes again, the durations as exact multiples.
  const auto read = std::dynamic_pointer_cast<const InitializeP2PMessage>(P2PIsolateMessage::fromJson(map));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->identitySeed == testing::testSeed());
  EXPECT_EQ(read->config.connectionTimeout, Duration::milliseconds(25'500));
  ASSERT_TRUE(read->bellwakeConfig);
  EXPECT_EQ(read->bellwakeConfig->retrievalInterval, Duration::seconds(90));
  EXPECT_EQ(read->bellwakeConfig->servers.size(), 2u);
  EXPECT_EQ(read->bellwakeConfig->servers[1].priority, 2);
}

TEST(P2PCatalogueLifecycle, DurationsAreWrittenTruncatedToWholeUnits) {
  auto loop = p2pCatalogueLoop();
  BellwakeConfig relay;
  relay.retrievalInterval = Duration::microseconds(90'400'700);
  relay.connectionTimeout = Duration::milliseconds(30'900);
  relay.messageTimeout = Duration::milliseconds(999);
  const Value written(relay.toJson());
  EXPECT_EQ(written["retrievalInterval"], Value(90'400));
  EXPECT_EQ(written["connectionTimeout"], Value(30));
  EXPECT_EQ(written["messageTimeout"], Value(0));
  const BellwakeConfig read = BellwakeConfig::fromJson(written.asMap());
  EXPECT_EQ(read.retrievalInterval, Duration::milliseconds(90'400));
  EXPECT_EQ(read.connectionTimeout, Duration::seconds(30));
  // No servers is a valid list, written and read back as it is.
  EXPECT_TRUE(read.servers.empty());
  EXPECT_EQ(Value(read.toJson()), written);
}

// The life-cycle maps of the edge cases: what each reads as.
TEST(P2PCatalogueLifecycle, ReadingTheEdgeCases) {
  auto loop = p2pCatalogueLoop();
  const ValueMap init = InitializeP2PMessage(testInitializeKeys(), "9_9").toJson();
  struct Case {
    const char* name;
    ValueMap map;
    bool reads;
  };
  const Case cases[] = {
      {"Shutdown is no catalogue type", mapOf({{"type", "Shutdown"}}), false},
      {"status with id only", mapOf({{"type", "P2PStatus"}, {"messageId", "1_2"}, {"status", "started"}}), true},
      {"status without id", mapOf({{"type", "P2PStatus"}, {"status", "started"}}), false},
      {"status with a null id", mapOf({{"type", "P2PStatus"}, {"messageId", Value()}, {"status", "started"}}), false},
      {"status with a numeric id", mapOf({{"type", "P2PStatus"}, {"messageId", 12}, {"status", "started"}}), false},
      {"other statuses are open text", mapOf({{"type", "P2PStatus"}, {"messageId", "1"}, {"status", "topic_published"}}),
       true},
      {"start", mapOf({{"type", "StartP2P"}, {"messageId", "1"}}), true},
      {"start without id", mapOf({{"type", "StartP2P"}}), false},
      {"stop without id", mapOf({{"type", "StopP2P"}}), false},
      {"initialise", init, true},
      {"bellwakeConfig null", Value(init).with("bellwakeConfig", Value()).asMap(), true},
      {"bellwakeConfig missing", Value(init).without("bellwakeConfig").asMap(), true},
      {"bellwakeConfig a list", Value(init).with("bellwakeConfig", Value::emptyList()).asMap(), false},
      {"diagnosticsConfig missing", Value(init).without("diagnosticsConfig").asMap(), true},
      {"a number among bootstrapPeers",
       Value(init).with("bootstrapPeers", Value::list({Value("/ip4/1.2.3.4/tcp/1"), Value(7)})).asMap(), false},
      {"a number among relayServers", Value(init).with("relayServers", Value::list({Value(7)})).asMap(), false},
      {"seed not base64", Value(init).with("identitySeed", "not*base64").asMap(), false},
      {"seed as bytes", Value(init).with("identitySeed", Value(Bytes(32, 1))).asMap(), false},
      {"config without a switch", Value(init).with("config", Value(init)["config"].without("enableDHT")).asMap(),
       false},
      {"a server without priority",
       Value(init)
           .with("bellwakeConfig",
                 Value(init)["bellwakeConfig"].with(
                     "servers", Value::list({Value(init)["bellwakeConfig"]["servers"].at(0).without("priority")})))
           .asMap(),
       false},
      {"extra keys are ignored", Value(init).with("somethingElse", 1).asMap(), true},
  };
  for (const Case& c : cases) {
    bool read = true;
    try {
      P2PIsolateMessage::fromJson(c.map);
    } catch (const Error&) {
      read = false;
    }
    EXPECT_EQ(read, c.reads) << c.name;
  }

  const auto status = std::dynamic_pointer_cast<const P2PStatusEvent>(
      P2PIsolateMessage::fromJson(mapOf({{"type", "P2PStatus"}, {"messageId", "1_2"}, {"status", "started"}})));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->messageId(), "1_2");
  EXPECT_FALSE(status->message);
  EXPECT_FALSE(status->data);
  // Written back, the absent message and data are nulls.
  EXPECT_EQ(status->toJson().keys(), (std::vector<std::string>{"type", "messageId", "status", "message", "data"}));
  EXPECT_TRUE(status->toJson().find("data")->isNull());

  const auto withoutRelay = std::dynamic_pointer_cast<const InitializeP2PMessage>(
      P2PIsolateMessage::fromJson(Value(init).without("bellwakeConfig").without("diagnosticsConfig").asMap()));
  ASSERT_TRUE(withoutRelay);
  EXPECT_FALSE(withoutRelay->bellwakeConfig);
  EXPECT_FALSE(withoutRelay->diagnosticsConfig);
  // Without relay settings the key is written as null; without diagnostics
  // it is not written at all.
  const ValueMap rewritten = withoutRelay->toJson();
  ASSERT_TRUE(rewritten.contains("bellwakeConfig"));
  EXPECT_TRUE(rewritten.find("bellwakeConfig")->isNull());
  EXPECT_FALSE(rewritten.contains("diagnosticsConfig"));
}

TEST(P2PCatalogueRegistry, UnknownAndMalformedTypes) {
  auto loop = p2pCatalogueLoop();
  struct Case {
    const char* name;
    ValueMap map;
    std::string error;
  };
  const Case cases[] = {
      {"Shutdown", mapOf({{"type", "Shutdown"}}), "Invalid argument(s): Unknown message type: Shutdown"},
      {"a wallet type", mapOf({{"type", "WalletStatus"}, {"messageId", "1"}}),
       "Invalid argument(s): Unknown message type: WalletStatus"},
      {"case matters", mapOf({{"type", "startp2p"}, {"messageId", "1"}}),
       "Invalid argument(s): Unknown message type: startp2p"},
      {"no type", mapOf({{"messageId", "1"}}), "type must be String, got null"},
      {"null type", mapOf({{"type", Value()}}), "type must be String, got null"},
      {"numeric type", mapOf({{"type", 4}}), "type must be String, got int"},
  };
  for (const Case& c : cases) {
    const std::size_t before = P2PMessageTable::size();
    try {
      P2PIsolateMessage::fromJson(c.map);
      ADD_FAILURE() << c.name << ": read";
    } catch (const Error& e) {
      EXPECT_EQ(e.toString(), c.error) << c.name;
    }
    EXPECT_EQ(P2PMessageTable::size(), before) << c.name;
  }
}

TEST(P2PCatalogueRegistry, RegisteringTwiceChangesNothing) {
  auto loop = p2pCatalogueLoop();
  const std::size_t once = P2PMessageTable::size();
  // The relay families have tests of their own.
  EXPECT_EQ(once, 32u + bellwakeMessageTypes().size() + walletRequestMessageTypes().size() +
                      paymentMessageTypes().size() + tokenMessageTypes().size() +
                      mediaMessageTypes().size());
  registerP2PIsolateMessageTypes();
  EXPECT_EQ(P2PMessageTable::size(), once);
  EXPECT_TRUE(P2PMessageTable::isRegistered("ChannelP2PMessageReceived"));
  EXPECT_FALSE(P2PMessageTable::isRegistered("Shutdown"));
}

// ---- host, channel, presence ----

TEST(P2PCatalogueHost, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  const ValueMap payload = mapOf({{"amount", 5}, {"note", "hi"}});
  const DateTime received = DateTime::utc(2026, 1, 2, 3, 4, 5, 678).toLocal();
  const std::vector<std::string> none;
  auto keys = [](std::initializer_list<const char*> own) {
    std::vector<std::string> out{"type", "messageId"};
    for (const char* k : own) out.emplace_back(k);
    return out;
  };
  const std::vector<RoundTripCase> cases = {
      {std::make_shared<SendMessageCommand>(
           SendMessageKeys{.recipientPeerId = "12D3KooWA", .topic = "t", .payload = payload}),
       keys({"recipientPeerId", "topic", "payload"}),
       {"recipientPeerId", "topic", "payload"}},
      {std::make_shared<SubscribeTopicCommand>(TopicKeys{.topic = "t"}), keys({"topic"}), {"topic"}},
      {std::make_shared<PublishToTopicCommand>(PublishToTopicKeys{.topic = "t", .data = payload}),
       keys({"topic", "data"}),
       {"topic", "data"}},
      {std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = "12D3KooWA"}), keys({"peerId"}), {"peerId"}},
      {std::make_shared<GetStatsCommand>(), keys({}), {}},
      {std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = "12D3KooWA"}), keys({"peerId"}), {"peerId"}},
      {std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = "12D3KooWA", .tag = "relay"}),
       keys({"peerId", "tag"}),
       {"peerId", "tag"}},
      {std::make_shared<UnprotectPeerCommand>(PeerTagKeys{.peerId = "12D3KooWA", .tag = "relay"}),
       keys({"peerId", "tag"}),
       {"peerId", "tag"}},
      {std::make_shared<AddPeerAddressesCommand>(AddPeerAddressesKeys{
           .peerId = "12D3KooWA", .addresses = {Value("/ip4/127.0.0.1/tcp/1")}, .ttlSeconds = 60}),
       keys({"peerId", "addresses", "ttlSeconds"}),
       {"peerId", "addresses"}},
      {std::make_shared<MessageReceivedEvent>(MessageReceivedKeys{
           .senderPeerId = "12D3KooWA", .topic = "t", .payload = payload, .receivedAt = received}),
       keys({"senderPeerId", "topic", "payload", "receivedAt"}),
       {"senderPeerId", "topic", "payload", "receivedAt"}},
      {std::make_shared<TopicMessageEvent>(TopicMessageKeys{.topic = "t",
                                                            .senderPeerId = "12D3KooWA",
                                                            .data = mapOf({{"raw", "{}"}}),
                                                            .receivedAt = received}),
       keys({"topic", "senderPeerId", "data", "receivedAt"}),
       {"topic", "senderPeerId", "data", "receivedAt"}},
      {std::make_shared<PeerDiscoveredEvent>(PeerDiscoveredKeys{.peerId = "12D3KooWA", .addresses = {"/memory/1"}}),
       keys({"peerId", "addresses"}),
       {"peerId", "addresses"}},
      {std::make_shared<StatsResponseEvent>(StatsResponseKeys{.stats = payload}), keys({"stats"}), {"stats"}},
      {std::make_shared<PingPeerResultEvent>(PingPeerResultKeys{
           .peerId = "12D3KooWA", .success = true, .latencyMs = 12, .error = "e", .addresses = {{"/memory/1"}}}),
       keys({"peerId", "success", "latencyMs", "error", "addresses"}),
       {"peerId", "success"}},
      {std::make_shared<SendStreamPingCommand>(
           SendStreamPingKeys{.targetPeerId = "12D3KooWA", .pingId = "stream-ping-1767225600123"}),
       keys({"targetPeerId", "pingId"}),
       {"targetPeerId", "pingId"}},
      {std::make_shared<StreamPongReceivedEvent>(StreamPongReceivedKeys{
           .pingId = "p", .fromPeerId = "12D3KooWA", .roundTripMs = 3, .success = true, .error = "e"}),
       keys({"pingId", "fromPeerId", "roundTripMs", "success", "error"}),
       {"pingId", "fromPeerId", "roundTripMs", "success"}},
      {std::make_shared<DHTFindProvidersCommand>(DHTFindProvidersKeys{.serviceName = "relay", .limit = 9}),
       keys({"serviceName", "limit"}),
       {"serviceName"}},
      {std::make_shared<DHTProvidersFoundEvent>(DHTProvidersFoundKeys{
           .serviceName = "relay",
           .providers = {mapOf({{"peerId", "12D3KooWA"}, {"addresses", textList({"/memory/1"})}})}}),
       keys({"serviceName", "providers"}),
       {"serviceName", "providers"}},
  };
  expectRoundTrips(cases);
}

TEST(P2PCatalogueChannel, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  const ValueMap payload = mapOf({{"channelId", "c1"}, {"requestId", "r1"}});
  const std::vector<RoundTripCase> cases = {
      {std::make_shared<ChannelSendCommand>(ChannelSendKeys{
           .targetPeerId = "12D3KooWA", .messageType = "open_channel", .payload = payload, .channelId = "c1"}),
       {"type", "messageId", "targetPeerId", "messageType", "payload", "channelId"},
       {"targetPeerId", "messageType", "payload"}},
      {std::make_shared<ChannelP2PMessageReceivedEvent>(
           ChannelP2PMessageReceivedKeys{.senderPeerId = "12D3KooWA", .messageType = "open_channel", .payload = payload}),
       {"type", "messageId", "senderPeerId", "messageType", "payload"},
       {"senderPeerId", "messageType", "payload"}},
      {std::make_shared<ChannelProtocolErrorEvent>(ChannelProtocolErrorKeys{
           .channelId = "c1", .requestId = "r1", .errorCode = "send_failed", .message = "Failed to send x: y"}),
       {"type", "messageId", "channelId", "requestId", "errorCode", "message"},
       {"errorCode", "message"}},
  };
  expectRoundTrips(cases);
}

TEST(P2PCataloguePresence, EachTypeRoundTripsWithItsKeysInOrderAndATimestamp) {
  auto loop = p2pCatalogueLoop();
  auto keys = [](std::initializer_list<const char*> own) {
    std::vector<std::string> out{"type", "messageId", "timestamp"};
    for (const char* k : own) out.emplace_back(k);
    return out;
  };
  const std::vector<RoundTripCase> cases = {
      {std::make_shared<PresenceTrackCommand>(PresenceTrackKeys{.contactPeerId = "12D3KooWC", .serverPeerId = "12D3KooWS"}),
       keys({"contactPeerId", "serverPeerId"}),
       {"contactPeerId", "serverPeerId"}},
      {std::make_shared<PresenceUntrackCommand>(ContactKeys{.contactPeerId = "12D3KooWC"}), keys({"contactPeerId"}),
       {"contactPeerId"}},
      {std::make_shared<PresenceQueryCommand>(ContactKeys{.contactPeerId = "12D3KooWC"}), keys({"contactPeerId"}),
       {"contactPeerId"}},
      {std::make_shared<PresenceQueryResponseEvent>(
           PresenceStateKeys{.contactPeerId = "12D3KooWC", .state = "online", .ttlSeconds = 90}),
       keys({"contactPeerId", "state", "ttlSeconds"}),
       {"contactPeerId", "state"}},
      {std::make_shared<PresenceChangeEvent>(
           PresenceStateKeys{.contactPeerId = "12D3KooWC", .state = "probablyOnline", .ttlSeconds = 30}),
       keys({"contactPeerId", "state", "ttlSeconds"}),
       {"contactPeerId", "state"}},
      {std::make_shared<PeerConnectionsQueryCommand>(PeerIdKeys{.peerId = "12D3KooWA"}), keys({"peerId"}), {"peerId"}},
      {std::make_shared<PeerConnectionsResponseEvent>(PeerConnectionsResponseKeys{
           .peerId = "12D3KooWA", .connections = {mapOf({{"remoteAddress", "/memory/1"}, {"streams", 1}})}}),
       keys({"peerId", "connections"}),
       {"peerId"}},
  };
  expectRoundTrips(cases);
  // The timestamp is the local time of building, in the catalogue's form.
  const ValueMap map = PresenceQueryCommand(ContactKeys{.contactPeerId = "c"}).toJson();
  EXPECT_EQ(map.find("timestamp")->asText(), loop->wallNow().toLocal().toIso8601String());
}

// Which registered types write "timestamp" and which are read without a
// "messageId": exactly the presence and connection types, of the 32 outside
// the relay families.
TEST(P2PCatalogueEnvelope, TimestampsAndOptionalIdsBelongToThePresenceTypesAlone) {
  auto loop = p2pCatalogueLoop();
  const std::set<std::string> presence = {"PresenceTrack",         "PresenceUntrack",      "PresenceQuery",
                                          "PresenceQueryResponse", "PresenceChange",       "PeerConnectionsQuery",
                                          "PeerConnectionsResponse"};
  // A minimal readable map of each type, made from the tables above by
  // writing one built message per type.
  const InitializeP2PKeys init = testInitializeKeys();
  const std::vector<P2PMessagePtr> all = {
      std::make_shared<InitializeP2PMessage>(init),
      std::make_shared<StartP2PMessage>(),
      std::make_shared<StopP2PMessage>(),
      std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = "stopped"}),
      std::make_shared<SendMessageCommand>(SendMessageKeys{.recipientPeerId = "a", .topic = "t"}),
      std::make_shared<SubscribeTopicCommand>(TopicKeys{.topic = "t"}),
      std::make_shared<PublishToTopicCommand>(PublishToTopicKeys{.topic = "t"}),
      std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = "a"}),
      std::make_shared<GetStatsCommand>(),
      std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = "a"}),
      std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = "a", .tag = "t"}),
      std::make_shared<UnprotectPeerCommand>(PeerTagKeys{.peerId = "a", .tag = "t"}),
      std::make_shared<AddPeerAddressesCommand>(AddPeerAddressesKeys{.peerId = "a"}),
      std::make_shared<MessageReceivedEvent>(MessageReceivedKeys{.senderPeerId = "a", .topic = "t"}),
      std::make_shared<TopicMessageEvent>(TopicMessageKeys{.topic = "t", .senderPeerId = "a"}),
      std::make_shared<PeerDiscoveredEvent>(PeerDiscoveredKeys{.peerId = "a"}),
      std::make_shared<StatsResponseEvent>(),
      std::make_shared<PingPeerResultEvent>(PingPeerResultKeys{.peerId = "a"}),
      std::make_shared<SendStreamPingCommand>(SendStreamPingKeys{.targetPeerId = "a", .pingId = "p"}),
      std::make_shared<StreamPongReceivedEvent>(StreamPongReceivedKeys{.pingId = "p", .fromPeerId = "a"}),
      std::make_shared<DHTFindProvidersCommand>(DHTFindProvidersKeys{.serviceName = "s"}),
      std::make_shared<DHTProvidersFoundEvent>(DHTProvidersFoundKeys{.serviceName = "s"}),
      std::make_shared<ChannelSendCommand>(ChannelSendKeys{.targetPeerId = "a", .messageType = "m"}),
      std::make_shared<ChannelP2PMessageReceivedEvent>(
          ChannelP2PMessageReceivedKeys{.senderPeerId = "a", .messageType = "m"}),
      std::make_shared<ChannelProtocolErrorEvent>(ChannelProtocolErrorKeys{.errorCode = "send_failed", .message = "m"}),
      std::make_shared<PresenceTrackCommand>(PresenceTrackKeys{.contactPeerId = "c", .serverPeerId = "s"}),
      std::make_shared<PresenceUntrackCommand>(ContactKeys{.contactPeerId = "c"}),
      std::make_shared<PresenceQueryCommand>(ContactKeys{.contactPeerId = "c"}),
      std::make_shared<PresenceQueryResponseEvent>(PresenceStateKeys{.contactPeerId = "c", .state = "unknown"}),
      std::make_shared<PresenceChangeEvent>(PresenceStateKeys{.contactPeerId = "c", .state = "offline"}),
      std::make_shared<PeerConnectionsQueryCommand>(PeerIdKeys{.peerId = "a"}),
      std::make_shared<PeerConnectionsResponseEvent>(PeerConnectionsResponseKeys{.peerId = "a"}),
  };
  std::set<std::string> seen;
  for (const P2PMessagePtr& message : all) {
    const std::string type(message->messageType());
    seen.insert(type);
    const bool timed = presence.contains(type);
    const ValueMap map = message->toJson();
    EXPECT_EQ(map.contains("timestamp"), timed) << type;
    bool readWithoutId = true;
    std::string id;
    try {
      id = P2PIsolateMessage::fromJson(Value(map).without("messageId").asMap())->messageId();
    } catch (const TypeError& e) {
      readWithoutId = false;
      EXPECT_EQ(e.toString(), "messageId must be String, got null") << type;
    }
    EXPECT_EQ(readWithoutId, timed) << type;
    if (readWithoutId) {
      EXPECT_NE(id, message->messageId()) << type << ": a fresh id";
    }
  }
  // Every registered type was among them, but the relay, wallet, payment,
  // token and media families, whose own tests check their envelopes.
  const std::vector<std::string> registered = P2PMessageTable::types();
  std::set<std::string> others(registered.begin(), registered.end());
  for (const P2PMessageType& t : bellwakeMessageTypes()) others.erase(std::string(t.type));
  for (const P2PMessageType& t : walletRequestMessageTypes()) others.erase(std::string(t.type));
  for (const P2PMessageType& t : paymentMessageTypes()) others.erase(std::string(t.type));
  for (const P2PMessageType& t : tokenMessageTypes()) others.erase(std::string(t.type));
  for (const P2PMessageType& t : mediaMessageTypes()) others.erase(std::string(t.type));
  EXPECT_EQ(seen, others);
}

TEST(P2PCatalogueHost, DefaultsAndOmissionsOfTheEdgeCases) {
  auto loop = p2pCatalogueLoop();
  auto read = [](const ValueMap& map) { return P2PIsolateMessage::fromJson(map); };

  // AddPeerAddresses: 3600 without ttlSeconds, 60 kept.
  const auto added = std::dynamic_pointer_cast<const AddPeerAddressesCommand>(
      read(mapOf({{"type", "AddPeerAddresses"}, {"messageId", "1"}, {"peerId", "p"}, {"addresses", textList({"a"})}})));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->ttlSeconds, 3600);
  EXPECT_EQ(added->toJson().find("ttlSeconds")->asInt(), 3600);
  const auto sixty = std::dynamic_pointer_cast<const AddPeerAddressesCommand>(
      read(mapOf({{"type", "AddPeerAddresses"},
                  {"messageId", "1"},
                  {"peerId", "p"},
                  {"addresses", textList({"a"})},
                  {"ttlSeconds", 60}})));
  EXPECT_EQ(sixty->ttlSeconds, 60);
  // An address that is not text is kept for its user to refuse.
  const auto mixed = std::dynamic_pointer_cast<const AddPeerAddressesCommand>(
      read(mapOf({{"type", "AddPeerAddresses"},
                  {"messageId", "1"},
                  {"peerId", "p"},
                  {"addresses", Value::list({Value("a"), Value(5)})}})));
  ASSERT_EQ(mixed->addresses.size(), 2u);
  EXPECT_TRUE(mixed->addresses[1].isInt());

  // DHTFindProviders: 5 without limit.
  const auto providers = std::dynamic_pointer_cast<const DHTFindProvidersCommand>(
      read(mapOf({{"type", "DHTFindProviders"}, {"messageId", "1"}, {"serviceName", "s"}})));
  ASSERT_TRUE(providers);
  EXPECT_EQ(providers->limit, 5);

  // PingPeerResult with "addresses": null: no list, written back as null.
  const auto ping = std::dynamic_pointer_cast<const PingPeerResultEvent>(read(mapOf({{"type", "PingPeerResult"},
                                                                                      {"messageId", "1"},
                                                                                      {"peerId", "p"},
                                                                                      {"success", false},
                                                                                      {"latencyMs", Value()},
                                                                                      {"error", "Ping timeout"},
                                                                                      {"addresses", Value()}})));
  ASSERT_TRUE(ping);
  EXPECT_FALSE(ping->addresses);
  EXPECT_FALSE(ping->latencyMs);
  ASSERT_TRUE(ping->toJson().contains("addresses"));
  EXPECT_TRUE(ping->toJson().find("addresses")->isNull());
  EXPECT_TRUE(ping->toJson().find("latencyMs")->isNull());

  // PresenceChange without ttlSeconds: none, and left out when written.
  const auto change = std::dynamic_pointer_cast<const PresenceChangeEvent>(
      read(mapOf({{"type", "PresenceChange"}, {"contactPeerId", "c"}, {"state", "offline"}})));
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->ttlSeconds);
  EXPECT_FALSE(change->toJson().contains("ttlSeconds"));

  // ChannelProtocolError built without channel and request ids writes neither.
  const ValueMap error =
      ChannelProtocolErrorEvent(ChannelProtocolErrorKeys{.errorCode = "send_failed", .message = "m"}).toJson();
  EXPECT_EQ(error.keys(), (std::vector<std::string>{"type", "messageId", "errorCode", "message"}));
  const ValueMap send = ChannelSendCommand(ChannelSendKeys{.targetPeerId = "a", .messageType = "m"}).toJson();
  EXPECT_FALSE(send.contains("channelId"));

  // PeerConnectionsResponse without connections: an empty list.
  const auto noConnections = std::dynamic_pointer_cast<const PeerConnectionsResponseEvent>(
      read(mapOf({{"type", "PeerConnectionsResponse"}, {"peerId", "p"}})));
  ASSERT_TRUE(noConnections);
  EXPECT_TRUE(noConnections->connections.empty());
  EXPECT_TRUE(noConnections->toJson().find("connections")->isList());

  struct Case {
    const char* name;
    ValueMap map;
  };
  const Case refused[] = {
      {"SendMessage without messageId", mapOf({{"type", "SendMessage"},
                                               {"recipientPeerId", "a"},
                                               {"topic", "t"},
                                               {"payload", Value::emptyMap()}})},
      {"a non-object connection",
       mapOf({{"type", "PeerConnectionsResponse"}, {"peerId", "p"}, {"connections", Value::list({Value("x")})}})},
      {"a non-object provider", mapOf({{"type", "DHTProvidersFound"},
                                       {"messageId", "1"},
                                       {"serviceName", "s"},
                                       {"providers", Value::list({Value(1)})}})},
      {"StreamPongReceivedEvent without roundTripMs",
       mapOf({{"type", "StreamPongReceivedEvent"}, {"messageId", "1"}, {"pingId", "p"}, {"fromPeerId", "a"},
              {"success", true}})},
      {"roundTripMs as a double", mapOf({{"type", "StreamPongReceivedEvent"},
                                         {"messageId", "1"},
                                         {"pingId", "p"},
                                         {"fromPeerId", "a"},
                                         {"roundTripMs", 3.0},
                                         {"success", true}})},
      {"receivedAt not a time", mapOf({{"type", "TopicMessage"},
                                       {"messageId", "1"},
                                       {"topic", "t"},
                                       {"senderPeerId", "a"},
                                       {"data", Value::emptyMap()},
                                       {"receivedAt", "yesterday"}})},
      {"addresses not a list",
       mapOf({{"type", "AddPeerAddresses"}, {"messageId", "1"}, {"peerId", "p"}, {"addresses", "a"}})},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(read(c.map), Error) << c.name;
  }
  // A presence map without messageId is read with a fresh id.
  EXPECT_FALSE(read(mapOf({{"type", "PresenceTrack"}, {"contactPeerId", "c"}, {"serverPeerId", "s"}}))
                   ->messageId()
                   .empty());
}

TEST(P2PCatalogueHost, TheReceivedTimeIsParsedAndWrittenInTheCatalogueForm) {
  auto loop = p2pCatalogueLoop();
  const auto read = std::dynamic_pointer_cast<const TopicMessageEvent>(
      P2PIsolateMessage::fromJson(mapOf({{"type", "TopicMessage"},
                                         {"messageId", "1"},
                                         {"topic", "t"},
                                         {"senderPeerId", "a"},
                                         {"data", Value::map({{"raw", "x"}})},
                                         {"receivedAt", "2026-01-02T03:04:05.678"}})));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->receivedAt.toIso8601String(), "2026-01-02T03:04:05.678");
  EXPECT_EQ(read->toJson().find("receivedAt")->asText(), "2026-01-02T03:04:05.678");
}

TEST(P2PCatalogueEnvelope, ADecodedMessageBearsTheTimeOfDecoding) {
  auto loop = p2pCatalogueLoop();
  const PresenceQueryCommand sent(ContactKeys{.contactPeerId = "c"});
  const ValueMap map = Value(sent.toJson()).with("timestamp", "1999-01-01T00:00:00.000").asMap();
  loop->advance(Duration::seconds(5));
  for (const ValueMap& m : {map, StartP2PMessage().toJson()}) {
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(m);
    EXPECT_EQ(read->timestamp(), loop->wallNow().toLocal()) << read->messageType();
  }
  EXPECT_NE(sent.timestamp(), loop->wallNow().toLocal());
}

// The seed is in the map form only: the text form, the errors of maps that
// do not read, and the log lines show "<redacted>" or nothing of it.
TEST(P2PCatalogueSecrets, TheSeedNeverAppearsOutsideTheMapForm) {
  auto loop = p2pCatalogueLoop();
  LogCapture capture;
  const InitializeP2PMessage message(testInitializeKeys(), "5_5");
  const std::string text = message.toString();
  EXPECT_NE(text.find("\"identitySeed\": \"<redacted>\""), std::string::npos) << text;
  EXPECT_EQ(text.find(kTestSeedBase64.substr(0, 12)), std::string::npos) << text;
  std::ostringstream streamed;
  streamed << message;
  EXPECT_EQ(streamed.str(), text);
  Logger::get("P2PCatalogueTest").info("sending " + message.toString());

  const ValueMap map = message.toJson();
  EXPECT_EQ(map.find("identitySeed")->asText(), kTestSeedBase64);
  // Maps that fail to read: no error quotes the seed or its text.
  const ValueMap failing[] = {
      Value(map).with("bootstrapPeers", Value::list({Value(1)})).asMap(),
      Value(map).with("identitySeed", std::string(kTestSeedBase64.substr(0, 20)) + "*").asMap(),
      Value(map).with("identitySeed", std::string(kTestSeedBase64.substr(1))).asMap(),
      Value(map).without("config").asMap(),
  };
  for (const ValueMap& m : failing) {
    try {
      P2PIsolateMessage::fromJson(m);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      Logger::get("P2PCatalogueTest").warning("refused", e.toString());
      EXPECT_EQ(e.toString().find(kTestSeedBase64.substr(2, 10)), std::string::npos) << e.toString();
    }
  }
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find(kTestSeedBase64.substr(2, 10)), std::string::npos) << line;
  }
  EXPECT_TRUE(capture.contains("<redacted>"));
}

}  // namespace
}  // namespace qm::app::p2p_worker
