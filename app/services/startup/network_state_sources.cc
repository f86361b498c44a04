/*
 * Reads the state of the peer-to-peer coordinator and the sync provider into one set of facts, on
 * demand. A source made here keeps no copy of the facts: it listens to both services, passes their
 * notifications on to its own listeners, and reads the services afresh when asked.
 */
#include "app/services/startup/network_state_sources.h"

#include <optional>

#include "app/services/network_sync_status_provider.h"
#include "app/services/startup/later_services.h"

namespace qm::app {

NetworkStateFacts networkStateFactsOf(const TollamereP2PCoordinator* coordinator,
                                      const NetworkSyncStatusProvider* sync) {
  NetworkStateFacts facts;
  if (coordinator != nullptr) {
    facts.suspended = coordinator->isSuspended();
    facts.running = coordinator->isRunning();
    facts.peers = coordinator->connectedPeers();
    facts.lastError = coordinator->lastError();
  }
  if (sync != nullptr) facts.sync = sync->headerFacts();
  return facts;
}

namespace {

class RunningNetworkState final : public NetworkStateSource {
 public:
  RunningNetworkState(const std::shared_ptr<TollamereP2PCoordinator>& coordinator,
                      const std::shared_ptr<NetworkSyncStatusProvider>& sync)
      : coordinator_(coordinator), sync_(sync) {
    // The callbacks hold a bare this, so the destructor must take them off. A null service leaves
    // its listener id empty.
    if (coordinator) coordinatorListener_ = coordinator->addListener([this] { notifyListeners(); });
    if (sync) syncListener_ = sync->addListener([this] { notifyListeners(); });
  }
  ~RunningNetworkState() override {
    // A service already gone is passed over; the lock keeps a living one in place during the
    // removal.
    if (auto coordinator = coordinator_.lock(); coordinator && coordinatorListener_) {
      coordinator->removeListener(*coordinatorListener_);
    }
    if (auto sync = sync_.lock(); sync && syncListener_) sync->removeListener(*syncListener_);
  }
  // A copy would carry the same listener ids, and its destructor would take off listeners that
  // still serve the first object.
  RunningNetworkState(const RunningNetworkState&) = delete;
  RunningNetworkState& operator=(const RunningNetworkState&) = delete;

  NetworkStateFacts facts() const override {
    // Both locks last until the facts are read, so neither service can go between the check and
    // the read.
    const std::shared_ptr<TollamereP2PCoordinator> coordinator = coordinator_.lock();
    const std::shared_ptr<NetworkSyncStatusProvider> sync = sync_.lock();
    return networkStateFactsOf(coordinator.get(), sync.get());
  }

 private:
  std::weak_ptr<TollamereP2PCoordinator> coordinator_;
  std::weak_ptr<NetworkSyncStatusProvider> sync_;
  std::optional<std::uint64_t> coordinatorListener_;
  std::optional<std::uint64_t> syncListener_;
};

}  // namespace

std::shared_ptr<NetworkStateSource> networkStateSourceOf(const std::shared_ptr<TollamereP2PCoordinator>& coordinator,
                                                         const std::shared_ptr<NetworkSyncStatusProvider>& sync) {
  return std::make_shared<RunningNetworkState>(coordinator, sync);
}

}  // namespace qm::app
