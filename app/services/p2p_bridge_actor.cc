/*
 * Runs the main loop's side of one worker at a time: commands come through the mailbox, worker
 * events through the port handlers, and both change the same fields as tasks of one loop, so no
 * lock is taken. A spawn sets `channel_`, the worker's port then sets `ready_`, and a forward or
 * an ask fails until both are set. A value from the worker first looks for an ask with its id and
 * otherwise goes to the listener. `cleanup` ends a worker's time here and raises the generation,
 * so that its events still under way are dropped.
 */
#include "app/services/p2p_bridge_actor.h"

#include <exception>
#include <utility>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "runtime/actor_ref.h"

namespace qm::app::p2p_service {

using p2p_worker::P2PIsolateMessage;
using p2p_worker::P2PStatusEvent;
using p2p_worker::P2PStatusKeys;

namespace {

// Loggers live as long as the process, so the lookup is made once.
Logger& bridgeLog() {
  static Logger& log = Logger::get("P2PBridgeActor");
  return log;
}
void bridgeInfo(const std::string& line) { bridgeLog().info("[P2PBridge] " + line); }
// Fine lines are off unless asked for; the caller builds the text only then,
// as naming a message's type is costly on the path of every command.
bool bridgeFineOn() { return bridgeLog().isLoggable(Level::FINE); }
void bridgeFine(const std::string& line) { bridgeLog().fine("[P2PBridge] " + line); }
void bridgeWarning(const std::string& line) { bridgeLog().warning("[P2PBridge] " + line); }
void bridgeSevere(const std::string& line) { bridgeLog().severe("[P2PBridge] " + line); }

}  // namespace

WorkerLauncher p2pWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned) {
  return workerLauncher("P2PIsolate", std::move(entry), std::move(spawned));
}

P2PBridgeActor::P2PBridgeActor(runtime::ActorRefPtr eventListener, Options options)
    : eventListener_(std::move(eventListener)), options_(std::move(options)) {
  // The worker's maps are read on this loop.
  p2p_worker::registerP2PIsolateMessageTypes();
}

Future<void> P2PBridgeActor::preStart() {
  bridgeInfo("Bridge actor started in main isolate");
  return makeReadyFuture();
}

// Skips the shutdown map and the grace: a running worker is killed at once, and the raised
// generation keeps its end from being reported.
Future<void> P2PBridgeActor::postStop() {
  cleanup();
  bridgeInfo("Bridge actor stopped");
  return makeReadyFuture();
}

// Holds the actor for the whole coroutine and turns whatever `handle` throws into one warning. The
// sender is told nothing of the failure, so an asker waits for its own time limit.
Future<void> P2PBridgeActor::onMessage(runtime::MessagePtr message) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await handle(message);
  } catch (...) {
    failure = std::current_exception();
  }
  // The bridge stays up for the next command whatever this one met.
  if (failure) bridgeWarning(runtime::payloadTypeName(message.get()) + " not handled: " + errorText(failure));
}

Future<void> P2PBridgeActor::handle(runtime::MessagePtr message) {
  if (std::dynamic_pointer_cast<const SpawnP2PIsolateCommand>(message)) {
    bridgeInfo("Spawning P2P isolate");
    co_await spawnIsolate();
    co_return;
  }
  if (auto catalogue = std::dynamic_pointer_cast<const P2PIsolateMessage>(message)) {
    if (bridgeFineOn()) {
      bridgeFine("Forwarding " + catalogue->typeName() + " to isolate (ready=" + (ready_ ? "true" : "false") + ")");
    }
    forward(catalogue);
    co_return;
  }
  if (std::dynamic_pointer_cast<const ShutdownP2PIsolateCommand>(message)) {
    bridgeInfo("Shutting down P2P isolate");
    co_await shutdownIsolate();
    co_return;
  }
  if (auto ask = std::dynamic_pointer_cast<const AskP2PIsolateCommand>(message)) {
    if (bridgeFineOn()) bridgeFine("Ask: " + runtime::payloadTypeName(ask->message.get()));
    // Taken before the first suspension and kept in the coroutine's frame, so the answer goes to
    // whoever sent this command.
    const runtime::ActorRefPtr sender = context().sender();
    if (!ask->message) throw ArgumentError("An ask needs a message");
    Future<P2PMessagePtr> asked = askIsolate(ask->message, ask->timeout);
    P2PMessagePtr answer = co_await asked;
    if (sender) sender->tell(std::make_shared<runtime::LocalMessage>(std::move(answer)));
    co_return;
  }
  bridgeWarning("Unknown message type: " + runtime::payloadTypeName(message.get()));
}

