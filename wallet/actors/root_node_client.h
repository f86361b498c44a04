#pragma once

// `RootNodeClient`: the wallet library's connection to Bitcoin network node
// peers, as the root object runs it. Starting it makes the peer manager of
// the wallet's network, the node bridge and the peer handler that feed the
// header-sync actor, dials the configured node addresses (or the network's
// default seed entries) all at once and waits only for the first that
// connects; it then hands the bridge and the peer manager to the header-sync
// actor and asks it to sync. A timer every 30 seconds dials the same entries
// again while no peer is left.
//
// The node client is either not running (no peer manager, no bridge) or
// running with its upkeep timer. Every dial, tick and redial compares the
// peer manager it was started with against the current one before it acts,
// so a disconnect in between stops the upkeep and takes late peers off the
// old manager again. Disconnecting never raises. There is no reconnection
// after a disconnect other than a new start.
//
// Everything runs on one loop's thread; log lines go to the logger
// "VadUzoredActorSystem". Dials and timers keep the client's state alive on
// their own, so the object may be destroyed at any time (its timer stops).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/core_interfaces.h"
#include "node/peer_peer.h"
#include "node/wire_frame.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/net/resolver.h"
#include "runtime/actor_ref.h"

namespace qm::wallet {

class BlockHeaderChain;
class OlvaneNodeBridge;

// Where the node client's outside world comes from. The defaults are the
// program's; tests point them at loopback partners.
struct RootNodeClientOptions {
  using PeerManagerFactory = std::function<std::shared_ptr<node::PeerManagerI>(node::BitcoinNetwork)>;

  // Resolves the host names of the configured entries; the system's when null.
  std::shared_ptr<net::Resolver> resolver;
  // Each peer's connection settings (the peer manager's resolver, time-outs).
  node::PeerConnectionConfig connection;
  // Makes the peer manager of a network; a node::PeerManager on the logger
  // "VadUzored-OlvaneNode" with `connection` when null.
  PeerManagerFactory makePeerManager;
};

// The outcome of one dial pass. `failures` maps a configured entry or an
// address label to why it failed, and keeps filling while dials finish;
// `firstPeer` completes with true at the first successful dial, with false
// when every dial failed or there was nothing to dial.
struct DialPassOutcome {
  std::int64_t addresses = 0;
  std::shared_ptr<std::map<std::string, std::string>> failures;
  Future<bool> firstPeer;
};

class RootNodeClient {
 public:
  static constexpr Duration kPeerUpkeepInterval = Duration::seconds(30);

  explicit RootNodeClient(RootNodeClientOptions options = {});
  ~RootNodeClient();
  RootNodeClient(const RootNodeClient&) = delete;
  RootNodeClient& operator=(const RootNodeClient&) = delete;

  // The settings of every peer dialled: handshake time-out 10 s, ping every
  // 120 s, pong time-out 30 s, unhealthy-score limit 10, protocol 70016,
  // user agent "/VadUzored-BSV:1.0/", relay, and the given start height.
  static node::PeerConfig peerSettings(std::int64_t startHeight);

  // Starts the node client for `networkName` ("main", "test", "regtest", ...)
  // and completes once one peer is connected and the header-sync actor has
  // been told the bridge, the peer manager and to sync. `nodeAddresses` are
  // "host:port" entries; the network's seed entries when none. When no
  // address connects, or anything else fails, it disconnects first and then
  // fails: StateError "P2P initialization failed: Could not connect to any
  // of <n> address(es) from <m> peer(s). VadUzored will fall back to
  // API-only mode. Failures: <entry: reason; ...>". `headerChain` must
  // outlive the running node client.
  Future<void> initializeP2P(std::string networkName, std::optional<std::vector<std::string>> nodeAddresses,
                             std::int64_t startHeight, runtime::ActorRefPtr headerSyncActor,
                             BlockHeaderChain& headerChain);

  // Stops the upkeep timer and shuts the bridge and the peer manager down,
  // logging their failures; the node client is not running afterwards.
  // Never fails; does nothing when not running.
  Future<void> disconnectFromOlvaneNode();

  // The running peer manager and bridge, or null.
  std::shared_ptr<node::PeerManagerI> peerManager() const;
  std::shared_ptr<OlvaneNodeBridge> nodeBridge() const;
  // Whether the upkeep timer runs.
  bool upkeepRunning() const;

  struct State;

 private:
  // One dial pass over `entries` with `manager`: resolves them, leaves out
  // endpoints the manager already holds, and completes once every dial has
  // started.
  Future<DialPassOutcome> dialPeers(std::shared_ptr<node::PeerManagerI> manager, std::vector<std::string> entries,
                            node::PeerConfig settings, std::shared_ptr<node::PeerHandlerI> handler);
  // (Re)starts the upkeep timer of `manager`.
  void startPeerUpkeep(std::shared_ptr<node::PeerManagerI> manager, std::vector<std::string> entries,
                       node::PeerConfig settings, std::shared_ptr<node::PeerHandlerI> handler,
                       runtime::ActorRefPtr headerSyncActor);

  friend struct RootNodeClientTestAccess;
  std::shared_ptr<State> state_;
};

}  // namespace qm::wallet
