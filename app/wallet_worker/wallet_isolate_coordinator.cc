/*
 * Bridges a worker's port and its coordinator actor. Incoming maps are checked, decoded by the
 * message registry and told to the actor; the actor's messages come back through a send function
 * that turns them into JSON for the main port. That same outgoing path watches for the actor's
 * shutdown status, which lets the shutdown sequence move on. The entry has no outside owner:
 * running coroutines and the port's listener hold shared references to it, so it lives until the
 * port closes.
 */
#include "app/wallet_worker/wallet_isolate_coordinator.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/models/worker_entry_shutdown.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_log.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"

namespace qm::app::worker {

namespace {

constexpr std::string_view kIsolateTag = "[Wallet Isolate] ";

std::string isolateLine(std::string_view text) {
  std::string line(kIsolateTag);
  line += text;
  return line;
}

}  // namespace

void WalletIsolateCoordinator::start(SendPort mainSendPort, WalletIsolateOptions options) {
  // The entry must be owned by a shared_ptr because initialize() calls shared_from_this(); the
  // reference taken there keeps it alive after this function returns.
  auto self = std::make_shared<WalletIsolateCoordinator>(std::move(mainSendPort), std::move(options));
  self->log().info(isolateLine("🚀 Starting wallet isolate..."));
  // The first thing the user-interface side receives: the way in.
  self->mainSendPort_.send(self->receivePort_->sendPort());
  Future<void> initializing = self->initialize();
  (void)initializing;
}

Worker::Entry WalletIsolateCoordinator::workerEntry(WalletIsolateOptions options) {
  // The lambda is not mutable, so its captured options are const and get copied into each start;
  // the entry function can therefore be called more than once.
  return [options = std::move(options)](SendPort mainSendPort) { start(std::move(mainSendPort), options); };
}

WalletIsolateCoordinator::WalletIsolateCoordinator(SendPort mainSendPort, WalletIsolateOptions options)
    : mainSendPort_(std::move(mainSendPort)), options_(std::move(options)) {
  // The sink is installed before anything is logged. It is also declared ahead of the port and the
  // actor system, so it is destroyed after them and still receives lines logged during their
  // teardown.
  logSink_ = std::make_unique<ScopedLogSink>(walletIsolateLogSink(options_.logWrite));
  receivePort_ = std::make_unique<ReceivePort>();
}

// Defined here because the header only forward-declares the sink and actor system types, and
// unique_ptr needs them complete to delete them.
WalletIsolateCoordinator::~WalletIsolateCoordinator() = default;

Logger& WalletIsolateCoordinator::log() const { return Logger::get(kLoggerName); }

Future<void> WalletIsolateCoordinator::initialize() {
  auto self = shared_from_this();
  try {
    registerTollamereV2MessageTypes();
    log().info(isolateLine("🔧 Initializing actor system..."));
    actorSystem_ = std::make_unique<runtime::LocalActorSystem>();
    log().info(isolateLine("🎭 Spawning coordinator actor..."));
    // The actor keeps this send function while the entry owns the actor system, so a strong
    // reference could form a cycle that never frees either. Messages sent after the entry is gone
    // are dropped.
    std::weak_ptr<WalletIsolateCoordinator> weak = self;
    SendToMain send = [weak](std::shared_ptr<const WalletIsolateMessageBase> message) {
      if (auto entry = weak.lock()) entry->sendToMain(std::move(message));
    };
    auto make = options_.makeCoordinator ? options_.makeCoordinator : makeWalletCoordinatorActor;
    runtime::ActorFactory factory = [make, send]() { return make(send); };
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned = actorSystem_->spawn(kCoordinatorName, factory);
    coordinator_ = co_await spawned;
    // Maps that arrived meanwhile waited in the port; they come now, in
    // order. The listener owns the entry until the port closes.
    receivePort_->listen([self](PortMessage value) { self->handleMessageFromMain(std::move(value)); });
    log().info(isolateLine("✅ Wallet isolate ready and listening"));
    co_return;
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    log().info(isolateLine("❌ Initialization failed: " + text));
    sendError(text);
  }
  // The worker stays up without handling anything; what arrives is dropped
  // instead of piling up in the port.
  receivePort_->listen([self](PortMessage) {});
}

void WalletIsolateCoordinator::handleMessageFromMain(PortMessage value) {
  if (!value.isValue() || !value.value().isMap()) {
    log().info(isolateLine("⚠️  Received non-JSON message"));
    return;
  }
  const ValueMap& map = value.value().asMap();
  // A "type" that is there but not text escapes as the worker's uncaught
  // error (the owner's error port), before the guarded decode.
  const Value* type = map.find("type");
  // A null "type" is let through and treated like a missing one, so it is left to the guarded
  // decode below.
  if (type != nullptr && !type->isNull() && !type->isText()) {
    throw TypeError("type must be String, got " + std::string(type->kindName()));
  }
  // Handled ahead of the registry, so shutting down does not depend on decoding.
  if (type != nullptr && type->isText() && type->asText() == "Shutdown") {
    Future<void> stopping = shutdown();
    (void)stopping;
    return;
  }
  try {
    processMessage(WalletMessageRegistry::fromJson(map));
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    log().info(isolateLine("❌ Error processing message: " + text));
    sendError(text);
  }
}

void WalletIsolateCoordinator::processMessage(std::shared_ptr<const WalletIsolateMessageBase> message) {
  if (!coordinator_) {
    log().info(isolateLine("⚠️  Coordinator actor not ready"));
    sendError("Coordinator actor not initialized");
    return;
  }
  coordinator_->tell(std::move(message));
}

void WalletIsolateCoordinator::sendError(const std::string& text) {
  sendToMain(std::make_shared<WalletStatusEvent>(WalletStatusKeys{.status = "error", .message = text}));
}

void WalletIsolateCoordinator::sendToMain(std::shared_ptr<const WalletIsolateMessageBase> message) {
  // The confirmation exists only once a shutdown has begun; before that, a "shutdown" status is
  // merely forwarded. The isCompleted() check keeps a repeated status from completing it twice.
  // Completing comes before sending, so a closed main port cannot hold up the shutdown.
  if (shutdownConfirmation_ && !shutdownConfirmation_->isCompleted()) {
    if (auto status = std::dynamic_pointer_cast<const WalletStatusEvent>(message); status && status->status == "shutdown") {
      shutdownConfirmation_->complete();
    }
  }
  try {
    // A refused send becomes an exception so that it shares the log line below with a failing
    // toJson(). It is only logged, since sendError() would lead straight back here.
    if (!mainSendPort_.send(Value(message->toJson()))) throw StateError("The main port is closed");
  } catch (...) {
    log().info(isolateLine("❌ Error sending to main: " + errorText(std::current_exception())));
  }
}

Future<void> WalletIsolateCoordinator::shutdown() {
  auto self = shared_from_this();
  log().info(isolateLine("🛑 Shutting down..."));
  // The actor's own stop comes first: it closes the wallet's journal and
  // databases before its actor system goes.
  std::vector<StopStep> first;
  first.push_back({"coordinator confirmation", [this]() -> Future<void> {
                     if (!coordinator_) return makeReadyFuture();
                     // Must exist before the actor is told, or a quick confirmation would pass
                     // through sendToMain() unnoticed and the wait would run to its time-out.
                     shutdownConfirmation_.emplace();
                     coordinator_->tell(std::make_shared<ShutdownWalletCommand>(NoKeys{}));
                     return awaitShutdownConfirmation(timeout(shutdownConfirmation_->future(), kShutdownConfirmation));
                   }});
  // The local self keeps the entry alive through these steps, which capture a bare this, even when
  // closing the port releases the listener's reference.
  Future<void> stopping = shutDownWorkerEntry(
      std::move(first), actorSystem_.get(), coordinator_, [this] { receivePort_->close(); }, log(),
      std::string(kIsolateTag), options_.onStopStep);
  co_await stopping;
}

// Only a time-out is absorbed here; another error leaves through the returned future as this
// step's failure.
Future<void> WalletIsolateCoordinator::awaitShutdownConfirmation(Future<void> confirmed) {
  auto self = shared_from_this();
  try {
    co_await confirmed;
  } catch (const TimeoutError&) {
    log().info(isolateLine("⚠️  Coordinator did not confirm shutdown in time"));
  }
}

}  // namespace qm::app::worker
