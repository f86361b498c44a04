/*
 * Binds a wallet worker's entry and spawn hook to the general launcher under one name.
 */
#include "app/services/wallet_worker_launcher.h"

#include <utility>

namespace qm::app {

WalletWorkerLauncher walletWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned) {
  return workerLauncher("WalletIsolate", std::move(entry), std::move(spawned));
}

}  // namespace qm::app
