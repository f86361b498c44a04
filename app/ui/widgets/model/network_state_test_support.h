#pragma once

// For tests of the places that name the network's state: a coordinator of
// the screens whose peer network facts (running, suspended, the peers
// connected, the last failure) the test sets, each change told to the
// listeners as the real one tells it. Nothing of its worker runs.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/services/startup/later_services.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm::ui::testing {

class NetworkFactsCoordinator final : public app::TollamereP2PCoordinator {
 public:
  Future<void> initialize(app::DiagnosticsConfig) override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
  Future<void> stop() override { return makeReadyFuture(); }
  Future<void> suspend() override { return makeReadyFuture(); }
  Future<void> resume() override { return makeReadyFuture(); }
  void setWalletService(std::shared_ptr<app::BitcoinWalletService>) override {}
  void setInboxService(std::shared_ptr<app::SFInboxService>) override {}
  std::optional<std::string> peerId() const override { return std::nullopt; }
  BroadcastStream<std::string> events() override { return events_.stream(); }
  BroadcastStream<Value> p2pMessages() override { return messages_.stream(); }
  void sendCommand(Value) override {}
  Future<bool> bellwakeSendMessage(std::string, Bytes, std::int64_t, std::string) override {
    return makeReadyFuture(false);
  }
  Future<void> bellwakeRetrieveMessages(std::string) override { return makeReadyFuture(); }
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

 private:
  StreamController<std::string> events_;
  StreamController<Value> messages_;
};

}  // namespace qm::ui::testing
