#pragma once

// What the lock screen and the app-elsewhere banner read of the running
// services: whether the peer-to-peer side runs (the coordinator service
// behind the start-up's coordinator) and which application holds the
// running identity (the app guard of the identity's peer sessions, which
// every identity switch replaces).

#include <memory>

#include "app/services/peer_network_state.h"

namespace qm::app {

class TollamereP2PCoordinator;

// The coordinator service's running state; the never-running stand-in when
// `coordinator` is null or a stand-in itself.
std::shared_ptr<PeerNetworkState> peerNetworkStateOf(const std::shared_ptr<TollamereP2PCoordinator>& coordinator);

// The holder of the running identity: follows `StartupController::appGuard`
// from guard to guard, its listeners hearing each change of the guard's
// state and each new guard. While no guard runs, this app counts as the
// holder and a move answers false. Make it on the user-interface loop.
std::shared_ptr<IdentityHolderGuard> runningIdentityGuard();

}  // namespace qm::app
