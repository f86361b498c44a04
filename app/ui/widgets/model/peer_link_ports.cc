#include "app/services/p2p_coordinator_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/peer_link_model.h"

namespace qm::ui {

PeerLinkModel::Deps PeerLinkModel::depsOver(Services& services, std::function<l10n::Formats()> formats) {
  Services* registry = &services;
  Deps deps;
  deps.peerConnections =
      [registry](std::string peerId) -> Future<std::optional<app::p2p_service::PeerConnectionInfo>> {
    auto coordinator =
        serviceBehind<app::p2p_service::TollamereP2PCoordinator, app::TollamereP2PCoordinator>(*registry);
    if (!coordinator) return makeReadyFuture(std::optional<app::p2p_service::PeerConnectionInfo>());
    return coordinator->peerConnections(std::move(peerId));
  };
  deps.formats = std::move(formats);
  return deps;
}

}  // namespace qm::ui
