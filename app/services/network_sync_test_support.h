#pragma once

// For tests of the network's sync state: a wallet source and a coordinator
// source the test scripts, and the wallet worker's events that feed the
// sync status provider.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/network_sync_sources.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"

namespace qm::app::sync_testing {

class ScriptedWallet final : public SyncWalletSource {
 public:
  WalletEvents eventStream() const override { return events.stream(); }
  std::vector<worker::WalletMessagePtr> syncStateEvents() const override { return remembered; }
  bool isInitialized() const override { return initialized; }
  void retryNetwork() override {
    ++retries;
    if (onRetry) onRetry();
  }

  StreamController<worker::WalletMessagePtr> events;
  int retries = 0;
  // Run at each retry when set: a test that hands it on to a worker.
  std::function<void()> onRetry;
  std::vector<worker::WalletMessagePtr> remembered;
  bool initialized = true;
};

class ScriptedCoordinator final : public SyncCoordinatorSource {
 public:
  bool isSuspended() const override { return suspended; }
  bool isStarted() const override { return started; }
  bool startFailed() const override { return failed; }
  Future<void> restart() override {
    ++restarts;
    return restarting.future();
  }
  std::uint64_t addListener(std::function<void()> listener) override {
    listeners.push_back(std::move(listener));
    return listeners.size();
  }
  void removeListener(std::uint64_t id) override { listeners[id - 1] = nullptr; }
  void notify() {
    for (auto& l : listeners) {
      if (l) l();
    }
  }

  bool suspended = false;
  bool started = true;
  bool failed = false;
  int restarts = 0;
  Completer<void> restarting;
  std::vector<std::function<void()>> listeners;
};

inline worker::WalletMessagePtr status(std::string s, std::string message = "") {
  return std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{std::move(s), std::move(message)});
}
inline worker::WalletMessagePtr heights(std::int64_t local, std::int64_t network, bool synced = false, std::int64_t peers = 4) {
  return std::make_shared<const worker::HeaderSyncHeightsEvent>(worker::HeaderSyncHeightsKeys{local, network, peers, synced});
}
inline worker::WalletMessagePtr cdn(std::int64_t current, std::int64_t total, std::string phase = "download") {
  return std::make_shared<const worker::CdnSyncProgressEvent>(worker::CdnSyncProgressKeys{current, total, std::move(phase)});
}
inline worker::WalletMessagePtr cdnResult(bool success, std::optional<std::string> error = std::nullopt) {
  return std::make_shared<const worker::HeaderSyncResultEvent>(worker::HeaderSyncResultKeys{success, 0, 0, std::move(error)});
}
// A pass that failed on an answer of the header service: an error status
// or data that could not be read.
inline worker::WalletMessagePtr cdnAnsweredError(std::string error) {
  return std::make_shared<const worker::HeaderSyncResultEvent>(
      worker::HeaderSyncResultKeys{false, 0, 0, std::move(error), /*serviceAnswered=*/true});
}
// A pass that failed on a service that took its connection but did not
// answer in time.
inline worker::WalletMessagePtr cdnSlow(std::string error) {
  return std::make_shared<const worker::HeaderSyncResultEvent>(
      worker::HeaderSyncResultKeys{false, 0, 0, std::move(error), /*serviceAnswered=*/false, /*serviceSlow=*/true});
}
inline worker::WalletMessagePtr backfill() {
  return std::make_shared<const worker::HeaderBackfillProgressEvent>(worker::HeaderBackfillProgressKeys{10, 20});
}

}  // namespace qm::app::sync_testing
