#include "app/ui/widgets/model/network_state.h"

#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"

namespace qm::ui {

bool NetworkStateFacts::answers() const {
  // Peers count only while the node runs: a stopped one reaches none.
  return (running && peers > 0) || sync.peerCount > 0 || sync.headerServiceAnswered;
}

NetworkStateKind networkStateKind(const NetworkStateFacts& facts) {
  if (facts.suspended) return NetworkStateKind::suspended;
  const bool answers = facts.answers();
  // Offline outranks an error: what the person can act on is that nothing
  // answers, and the card's reason and retry say so.
  if (!answers && (facts.sync.offline || facts.peerNetworkFailed())) return NetworkStateKind::offline;
  if (facts.sync.error) return NetworkStateKind::error;
  // Not "online" while the chain answers: the peers, the relays and the
  // mail are what the peer network is for, and none of them is reached.
  if (facts.peerNetworkFailed()) return NetworkStateKind::peersDown;
  if (facts.running) return answers ? NetworkStateKind::online : NetworkStateKind::alone;
  return NetworkStateKind::starting;
}

NetworkTone networkTone(NetworkStateKind kind) {
  switch (kind) {
    case NetworkStateKind::online:
      return NetworkTone::green;
    case NetworkStateKind::error:
      return NetworkTone::error;
    case NetworkStateKind::starting:
    case NetworkStateKind::suspended:
    case NetworkStateKind::offline:
    case NetworkStateKind::peersDown:
    case NetworkStateKind::alone:
      break;
  }
  return NetworkTone::muted;
}

namespace {

std::string wordOf(NetworkStateKind kind, const l10n::AppLocalizations& t) {
  switch (kind) {
    case NetworkStateKind::starting: return t.desktopFooterStarting();
    case NetworkStateKind::suspended: return t.overviewPaneSuspended();
    case NetworkStateKind::offline: return t.presenceOffline();
    case NetworkStateKind::error: return t.desktopFooterError();
    case NetworkStateKind::peersDown: return t.networkPeerNetworkNotRunning();
    case NetworkStateKind::online: return t.presenceOnline();
    case NetworkStateKind::alone: return t.networkRunningNoPeer();
  }
  return std::string();
}

}  // namespace

NetworkState networkState(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue) {
  NetworkState state;
  state.kind = networkStateKind(facts);
  state.tone = networkTone(state.kind);
  state.word = wordOf(state.kind, l10n::AppLocalizations(catalogue));
  return state;
}

NetworkStateFacts networkStateFacts(Services& services) {
  NetworkStateFacts facts;
  if (auto coordinator = services.read<app::TollamereP2PCoordinator>()) {
    facts.suspended = coordinator->isSuspended();
    facts.running = coordinator->isRunning();
    facts.peers = coordinator->connectedPeers();
    facts.lastError = coordinator->lastError();
  }
  if (auto sync = services.read<app::NetworkSyncStatusProvider>()) facts.sync = sync->headerFacts();
  return facts;
}

namespace {

class RegistryNetworkState final : public NetworkStateSource {
 public:
  explicit RegistryNetworkState(Services& services) : services_(services) {
    watches_.push_back(services_.watch<app::TollamereP2PCoordinator>([this] { notifyListeners(); }));
    watches_.push_back(services_.watch<app::NetworkSyncStatusProvider>([this] { notifyListeners(); }));
  }
  NetworkStateFacts facts() const override { return networkStateFacts(services_); }

 private:
  Services& services_;
  std::vector<ServiceWatch> watches_;
};

}  // namespace

std::shared_ptr<NetworkStateSource> networkStateSourceOver(Services& services) {
  return std::make_shared<RegistryNetworkState>(services);
}

}  // namespace qm::ui
