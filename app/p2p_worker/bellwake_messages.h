#pragma once

// The two relay families of the peer-to-peer worker's catalogue (the
// mailbox family and the store family) as one list of registered types.

#include <span>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/p2p_worker/p2p_isolate_message.h"

namespace qm::app::p2p_worker {

// Every type of the two families, the mailbox family first, each in the
// order of its table.
std::span<const P2PMessageType> bellwakeMessageTypes();

// Adds them to the calling loop's registry (registerP2PIsolateMessageTypes
// does so too); calling it again changes nothing.
void registerBellwakeMessageTypes();

}  // namespace qm::app::p2p_worker
