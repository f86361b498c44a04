#include "app/services/p2p_coordinator_service.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "app/models/error_classifier.h"
#include "app/models/console_line.h"
#include "app/models/p2p_settings.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_event_listener_actor.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/stack_trace.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_service {

using p2p_worker::InitializeP2PKeys;
using p2p_worker::InitializeP2PMessage;
using p2p_worker::P2PStatusEvent;
using p2p_worker::StartP2PMessage;
using p2p_worker::StopP2PMessage;
namespace p2p_status = p2p_worker::p2p_status;

namespace {

void coordinatorLine(const std::string& text) { consoleLine("[P2PCoordinator] " + text); }

// A failure line, then the stack where it was met on a line of its own;
// none for the network not answering (an offline machine), which is
// expected and says all in its line.
void coordinatorFailure(const std::string& text) {
  coordinatorLine(text);
  if (ErrorClassifier::classify(text) != ErrorCode::chainServiceUnreachable) consoleLine(currentStackTrace());
}

// A failed step of the life cycle: "Exception: " + its text.
[[noreturn]] void failStep(std::string text) { throw NamedError("Exception", std::move(text)); }

std::string joined(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

// A failure as the worker worded it; its text form is that wording.
class WorkerReportedError : public Error {
 public:
  explicit WorkerReportedError(std::string text) : text_(std::move(text)) {}
  std::string toString() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::optional<std::string> TollamereP2PCoordinator::startFailureOf(const P2PStatusEvent& event) {
  if (event.status != p2p_status::kError || !event.message) return std::nullopt;
  for (const std::string_view prefix : {std::string_view("Start failed: "),
                                        std::string_view("Error handling StartP2PMessage: ")}) {
    if (event.message->starts_with(prefix)) return event.message->substr(prefix.size());
  }
  return std::nullopt;
}

namespace {

// The list the settings hold, or the built-in one of the default relay
// server when they hold none: its UDX address and the TCP one beside it,
// since our peer-to-peer layer dials TCP only.
std::vector<std::string> orDefaultRelay(std::optional<std::vector<std::string>> stored) {
  if (stored) return std::move(*stored);
  return DefaultRelayServer::current().peerAddresses();
}

// Runs `step` once `previous` is over, whatever its outcome.
Future<void> runAfter(Future<void> previous, std::function<Future<void>()> step) {
  try {
    co_await previous;
  } catch (...) {
    // A failed step does not hold up the next one.
  }
  Future<void> running = step();
  co_await running;
}

}  // namespace

std::shared_ptr<TollamereP2PCoordinator> TollamereP2PCoordinator::create(Options options) {
  return std::shared_ptr<TollamereP2PCoordinator>(new TollamereP2PCoordinator(std::move(options)));
}

TollamereP2PCoordinator::TollamereP2PCoordinator(Options options)
    : options_(std::move(options)),
      messages_(std::make_shared<StreamController<P2PMessagePtr>>()),
      presenceChanges_(
          std::make_shared<StreamController<std::shared_ptr<const p2p_worker::PresenceChangeEvent>>>()),
      lifecycleQueue_(makeReadyFuture()) {
  if (!options_.walletRequests) options_.walletRequests = std::make_shared<UnavailableWalletRequests>();
  presenceFeed_.emplace(messages_->stream().listen([presence = presenceChanges_](const P2PMessagePtr& message) {
    if (auto change = std::dynamic_pointer_cast<const p2p_worker::PresenceChangeEvent>(message)) {
      if (!presence->isClosed()) presence->add(std::move(change));
    }
  }));
}

TollamereP2PCoordinator::~TollamereP2PCoordinator() {
  if (subscription_) subscription_->cancel();
}

BroadcastStream<P2PMessagePtr> TollamereP2PCoordinator::p2pMessages() const { return messages_->stream(); }

void TollamereP2PCoordinator::setWalletService(std::shared_ptr<BitcoinWalletService> walletService) {
  walletService_ = std::move(walletService);
  coordinatorLine("💼 Wallet service connected");
}

void TollamereP2PCoordinator::setInboxService(std::shared_ptr<P2PInbox> inbox) {
  inbox_ = std::move(inbox);
  coordinatorLine("📥 S&F Inbox service connected");
}

void TollamereP2PCoordinator::setLastError(AppError error) {
  lastError_ = std::move(error);
  notifyListeners();
}

void TollamereP2PCoordinator::tellBridge(runtime::MessagePtr message) {
  if (!bridge_) throw StateError("P2P bridge not available");
  bridge_->tell(std::move(message));
}

void TollamereP2PCoordinator::forgetWorker() {
  isStarted_ = false;
  reachability_.reset();
  isConnected_ = false;
  connectedPeers_ = 0;
  isInitialized_ = false;
}

void TollamereP2PCoordinator::releaseActors() {
  if (subscription_) {
    subscription_->cancel();
    subscription_.reset();
  }
  if (actorSystem_) {
    std::shared_ptr<runtime::LocalActorSystem> system = std::move(actorSystem_);
    actorSystem_ = nullptr;
    Future<void> down = system->shutdown();
    // Kept until its shutdown is over, then let go in a later task.
    down.onComplete([system](const Future<void>&) {
      if (EventLoop* loop = EventLoop::current()) loop->post([system] {});
    });
  }
  bridge_ = nullptr;
  listener_ = nullptr;
}

void TollamereP2PCoordinator::failPendingAnswers(std::exception_ptr error) {
  auto pending = std::exchange(eventCompleters_, {});
  for (auto& [key, answer] : pending) {
    if (!answer.completer->isCompleted()) answer.completer->completeError(error);
  }
}

// ---- initialize ----

Future<void> TollamereP2PCoordinator::initialize(std::optional<DiagnosticsConfig> diagnosticsConfig) {
  if (disposed_) return makeFailedFuture<void>(std::make_exception_ptr(StateError("Coordinator disposed")));
  if (isInitialized_) return makeReadyFuture();
  if (initializing_) return *initializing_;
  Future<void> running = runInitialize(std::move(diagnosticsConfig));
  if (!running.isCompleted()) {
    initializing_ = running;
    std::weak_ptr<TollamereP2PCoordinator> weak = shared_from_this();
    running.onComplete([weak](const Future<void>&) {
      if (auto self = weak.lock()) self->initializing_.reset();
    });
  }
  return running;
}

Future<void> TollamereP2PCoordinator::runInitialize(std::optional<DiagnosticsConfig> diagnosticsConfig) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    lastError_.reset();
    notifyListeners();
    coordinatorLine("🚀 Initializing P2P coordinator...");
    Future<void> steps = initializeSteps(std::move(diagnosticsConfig));
    co_await steps;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorText(failure);
  coordinatorFailure("❌ Failed to initialize P2P: " + text);
  // What this run set up goes, so that the next initialisation starts
  // afresh instead of meeting the names still in use.
  releaseActors();
  setLastError(AppError(ErrorCode::p2pFailed, {}, "Failed to initialize P2P: " + text));
  std::rethrow_exception(failure);
}

Future<void> TollamereP2PCoordinator::initializeSteps(std::optional<DiagnosticsConfig> diagnosticsConfig) {
  auto self = shared_from_this();
  const std::optional<std::string> publicKey =
      options_.identity ? options_.identity->activePublicKey() : std::optional<std::string>();
  if (!publicKey) failStep("No identity available for P2P");
  userId_ = *publicKey;
  coordinatorLine("👤 User ID: " + *publicKey);

  // Left from a run that ended without a tear-down (a crash after the
  // restarts ran out).
  if (actorSystem_) releaseActors();
  actorSystem_ = std::make_shared<runtime::LocalActorSystem>();
  const std::shared_ptr<runtime::LocalActorSystem> system = actorSystem_;

  coordinatorLine("🎧 Spawning event listener actor...");
  const std::shared_ptr<StreamController<P2PMessagePtr>> incoming = messages_;
  runtime::ActorFactory listenerFactory = [incoming]() -> std::shared_ptr<runtime::Actor> {
    return std::make_shared<P2PEventListenerActor>(incoming);
  };
  Future<std::shared_ptr<runtime::LocalActorRef>> listenerSpawned =
      system->spawn(P2PEventListenerActor::kName, listenerFactory);
  listener_ = co_await listenerSpawned;
  std::weak_ptr<TollamereP2PCoordinator> weak = self;
  subscription_ = messages_->stream().listen([weak](const P2PMessagePtr& message) {
    if (auto coordinator = weak.lock()) coordinator->handleP2PIsolateEvent(message);
  });

  coordinatorLine("🌉 Spawning bridge actor...");
  const runtime::ActorRefPtr listener = listener_;
  P2PBridgeActor::Options bridgeOptions{options_.launcher};
  runtime::ActorFactory bridgeFactory = [listener, bridgeOptions]() -> std::shared_ptr<runtime::Actor> {
    return std::make_shared<P2PBridgeActor>(listener, bridgeOptions);
  };
  Future<std::shared_ptr<runtime::LocalActorRef>> bridgeSpawned = system->spawn(P2PBridgeActor::kName, bridgeFactory);
  bridge_ = co_await bridgeSpawned;

  // Each wait begins before its command leaves: only later messages count.
  Future<std::shared_ptr<const P2PStatusEvent>> ready = waitForStatus(p2p_status::kBridgeReady, kBridgeReadyTimeout);
  tellBridge(std::make_shared<SpawnP2PIsolateCommand>());
  co_await ready;

  if (!options_.identity || !options_.identity->activePublicKey()) failStep("No identity or mnemonic available");
  std::optional<crypto::SecretBytes> seed;
  std::exception_ptr seedFailure;
  try {
    Future<std::optional<crypto::SecretBytes>> derived = options_.identity->activeIdentitySeed();
    seed = co_await derived;
  } catch (...) {
    seedFailure = std::current_exception();
  }
  if (seedFailure) failStep("Failed to extract identity seed: " + errorText(seedFailure));
  if (!seed) failStep("No identity or mnemonic available");

  if (!options_.settings) throw StateError("No peer-to-peer settings");
  Future<std::vector<std::string>> bootstrapResolved = resolveAll(orDefaultRelay(options_.settings->bootstrapPeers()));
  std::vector<std::string> bootstrapPeers = co_await bootstrapResolved;
  Future<std::vector<std::string>> relaysResolved = resolveAll(orDefaultRelay(options_.settings->relayServers()));
  std::vector<std::string> relayServers = co_await relaysResolved;
  Future<BellwakeConfig> bellwakeResolved = resolveBellwakeConfig(options_.settings->buildBellwakeConfig());
  BellwakeConfig bellwake = co_await bellwakeResolved;

  std::vector<std::string> relayClientServers;
  for (const auto& server : bellwake.servers) relayClientServers.push_back(server.address + "/p2p/" + server.peerId);
  coordinatorLine("🌐 Bootstrap peers: " + joined(bootstrapPeers));
  coordinatorLine("🔁 Relay servers: " + joined(relayServers));
  coordinatorLine("📮 Bellwake servers: " + joined(relayClientServers));

  InitializeP2PKeys keys;
  keys.userId = *userId_;
  keys.identitySeed = std::move(*seed);
  keys.bootstrapPeers = std::move(bootstrapPeers);
  keys.relayServers = std::move(relayServers);
  keys.config = options_.settings->buildP2PConfiguration();
  keys.bellwakeConfig = std::move(bellwake);
  if (diagnosticsConfig) keys.diagnosticsConfig = diagnosticsConfig->toJson().asMap();
  Future<std::shared_ptr<const P2PStatusEvent>> initialized =
      waitForStatus(p2p_status::kInitialized, kInitializedTimeout);
  tellBridge(std::make_shared<const InitializeP2PMessage>(std::move(keys)));
  const std::shared_ptr<const P2PStatusEvent> answer = co_await initialized;
  if (answer->data) {
    const Value* peer = answer->data->find("peerId");
    peerId_ = peer != nullptr && peer->isText() ? std::optional<std::string>(peer->asText()) : std::nullopt;
  }

  isInitialized_ = true;
  emitEvent(P2PCoordinatorEvent::initialized());
  notifyListeners();
  coordinatorLine("✅ P2P coordinator initialized (userId: " + *userId_ + ", peerId: " + peerId_.value_or("") + ")");
}

Future<std::vector<std::string>> TollamereP2PCoordinator::resolveAll(std::vector<std::string> multiaddrs) {
  auto self = shared_from_this();
  std::vector<std::string> out;
  for (std::string& address : multiaddrs) {
    Future<std::optional<std::string>> resolved = options_.settings->resolveMultiaddr(std::move(address));
    std::optional<std::string> result = co_await resolved;
    if (result) out.push_back(std::move(*result));
  }
  co_return out;
}

Future<BellwakeConfig> TollamereP2PCoordinator::resolveBellwakeConfig(BellwakeConfig config) {
  auto self = shared_from_this();
  std::vector<p2p_worker::BellwakeServerInfo> kept;
  for (const auto& server : config.servers) {
    Future<std::optional<std::string>> resolved = options_.settings->resolveMultiaddr(server.address);
    std::optional<std::string> address = co_await resolved;
    if (!address) continue;
    p2p_worker::BellwakeServerInfo copy = server;
    copy.address = std::move(*address);
    kept.push_back(std::move(copy));
  }
  config.servers = std::move(kept);
  co_return config;
}

// ---- start and stop ----

Future<void> TollamereP2PCoordinator::start() {
  auto self = shared_from_this();
  if (!isInitialized_ || isStarted_) co_return;
  std::exception_ptr failure;
  try {
    lastError_.reset();
    notifyListeners();
    coordinatorLine("▶️  Starting P2P services...");
    if (!bridge_) throw StateError("P2P bridge not available");
    // The worker's own report that its start failed ends the wait too: an
    // offline machine learns it as soon as the worker does.
    std::function<bool(const P2PMessagePtr&)> startAnswer = [](const P2PMessagePtr& m) {
      const auto* event = dynamic_cast<const P2PStatusEvent*>(m.get());
      return event != nullptr && (event->status == p2p_status::kStarted || startFailureOf(*event).has_value());
    };
    Future<P2PMessagePtr> answered = waitForMessage("P2PStatusEvent", std::move(startAnswer), kStartedTimeout);
    tellBridge(std::make_shared<const StartP2PMessage>());
    const P2PMessagePtr answer = co_await answered;
    if (auto refused = startFailureOf(static_cast<const P2PStatusEvent&>(*answer))) {
      throw WorkerReportedError(std::move(*refused));
    }
    isStarted_ = true;
    isConnected_ = true;
    coordinatorLine("✅ P2P services started");
    emitEvent(P2PCoordinatorEvent::started());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    coordinatorFailure("❌ Failed to start P2P: " + text);
    setLastError(AppError(ErrorCode::p2pFailed, {}, "Failed to start P2P: " + text));
    std::rethrow_exception(failure);
  }
  Future<void> expunged = expungeStep();
  co_await expunged;
  notifyListeners();
}

Future<void> TollamereP2PCoordinator::expungeStep() {
  auto self = shared_from_this();
  const std::string separator = "[P2PCoordinator] ════════════════════════════════════════";
  consoleLine(separator);
  coordinatorLine("🗑️ Expunging old delivered messages...");
  std::exception_ptr failure;
  try {
    Future<std::int64_t> expunging = bellwakeExpunge();
    const std::int64_t count = co_await expunging;
    coordinatorLine("✅ Expunged " + std::to_string(count) + " old messages");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) coordinatorLine("❌ Expunge error: " + errorText(failure));
  consoleLine(separator);
}

Future<void> TollamereP2PCoordinator::stop() {
  auto self = shared_from_this();
  if (!isStarted_) co_return;
  std::exception_ptr failure;
  try {
    coordinatorLine("⏹️  Stopping P2P services...");
    if (!bridge_) throw StateError("P2P bridge not available");
    Future<std::shared_ptr<const P2PStatusEvent>> stopped = waitForStatus(p2p_status::kStopped, kStoppedTimeout);
    tellBridge(std::make_shared<const StopP2PMessage>());
    std::exception_ptr unconfirmed;
    try {
      co_await stopped;
    } catch (const TimeoutError&) {
      unconfirmed = std::current_exception();
    }
    if (unconfirmed) coordinatorLine("⚠️  Timeout waiting for stop confirmation: " + errorText(unconfirmed));
    isStarted_ = false;
    reachability_.reset();
    isConnected_ = false;
    coordinatorLine("✅ P2P services stopped");
    emitEvent(P2PCoordinatorEvent::stopped());
    notifyListeners();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    coordinatorFailure("❌ Failed to stop P2P: " + text);
    setLastError(AppError(ErrorCode::p2pFailed, {}, "Failed to stop P2P: " + text));
  }
}

Future<void> TollamereP2PCoordinator::reinitialize() {
  auto self = shared_from_this();
  coordinatorLine("🔄 Reinitializing P2P with new settings...");
  Future<void> stopping = stop();
  co_await stopping;
  forgetWorker();
  peerId_.reset();
  userId_.reset();
  notifyListeners();
  if (bridge_) tellBridge(std::make_shared<ShutdownP2PIsolateCommand>());
  co_await delay(kReinitializePause);
  releaseActors();
  Future<void> initializing = initialize(std::nullopt);
  co_await initializing;
  Future<void> starting = start();
  co_await starting;
  coordinatorLine("✅ Reinitialized with new settings");
}

// ---- suspension and resumption ----

Future<void> TollamereP2PCoordinator::enqueueLifecycleStep(std::function<Future<void>()> step) {
  Future<void> queued = runAfter(lifecycleQueue_, std::move(step));
  lifecycleQueue_ = queued;
  return queued;
}

Future<void> TollamereP2PCoordinator::suspend() {
  ++lifecycleGeneration_;
  std::weak_ptr<TollamereP2PCoordinator> weak = shared_from_this();
  return enqueueLifecycleStep([weak]() -> Future<void> {
    auto self = weak.lock();
    return self ? self->suspendStep() : makeReadyFuture();
  });
}

Future<void> TollamereP2PCoordinator::resume() {
  const std::uint64_t generation = lifecycleGeneration_;
  std::weak_ptr<TollamereP2PCoordinator> weak = shared_from_this();
  return enqueueLifecycleStep([weak, generation]() -> Future<void> {
    auto self = weak.lock();
    return self ? self->resumeStep(generation) : makeReadyFuture();
  });
}

Future<void> TollamereP2PCoordinator::suspendStep() {
  auto self = shared_from_this();
  if (isSuspended_) co_return;
  coordinatorLine("😴 Suspending P2P (app backgrounded)...");
  isSuspended_ = true;
  if (bridge_ && isStarted_) {
    std::exception_ptr failure;
    try {
      tellBridge(std::make_shared<const StopP2PMessage>());
      co_await delay(kSuspendStopPause);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) coordinatorLine("⚠️  Error during suspend stop: " + errorText(failure));
  }
  if (bridge_) {
    try {
      tellBridge(std::make_shared<ShutdownP2PIsolateCommand>());
    } catch (...) {
      // The worker goes with the actor system anyway.
    }
  }
  co_await delay(kShutdownPause);
  releaseActors();
  forgetWorker();
  failPendingAnswers(std::make_exception_ptr(StateError("P2P suspended")));
  emitEvent(P2PCoordinatorEvent::stopped());
  notifyListeners();
  coordinatorLine("😴 P2P suspended");
}

Future<void> TollamereP2PCoordinator::resumeStep(std::uint64_t generation) {
  auto self = shared_from_this();
  if (!isSuspended_) co_return;
  coordinatorLine("☀️  Resuming P2P (app foregrounded)...");
  isSuspended_ = false;
  lastError_.reset();
  notifyListeners();
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      Future<void> initializing = initialize(std::nullopt);
      co_await initializing;
      Future<void> starting = start();
      co_await starting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      coordinatorLine("☀️  P2P resumed successfully");
      co_return;
    }
    const std::string text = errorText(failure);
    coordinatorLine("❌ Resume attempt " + std::to_string(attempt) + " failed: " + text);
    if (attempt == kResumeAttempts || generation != lifecycleGeneration_) {
      setLastError(AppError(ErrorCode::p2pFailed, {}, "Failed to resume P2P: " + text));
      co_return;
    }
    Future<void> tornDown = tearDownForRetry();
    co_await tornDown;
    co_await delay(kResumeRetryDelays[static_cast<std::size_t>(attempt - 1)]);
    // A suspend asked for meanwhile runs next.
    if (generation != lifecycleGeneration_) co_return;
  }
}

