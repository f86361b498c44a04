#pragma once

// For tests of the places that name the network's state: a coordinator of
// the screens whose peer network facts (running, suspended, the peers
// connected, the last failure) the test sets, each change told to the
// listeners as the real one tells it. Nothing of its worker runs.

#include <cstdint>
#include <exception>
#include <utility>

#include "app/services/startup/quiet_coordinator.h"

namespace qm::ui::testing {

class NetworkFactsCoordinator final : public app::testing::QuietCoordinator {
 public:
  bool isRunning() const override { return running; }
  bool isSuspended() const override { return suspended; }
  std::int64_t connectedPeers() const override { return running ? peers : 0; }
  std::exception_ptr lastError() const override { return failure; }

  // Sets the facts and tells the listeners.
  void set(bool isRunning, std::int64_t connected, bool isSuspended = false, std::exception_ptr error = nullptr) {
    running = isRunning;
    peers = connected;
    suspended = isSuspended;
    failure = std::move(error);
    notifyListeners();
  }

  bool running = false;
  bool suspended = false;
  std::int64_t peers = 0;
  std::exception_ptr failure;
};

}  // namespace qm::ui::testing
