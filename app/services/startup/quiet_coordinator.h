#pragma once

// For tests: a peer-to-peer coordinator whose every step succeeds at once
// and does nothing, with no peer id, no events and no messages of its own.
// A test's coordinator derives from it and overrides only what it scripts
// or watches; `events_` and `messages_` are the streams it may add to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/services/startup/later_services.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm::app::testing {

class QuietCoordinator : public TollamereP2PCoordinator {
 public:
  Future<void> initialize(DiagnosticsConfig) override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
  Future<void> stop() override { return makeReadyFuture(); }
  Future<void> suspend() override { return makeReadyFuture(); }
  Future<void> resume() override { return makeReadyFuture(); }
  void setWalletService(std::shared_ptr<BitcoinWalletService>) override {}
  void setInboxService(std::shared_ptr<SFInboxService>) override {}
  std::optional<std::string> peerId() const override { return std::nullopt; }
  BroadcastStream<std::string> events() override { return events_.stream(); }
  BroadcastStream<Value> p2pMessages() override { return messages_.stream(); }
  void sendCommand(Value) override {}
  Future<bool> bellwakeSendMessage(std::string, Bytes, std::int64_t, std::string) override {
    return makeReadyFuture(false);
  }
  Future<void> bellwakeRetrieveMessages(std::string) override { return makeReadyFuture(); }

 protected:
  StreamController<std::string> events_;
  StreamController<Value> messages_;
};

}  // namespace qm::app::testing
