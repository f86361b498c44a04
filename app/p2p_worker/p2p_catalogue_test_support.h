#pragma once

// Helpers of the peer-to-peer catalogue's tests: a loop with a virtual clock
// whose registry knows the catalogue, maps from initializer lists, the seed
// the initialise messages carry, and the round trip of a family's messages.

#include <gtest/gtest.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker::testing {

// A virtual loop at 2026-03-04 05:06:07.123 UTC with the catalogue
// registered.
inline std::unique_ptr<EventLoop> p2pCatalogueLoop() {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  registerP2PIsolateMessageTypes();
  return loop;
}

inline ValueMap mapOf(std::initializer_list<std::pair<std::string, Value>> entries) {
  return Value::map(entries).asMap();
}

inline Value textList(std::initializer_list<std::string_view> texts) {
  ValueList items;
  for (std::string_view t : texts) items.emplace_back(t);
  return Value(std::move(items));
}

// 32 bytes 0x00, 0x01, … 0x1f.
inline crypto::SecretBytes testSeed() {
  crypto::Bytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return crypto::SecretBytes(crypto::ByteView(bytes.data(), bytes.size()));
}
// Its base64 text.
inline constexpr std::string_view kTestSeedBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

inline P2PConfiguration testConfiguration() {
  P2PConfiguration config;
  config.maxConnections = 40;
  config.connectionTimeout = Duration::milliseconds(25'500);
  config.enableDHT = true;
  config.enablePubSub = false;
  config.enableRelay = true;
  config.enableAutoNAT = false;
  config.enableHolePunching = true;
  return config;
}

inline BellwakeConfig testBellwakeConfig() {
  BellwakeConfig config;
  config.servers = {{.peerId = "12D3KooWServerA", .address = "/ip4/127.0.0.1/tcp/4001", .priority = 1},
                    {.peerId = "12D3KooWServerB", .address = "/ip4/127.0.0.1/tcp/4002", .priority = 2}};
  config.enableAutoRetrieval = true;
  config.retrievalInterval = Duration::seconds(90);
  config.connectionTimeout = Duration::seconds(20);
  config.messageTimeout = Duration::seconds(25);
  return config;
}

// The peer id text of the identity whose seed is 32 bytes of `seedByte`.
inline std::string testPeerId(std::uint8_t seedByte) {
  return p2p::KeyPair::fromSeed(crypto::Bytes(32, seedByte)).peerId().toText();
}

inline InitializeP2PKeys testInitializeKeys() {
  return InitializeP2PKeys{.userId = "02ab",
                           .identitySeed = testSeed(),
                           .bootstrapPeers = {"/ip4/127.0.0.1/tcp/4101/p2p/" + testPeerId(0x41)},
                           .relayServers = {"/ip4/127.0.0.1/tcp/4201/p2p/" + testPeerId(0x42)},
                           .config = testConfiguration(),
                           .bellwakeConfig = testBellwakeConfig(),
                           .diagnosticsConfig = Value::map({{"enabled", false}}).asMap()};
}

// One message of a family: its map's keys in order, and the own keys its
// reader cannot do without.
struct FamilyCase {
  P2PMessagePtr message;
  std::vector<std::string> keys;
  std::set<std::string> required;
};

inline std::set<std::string> familyRequiredKeysOf(const ValueMap& map) {
  std::set<std::string> required;
  for (const auto& [k, v] : map) {
    if (k == "type" || k == "messageId") continue;
    try {
      P2PIsolateMessage::fromJson(Value(map).without(k).asMap());
    } catch (const std::exception&) {
      required.insert(k);
    }
  }
  return required;
}

inline void expectFamilyRoundTrips(const std::vector<FamilyCase>& cases) {
  for (const FamilyCase& c : cases) {
    const std::string type(c.message->messageType());
    const ValueMap map = c.message->toJson();
    EXPECT_EQ(map.keys(), c.keys) << type;
    EXPECT_FALSE(map.contains("timestamp")) << type;
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(map);
    const P2PIsolateMessage& readMessage = *read;
    const P2PIsolateMessage& sentMessage = *c.message;
    EXPECT_EQ(typeid(readMessage), typeid(sentMessage)) << type;
    EXPECT_EQ(read->messageId(), c.message->messageId()) << type;
    EXPECT_EQ(Value(read->toJson()), Value(map)) << type;
    EXPECT_EQ(read->toJson().keys(), c.keys) << type;
    EXPECT_EQ(familyRequiredKeysOf(map), c.required) << type;
  }
}

}  // namespace qm::app::p2p_worker::testing
