#pragma once

// The node client's entry point: the peers of one network and their chain-tip
// tracker. Every peer added gets a composite handler that first feeds the
// tracker and then calls the caller's handler, so the tracker has seen a
// "headers" message before the wallet library does. A health check every two
// minutes removes unhealthy peers and peers that never received a message in
// two hours, and reports when fewer than three healthy peers remain; the
// manager never dials by itself. A peer that reaches `error` or
// `disconnecting` is removed at once.
//
// Create with std::make_shared and use on one loop's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "node/core_interfaces.h"
#include "node/peer_peer.h"
#include "node/spv_chain_tip_tracker.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::node {

// A peer of another network than the manager's; not a NetworkException.
class PeerNetworkMismatchException : public Error {
 public:
  explicit PeerNetworkMismatchException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return "PeerNetworkMismatchException: " + message_; }

 private:
  std::string message_;
};

struct PeerManagerConfig {
  std::size_t minPeers = 3;
  std::size_t maxPeers = 8;
  Duration healthCheckInterval = Duration::seconds(120);
  // Not read: peers take the settings their caller passes.
  PeerConfig peerConfig;
};

class PeerManager : public PeerManagerI, public std::enable_shared_from_this<PeerManager> {
 public:
  // A peer idle for longer than this without a single message is removed.
  static constexpr Duration kNoActivityLimit = Duration::seconds(7200);

  // Builds the tracker and starts the health check (first check one interval
  // from now). `connection` configures each peer's connections (a test's
  // resolver); `nonces` is the peers' ping nonce source.
  PeerManager(Logger& logger, BitcoinNetwork network, PeerConnectionConfig connection = {},
              Peer::NonceSource nonces = nullptr);
  ~PeerManager() override;

  // A peer of host:port with the composite handler around `handler`, added by
  // addPeer.
  Future<std::shared_ptr<PeerI>> addPeerByAddress(std::string host, std::uint16_t port,
                                                  std::shared_ptr<PeerHandlerI> handler, PeerConfig config) override;
  // Connects and lists the peer. Fails, in this order of checks, with
  // ConnectionException "Peer manager is shutdown", PeerNetworkMismatchException,
  // ConnectionException "Peer already exists: <id>" (listed or connecting),
  // ConnectionException "Maximum peers reached: 8", or the peer's own failure.
  Future<void> addPeer(std::shared_ptr<Peer> peer);
  Future<void> removePeer(std::string peerId) override;
  std::vector<std::shared_ptr<PeerI>> getPeers() const override;
  std::size_t healthyPeerCount() const override;
  std::size_t peerCount() const override { return peers_.size(); }
  ChainTipTracker& chainTipTracker() override { return tracker_; }
  bool isShutdown() const override { return isShutdown_; }
  // Stops every peer, ends the added and removed streams and stops the
  // tracker, each step whatever an earlier one did; fails, once all have
  // run, with the first step's failure. Only the first call does anything.
  Future<void> shutdown() override;

  BroadcastStream<std::shared_ptr<Peer>> peersAdded() const { return added_.stream(); }
  BroadcastStream<std::shared_ptr<Peer>> peersRemoved() const { return removed_.stream(); }
  // The listed peer of that id, or null.
  std::shared_ptr<Peer> peer(const std::string& peerId) const;
  // "PeerManager(BitcoinNetwork.mainnet, peers: n/8)"
  std::string toString() const;

 private:
  std::shared_ptr<PeerHandlerI> createCompositeHandler(const std::string& peerId,
                                                       std::shared_ptr<PeerHandlerI> handler);
  void setupPeerListeners(const std::shared_ptr<Peer>& peer, const std::string& peerId);
  void startHealthMonitoring();
  void performHealthCheck();

  BitcoinNetwork network_;
  PeerManagerConfig config_;
  Logger& logger_;
  PeerConnectionConfig connectionConfig_;
  Peer::NonceSource nonces_;
  // In order of addition.
  std::vector<std::pair<std::string, std::shared_ptr<Peer>>> peers_;
  std::set<std::string> connecting_;
  Timer healthTimer_;
  ChainTipTracker tracker_;
  StreamController<std::shared_ptr<Peer>> added_;
  StreamController<std::shared_ptr<Peer>> removed_;
  bool isShutdown_ = false;
};

}  // namespace qm::node
