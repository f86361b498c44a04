#include "app/services/peer_connection_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::app::p2p_service {
namespace {

PeerConnection linkAt(std::string address, bool relayed) {
  PeerConnection c;
  c.remoteAddress = std::move(address);
  c.relayed = relayed;
  return c;
}

const std::string kRelay = "12D3KooWRelayR";
const std::string kTarget = "12D3KooWTarget";

TEST(PeerConnectionTest, TransportRelayAndFamilyOfEachAddress) {
  struct Case {
    const char* name;
    std::string address;
    bool relayed;
    const char* transport;
    std::optional<std::string> relay;
    std::optional<std::string> family;
  };
  const Case cases[] = {
      {"relayed QUIC leg", "/ip4/1.2.3.4/udp/4001/quic-v1/p2p/" + kRelay + "/p2p-circuit/p2p/" + kTarget, true,
       "QUIC", kRelay, "IPv4"},
      {"dns4 tcp ws", "/dns4/relay.example/tcp/443/ws", false, "WebSocket", std::nullopt, "DNS"},
      {"udp alone", "/ip6/::1/udp/4001", false, "UDP", std::nullopt, "IPv6"},
      {"nothing known", "/memory/7", false, "unknown", std::nullopt, std::nullopt},
      {"udp and udx", "/ip4/1.2.3.4/udp/1/udx", false, "UDX", std::nullopt, "IPv4"},
      {"webrtc-direct", "/ip4/1.2.3.4/udp/1/webrtc-direct", false, "WebRTC", std::nullopt, "IPv4"},
      {"wss over dnsaddr", "/dnsaddr/x/tcp/1/wss", false, "WebSocket", std::nullopt, "DNS"},
      {"tcp", "/ip4/1.2.3.4/tcp/1", false, "TCP", std::nullopt, "IPv4"},
      {"leg tcp, target ws", "/ip4/1.2.3.4/tcp/1/p2p/" + kRelay + "/p2p-circuit/ws", true, "TCP", kRelay, "IPv4"},
      {"relayed without a relay id", "/ip4/1.2.3.4/tcp/1/p2p-circuit/p2p/" + kTarget, true, "TCP", std::nullopt,
       "IPv4"},
      {"relay id on a direct link", "/ip4/1.2.3.4/tcp/1/p2p/" + kRelay, false, "TCP", std::nullopt, "IPv4"},
      {"p2p with nothing after", "/ip4/1.2.3.4/tcp/1/p2p/", true, "TCP", std::nullopt, "IPv4"},
  };
  for (const auto& c : cases) {
    const PeerConnection link = linkAt(c.address, c.relayed);
    EXPECT_EQ(link.transport(), c.transport) << c.name;
    EXPECT_EQ(link.relayPeerId(), c.relay) << c.name;
    EXPECT_EQ(link.ipFamily(), c.family) << c.name;
  }
}

TEST(PeerConnectionTest, KindOrderAndTheStillOpenRelayOfAConnectionList) {
  const PeerConnection direct1 = linkAt("/ip4/1.1.1.1/tcp/1", false);
  const PeerConnection direct2 = linkAt("/ip4/2.2.2.2/tcp/1", false);
  const PeerConnection relayed1 = linkAt("/ip4/3.3.3.3/tcp/1/p2p/R/p2p-circuit", true);
  struct Case {
    const char* name;
    std::vector<PeerConnection> connections;
    PeerLinkKind kind;
    bool relayStillOpen;
    std::vector<std::string> ordered;
  };
  const Case cases[] = {
      {"no connections", {}, PeerLinkKind::none, false, {}},
      {"relayed only", {relayed1}, PeerLinkKind::relayed, false, {relayed1.remoteAddress}},
      {"direct only", {direct1}, PeerLinkKind::direct, false, {direct1.remoteAddress}},
      {"relayed before two direct",
       {relayed1, direct1, direct2},
       PeerLinkKind::direct,
       true,
       {direct1.remoteAddress, direct2.remoteAddress, relayed1.remoteAddress}},
  };
  for (const auto& c : cases) {
    const PeerConnectionInfo info{c.connections, DateTime::utc(2026, 1, 2, 3, 4, 5, 0)};
    EXPECT_EQ(info.kind(), c.kind) << c.name;
    EXPECT_EQ(info.relayStillOpen(), c.relayStillOpen) << c.name;
    std::vector<std::string> order;
    for (const auto& link : info.ordered()) order.push_back(link.remoteAddress);
    EXPECT_EQ(order, c.ordered) << c.name;
    EXPECT_EQ(info.connections.size(), c.connections.size()) << c.name << ": ordered copies";
  }
}

TEST(PeerConnectionTest, ReadingTakesTheDefaultsAndWritingLeavesUnknownKeysOut) {
  const PeerConnection read = PeerConnection::fromJson(Value::map({{"remoteAddress", "/ip4/1.2.3.4/tcp/1"}}).asMap());
  EXPECT_FALSE(read.relayed);
  EXPECT_EQ(read.direction, "unknown");
  EXPECT_EQ(read.streams, 0);
  EXPECT_FALSE(read.openedAt || read.security || read.muxer);

  const PeerConnection nulls = PeerConnection::fromJson(Value::map({{"remoteAddress", "/x"},
                                                                    {"relayed", Value()},
                                                                    {"direction", Value()},
                                                                    {"streams", Value()}})
                                                            .asMap());
  EXPECT_FALSE(nulls.relayed);
  EXPECT_EQ(nulls.direction, "unknown");
  EXPECT_EQ(nulls.streams, 0);

  const ValueMap written = read.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"remoteAddress", "relayed", "direction", "streams"}));

  PeerConnection full = read;
  full.openedAt = DateTime::utc(2026, 1, 2, 3, 4, 5, 0);
  full.security = "/noise";
  full.muxer = "/yamux/1.0.0";
  keys.clear();
  for (const auto& [key, value] : full.toJson()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"remoteAddress", "relayed", "direction", "openedAt", "security", "muxer",
                                            "streams"}));
}

}  // namespace
}  // namespace qm::app::p2p_service
