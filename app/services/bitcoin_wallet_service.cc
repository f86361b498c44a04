/*
 * Starts a wallet worker behind two local actors, passes commands to it and turns what it reports
 * into state and events for the program. create() builds the facade, initialize() brings the
 * worker up, sendCommand() hands messages to the bridge actor, and shutdown() takes everything
 * down again. Messages from the worker travel the other way: the listener actor passes them to
 * handleEventFromIsolate, which answers the worker's own requests, updates the facade's fields and
 * then publishes the message on events_. Both directions depend on bridge_ and initialized_, which
 * are set during the start and cleared by release(). Coroutines keep the facade alive through
 * shared_from_this(), while long-lived callbacks hold it weakly.
 */
#include "app/services/bitcoin_wallet_service.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/worker_answer.h"
#include "app/services/block_explorer_host.h"
#include "app/services/receive_split_rule.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/async/stop_steps.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/host/process_memory.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"

namespace qm::app {

namespace {

Logger& facadeLog() { return Logger::get("BitcoinWalletService"); }

// The actor through which everything from the worker reaches the facade.
class WalletEventListenerActor final : public runtime::Actor {
 public:
  explicit WalletEventListenerActor(std::function<void(const worker::WalletMessagePtr&)> callback)
      : callback_(std::move(callback)) {}

  // Forwards catalogue messages to the callback and drops the others with a log line. A null
  // message also fails the cast and is logged as "Null". The callback runs to its end before the
  // ready future is returned.
  Future<void> onMessage(runtime::MessagePtr message) override {
    auto catalogue = std::dynamic_pointer_cast<const worker::WalletIsolateMessageBase>(message);
    Logger& log = Logger::get("WalletEventListener");
    if (!catalogue) {
      log.info("[WalletEventListener] Ignored non-WalletIsolateMessageBase: " +
               (message ? message->typeName() : std::string("Null")));
      return makeReadyFuture();
    }
    // Service answer reports are logged at FINE, so they stay out of a log kept at INFO.
    // handleEventFromIsolate applies the same rule.
    log.log(worker::isServiceAnswerReport(*catalogue) ? Level::FINE : Level::INFO,
            "[WalletEventListener] Received: " + catalogue->typeName() + " (messageId: " + catalogue->messageId() +
                ")");
    callback_(catalogue);
    return makeReadyFuture();
  }

 private:
  // Holds the facade only weakly (see initializeSteps), so the actor does not keep it alive
  // through a reference cycle.
  std::function<void(const worker::WalletMessagePtr&)> callback_;
};

// A catalogue message's class name, as logs show it.
std::string facadeClassName(const worker::WalletIsolateMessageBase& message) { return message.typeName(); }

// An exception_ptr does not reveal its type, so the error is thrown again and sorted by the catch
// clauses. The pointer must not be null, because std::rethrow_exception requires a real exception.
bool facadeIsTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}


}  // namespace

// ---- construction ----

std::shared_ptr<BitcoinWalletService> BitcoinWalletService::create(Options options) {
  // The object has to be owned by a shared_ptr before anything is registered: the listener below
  // takes a weak_ptr to it, and the coroutines call shared_from_this().
  std::shared_ptr<BitcoinWalletService> facade(new BitcoinWalletService(std::move(options)));
  // The newest facade's rule serves the lists, whatever a facade retired
  // before it held.
  WalletListRule::putInForce(facade->lists_);
  if (facade->options_.receiveSplitLoader) {
    // A saved or removed policy may change a wallet's receive split, and with
    // it the sending privacy of the next payment.
    std::weak_ptr<BitcoinWalletService> weak = facade;
    // The listener is kept by WalletPolicyService, outside the facade, so it holds a weak_ptr. A
    // strong one would keep the facade alive and its destructor, which removes the listener, would
    // never run.
    facade->policyChangesListener_ = WalletPolicyService::addChangesListener([weak] {
      // Not awaited, as the listener is a plain callback. reloadReceiveSplits logs a failed load
      // itself, so no error is lost here.
      if (auto self = weak.lock()) unawaited(self->reloadReceiveSplits());
    });
  }
  return facade;
}

BitcoinWalletService::BitcoinWalletService(Options options)
    : options_(std::move(options)), keychain_(*options_.keychain) {
  if (options_.keychain == nullptr) throw ArgumentError("keychain", "must be given", std::nullopt);
}

