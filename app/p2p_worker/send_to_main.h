#pragma once

// How the worker's actors and protocols report to the user-interface side:
// one catalogue message at a time, written to its map and posted through the
// worker's port. It never fails for the caller (a send that cannot be made is
// the sender's to log).

#include <functional>

#include "app/p2p_worker/p2p_isolate_message.h"

namespace qm::app::p2p_worker {

using SendToMain = std::function<void(P2PMessagePtr message)>;

}  // namespace qm::app::p2p_worker
