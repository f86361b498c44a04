#pragma once

// The launcher that runs a wallet worker entry on a long-lived worker thread
// ("WalletIsolate") and joins it to the bridge (see worker_launcher.h).

#include <functional>

#include "app/services/wallet_bridge_actor.h"
#include "app/services/worker_launcher.h"
#include "platform/worker/worker.h"

namespace qm::app {

// `spawned`, when given, sees each worker right after its start and may keep
// a pointer to it while the worker runs (a test moves the clock of a worker
// with a virtual clock through it).
WalletWorkerLauncher walletWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned = nullptr);

}  // namespace qm::app