Future<void> TollamereP2PCoordinator::tearDownForRetry() {
  auto self = shared_from_this();
  if (bridge_) {
    try {
      tellBridge(std::make_shared<ShutdownP2PIsolateCommand>());
    } catch (...) {
      // The worker goes with the actor system anyway.
    }
  }
  co_await delay(kShutdownPause);
  releaseActors();
  forgetWorker();
}

// ---- automatic restart ----

Future<void> TollamereP2PCoordinator::autoRestart() {
  auto self = shared_from_this();
  if (isRestarting_ || isSuspended_) co_return;
  const DateTime now = loopNow();
  if (!restartWindowStart_ || now - *restartWindowStart_ > kRestartWindow) {
    restartCount_ = 0;
    restartWindowStart_ = now;
  }
  const int attempt = ++restartCount_;
  if (attempt > kMaxRestarts) {
    coordinatorLine("❌ Max isolate restarts (3) exceeded within 5min. Giving up.");
    lastError_ = AppError(ErrorCode::p2pCrashedTooOften, {},
                          "P2P isolate crashed too many times. Manual restart required.");
    emitEvent(P2PCoordinatorEvent::error(lastError_->toString()));
    notifyListeners();
    co_return;
  }
  isRestarting_ = true;
  const Duration wait = Duration::microseconds(kFirstRestartDelay.inMicroseconds() << (attempt - 1));
  coordinatorLine("🔄 Auto-restart attempt " + std::to_string(attempt) + "/" + std::to_string(kMaxRestarts) + " in " +
                  std::to_string(wait.inSeconds()) + "s...");
  std::exception_ptr failure;
  try {
    co_await delay(wait);
    Future<void> suspended = suspend();
    co_await suspended;
    co_await delay(kRestartResumePause);
    Future<void> resumed = resume();
    co_await resumed;
    if (isStarted_) {
      coordinatorLine("✅ Auto-restart successful (attempt " + std::to_string(attempt) + ")");
      lastError_.reset();
      notifyListeners();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    coordinatorLine("❌ Auto-restart failed (attempt " + std::to_string(attempt) + "): " + text);
    lastError_ = AppError(ErrorCode::p2pFailed, {}, "Auto-restart failed: " + text);
    emitEvent(P2PCoordinatorEvent::error(lastError_->toString()));
    notifyListeners();
  }
  isRestarting_ = false;
}

// ---- commands and disposal ----

void TollamereP2PCoordinator::sendCommand(P2PMessagePtr message) {
  if (isSuspended_) {
    coordinatorLine("⚠️  Cannot send command - P2P suspended (app backgrounded)");
    throw StateError("P2P service suspended");
  }
  if (isStarted_ && bridge_) {
    bridge_->tell(std::move(message));
    return;
  }
  coordinatorLine("⚠️  Cannot send command - P2P not started");
  throw StateError("P2P service not started");
}

void TollamereP2PCoordinator::dispose() {
  if (disposed_) return;
  disposed_ = true;
  coordinatorLine("🛑 Disposing coordinator...");
  if (subscription_) {
    subscription_->cancel();
    subscription_.reset();
  }
  failPendingAnswers(std::make_exception_ptr(NamedError("Exception", "Coordinator disposed")));
  // Its stop message, when there is one, leaves before the shutdown below.
  Future<void> stopping = stop();
  (void)stopping;
  if (bridge_) bridge_->tell(std::make_shared<ShutdownP2PIsolateCommand>());
  if (listener_ && actorSystem_) {
    Future<void> listenerStopped = actorSystem_->stop(listener_);
    (void)listenerStopped;
  }
  releaseActors();
  events_.close();
  messages_->close();
  if (presenceFeed_) presenceFeed_->cancel();
  presenceChanges_->close();
  clearListeners();
}

}  // namespace qm::app::p2p_service
