#pragma once

// The journal's event types of the whole wallet library: the forty wallet,
// five invoice and twenty payment-channel events, each under its dotted type
// name with the reader that rebuilds it from its map form, and all but the
// four key events also under their class name, which older journals wrote.
// The owner of the journal fills its registry with this once at start-up,
// before an aggregate recovers or a projection replays.

#include "runtime/event_registry.h"

namespace qm::wallet {

// Registers the 65 type names and 61 class-name aliases. Registering again
// replaces each entry with the same values, so a second call changes nothing.
void registerEventTypes(runtime::EventRegistry& registry);

}  // namespace qm::wallet
