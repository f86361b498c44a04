// The worker's wallet lifecycle and query handlers, its broadcast-status
// callbacks, callback-token signing and header-sync reports.

#include "app/wallet_worker/wallet_coordinator_actor.h"

namespace qm::app::worker {

void WalletCoordinatorActor::registerLifecycleHandlers() {}

void WalletCoordinatorActor::reportHeaderSyncResult(const wallet::CdnSyncResult&) {}

void WalletCoordinatorActor::startHeaderSyncReports() {}

}  // namespace qm::app::worker
