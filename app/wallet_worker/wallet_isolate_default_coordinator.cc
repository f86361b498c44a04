// The worker entry's default coordinator actor: the wallet worker's own.

#include <utility>

#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"

namespace qm::app::worker {

std::shared_ptr<runtime::Actor> makeWalletCoordinatorActor(SendToMain sendToMain) {
  WalletCoordinatorOptions options;
  options.sendToMain = std::move(sendToMain);
  // The entry has put the worker's log sink on this thread already.
  options.attachConsoleLog = false;
  return std::make_shared<WalletCoordinatorActor>(std::move(options));
}

}  // namespace qm::app::worker
