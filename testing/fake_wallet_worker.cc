#include "testing/fake_wallet_worker.h"

#include <mutex>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"

namespace qm::testing {

struct FakeWalletWorker::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<ValueMap> received;
  std::size_t runs = 0;
  // The control port of the current run (emit, crash).
  SendPort control;
};

namespace {

std::string fakeWorkerTypeOf(const ValueMap& map) {
  const Value* type = map.find("type");
  return type != nullptr && type->isText() ? type->asText() : std::string();
}

Value fakeWorkerStatus(std::string status, std::string message) {
  ValueMapBuilder keys;
  keys.set("status", Value(std::move(status)));
  keys.set("message", Value(std::move(message)));
  return FakeWalletWorker::message("WalletStatus", std::move(keys).build());
}

}  // namespace

FakeWalletWorker::FakeWalletWorker() : FakeWalletWorker(Options{}) {}

FakeWalletWorker::FakeWalletWorker(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

Value FakeWalletWorker::message(std::string type, ValueMap keys) {
  ValueMapBuilder out;
  out.set("type", Value(std::move(type)));
  out.set("messageId", Value(crypto::uuidV4()));
  out.set("timestamp", Value(loopNow().toIso8601String()));
  for (const auto& [key, value] : keys) out.set(key, value);
  return std::move(out).buildValue();
}

Worker::Entry FakeWalletWorker::entry() const {
  std::shared_ptr<State> state = state_;
  return [state](SendPort main) {
    auto inbox = std::make_shared<ReceivePort>();
    auto control = std::make_shared<ReceivePort>();
    {
      std::lock_guard lock(state->mutex);
      ++state->runs;
      state->control = control->sendPort();
    }
    // The worker's own port always goes first.
    main.send(PortMessage(inbox->sendPort()));

    inbox->listen([state, main, inbox, control](PortMessage incoming) {
      if (!incoming.isValue() || !incoming.value().isMap()) return;
      const ValueMap map = incoming.value().asMap();
      {
        std::lock_guard lock(state->mutex);
        state->received.push_back(map);
      }
      const std::string type = fakeWorkerTypeOf(map);
      if (type == "Shutdown") {
        if (!state->options.confirmShutdown) return;
        main.send(PortMessage(fakeWorkerStatus("shutdown", "Wallet shut down")));
        inbox->close();
        control->close();
        return;
      }
      if (type == "InitializeWallet") {
        ValueMapBuilder keys;
        switch (state->options.start) {
          case Start::silent:
            return;
          case Start::refuse:
            keys.set("success", Value(false));
            keys.set("error", Value(state->options.refusal));
            main.send(PortMessage(message("WalletInitialized", std::move(keys).build())));
            return;
          case Start::succeed:
            keys.set("success", Value(true));
            main.send(PortMessage(message("WalletInitialized", std::move(keys).build())));
            main.send(PortMessage(fakeWorkerStatus("initializing", "Wallet initializing")));
            main.send(PortMessage(fakeWorkerStatus("ready", "Wallet ready")));
            return;
        }
      }
      if (!state->options.script) return;
      FakeWalletReply reply = state->options.script(map);
      for (Value& answer : reply.maps) main.send(PortMessage(std::move(answer)));
      if (reply.crash) Worker::endCurrentForTesting(*reply.crash);
    });

    control->listen([main, control](PortMessage incoming) {
      if (!incoming.isValue() || !incoming.value().isMap()) return;
      const ValueMap& map = incoming.value().asMap();
      const Value* action = map.find("action");
      if (action == nullptr || !action->isText()) return;
      if (action->asText() == "emit") {
        if (const Value* payload = map.find("map")) main.send(PortMessage(*payload));
      } else if (action->asText() == "crash") {
        const Value* error = map.find("error");
        Worker::endCurrentForTesting(error != nullptr && error->isText() ? error->asText() : std::string());
      }
    });
  };
}

std::vector<ValueMap> FakeWalletWorker::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::string> FakeWalletWorker::receivedTypes() const {
  std::vector<std::string> out;
  for (const ValueMap& map : received()) out.push_back(fakeWorkerTypeOf(map));
  return out;
}

std::size_t FakeWalletWorker::runs() const {
  std::lock_guard lock(state_->mutex);
  return state_->runs;
}

void FakeWalletWorker::emit(Value map) {
  SendPort control;
  {
    std::lock_guard lock(state_->mutex);
    control = state_->control;
  }
  ValueMapBuilder out;
  out.set("action", Value("emit"));
  out.set("map", std::move(map));
  control.send(PortMessage(std::move(out).buildValue()));
}

void FakeWalletWorker::crash(std::string error) {
  SendPort control;
  {
    std::lock_guard lock(state_->mutex);
    control = state_->control;
  }
  ValueMapBuilder out;
  out.set("action", Value("crash"));
  out.set("error", Value(std::move(error)));
  control.send(PortMessage(std::move(out).buildValue()));
}

}  // namespace qm::testing
