/*
 * Dials peers, lists the ones whose handshake succeeds and drops them again when they fail, turn
 * unhealthy or stay silent. addPeerByAddress wraps the caller's handler and hands the peer to
 * addPeer, which registers it with the tracker, connects it and only then lists it. State changes
 * and the health timer both lead to removePeer. An id sits in connecting_ while its dial runs and
 * in peers_ afterwards, and isShutdown_ is checked again after the dial because shutdown can run
 * in between. Coroutines hold a shared_ptr to the manager across their awaits, while handlers and
 * listeners hold it weakly.
 */
#include "node/peer_manager.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/stop_steps.h"

namespace qm::node {

namespace {

// Feeds the tracker with the evidence of one peer. It holds the manager
// weakly: a peer kept by a caller may outlive its manager.
class ChainTipHandler : public PeerHandlerI {
 public:
  ChainTipHandler(std::weak_ptr<PeerManager> manager, std::string peerId, Logger& logger)
      : manager_(std::move(manager)), peerId_(std::move(peerId)), logger_(logger) {}

  Future<void> handleVersion(std::shared_ptr<const MsgVersion> version) override {
    if (auto manager = manager_.lock()) {
      manager->chainTipTracker().handleVersion(peerId_, *version);
      logger_.fine("Updated chain tip from version: " + peerId_ + " height " + std::to_string(version->startHeight));
    }
    return makeReadyFuture();
  }
  Future<void> handleHeaders(std::shared_ptr<const MsgHeaders> headers, std::shared_ptr<PeerI>) override {
    auto manager = manager_.lock();
    if (manager && headers) {
      manager->chainTipTracker().handleHeaders(peerId_, *headers);
      logger_.fine("Updated chain tip from headers: " + peerId_ + " (" + std::to_string(headers->headers.size()) +
                   " headers)");
    }
    return makeReadyFuture();
  }
  Future<void> handleBlockAnnouncement(InvVect vector) override {
    auto manager = manager_.lock();
    if (manager && vector.type == InvVect::kBlock) {
      manager->chainTipTracker().handleBlockAnnouncement(peerId_, vector.hash);
      logger_.fine("Updated chain tip from block announcement: " + peerId_);
    }
    return makeReadyFuture();
  }

 private:
  std::weak_ptr<PeerManager> manager_;
  std::string peerId_;
  // Used only after manager_ has been locked, while the manager, which logs through the same
  // object, is alive.
  Logger& logger_;
};

// The tracker's handler first, then the caller's, each awaited in turn.
class CompositeHandler : public PeerHandlerI {
 public:
  CompositeHandler(std::shared_ptr<PeerHandlerI> tips, std::shared_ptr<PeerHandlerI> caller)
      : tips_(std::move(tips)), caller_(std::move(caller)) {}

  Future<void> handleVersion(std::shared_ptr<const MsgVersion> m) override {
    return both([m](PeerHandlerI& h) { return h.handleVersion(m); });
  }
  Future<void> handleHeaders(std::shared_ptr<const MsgHeaders> m, std::shared_ptr<PeerI> peer) override {
    return both([m, peer](PeerHandlerI& h) { return h.handleHeaders(m, peer); });
  }
  Future<void> handleBlockAnnouncement(InvVect v) override {
    return both([v](PeerHandlerI& h) { return h.handleBlockAnnouncement(v); });
  }
  Future<void> handleTransactionAnnouncement(InvVect v) override {
    return both([v](PeerHandlerI& h) { return h.handleTransactionAnnouncement(v); });
  }
  Future<void> handleTransaction(std::shared_ptr<const MsgTx> m) override {
    return both([m](PeerHandlerI& h) { return h.handleTransaction(m); });
  }
  Future<void> handleBlock(std::shared_ptr<const MsgBlock> m) override {
    return both([m](PeerHandlerI& h) { return h.handleBlock(m); });
  }
  Future<void> handleAddresses(std::shared_ptr<const MsgAddr> m) override {
    return both([m](PeerHandlerI& h) { return h.handleAddresses(m); });
  }
  Future<void> handleTransactionRejection(std::shared_ptr<const MsgReject> m) override {
    return both([m](PeerHandlerI& h) { return h.handleTransactionRejection(m); });
  }

 private:
  using Call = std::function<Future<void>(PeerHandlerI&)>;
  // The call and the two local pointers live in the coroutine's frame, so the handlers and the
  // captured message survive a suspension even if the composite is destroyed meanwhile. If the
  // tracker's handler fails, the caller's is not called.
  Future<void> both(Call call) {
    auto tips = tips_;
    auto caller = caller_;
    auto first = call(*tips);
    co_await first;
    // The caller's handler may be null; then only the tracker is fed.
    if (caller) {
      auto second = call(*caller);
      co_await second;
    }
  }

