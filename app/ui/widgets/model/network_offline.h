#pragma once

// Whether the network is offline: the network's one state (network_state.h)
// is offline, as the overview's network card, the sidebar's footer, the
// Peer network page and the lock screen name it. A screen that would
// otherwise start work that waits on the network, or say that it is
// catching up, asks this instead of guessing from its own failures. Whether
// a wallet's history can be looked up now is a test of its own
// (canCheckHistory: something answers), which the import pages and the
// wallet facade's resumes share. Use on the user-interface loop.

#include "app/ui/core/services.h"

namespace qm::ui {

// The offline state now, from the registry's facts.
bool networkOffline(Services& services);

// Whether a wallet's history can be looked up now, from the registry's
// facts (app::canCheckHistory).
bool canCheckHistory(Services& services);

}  // namespace qm::ui
