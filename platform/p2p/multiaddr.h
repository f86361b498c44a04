#pragma once

// `Multiaddr`: a self-describing network address, a path of protocol
// components such as "/ip4/192.0.2.7/tcp/4001/p2p/12D3KooW…", with its text
// and binary forms.
//
// The protocols read here are the ones the peer-to-peer layer meets: ip4,
// ip6, tcp, udp, dns, dns4, dns6, dnsaddr, p2p, p2p-circuit, quic-v1 and
// memory (the in-process network's "/memory/<n>"). "udx" is a transport
// name relay servers advertise; it has no public binary code, so its text is
// kept and its binary form refused. Everything else is refused, so an
// address either reads whole or not at all.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class Multiaddr {
 public:
  // One component: the protocol's name and its value in canonical text
  // (empty for a protocol without a value).
  struct Component {
    std::string protocol;
    std::string value;
    bool operator==(const Component&) const = default;
    auto operator<=>(const Component&) const = default;
  };

  Multiaddr() = default;
  // FormatError for an empty text, one not beginning with "/", an unknown
  // name, a missing or malformed value (a port over 65535, an address that
  // does not read, a peer id that is not one).
  static Multiaddr fromText(std::string_view text);
  static std::optional<Multiaddr> tryFromText(std::string_view text);
  // FormatError for an unknown code, a truncated value or length, a value
  // that does not read.
  static Multiaddr fromBytes(crypto::ByteView bytes);

  std::string toText() const;
  // FormatError when a component has no binary form ("udx").
  crypto::Bytes toBytes() const;

  const std::vector<Component>& components() const { return components_; }
  bool empty() const { return components_.empty(); }

  // The peer id of a trailing "/p2p/<id>", or nothing.
  std::optional<PeerId> peerId() const;
  // This address without a trailing "/p2p/<id>".
  Multiaddr withoutPeerId() const;
  // This address ending in "/p2p/<id>" (replacing a trailing one).
  Multiaddr withPeerId(const PeerId& peer) const;
  // Whether the address goes through a circuit relay.
  bool isCircuit() const;
  // This address followed by `other`'s components.
  Multiaddr encapsulate(const Multiaddr& other) const;

  bool operator==(const Multiaddr&) const = default;
  auto operator<=>(const Multiaddr&) const = default;

 private:
  std::vector<Component> components_;
};

}  // namespace qm::p2p
