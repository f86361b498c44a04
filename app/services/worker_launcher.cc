/*
 * Connects a worker thread to its owner through three receive ports: one for values, one for
 * uncaught errors and one for the worker's end. The first send port that arrives becomes the way
 * to the worker, and values are passed on to the events. When the end is reported, the handler
 * closes the ports, forgets the worker's port, puts off the channel's release to a later task and
 * only then calls onExit.
 */
#include "app/services/worker_launcher.h"

#include <optional>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

// One running worker and the bridge's three ports for it, all on the
// bridge's loop.
class PortWorkerChannel final : public WorkerChannel {
 public:
  PortWorkerChannel() = default;

  // The exit handler empties workerPort again, so sending after the reported end throws the first
  // error, just as sending too early does.
  void send(Value value) override {
    if (workerPort.isEmpty()) throw StateError("The worker's port is not known yet");
    if (!workerPort.send(PortMessage(std::move(value)))) throw StateError("The worker's port is closed");
  }
  void kill() override {
    if (worker) worker->kill();
  }
  // The receive port stays open, so values can still reach onValue after this.
  void closeReports() override {
    errors.close();
    exits.close();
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
void releaseChannelLater(std::shared_ptr<PortWorkerChannel> channel) {
  // The task body is empty on purpose: its capture holds a reference until the loop has run and
  // dropped the task.
  EventLoop::currentOrThrow().post([channel = std::move(channel)] {});
}

// A list such as ["boom", "at f"] fills both fields. With ["boom"], or a second item that is not
// text, the stack stays empty; a report that is no list becomes the error as a whole.
WorkerErrorReport reportOf(const Value& report) {
  WorkerErrorReport out;
  if (!report.isList()) {
    out.error = report.isText() ? report.asText() : report.toString();
    return out;
  }
  const ValueList& items = report.asList();
  if (!items.empty()) out.error = items[0].isText() ? items[0].asText() : items[0].toString();
  if (items.size() > 1 && items[1].isText()) out.stack = items[1].asText();
  return out;
}

}  // namespace

WorkerLauncher workerLauncher(std::string name, Worker::Entry entry, std::function<void(Worker&)> spawned) {
  return [name = std::move(name), entry = std::move(entry),
          spawned = std::move(spawned)](WorkerEvents events) -> Future<std::shared_ptr<WorkerChannel>> {
    auto channel = std::make_shared<PortWorkerChannel>();
    // The handlers live in ports that the channel owns, so a strong pointer in them would form a
    // cycle and keep the channel alive.
    std::weak_ptr<PortWorkerChannel> weak = channel;
    channel->receive.listen([weak, events](PortMessage message) {
      auto ch = weak.lock();
      if (!ch) return;
      if (message.isSendPort() && ch->workerPort.isEmpty()) {
        ch->workerPort = message.sendPort();
        if (events.onPortReady) events.onPortReady();
      } else if (message.isValue()) {
        if (events.onValue) events.onValue(message.value());
      }
    });
    channel->errors.listen([weak, events](PortMessage message) {
      if (!weak.lock() || !message.isValue()) return;
      if (events.onError) events.onError(reportOf(message.value()));
    });
    channel->exits.listen([weak, events](PortMessage) {
      auto ch = weak.lock();
      if (!ch) return;
      ch->closePorts();
      ch->workerPort = SendPort();
      releaseChannelLater(ch);
      if (events.onExit) events.onExit();
    });
    WorkerOptions options;
    options.name = name;
    options.onError = channel->errors.sendPort();
    options.onExit = channel->exits.sendPort();
    // Spawned last, when all three ports already have their listeners.
    channel->worker.emplace(Worker::spawn(entry, channel->receive.sendPort(), std::move(options)));
    if (spawned) spawned(*channel->worker);
    return makeReadyFuture(std::shared_ptr<WorkerChannel>(channel));
  };
}

}  // namespace qm::app