// Gives the new worker a generation number that its event callbacks carry. A failed start is
// logged and cleaned up here and not thrown, and no status event tells the listener of it.
Future<void> P2PBridgeActor::spawnIsolate() {
  if (channel_ || starting_) {
    bridgeWarning("P2P isolate already running");
    co_return;
  }
  auto self = shared_from_this();
  const std::uint64_t generation = ++generation_;
  // Cleared here because `cleanup` leaves it set: kept from an earlier shutdown, it would make
  // this worker's unexpected end count as asked for.
  shutdownRequested_ = false;
  ready_ = false;
  std::weak_ptr<P2PBridgeActor> weak = self;
  // Every event is a task of this loop; one of a worker that has since been
  // cleaned up or replaced changes nothing.
  auto guard = [weak, generation](std::function<void(P2PBridgeActor&)> run) {
    auto bridge = weak.lock();
    if (!bridge || bridge->generation_ != generation) return;
    // An event can come before the launcher's future completes, while `channel_` is still empty.
    // It checks the generation again when it is replayed: with an exit and then a value queued,
    // the exit handler's clean-up raises the number and the value is dropped.
    if (bridge->starting_) {
      bridge->early_.push_back([weak, generation, run] {
        auto b = weak.lock();
        if (b && b->generation_ == generation) run(*b);
      });
      return;
    }
    run(*bridge);
  };
  WorkerEvents events;
  events.onPortReady = [guard] { guard([](P2PBridgeActor& b) { b.onPortReady(); }); };
  events.onValue = [guard](const Value& v) { guard([v](P2PBridgeActor& b) { b.onValue(v); }); };
  events.onError = [guard](const WorkerErrorReport& report) {
    guard([report](P2PBridgeActor& b) { b.onWorkerError(report); });
  };
  events.onExit = [guard] { guard([](P2PBridgeActor& b) { b.onWorkerExit(); }); };
  std::exception_ptr failure;
  try {
    if (!options_.launcher) throw StateError("No P2P worker launcher");
    starting_ = true;
    Future<std::shared_ptr<WorkerChannel>> started = options_.launcher(std::move(events));
    channel_ = co_await started;
  } catch (...) {
    failure = std::current_exception();
  }
  starting_ = false;
  if (failure) {
    // Events of a worker that failed to start must not be replayed; the clean-up below raises the
    // generation, which drops later ones too.
    early_.clear();
    bridgeSevere("Failed to spawn P2P isolate: " + errorText(failure) + "\n" + currentStackTrace());
    cleanup();
    co_return;
  }
  bridgeInfo("P2P isolate spawned successfully");
  // `starting_` is already false and the queue is emptied first, so an event that comes from now
  // on is handled directly.
  auto early = std::exchange(early_, {});
  for (auto& run : early) run();
}

// Fails in two ways: without a port it throws, which `onMessage` logs as a warning, while an error
// in the send is logged here as severe and swallowed. Either way the message is dropped, not kept
// for a later worker.
void P2PBridgeActor::forward(const P2PMessagePtr& message) {
  if (!channel_ || !ready_) throw StateError("P2P isolate not ready - no SendPort available");
  try {
    channel_->send(Value(message->toJson()));
  } catch (...) {
    bridgeSevere("Error forwarding " + message->typeName() + " to P2P isolate: " +
                 errorText(std::current_exception()));
  }
}

Future<P2PMessagePtr> P2PBridgeActor::askIsolate(P2PMessagePtr message, Duration timeout) {
  if (!channel_ || !ready_) throw StateError("P2P isolate not ready");
  auto self = shared_from_this();
  const std::string id = message->messageId();
  auto pending = std::make_shared<Completer<P2PMessagePtr>>();
  // Stored before the send, so that an answer finds it. Another ask with the same id would take
  // over the entry, which is why the removals in this method compare the completer as well as the
  // id.
  pendingAsks_[id] = pending;
  try {
    channel_->send(Value(message->toJson()));
  } catch (...) {
    if (auto it = pendingAsks_.find(id); it != pendingAsks_.end() && it->second == pending) pendingAsks_.erase(it);
    throw;
  }
  std::weak_ptr<P2PBridgeActor> weak = self;
  // Removing the entry is what turns a late answer into an event: with a limit of 35 seconds, an
  // answer after 40 finds no ask and goes to the listener.
  std::function<Future<P2PMessagePtr>()> onTimeout = [weak, id, pending, timeout]() -> Future<P2PMessagePtr> {
    if (auto bridge = weak.lock()) {
      auto it = bridge->pendingAsks_.find(id);
      if (it != bridge->pendingAsks_.end() && it->second == pending) bridge->pendingAsks_.erase(it);
    }
    return makeFailedFuture<P2PMessagePtr>(std::make_exception_ptr(TimeoutError("P2P isolate request timeout", timeout)));
  };
  Future<P2PMessagePtr> answered = qm::timeout(pending->future(), timeout, std::move(onTimeout));
  co_return co_await answered;
}