// Undoes the registrations made with objects that can outlive the facade, and stops both timers.
// It does not stop the worker: that needs awaiting, which a destructor cannot do, so shutdown()
// comes first.
BitcoinWalletService::~BitcoinWalletService() {
  // The lists follow this facade's rule no more; the next start reads the
  // record again.
  WalletListRule::takeOutOfForce(lists_.get());
  owedDeletionsRetry_.cancel();
  if (policyChangesListener_) WalletPolicyService::removeChangesListener(*policyChangesListener_);
  if (keychainOpened_) options_.keychain->removeOpenedListener(*keychainOpened_);
  if (networkState_ && networkListener_) networkState_->removeListener(*networkListener_);
  importRetryTimer_.cancel();
}

// ---- start-up ----

Future<void> BitcoinWalletService::initialize(NodeConfigService* nodeSettings, std::string network,
                                              std::optional<NodeConfig> nodeConfig) {
  auto self = shared_from_this();
  // actorSystem_ is set well before initialized_, so testing both also turns away a second call
  // that arrives while the first is waiting for the worker's answer. Such a call returns normally,
  // without waiting for the start to finish.
  if (initialized_ || actorSystem_) {
    facadeLog().warning("BitcoinWalletService already initialized");
    co_return;
  }
  nodeSettings_ = nodeSettings;
  network_ = network;
  facadeLog().info("Initializing Bitcoin wallet infrastructure with isolate (network: " + network + ")");
  worker::registerTollamereV2MessageTypes();
  // The deletions under way are known before the worker asks for a key: it
  // is told nothing of a wallet being deleted (the start-up has read them
  // already, see completeOwedDeletions; a read that fails is tried again).
  co_await loadOwedDeletions();
  // The error is carried out of the catch block because C++ does not allow co_await inside a
  // handler, and the clean-up below has to be awaited.
  std::exception_ptr failure;
  try {
    co_await initializeSteps(nodeSettings, std::move(nodeConfig));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  facadeLog().severe("Failed to initialize Bitcoin wallet infrastructure: " + errorText(failure) + "\n",
                     errorText(failure));
  // Takes down whatever the failed start had already built before the caller sees the error.
  // release() also clears actorSystem_ and initialized_, the two things the guard at the top
  // tests, so initialize() can be called again.
  co_await release();
  std::rethrow_exception(failure);
}

// Builds the parts in order of dependence: actor system, listener, bridge, worker. An exception at
// any point leaves the parts half built, and initialize() then calls release().
Future<void> BitcoinWalletService::initializeSteps(NodeConfigService* nodeSettings,
                                                   std::optional<NodeConfig> nodeConfig) {
  auto self = shared_from_this();
  dbDirectory_ = options_.documentsDirectory;
  facadeLog().info("Database directory: " + dbDirectory_);

  facadeLog().info("Creating actor system in main isolate...");
  actorSystem_ = std::make_unique<runtime::LocalActorSystem>();
  facadeLog().info("✅ Actor system created");

  facadeLog().info("Spawning event listener actor...");
  std::weak_ptr<BitcoinWalletService> weak = self;
  runtime::ActorFactory listenerFactory = [weak]() -> std::shared_ptr<runtime::Actor> {
    // If the facade is gone by the time a message arrives, the lock fails and the message is
    // dropped.
    return std::make_shared<WalletEventListenerActor>([weak](const worker::WalletMessagePtr& message) {
      if (auto facade = weak.lock()) facade->handleEventFromIsolate(message);
    });
  };
  // The listener is spawned before the bridge because the bridge's factory captures a reference to
  // it.
  listener_ = co_await actorSystem_->spawn("wallet-event-listener", listenerFactory);
  facadeLog().info("✅ Event listener actor spawned");

  facadeLog().info("Spawning wallet bridge actor...");
  std::function<std::int64_t()> memory = options_.residentMemory;
  // Without a memory reader in the options the process's own resident memory is used, and 0 stands
  // for a reading that could not be taken.
  if (!memory) memory = [] { return host::residentMemoryBytes().value_or(0); };
  WalletBridgeActor::Options bridgeOptions{options_.launcher, memory};
  runtime::ActorRefPtr listener = listener_;
  runtime::ActorFactory bridgeFactory = [listener, bridgeOptions]() -> std::shared_ptr<runtime::Actor> {
    return std::make_shared<WalletBridgeActor>(listener, bridgeOptions);
  };
  bridge_ = co_await actorSystem_->spawn("wallet-bridge", bridgeFactory);
  facadeLog().info("✅ Wallet bridge actor spawned");
  facadeLog().info("Spawning wallet isolate...");

  std::shared_ptr<const worker::InitializeWalletMessage> start = buildStartMessage(nodeSettings, nodeConfig);
  // Subscribed before the spawn is told, so the answer cannot be missed.
  Future<std::shared_ptr<const worker::WalletInitializedEvent>> confirmed =
      firstWalletEvent<worker::WalletInitializedEvent>(
          eventStream(), [](const worker::WalletInitializedEvent&) { return true; }, Duration::seconds(30));
  bridge_->tell(std::make_shared<SpawnWalletIsolateCommand>(start));
  facadeLog().info("Waiting for wallet isolate to initialize...");

  std::shared_ptr<const worker::WalletInitializedEvent> answer;
  std::exception_ptr waitFailure;
  try {
    answer = co_await confirmed;
  } catch (...) {
    waitFailure = std::current_exception();
  }
  if (waitFailure) {
    // Replaces the general timeout of the wait with one that names the step. Every other error
    // goes on unchanged.
    if (facadeIsTimeout(waitFailure)) throw TimeoutError("Wallet isolate initialization timeout", Duration::seconds(30));
    std::rethrow_exception(waitFailure);
  }
  // An answer that arrives in time can still carry a refusal, so receiving the event does not by
  // itself mean the worker started.
  if (std::optional<WorkerRefusal> refused =
          refusalOf(*answer, nullWhenUnnamed("Wallet isolate initialization failed"))) {
    facadeLog().severe("❌ " + refused->message());
    throw std::move(*refused);
  }
  facadeLog().info("✅ Wallet isolate initialized successfully");

  // Set only after the worker has confirmed, since sendCommand refuses messages until then. The
  // monitoring loop started below also ends as soon as it finds this flag false.
  initialized_ = true;
  facadeLog().info("🎉 Bitcoin wallet infrastructure ready!");
  facadeLog().info("📊 Status: Network=" + network_ + ", Isolate=running");
  tellIsolateActiveWallet();
  // A failed load is logged inside and not thrown, so unreadable receive settings do not undo a
  // start that has succeeded.
  co_await reloadReceiveSplits();
  // Not awaited, because the loop runs for up to two minutes and would hold back the end of
  // initialize() that long.
  unawaited(startSyncProgressMonitoring());
}

// Settles each setting by precedence: the given nodeConfig first, then nodeSettings, then a
// default. With neither, the worker gets no node addresses, start height 0 and P2P switched on.
std::shared_ptr<const worker::InitializeWalletMessage> BitcoinWalletService::buildStartMessage(
    NodeConfigService* nodeSettings, const std::optional<NodeConfig>& nodeConfig) {
  worker::InitializeWalletKeys keys;
  if (nodeConfig) {
    if (bsv::NetworkName::isRegtest(network_)) {
      keys.bitcoinNodeAddress = nodeConfig->regtestNodes;
    } else if (bsv::NetworkName::isMainnet(network_)) {
      keys.bitcoinNodeAddress = nodeConfig->mainnetNodes;
    } else {
      // Any network that is neither regtest nor mainnet uses the testnet nodes.
      keys.bitcoinNodeAddress = nodeConfig->testnetNodes;
    }
  } else {
    keys.bitcoinNodeAddress = nodeSettings ? nodeSettings->activeNodes() : std::vector<std::string>{};
  }
  std::optional<NetworkSettings> entry;
  if (nodeConfig) entry = nodeConfig->settingsFor(network_);
  // An entry's height is final, even when it is 0; nodeSettings is asked only if the given config
  // has no entry for this network.
  keys.startHeight = entry ? entry->startHeight : (nodeSettings ? nodeSettings->startHeightFor(network_) : 0);
  std::optional<NodeConfig> held = nodeSettings ? nodeSettings->config() : std::nullopt;
  keys.enableP2P = nodeConfig ? nodeConfig->enableP2P : (held ? held->enableP2P : true);
  // Unlike the height, an entry without a CDN address falls back to nodeSettings.
  keys.cdnBaseUrl = entry && entry->cdnBaseUrl ? entry->cdnBaseUrl
                                                : (nodeSettings ? nodeSettings->cdnBaseUrlFor(network_) : std::nullopt);
  // No such fallback here: when there is an entry, its value is taken as it stands.
  keys.arcBaseUrl = entry ? entry->arcBaseUrl : (nodeSettings ? nodeSettings->arcBaseUrlFor(network_) : std::nullopt);
  keys.blockExplorerHost = options_.blockExplorerHost.empty() ? blockExplorerHost() : options_.blockExplorerHost;
  keys.headerCheckpoint = loadHeaderCheckpoint(network_);
  keys.dbDirectory = dbDirectory_;
  keys.dbInstanceName = db_constants::walletDbInstanceName(NetworkSettings::keyFor(network_));
  keys.networkType = network_;
  // The node's RPC login is handed over for regtest only; on other networks these three fields
  // keep their defaults.
  if (network_ == "regtest") {
    keys.nodeRpcUrl = options_.regtestRpc.url;
    keys.nodeRpcUser = options_.regtestRpc.user;
    keys.nodeRpcPassword = options_.regtestRpc.password;
  }
  keys.peerId = std::nullopt;
  keys.headerBackfillAllowed = headerBackfillAllowed_;
  keys.testMode = false;
  return std::make_shared<const worker::InitializeWalletMessage>(std::move(keys));
}

// Returns the checkpoint file's bytes for mainnet and nothing for other networks. A file that
// cannot be opened is thrown as an error and caught in the same function, so every failure ends as
// a warning and an empty result, and the start goes on without a checkpoint.
std::optional<Bytes> BitcoinWalletService::loadHeaderCheckpoint(std::string_view network) const {
  if (!bsv::NetworkName::isMainnet(network)) return std::nullopt;
  const std::string asset = "assets/headers/mainnet.svhc";
  try {
    const std::filesystem::path path = std::filesystem::path(options_.assetsDirectory) / asset;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StateError("Unable to load asset: " + asset);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
  } catch (...) {
    facadeLog().warning("No header checkpoint for " + std::string(network) + " (" + asset +
                        "): " + errorText(std::current_exception()));
    return std::nullopt;
  }
}

// ---- shutdown ----

Future<void> BitcoinWalletService::release() {
  // Serves both a failed start and a normal shutdown, so any of the parts may be null and each
  // step checks for that.
  auto self = shared_from_this();
  // Each step runs whatever an earlier one did: a worker that did not stop
  // must not leave the listener actor or the actor system running.
  std::vector<StopStep> steps;
  // The worker goes first, because stopping it means asking the bridge actor, which needs a
  // running actor system.
  steps.push_back({"wallet worker", [this] { return stopWorker(); }});
  steps.push_back({"event listener", [this]() -> Future<void> {
                     // The member is emptied before the stop is awaited, so a second release()
                     // finds nothing left to stop.
                     runtime::ActorRefPtr listener = std::exchange(listener_, nullptr);
                     return listener && actorSystem_ ? actorSystem_->stop(listener) : makeReadyFuture();
                   }});
  steps.push_back({"actor system", [this] { return actorSystem_ ? actorSystem_->shutdown() : makeReadyFuture(); }});
  StopStepFailed failed = [](const std::string&, const std::exception_ptr& error) {
    facadeLog().severe("Error during shutdown: " + errorText(error) + "\n", errorText(error));
  };
  Future<std::exception_ptr> releasing = runStopSteps(std::move(steps), failed);
  const std::exception_ptr failure = co_await releasing;
  // Destroyed only after all steps have ended, since they use it through this pointer.
  actorSystem_.reset();
  initialized_ = false;
  if (!failure) facadeLog().info("✅ Bitcoin wallet infrastructure shut down");
}

// Asks the worker to finish and waits up to 30 seconds. A timeout or error is only logged, and the
// bridge actor is stopped in either case, so a silent worker delays the shutdown but does not
// block it.
Future<void> BitcoinWalletService::stopWorker() {
  auto self = shared_from_this();
  if (!bridge_) co_return;
  std::exception_ptr failure;
  try {
    // bridge_ stays set during this wait, so a key request the worker makes while closing can
    // still be answered through tellBridge.
    auto done = co_await bridge_->ask<WalletIsolateShutdownDone>(std::make_shared<ShutdownWalletIsolateCommand>(),
                                                                Duration::seconds(30));
    (void)done;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) facadeLog().warning("Wallet isolate shutdown not confirmed: " + errorText(failure));
  // From here on tellBridge drops messages and sendCommand throws.
  runtime::ActorRefPtr bridge = std::exchange(bridge_, nullptr);
  if (actorSystem_) co_await actorSystem_->stop(bridge);
}

Future<void> BitcoinWalletService::shutdown() {
  auto self = shared_from_this();
  // A facade kept after its shutdown (a retired start-up) reads nothing
  // again over the databases closed after it.
  shutDown_ = true;
  // This step and the next two come before the initialized_ check, so they also take effect on a
  // facade that never started or whose start failed.
  WalletListRule::takeOutOfForce(lists_.get());
  owedDeletionsRetry_.cancel();
  if (keychainOpened_) options_.keychain->removeOpenedListener(*std::exchange(keychainOpened_, std::nullopt));
  if (!initialized_) co_return;
  facadeLog().info("Shutting down Bitcoin wallet infrastructure...");
  // True while any pending-import change may not be stored yet. With savesAsked_ at 3 and
  // savesWritten_ at 2, for example, the counters alone are enough to ask for another save.
  if (writingPendingImports_ || savesWritten_ < savesAsked_ || pendingImportsHeldBack_ || pendingImportsUnwritten_) {
    // What an import's end changed of the pending list is stored before the
    // program goes (a save held back by a stored list that did not read
    // tries its read once more, a write that failed is tried again).
    Future<SaveOutcome> stored = savePendingImports();
    co_await stored;
  }
  Future<void> releasing = release();
  co_await releasing;
  importRetryTimer_.cancel();
  // The streams close after release(), so events the worker sends while stopping still reach the
  // listeners.
  events_.close();
  pendingImportChanges_.close();
}

// ---- events ----

void BitcoinWalletService::tellBridge(runtime::MessagePtr message) {
  // Drops the message silently when there is no bridge, as happens to late answers during
  // shutdown. sendCommand throws in that case instead.
  if (bridge_) bridge_->tell(std::move(message));
}

// Built on first use and not in the constructor, where weak_from_this() would still be empty and
// every callback would find no facade.
WorkerKeychainAnswers& BitcoinWalletService::keychainAnswers() {
  if (!keychainAnswers_) {
    std::weak_ptr<BitcoinWalletService> weak = weak_from_this();
    keychainAnswers_.emplace(WorkerKeychainAnswers::Options{
        .keychain = options_.keychain,
        .tell =
            [weak](runtime::MessagePtr message) {
              if (auto self = weak.lock()) self->tellBridge(std::move(message));
            },
        .owedRemoval =
            [weak](const std::string& key) {
              auto self = weak.lock();
              // Gives false once the facade is gone, so no removal is reported as owed then.
              return self && self->nameOwedRemoval(key);
            }});
  }
  return *keychainAnswers_;
}

// Handles one worker message in a fixed order: requests are answered and go no further, reports
// update the facade's state, and only then is the message published. Message types without a
// branch of their own are still published.
void BitcoinWalletService::handleEventFromIsolate(const worker::WalletMessagePtr& message) {
  const std::string name = facadeClassName(*message);
  facadeLog().log(worker::isServiceAnswerReport(*message) ? Level::FINE : Level::INFO,
                 "📩 Event from isolate: " + name + " (messageId: " + message->messageId() + ")");

  // Requests of the worker: answered here, kept off the stream.
  if (keychainAnswers().answer(message)) return;
  // Every signing request is answered with an error. The reply carries the request's correlationId
  // so that the worker can match it to what it asked.
  if (auto sign = std::dynamic_pointer_cast<const worker::SignCallbackTokenCommand>(message)) {
    const std::string error = StateError("status callbacks are off").toString();
    facadeLog().warning("Callback token not signed: " + error);
    worker::SignCallbackTokenResponseKeys keys;
    keys.correlationId = sign->correlationId;
    keys.error = error;
    tellBridge(std::make_shared<const worker::SignCallbackTokenResponse>(std::move(keys)));
    return;
  }

  if (auto result = std::dynamic_pointer_cast<const worker::HeaderSyncResultEvent>(message)) {
    if (std::optional<WorkerRefusal> refused = refusalOf(*result, nullWhenUnnamed("Header CDN not used"))) {
      // A refused header download is only a warning, as the peers deliver the rest.
      facadeLog().warning(refused->message() + " (tip " + std::to_string(result->finalHeight) +
                          "); peers supply the remaining headers");
    }
  } else if (auto heights = std::dynamic_pointer_cast<const worker::HeaderSyncHeightsEvent>(message)) {
    blockHeight_ = heights->localHeight;
  } else if (auto cdn = std::dynamic_pointer_cast<const worker::CdnSyncProgressEvent>(message)) {
    facadeLog().info("📡 CDN sync: " + cdn->phase + " " + std::to_string(cdn->current) + "/" +
                     std::to_string(cdn->total));
  } else if (auto progress = std::dynamic_pointer_cast<const worker::WalletImportProgressEvent>(message)) {
    onImportProgress(progress);
  } else if (auto queued = std::dynamic_pointer_cast<const worker::WalletImportQueuedEvent>(message)) {
    onImportQueued(*queued);
  } else if (auto completed = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(message)) {
    onImportFinished(*completed);
  } else if (auto created = std::dynamic_pointer_cast<const worker::WalletCreatedEvent>(message)) {
    // A WalletCreatedEvent can also report a failure, so the wallet is considered for activation
    // only when the event carries no refusal.
    if (!refusalOf(*created)) unawaited(activateIfNoneActive(created->walletId));
  } else if (auto deleted = std::dynamic_pointer_cast<const worker::WalletDeletedEvent>(message)) {
    if (!refusalOf(*deleted)) {
      onWalletDeleted(deleted->walletId);
    } else {
      onWalletDeleteFailed(deleted->walletId);
    }
  } else if (auto status = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(message)) {
    if (status->status == "p2p_connected" || status->status == "fully_initialized") {
      facadeLog().info("✅ " + status->message);
    } else if (status->status == "ready") {
      facadeLog().info("✅ " + status->message);
      ++readiesSeen_;
      unawaited(onReady());
    } else if (status->status == "p2p_unavailable") {
      facadeLog().warning("⚠️  " + status->message);
    } else if (status->status == "isolate_exited") {
      facadeLog().fine("Status: " + status->status + " - " + status->message);
      onWorkerExited();
    } else {
      facadeLog().fine("Status: " + status->status + " - " + status->message);
    }
  }
  // Recorded before publication, so a listener that calls syncStateEvents() on hearing the event
  // finds it already included.
  rememberSyncState(message);
  // Before the event goes out, so a listener that hears it reads the new
  // state.
  followReadModelLag(readModelLag_, *message);
  if (!events_.isClosed()) events_.add(message);
}

// Keeps the latest message of each kind, filed under a short key; messages that match no key are
// not kept. "fully_initialized" and "p2p_error" share one key, as do "p2p_connected" and
// "p2p_unavailable", so the later of the two replaces the earlier.
void BitcoinWalletService::rememberSyncState(const worker::WalletMessagePtr& message) {
  std::string key;
  if (auto status = dynamic_cast<const worker::WalletStatusEvent*>(message.get())) {
    if (status->status == "initializing") key = "start";
    if (status->status == "fully_initialized" || status->status == "p2p_error") key = "status";
    if (status->status == "p2p_unavailable" || status->status == "p2p_connected") key = "node";
  } else if (dynamic_cast<const worker::CdnSyncProgressEvent*>(message.get()) != nullptr) {
    key = "cdn";
  } else if (dynamic_cast<const worker::HeaderSyncResultEvent*>(message.get()) != nullptr) {
    key = "cdnResult";
  } else if (dynamic_cast<const worker::HeaderSyncHeightsEvent*>(message.get()) != nullptr) {
    key = "heights";
  } else if (dynamic_cast<const worker::HeaderBackfillProgressEvent*>(message.get()) != nullptr) {
    key = "backfill";
  }
  if (key.empty()) return;
  // A worker that starts again makes the whole earlier state stale, so everything is forgotten and
  // not just the old "start" entry.
  if (key == "start") syncState_.clear();
  // Removing and then appending keeps the list in order of last arrival: heights, cdn, heights
  // leaves cdn followed by the newer heights.
  std::erase_if(syncState_, [&](const auto& entry) { return entry.first == key; });
  syncState_.emplace_back(key, message);
}

// Returns the kept messages oldest first, so a listener that subscribed late can replay them in
// the order they came.
std::vector<worker::WalletMessagePtr> BitcoinWalletService::syncStateEvents() const {
  std::vector<worker::WalletMessagePtr> out;
  out.reserve(syncState_.size());
  for (const auto& [key, message] : syncState_) out.push_back(message);
  return out;
}

Future<void> BitcoinWalletService::reloadReceiveSplits() {
  auto self = shared_from_this();
  if (!options_.receiveSplitLoader) co_return;
  std::exception_ptr failure;
  try {
    std::map<std::string, ReceiveSplit> loaded = co_await options_.receiveSplitLoader();
    // Assigned only after the load has succeeded, so a failed reload leaves the previous settings
    // in use.
    receiveSplits_ = std::move(loaded);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) facadeLog().warning("Receive-in-parts settings not read: " + errorText(failure));
}

Future<void> BitcoinWalletService::startSyncProgressMonitoring() {
  auto self = shared_from_this();
  for (int round = 0; round < 24; ++round) {
    co_await delay(Duration::seconds(5));
    // Checked after every pause, so the loop ends within about five seconds of a shutdown. Until
    // then the coroutine keeps the facade alive.
    if (!initialized_) co_return;
    // Every five seconds for two minutes: for a reader who asks for detail.
    facadeLog().fine("⏳ Header sync status: height=" + std::to_string(blockHeight_.value_or(0)) + ", headers=0");
  }
}

// ---- commands ----

void BitcoinWalletService::sendCommand(worker::WalletMessagePtr message) {
  // Throws when the worker is not running, so the caller learns that the command went nowhere.
  if (!initialized_ || !bridge_) {
    facadeLog().warning("Cannot send command - wallet service not initialized");
    throw StateError("Wallet service not initialized");
  }
  if (auto deletion = std::dynamic_pointer_cast<const worker::DeleteWalletCommand>(message)) {
    // A deletion is never only told: it is the one act, stored first and
    // owed until the worker answers.
    const std::string walletId = deletion->walletId;
    // The caller gets no future for a deletion sent this way; a failure shows up only in the log
    // line below.
    Future<std::vector<KeychainStorageImpl::KeyLeft>> deleting = deleteWallet(walletId, deletion->reason);
    deleting.onComplete([walletId](const Future<std::vector<KeychainStorageImpl::KeyLeft>>& done) {
      if (done.hasError()) facadeLog().warning("Wallet " + walletId + " was not deleted: " + errorText(done.error()));
    });
    return;
  }
  // Payments get their privacy setting here, at the moment of sending, so the latest loaded
  // receive settings apply.
  bridge_->tell(withSendingPrivacy(message, receiveSplits_, activeWalletId_));
}

worker::WalletMessagePtr BitcoinWalletService::withSendingPrivacy(
    const worker::WalletMessagePtr& message, const std::map<std::string, ReceiveSplit>& receiveSplits,
    const std::string& activeWalletId) {
  // Other messages, and payments that already name a privacy setting, pass through untouched, so
  // the sender's explicit choice wins.
  auto pay = std::dynamic_pointer_cast<const worker::PayInvoiceCommand>(message);
  if (!pay || pay->privacy) return message;
  // An empty walletId stands for the active wallet: with activeWalletId "w1", the split stored for
  // "w1" is used. A wallet without a stored split counts as automatic.
  const std::string& walletId = pay->walletId.empty() ? activeWalletId : pay->walletId;
  ReceiveSplit split = ReceiveSplit::automatic;
  if (auto it = receiveSplits.find(walletId); it != receiveSplits.end()) split = it->second;
  std::optional<wallet::PaymentPrivacy> privacy = ReceiveSplitRule::sendingPrivacy(split);
  // The rule may yield no setting for a split, and then the original message is sent as it is.
  if (!privacy) return message;
  return pay->withPrivacy(privacy->toMap().asMap());
}

void BitcoinWalletService::triggerTransactionStatusCheck() {
  // Returns quietly when the worker is not running, where sendCommand would throw.
  if (!initialized_ || !bridge_) return;
  sendCommand(std::make_shared<const worker::TriggerTransactionStatusCheckCommand>());
}

}  // namespace qm::app
