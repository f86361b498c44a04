#pragma once

// The launcher that runs a wallet worker entry on a long-lived worker thread
// ("WalletIsolate") and joins it to the bridge: the worker's first value
// (its port) makes the bridge connected, later values reach the bridge in
// arrival order, uncaught errors and the end of the worker are reported
// once each.

#include "app/services/wallet_bridge_actor.h"
#include "platform/worker/worker.h"

namespace qm::app {

WalletWorkerLauncher walletWorkerLauncher(Worker::Entry entry);

}  // namespace qm::app
