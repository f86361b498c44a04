#pragma once

// The launcher that runs a wallet worker entry on a long-lived worker thread
// ("WalletIsolate") and joins it to the bridge: the worker's first value
// (its port) makes the bridge connected, later values reach the bridge in
// arrival order, uncaught errors and the end of the worker are reported
// once each.

#include <functional>

#include "app/services/wallet_bridge_actor.h"
#include "platform/worker/worker.h"

namespace qm::app {

// `spawned`, when given, sees each worker right after its start and may keep
// a pointer to it while the worker runs (a test moves the clock of a worker
// with a virtual clock through it).
WalletWorkerLauncher walletWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned = nullptr);

}  // namespace qm::app
