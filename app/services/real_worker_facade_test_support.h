#pragma once

// For tests of the wallet facade over the real wallet worker on the test
// network: the facade's options with the worker started on a loopback block
// explorer's host (the transaction processor and the header service
// at a closed loopback port, no Bitcoin peer), the worker's log lines kept
// for the test, and a wait for what the worker's thread does in real time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/host/secure_storage.h"
#include "testing/reserved_port.h"

namespace qm::app::testing {

// The worker's log lines, written on its thread.
struct WorkerLines {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::size_t countWith(const std::string& part) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

// A facade over `keychain` (which must outlive it) and `documents`, started
// as the program starts it but for the block explorer's host: the worker
// is told `explorerHost` in its start message (as the program tells it the
// build's) and makes its own explorer client of it. Its log lines go to
// `lines`; `spawned` sees each worker at its start (see
// walletWorkerLauncher).
inline std::shared_ptr<BitcoinWalletService> facadeOverRealWorker(host::SecureStorage& keychain, std::string documents,
                                                                  std::string explorerHost,
                                                                  std::shared_ptr<WorkerLines> lines,
                                                                  std::function<void(Worker&)> spawned = nullptr) {
  BitcoinWalletService::Options options;
  options.keychain = &keychain;
  options.documentsDirectory = std::move(documents);
  options.blockExplorerHost = std::move(explorerHost);
  worker::WalletIsolateOptions isolate;
  isolate.logWrite = [lines](const std::string& line) {
    std::lock_guard lock(lines->mutex);
    lines->lines.push_back(line);
  };
  isolate.makeCoordinator = [](worker::SendToMain send) -> std::shared_ptr<runtime::Actor> {
    worker::WalletCoordinatorOptions coordinator;
    coordinator.sendToMain = std::move(send);
    coordinator.attachConsoleLog = false;
    return std::make_shared<worker::WalletCoordinatorActor>(std::move(coordinator));
  };
  options.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(isolate), std::move(spawned));
  options.residentMemory = [] { return std::int64_t{0}; };
  return BitcoinWalletService::create(std::move(options));
}

// The test network's settings the facade starts with: no Bitcoin peer, the
// transaction processor and the header service at a closed loopback port.
inline NodeConfig closedTestNetwork() {
  const std::string closed = qm::testing::programRefusedUrl();
  NodeConfig node;
  node.networkType = "test";
  node.enableP2P = false;
  node.testnetNodes = {};
  node.networkSettings = {NetworkSettings{.network = "test", .arcBaseUrl = closed + "/v1", .cdnBaseUrl = closed}};
  return node;
}

// Runs the loop (its clock virtual, the worker's thread answering in real
// time) until `done` holds; gives up after a minute of real time.
inline bool runUntilInRealTime(EventLoop& loop, const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  try {
    loop.runUntil([&] { return done() || std::chrono::steady_clock::now() > giveUp; });
  } catch (...) {
  }
  return done();
}

// As runUntilInRealTime, and after each tenth of a second of it the
// running worker's clock (`worker`, kept up to date by the launcher's
// `spawned`; none while no worker runs) moves on by `step`, so what waits
// on that clock (its explorer client's pacing of requests, a deletion's
// follow-up) goes on. Gives up after a minute of real time.
inline bool runUntilInRealTimeMovingWorker(EventLoop& loop, Worker* const& worker, const std::function<bool()>& done,
                                           Duration step = Duration::milliseconds(250)) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    loop.runUntil([&] { return done() || std::chrono::steady_clock::now() > slice; });
    if (done() || worker == nullptr || !worker->isRunning()) continue;
    Future<void> moved = worker->advance(step);
    loop.runUntil([&] { return moved.isCompleted() || std::chrono::steady_clock::now() > giveUp; });
  }
  return done();
}

}  // namespace qm::app::testing