  std::shared_ptr<PeerHandlerI> tips_;
  std::shared_ptr<PeerHandlerI> caller_;
};

}  // namespace

PeerManager::PeerManager(Logger& logger, BitcoinNetwork network, PeerConnectionConfig connection,
                         Peer::NonceSource nonces)
    : network_(network),
      logger_(logger),
      connectionConfig_(std::move(connection)),
      nonces_(std::move(nonces)) {
  // shared_from_this cannot be used inside a constructor, so the timer's callback holds a plain
  // this.
  startHealthMonitoring();
}

PeerManager::~PeerManager() { healthTimer_.cancel(); }

std::string PeerManager::toString() const {
  // The node:: is needed because the member toString hides the free functions.
  return "PeerManager(" + node::toString(network_) + ", peers: " + std::to_string(peers_.size()) + "/" +
         std::to_string(config_.maxPeers) + ")";
}

std::shared_ptr<Peer> PeerManager::peer(const std::string& peerId) const {
  for (const auto& [id, p] : peers_) {
    if (id == peerId) return p;
  }
  return nullptr;
}

std::vector<std::shared_ptr<PeerI>> PeerManager::getPeers() const {
  std::vector<std::shared_ptr<PeerI>> out;
  out.reserve(peers_.size());
  for (const auto& entry : peers_) out.push_back(entry.second);
  return out;
}

std::size_t PeerManager::healthyPeerCount() const {
  return static_cast<std::size_t>(
      std::count_if(peers_.begin(), peers_.end(), [](const auto& e) { return e.second->isHealthy(); }));
}

std::shared_ptr<PeerHandlerI> PeerManager::createCompositeHandler(const std::string& peerId,
                                                                  std::shared_ptr<PeerHandlerI> handler) {
  auto tips = std::make_shared<ChainTipHandler>(weak_from_this(), peerId, logger_);
  return std::make_shared<CompositeHandler>(std::move(tips), std::move(handler));
}

Future<std::shared_ptr<PeerI>> PeerManager::addPeerByAddress(std::string host, std::uint16_t port,
                                                             std::shared_ptr<PeerHandlerI> handler, PeerConfig config) {
  auto self = shared_from_this();
  // Taken before host is moved into the peer. Tips are filed under this id but addPeer registers
  // and unregisters peer->id(), so the two must be equal or a tip would outlive its peer.
  const std::string id = host + ":" + std::to_string(port);
  auto composite = createCompositeHandler(id, std::move(handler));
  auto peer = std::make_shared<Peer>(std::move(host), port, network_, std::move(composite), std::move(config), logger_,
                                     connectionConfig_, nonces_);
  auto adding = addPeer(peer);
  co_await adding;
  co_return peer;
}

Future<void> PeerManager::addPeer(std::shared_ptr<Peer> peer) {
  if (isShutdown_) throw ConnectionException("Peer manager is shutdown");
  auto self = shared_from_this();
  const std::string id = peer->id();
  if (peer->network() != network_) {
    throw PeerNetworkMismatchException("Peer network " + node::toString(peer->network()) +
                                       " does not match manager network " + node::toString(network_));
  }
  // The this-> is needed since the parameter hides the member function. connecting_ covers a peer
  // whose dial is still running, which peers_ does not show yet.
  if (this->peer(id) || connecting_.count(id) > 0) throw ConnectionException("Peer already exists: " + id);
  if (peers_.size() >= config_.maxPeers) {
    throw ConnectionException("Maximum peers reached: " + std::to_string(config_.maxPeers));
  }
  logger_.info("Adding peer: " + id);
  connecting_.insert(id);
  std::exception_ptr failure;
  try {
    // Both steps come before connect: the state listener has to see the dial, and the node's
    // version message feeds the tracker during the handshake.
    setupPeerListeners(peer, id);
    tracker_.registerPeer(id);
    auto connecting = peer->connect();
    co_await connecting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and failure alike; an id left here would be refused as already existing from
  // then on.
  connecting_.erase(id);
  if (failure) {
    logger_.warning("Failed to add peer " + id + ": " + errorText(failure));
    // Never listed, so never removed: what the node showed before its
    // handshake failed (the version's start height) leaves the tracker now,
    // or it would count towards the consensus for ever.
    if (!isShutdown_) tracker_.unregisterPeer(id);
    std::rethrow_exception(failure);
  }
  // shutdown stops the peers in peers_, and this one is not among them, so it has to be stopped
  // here.
  if (isShutdown_) {
    // The manager shut down while this peer was dialling: it is never listed.
    auto stopping = peer->shutdown();
    co_await stopping;
    throw ConnectionException("Peer manager is shutdown");
  }
  peers_.emplace_back(id, peer);
  if (!added_.isClosed()) added_.add(peer);
  logger_.info("Successfully added peer: " + id);
}

void PeerManager::setupPeerListeners(const std::shared_ptr<Peer>& peer, const std::string& peerId) {
  // The listeners are detached and may fire after the manager is gone, so they hold it weakly and
  // then do nothing.
  std::weak_ptr<PeerManager> weak = weak_from_this();
  peer->isUnhealthyStream()
      .listen([weak, peerId](const std::monostate&) {
        if (auto self = weak.lock()) self->logger_.warning("Peer became unhealthy: " + peerId);
      })
      .detach();
  peer->stateStream()
      .listen([weak, peerId](const PeerState& state) {
        auto self = weak.lock();
        if (!self) return;
        self->logger_.fine("Peer " + peerId + " state changed to: " + node::toString(state));
        // Nobody waits for this removal; removePeer logs a failed stop instead of passing it on.
        if (state == PeerState::error || state == PeerState::disconnecting) ignore(self->removePeer(peerId));
      })
      .detach();
}

// Takes peerId by value because the coroutine still reads it after the await. An unknown id is
// logged and completes normally, which also covers a second removal requested while the first is
// still stopping the peer.
Future<void> PeerManager::removePeer(std::string peerId) {
  auto self = shared_from_this();
  const auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& e) { return e.first == peerId; });
  if (it == peers_.end()) {
    logger_.warning("Peer not found for removal: " + peerId);
    co_return;
  }
  auto peer = it->second;
  // Erased before the await: the peer counts as gone at once, and no iterator into peers_ is used
  // after other code may have changed it. The local pointer keeps the peer alive.
  peers_.erase(it);
  std::exception_ptr failure;
  try {
    logger_.info("Removing peer: " + peerId);
    tracker_.unregisterPeer(peerId);
    auto stopping = peer->shutdown();
    co_await stopping;
    // Reached only when the stop succeeded, so a failed one is never announced. shutdown may have
    // closed the stream during the await.
    if (!removed_.isClosed()) removed_.add(peer);
    logger_.info("Successfully removed peer: " + peerId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger_.warning("Error removing peer " + peerId + ": " + errorText(failure));
}

void PeerManager::startHealthMonitoring() {
  // The timer is cancelled by the destructor, so `this` outlives it.
  healthTimer_ = Timer::periodic(config_.healthCheckInterval, [this] { performHealthCheck(); });
}

void PeerManager::performHealthCheck() {
  if (isShutdown_) return;
  // Collected first because removePeer erases from peers_, which would break the loop below. An id
  // that meets both conditions appears twice, and its second removal ends in the not-found branch.
  std::vector<std::string> marked;
  const DateTime now = loopNow();
  for (const auto& [id, peer] : peers_) {
    if (!peer->isHealthy()) {
      marked.push_back(id);
      logger_.warning("Peer " + id + " is unhealthy (score: " + std::to_string(peer->unhealthyScore()) + ")");
    }
    if (const auto since = peer->connectedAt()) {
      const Duration idle = now.difference(*since);
      // The idle time counts from the connection, not from the last message. At exactly 7200 s a
      // silent peer stays; at 7201 s it is marked.
      if (idle > kNoActivityLimit && !peer->hasReceivedMessages()) {
        marked.push_back(id);
        logger_.warning("Peer " + id + " has no activity for " + idle.toString());
      }
    }
  }
  for (const std::string& id : marked) ignore(removePeer(id));
  const std::size_t healthy = healthyPeerCount();
  if (!peers_.empty()) {
    logger_.fine("Health check: " + std::to_string(healthy) + "/" + std::to_string(peers_.size()) + " peers healthy");
  }
  if (healthy < config_.minPeers) {
    logger_.info("Below minimum peers (" + std::to_string(healthy) + " < " + std::to_string(config_.minPeers) +
                 "), need to add more peers");
  }
}

Future<void> PeerManager::shutdown() {
  // A second call completes at once, without waiting for the first to finish its steps.
  if (isShutdown_) co_return;
  auto self = shared_from_this();
  // Set before the first await, so that addPeer refuses new peers and a dial in progress notices
  // on its return.
  isShutdown_ = true;
  logger_.info("Shutting down peer manager...");
  healthTimer_.cancel();
  // Each step runs whatever an earlier one did: a peer whose stop failed
  // must not leave the streams' listeners waiting or the tracker running.
  std::vector<StopStep> steps;
  steps.push_back({"peers", [this] {
                     std::vector<Future<void>> stopping;
                     for (const auto& entry : peers_) stopping.push_back(entry.second->shutdown());
                     return waitAll(std::move(stopping));
                   }});
  // Follows the stops, so a removal that finishes during them can still be announced on removed_.
  steps.push_back({"streams", [this] {
                     peers_.clear();
                     connecting_.clear();
                     added_.close();
                     removed_.close();
                     return makeReadyFuture();
                   }});
  steps.push_back({"chain-tip tracker", [this] { return tracker_.shutdown(); }});
  StopStepFailed failed = [this](const std::string& step, const std::exception_ptr& error) {
    logger_.warning("Peer manager shutdown step " + step + " failed: " + errorText(error) + "; the shutdown goes on");
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed);
  const std::exception_ptr failure = co_await stopping;
  // The closing log line is written only if no step failed.
  if (failure) std::rethrow_exception(failure);
  logger_.info("Peer manager shutdown complete");
}

}  // namespace qm::node