// The grace is waited even without a worker or its port; a send that throws skips it and goes
// straight to the clean-up. Until then the generation stands, so what the worker still sends is
// handled as usual.
Future<void> P2PBridgeActor::shutdownIsolate() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (channel_ && ready_) {
      ValueMapBuilder stop;
      stop.set("type", Value("Shutdown"));
      channel_->send(std::move(stop).buildValue());
      shutdownRequested_ = true;
    }
    // Time for the worker to stop its actors.
    co_await delay(kShutdownGrace);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) bridgeWarning("Error during shutdown: " + errorText(failure));
  // If the worker's exit during the grace has already cleaned up, this run finds no channel and
  // resets the fields again.
  cleanup();
  bridgeInfo("P2P isolate shutdown complete");
}

void P2PBridgeActor::cleanup() {
  // Nothing of this worker is reported from here on (its kill included).
  ++generation_;
  std::shared_ptr<WorkerChannel> channel = std::move(channel_);
  channel_ = nullptr;
  if (channel) {
    channel->closeReports();
    try {
      channel->kill();
    } catch (...) {
      // Already gone: nothing to end.
    }
    // Let the channel (and its message port) go in a later task, never
    // inside one of its own ports' handlers.
    if (EventLoop* loop = EventLoop::current()) loop->post([channel] {});
  }
  status_.clear();
  ready_ = false;
  // Their waiters end at their own time-outs.
  pendingAsks_.clear();
}

void P2PBridgeActor::onPortReady() {
  // Set before the listener is told, so a command sent in reply to the status is not refused for
  // want of the port.
  ready_ = true;
  bridgeInfo("Bridge ready - received SendPort from P2P isolate");
  emitStatus(std::string(p2p_worker::p2p_status::kBridgeReady), "P2P isolate communication channel established");
}

void P2PBridgeActor::onValue(const Value& value) {
  if (!value.isMap()) {
    bridgeWarning("Received non-JSON message from P2P isolate: " + std::string(value.kindName()));
    return;
  }
  P2PMessagePtr message;
  try {
    message = P2PIsolateMessage::fromJson(value.asMap());
  } catch (...) {
    bridgeSevere("Error parsing message from P2P isolate: " + errorText(std::current_exception()));
    return;
  }
  // Looked up before the status check, so a status event that answers an ask neither changes
  // `status_` nor reaches the listener.
  if (auto it = pendingAsks_.find(message->messageId()); it != pendingAsks_.end()) {
    auto pending = it->second;
    pendingAsks_.erase(it);
    if (!pending->isCompleted()) pending->complete(message);
    return;
  }
  if (const auto* status = dynamic_cast<const P2PStatusEvent*>(message.get())) {
    status_ = status->status;
    bridgeInfo("Status: " + status_);
  }
  emit(std::move(message));
}

void P2PBridgeActor::onWorkerError(const WorkerErrorReport& report) {
  const std::string text = report.listText();
  bridgeSevere("ISOLATE ERROR: " + text);
  emitStatus(std::string(p2p_worker::p2p_status::kIsolateError), "P2P isolate error: " + text);
}

void P2PBridgeActor::onWorkerExit() {
  if (shutdownRequested_) {
    // It was asked to end and did.
    cleanup();
    return;
  }
  bridgeSevere("ISOLATE EXITED unexpectedly");
  // Failed before `cleanup` drops them, so the waiting command ends now and not at its time limit.
  // The map is moved out first, so the loop walks a local one whatever a completion sets off.
  auto asks = std::exchange(pendingAsks_, {});
  for (auto& [id, pending] : asks) {
    if (!pending->isCompleted()) {
      pending->completeError(std::make_exception_ptr(StateError("P2P isolate exited unexpectedly")));
    }
  }
  // Done before the status is told, so a listener that replies with a spawn command finds no old
  // worker in the way.
  cleanup();
  emitStatus(std::string(p2p_worker::p2p_status::kIsolateExited), "P2P isolate exited unexpectedly");
}

void P2PBridgeActor::emitStatus(std::string status, std::string message) {
  emit(std::make_shared<const P2PStatusEvent>(P2PStatusKeys{.status = std::move(status), .message = std::move(message)}));
}

void P2PBridgeActor::emit(P2PMessagePtr message) {
  // A missing listener is thrown and caught right here, so it costs a warning and does not break
  // the port handler that called.
  try {
    if (!eventListener_) throw StateError("No event listener");
    eventListener_->tell(std::move(message));
  } catch (...) {
    bridgeWarning("Failed to tell event listener: " + errorText(std::current_exception()));
  }
}

}  // namespace qm::app::p2p_service
