#include "app/services/peer_connection_info.h"

#include <algorithm>
#include <string_view>

#include "platform/log/errors.h"

namespace qm::app::p2p_service {

namespace {

const Value* present(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

const std::string& textOf(const Value& v, std::string_view key) {
  if (!v.isText()) throw TypeError("expected text for \"" + std::string(key) + "\", got " + std::string(v.kindName()));
  return v.asText();
}

}  // namespace

PeerConnection PeerConnection::fromJson(const ValueMap& map) {
  PeerConnection c;
  const Value* address = present(map, "remoteAddress");
  if (address == nullptr) throw TypeError("expected text for \"remoteAddress\", got null");
  c.remoteAddress = textOf(*address, "remoteAddress");
  if (const Value* v = present(map, "relayed")) {
    if (!v->isBool()) throw TypeError("expected bool for \"relayed\", got " + std::string(v->kindName()));
    c.relayed = v->asBool();
  }
  if (const Value* v = present(map, "direction")) c.direction = textOf(*v, "direction");
  if (const Value* v = present(map, "openedAt")) c.openedAt = DateTime::parse(textOf(*v, "openedAt"));
  if (const Value* v = present(map, "security")) c.security = textOf(*v, "security");
  if (const Value* v = present(map, "muxer")) c.muxer = textOf(*v, "muxer");
  if (const Value* v = present(map, "streams")) {
    if (!v->isInt()) throw TypeError("expected int for \"streams\", got " + std::string(v->kindName()));
    c.streams = v->asInt();
  }
  return c;
}

ValueMap PeerConnection::toJson() const {
  ValueMapBuilder out;
  out.set("remoteAddress", Value(remoteAddress));
  out.set("relayed", Value(relayed));
  out.set("direction", Value(direction));
  if (openedAt) out.set("openedAt", Value(openedAt->toIso8601String()));
  if (security) out.set("security", Value(*security));
  if (muxer) out.set("muxer", Value(*muxer));
  out.set("streams", Value(streams));
  return std::move(out).build();
}

namespace {

constexpr std::string_view kCircuit = "/p2p-circuit";

// The address split at every "/", the empty first component included.
std::vector<std::string_view> componentsOf(std::string_view address) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = address.find('/', start);
    parts.push_back(address.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The part of a relayed address before its circuit: the leg to the relay.
std::string_view ownLeg(std::string_view address, bool relayed) {
  if (!relayed) return address;
  return address.substr(0, address.find(kCircuit));
}

bool has(const std::vector<std::string_view>& parts, std::string_view name) {
  return std::find(parts.begin(), parts.end(), name) != parts.end();
}

}  // namespace

std::string PeerConnection::transport() const {
  const auto parts = componentsOf(ownLeg(remoteAddress, relayed));
  struct Known {
    std::string_view protocol;
    const char* transport;
  };
  static constexpr Known kKnown[] = {{"webrtc-direct", "WebRTC"}, {"webrtc", "WebRTC"}, {"wss", "WebSocket"},
                                     {"ws", "WebSocket"},         {"quic-v1", "QUIC"},   {"quic", "QUIC"},
                                     {"udx", "UDX"},              {"tcp", "TCP"}};
  for (const Known& k : kKnown) {
    if (has(parts, k.protocol)) return k.transport;
  }
  return has(parts, "udp") ? "UDP" : "unknown";
}

std::optional<std::string> PeerConnection::relayPeerId() const {
  if (!relayed) return std::nullopt;
  const auto parts = componentsOf(ownLeg(remoteAddress, true));
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != "p2p") continue;
    if (i + 1 >= parts.size() || parts[i + 1].empty()) return std::nullopt;
    return std::string(parts[i + 1]);
  }
  return std::nullopt;
}

std::optional<std::string> PeerConnection::ipFamily() const {
  const auto parts = componentsOf(remoteAddress);
  if (has(parts, "ip4")) return "IPv4";
  if (has(parts, "ip6")) return "IPv6";
  for (std::string_view part : parts) {
    if (part.starts_with("dns")) return "DNS";
  }
  return std::nullopt;
}

PeerLinkKind PeerConnectionInfo::kind() const {
  if (connections.empty()) return PeerLinkKind::none;
  const bool direct = std::any_of(connections.begin(), connections.end(), [](const auto& c) { return !c.relayed; });
  return direct ? PeerLinkKind::direct : PeerLinkKind::relayed;
}

std::vector<PeerConnection> PeerConnectionInfo::ordered() const {
  std::vector<PeerConnection> out = connections;
  std::stable_partition(out.begin(), out.end(), [](const PeerConnection& c) { return !c.relayed; });
  return out;
}

bool PeerConnectionInfo::relayStillOpen() const {
  return kind() == PeerLinkKind::direct &&
         std::any_of(connections.begin(), connections.end(), [](const auto& c) { return c.relayed; });
}

}  // namespace qm::app::p2p_service
