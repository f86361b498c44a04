// The worker's channel, invoice, payment, held-payment, coin, key, token and
// archive handlers.

#include "app/wallet_worker/wallet_coordinator_actor.h"

namespace qm::app::worker {

void WalletCoordinatorActor::registerPaymentHandlers() {}

}  // namespace qm::app::worker
