#pragma once

// Whether the network is offline for the chain: nothing answers as a source
// of headers (`HeaderSyncFacts::offline`, as the sync status provider
// publishes it; the network's state, network_state.h, is offline whenever
// this holds and no peer answers either, as the overview's network card and
// the sidebar's footer show it). A screen that would otherwise start work
// that waits on the network, or say that it is catching up, asks this
// instead of guessing from its own failures. Use on the user-interface loop.

#include <functional>

#include "app/ui/core/services.h"

namespace qm::ui {

// The offline state now; false while no sync status provider is registered.
bool networkOffline(Services& services);

// Calls `answered` each time the offline state ends (offline, then not),
// for as long as the returned watch lives; an empty watch while no sync
// status provider is registered. `services` must outlive the watch.
ServiceWatch whenNetworkAnswers(Services& services, std::function<void()> answered);

}  // namespace qm::ui
