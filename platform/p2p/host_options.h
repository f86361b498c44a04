#pragma once

// `HostOptions`: the ordered, inspectable list a host is built from. Kinds
// this layer does not provide (the UDX transport, STUN detection of the
// NAT's kind, the AutoNAT server role) are accepted and kept in the list,
// and reported unavailable: the host runs without them. The AutoNAT client
// (autonat_v2.h), the circuit relay client (circuit_relay.h) and hole
// punching over TCP (hole_punch.h) run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/log/duration.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/multiaddr.h"

namespace qm::p2p {

class Transport;

enum class HostOptionKind {
  identity,
  connectionManager,
  transport,
  security,
  multiplexer,
  listenAddress,
  circuitRelay,
  holePunching,
  autoNat,
  identify,
};
std::string hostOptionKindName(HostOptionKind kind);

struct IdentityOption {
  std::shared_ptr<const KeyPair> keyPair;
};
struct ConnectionManagerOption {
  // An unprotected connection without streams closes after this long.
  Duration idleTimeout = Duration::seconds(30);
  // At most this many open connections; the oldest unprotected ones close
  // first when a new one goes over.
  std::size_t maxConnections = 256;
};
struct TransportOption {
  std::string name;  // "udx", "tcp", "memory"
  // Empty for a kind this layer does not provide.
  std::shared_ptr<Transport> transport;
};
struct SecurityOption {
  std::string protocol;  // "/noise"
};
struct MultiplexerOption {
  std::string protocol = "/yamux/1.0.0";
  std::size_t maxStreams = 256;
  std::uint32_t initialStreamWindow = 262144;
  Duration keepAliveInterval = Duration::seconds(30);
  Duration streamOpenTimeout = Duration::seconds(10);
};
struct ListenAddressOption {
  Multiaddr address;
};
struct CircuitRelayOption {
  bool autoRelay = true;
  std::vector<Multiaddr> staticRelays;
};
struct HolePunchingOption {
  bool stunNatDetection = true;
};
struct AutoNatOption {
  bool serverRole = false;
  Duration firstProbeDelay = Duration::seconds(3);
  Duration retryInterval = Duration::seconds(60);
  Duration refreshInterval = Duration::seconds(300);
  bool ipv4Only = true;
  // How long at most the first round waits for a server to be connected
  // and identified when none is yet (the relay's dial may still be under
  // way); it ends sooner once no dial is under way and every connected
  // peer has been identified.
  Duration serverWait = Duration::seconds(10);
};

// Identify served and run on each new connection, telling peers this agent.
struct IdentifyOption {
  std::string agentVersion;
  // How long the addresses a peer tells are kept.
  Duration addressTtl = Duration::hours(1);
};
using HostOption = std::variant<IdentityOption, ConnectionManagerOption, TransportOption, SecurityOption,
                                MultiplexerOption, ListenAddressOption, CircuitRelayOption, HolePunchingOption,
                                AutoNatOption, IdentifyOption>;

class HostOptions {
 public:
  HostOptions& add(HostOption option);
  const std::vector<HostOption>& items() const { return items_; }
  std::vector<HostOptionKind> kinds() const;

  // The identity; StateError when the list has none.
  const KeyPair& keyPair() const;
  ConnectionManagerOption connectionManager() const;
  std::vector<Multiaddr> listenAddresses() const;
  std::vector<std::shared_ptr<Transport>> transports() const;
  std::optional<IdentifyOption> identify() const;
  // Each kind of option the host will run without, once, in list order:
  // a transport without an implementation (by its name, e.g. "udx"), STUN
  // detection of the NAT's kind, the AutoNAT server role.
  std::vector<std::string> unavailable() const;

 private:
  std::vector<HostOption> items_;
};

HostOptionKind hostOptionKind(const HostOption& option);

// What the network actor builds its host from.
struct NetworkHostSettings {
  std::shared_ptr<const KeyPair> keyPair;
  std::vector<Multiaddr> relayServers;
  Duration idleTimeout = Duration::seconds(30);
  bool enableRelay = false;
  bool enableHolePunching = false;
  bool enableAutoNat = false;
  // The TCP listen address beside the UDX one.
  Multiaddr tcpListenAddress = Multiaddr::fromText("/ip4/0.0.0.0/tcp/0");
  // An IPv6 TCP listen address after it, when given.
  std::optional<Multiaddr> tcp6ListenAddress = std::nullopt;
  // What identify tells peers this program is.
  std::string agentVersion = "quillmoor";
};

// The network actor's host options, in their order: the identity, the
// connection manager with the idle time-out, the UDX transport (not
// provided) and the TCP transport, Noise, Yamux with its settings, the
// listen addresses "/ip4/0.0.0.0/udp/0/udx", the TCP one and the IPv6 TCP
// one when given, identify; then
// the relay client (with the relay servers as static relays when there are
// any), hole punching and AutoNAT, each only when enabled.
HostOptions networkHostOptions(const NetworkHostSettings& settings);

}  // namespace qm::p2p
