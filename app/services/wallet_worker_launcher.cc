#include "app/services/wallet_worker_launcher.h"

#include <optional>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

// One running worker and the bridge's three ports for it, all on the
// user-interface loop.
class PortWalletWorkerChannel final : public WalletWorkerChannel {
 public:
  PortWalletWorkerChannel() = default;

  void send(Value value) override {
    if (workerPort.isEmpty()) throw StateError("Wallet isolate not ready - no SendPort available");
    if (!workerPort.send(PortMessage(std::move(value)))) throw StateError("The wallet isolate's port is closed");
  }
  void kill() override {
    if (worker) worker->kill();
  }

  void closePorts() {
    receive.close();
    errors.close();
    exits.close();
  }

  ReceivePort receive;
  ReceivePort errors;
  ReceivePort exits;
  SendPort workerPort;
  std::optional<Worker> worker;
};

// Lets the channel go in a later task, never inside one of its own ports'
// handlers.
void launcherReleaseLater(std::shared_ptr<PortWalletWorkerChannel> channel) {
  EventLoop::currentOrThrow().post([channel = std::move(channel)] {});
}

}  // namespace

WalletWorkerLauncher walletWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned) {
  return [entry, spawned](WalletWorkerEvents events) -> Future<std::shared_ptr<WalletWorkerChannel>> {
    auto channel = std::make_shared<PortWalletWorkerChannel>();
    std::weak_ptr<PortWalletWorkerChannel> weak = channel;
    channel->receive.listen([weak, events](PortMessage message) {
      auto ch = weak.lock();
      if (!ch) return;
      if (message.isSendPort()) {
        ch->workerPort = message.sendPort();
        if (events.onPortReady) events.onPortReady();
      } else if (message.isValue()) {
        if (events.onValue) events.onValue(message.value());
      }
    });
    channel->errors.listen([weak, events](PortMessage message) {
      if (!weak.lock() || !message.isValue()) return;
      const Value& report = message.value();
      std::string text = report.toString();
      if (report.isList() && !report.asList().empty()) {
        text = report.asList()[0].isText() ? report.asList()[0].asText() : report.asList()[0].toString();
        if (report.asList().size() > 1 && report.asList()[1].isText() && !report.asList()[1].asText().empty()) {
          text += "\n" + report.asList()[1].asText();
        }
      }
      if (events.onError) events.onError(text);
    });
    channel->exits.listen([weak, events](PortMessage) {
      auto ch = weak.lock();
      if (!ch) return;
      ch->closePorts();
      ch->workerPort = SendPort();
      launcherReleaseLater(ch);
      if (events.onExit) events.onExit();
    });
    WorkerOptions options;
    options.name = "WalletIsolate";
    options.onError = channel->errors.sendPort();
    options.onExit = channel->exits.sendPort();
    channel->worker.emplace(Worker::spawn(entry, channel->receive.sendPort(), std::move(options)));
    if (spawned) spawned(*channel->worker);
    return makeReadyFuture(std::shared_ptr<WalletWorkerChannel>(channel));
  };
}

}  // namespace qm::app
