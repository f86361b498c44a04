#pragma once

// The network's facts from the running services: the peer-to-peer
// coordinator of the start-up and the sync status provider. The start-up
// gives the wallet facade a source built here, and the screens read theirs
// through the same function, so both hold the one state.

#include <memory>

#include "app/services/network_state.h"

namespace qm::app {

class NetworkSyncStatusProvider;
class TollamereP2PCoordinator;

// The facts of the two (either may be null: then as a peer network that
// does not run, and nothing synced).
NetworkStateFacts networkStateFactsOf(const TollamereP2PCoordinator* coordinator,
                                      const NetworkSyncStatusProvider* sync);

// A source over the two, its listeners hearing every change either tells.
// It holds neither alive (both hold the wallet facade, which holds the
// source): once one is gone it reads as absent.
std::shared_ptr<NetworkStateSource> networkStateSourceOf(const std::shared_ptr<TollamereP2PCoordinator>& coordinator,
                                                         const std::shared_ptr<NetworkSyncStatusProvider>& sync);

}  // namespace qm::app
