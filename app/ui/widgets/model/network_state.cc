/*
 * Turns network facts into a kind, a tone and a word, and offers a source that tells a screen when
 * to read them again. networkStateKind alone decides the kind; the two switches here map it to a
 * colour role and a localized text, so a new kind needs a case in both. RegistryNetworkState keeps
 * no facts: its watches only pass on that something changed, and facts() goes back to the
 * registry.
 */
#include "app/ui/widgets/model/network_state.h"

#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/network_state_sources.h"
#include "app/ui/core/services.h"

namespace qm::ui {

NetworkTone networkTone(NetworkStateKind kind) {
  // There is no default label, so a compiler that checks enum switches can report a kind without a
  // case.
  switch (kind) {
    case NetworkStateKind::online:
      return NetworkTone::green;
    case NetworkStateKind::error:
      return NetworkTone::error;
    case NetworkStateKind::starting:
    case NetworkStateKind::suspended:
    case NetworkStateKind::offline:
    case NetworkStateKind::serviceError:
    case NetworkStateKind::serviceSlow:
    case NetworkStateKind::explorerOnly:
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
    case NetworkStateKind::serviceError: return t.networkHeaderServiceError();
    case NetworkStateKind::serviceSlow: return t.networkHeaderServiceSlow();
    case NetworkStateKind::explorerOnly: return t.networkExplorerOnly();
    case NetworkStateKind::peersDown: return t.networkPeerNetworkNotRunning();
    case NetworkStateKind::online: return t.presenceOnline();
    case NetworkStateKind::alone: return t.networkRunningNoPeer();
  }
  // Reached only by a value that no case names.
  return std::string();
}

}  // namespace

NetworkState networkState(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue) {
  NetworkState state;
  state.kind = networkStateKind(facts);
  // Tone and word both come from the one kind, so they cannot contradict each other.
  state.tone = networkTone(state.kind);
  state.word = wordOf(state.kind, l10n::AppLocalizations(catalogue));
  return state;
}

std::optional<std::string> historyWaitsReason(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue) {
  if (app::canCheckHistory(facts)) return std::nullopt;
  const l10n::AppLocalizations t(catalogue);
  // Looked at only once the check has failed: a slow explorer is named as such, and every other
  // cause reads as offline.
  if (facts.sync.explorer == wallet::ServiceAnswer::tooSlow) return t.walletImportExplorerSlow();
  return t.walletImportOffline();
}

NetworkStateFacts networkStateFacts(Services& services) {
  // The shared pointers stay in locals because networkStateFactsOf takes raw ones, which must
  // remain valid during the call.
  const std::shared_ptr<app::TollamereP2PCoordinator> coordinator = services.read<app::TollamereP2PCoordinator>();
  const std::shared_ptr<app::NetworkSyncStatusProvider> sync = services.read<app::NetworkSyncStatusProvider>();
  return app::networkStateFactsOf(coordinator.get(), sync.get());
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
  // A reference, so the registry must outlive this source, which callers hold through a shared
  // pointer.
  Services& services_;
  std::vector<ServiceWatch> watches_;
};

}  // namespace

std::shared_ptr<NetworkStateSource> networkStateSourceOver(Services& services) {
  return std::make_shared<RegistryNetworkState>(services);
}

}  // namespace qm::ui
