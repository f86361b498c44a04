#pragma once

// What the network sync status provider reads of the wallet facade and of
// the peer-to-peer coordinator, each as narrow as it uses it. The start-up
// connects the real services; tests give scripted ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/services/wallet_request.h"
#include "platform/async/future.h"

namespace qm::app {

class BitcoinWalletService;
namespace p2p_service {
class TollamereP2PCoordinator;
}

class SyncWalletSource {
 public:
  virtual ~SyncWalletSource() = default;
  // Every message of the wallet worker, in arrival order.
  virtual WalletEvents eventStream() const = 0;
  // The remembered sync-state events, oldest first, since the last
  // "initializing".
  virtual std::vector<worker::WalletMessagePtr> syncStateEvents() const = 0;
  // Whether the worker has answered the facade's initialisation.
  virtual bool isInitialized() const = 0;
  // Asks the worker to try the network again; it reports with its events.
  virtual void retryNetwork() {}
};

class SyncCoordinatorSource {
 public:
  virtual ~SyncCoordinatorSource() = default;
  // The application is in the background and the peer-to-peer side paused.
  virtual bool isSuspended() const = 0;
  virtual bool isStarted() const = 0;
  // Its start failed and it is not running (it keeps the failure).
  virtual bool startFailed() const { return false; }
  // Starts it again with the stored settings, when it does not run.
  virtual Future<void> restart() { return makeReadyFuture(); }
  // The house listener idiom: an id for removeListener.
  virtual std::uint64_t addListener(std::function<void()> listener) = 0;
  virtual void removeListener(std::uint64_t id) = 0;
};

// The wallet facade as the provider reads it.
std::shared_ptr<SyncWalletSource> syncWalletSourceOf(std::shared_ptr<BitcoinWalletService> wallet);
// The peer-to-peer coordinator service as the provider reads it: its
// suspended and started flags, and its listeners, which hear every change of
// its state. Null for a null coordinator.
std::shared_ptr<SyncCoordinatorSource> syncCoordinatorSourceOf(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

}  // namespace qm::app
