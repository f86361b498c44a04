// The translation of the wallet library's coordinator events into the
// worker's catalogue messages.

#include "app/wallet_worker/wallet_coordinator_actor.h"

namespace qm::app::worker {

void WalletCoordinatorActor::onCoordinatorEvent(const wallet::coordinator::CoordinatorEvent&) {}

}  // namespace qm::app::worker
