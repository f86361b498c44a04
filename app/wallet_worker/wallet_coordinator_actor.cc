/*
 * Runs the wallet worker's side of the message channel: a message is unwrapped, matched to a route
 * and handled, and a handler's failure goes back to the main side as a WalletErrorEvent.
 * Initialization opens the database, builds the key store and block explorer, then starts the
 * library in the background. Once the library reports ready, a second sequence subscribes to its
 * events, preloads keys and announces that commands are taken. releaseResources undoes this,
 * library before database. Handlers share library_, keyStore_ and the two promises, so code that
 * suspends must expect them to change meanwhile.
 */
#include "app/wallet_worker/wallet_coordinator_actor.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/isolate_secure_storage.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/stop_steps.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/cdn_header_sync_service.h"
#include "wallet/chain/teranode_merkle_proof_source.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/pushdrop_plugin.h"
#include "wallet/storage/vaduzored_schemas.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker {
namespace {

// The id under which initializeWallet removes the registered plugin before it puts its own in
// place.
constexpr const char* kCoordinatorPushDropId = wallet::PushDropPlugin::kId;

// The channel timing every wallet of the worker uses.
wallet::ChannelTiming coordinatorChannelTiming() {
  // In minutes the margin is 30 and the minimum lifetime 45, which leaves 15 between them. Raising
  // the margin to 2700 or more without raising the lifetime would use up that gap.
  return wallet::ChannelTiming{
      .settlementMargin = Duration::seconds(1800),
      .minimumLifetime = Duration::seconds(2700),
      .resendAfter = Duration::seconds(2),
      .resendAtMost = Duration::seconds(30),
      .confirmWithin = Duration::seconds(20),
  };
}

// The database is opened before the future exists, so a failure is thrown by the call itself and
// not carried in the future. initializeWallet calls it inside its try block, which catches both
// kinds.
Future<std::shared_ptr<db::Database>> coordinatorOpenDatabase(std::string directory, std::string instanceName) {
  db::Database::Options options;
  options.directory = std::move(directory);
  options.name = std::move(instanceName);
  options.schemas = wallet::VadUzoredSchemas::allSchemas();
  return makeReadyFuture(db::Database::open(std::move(options)));
}

std::string coordinatorFlagText(bool value) { return value ? "true" : "false"; }

}  // namespace

// There are just two outcomes: whatever is not the main network, regtest included, gets the
// testnet parameters.
std::shared_ptr<wallet::ScriptPlugin> makeDefaultPushDropPlugin(bool mainNetwork) {
  return std::make_shared<wallet::PushDropPlugin>(mainNetwork ? bsv::Network::mainnet : bsv::Network::testnet);
}

// Only these two factories get a default, because initializeWallet calls them without a test. The
// other optional ones used here, such as makeBlockExplorer and sendToMain, may stay empty and are
// tested before use. The routes are registered in the constructor so that they stand before the
// first message arrives.
WalletCoordinatorActor::WalletCoordinatorActor(WalletCoordinatorOptions options) : options_(std::move(options)) {
  if (!options_.makeLibrary) options_.makeLibrary = makeWorkerLibrary;
  if (!options_.openDatabase) options_.openDatabase = coordinatorOpenDatabase;
  registerCoreHandlers();
  registerLifecycleHandlers();
  registerPaymentHandlers();
}

WalletCoordinatorActor::~WalletCoordinatorActor() = default;

// The registration decides how dispatch treats a handler. An awaited one holds dispatch until its
// future ends, as initialization needs; a detached one lets dispatch return at once, so a slow
// network retry does not hold up later messages.
void WalletCoordinatorActor::registerCoreHandlers() {
  awaited<InitializeWalletMessage>(&WalletCoordinatorActor::initializeWallet);
  // The key store's answers carry no readiness check, as the handlers test keyStore_ themselves.
  inlined<SecureStorageResponse>(&WalletCoordinatorActor::handleSecureStorageResponse);
  inlined<SecureStorageWaiting>(&WalletCoordinatorActor::handleSecureStorageWaiting);
  inlined<SetActiveWalletCommand>(&WalletCoordinatorActor::setActiveWallet);
  inlined<UpdatePeerIdCommand>(&WalletCoordinatorActor::updatePeerId);
  inlined<SetHeaderBackfillAllowedCommand>(&WalletCoordinatorActor::setHeaderBackfillAllowed);
  // This handler uses library_ without a test, so the check on the route is what keeps it from a
  // null pointer.
  inlined<TriggerTransactionStatusCheckCommand>(&WalletCoordinatorActor::triggerTransactionStatusCheck,
                                                Check::ensureReady);
  detached<RetryNetworkCommand>(&WalletCoordinatorActor::retryNetwork);
  inlined<SendTransactionCommand>(&WalletCoordinatorActor::sendTransaction);
}

Future<void> WalletCoordinatorActor::preStart() {
  Logger::root().setLevel(Level::INFO);
  if (options_.attachConsoleLog) {
    LogSink sink;
    sink.format = logformat::walletWorker;
    // The sink lives in a member because a local one would end with this method. postStop leaves
    // it in place, so its last log line can still be written.
    consoleLog_ = std::make_unique<ScopedLogSink>(std::move(sink));
  }
  log().info("[WalletCoordinator] Coordinator actor started in wallet isolate");
  return makeReadyFuture();
}

// Ends the actor's own timers and marks it stopped. The library and the database are not touched
// here; letting them go is the work of releaseResources.
Future<void> WalletCoordinatorActor::postStop() {
  stopped_ = true;
  syncHeightTimer_.cancel();
  serviceCheckTimer_.cancel();
  log().info("[WalletCoordinator] 🛑 Coordinator actor stopped");
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::onMessage(runtime::MessagePtr message) {
  // One layer of LocalMessage is taken off before the null test, so a wrapper with an empty
  // payload is ignored like a null message. dispatch dereferences the pointer without a further
  // test.
  if (auto local = std::dynamic_pointer_cast<const runtime::LocalMessage>(message)) message = local->payload();
  if (!message) return makeReadyFuture();
  return dispatch(std::move(message));
}

// The message is taken by value, so the coroutine keeps it alive while a handler is suspended.
// Example: a TriggerTransactionStatusCheckCommand that arrives before initialization finds its
// route, ensureReady throws StateError, and the main side receives a WalletErrorEvent whose text
// starts with "Error handling" and the class name.
Future<void> WalletCoordinatorActor::dispatch(runtime::MessagePtr message) {
  const std::string className = runtime::messageClassName(*message);
  log().info("[WalletCoordinator] 📨 Received: " + className);
  std::optional<Route> route = routes_.dispatch(*this, *message);
  // A message without a route is logged and gets no answer.
  if (!route) {
    log().info("[WalletCoordinator] Unknown message type: " + className);
    co_return;
  }
  std::exception_ptr failure;
  try {
    // The check runs before the handler starts and inside the outer try, so a refused detached
    // message is answered to the main side too, unlike a failure of the detached handler itself.
    if (route->check == Check::ensureReady) ensureReady();
    if (route->runs == Runs::detached) {
      Future<void> running;
      try {
        // A handler may throw before it returns a future. Turning that into a failed future sends
        // both kinds of failure through the one callback below.
        running = route->start(*this);
      } catch (...) {
        running = makeFailedFuture<void>(std::current_exception());
      }
      // A detached handler answers its own failures; what still escapes is
      // only logged. The actor stays alive until the handler ends.
      std::shared_ptr<WalletCoordinatorActor> self = shared_from_this();
      running.onComplete([self, className](const Future<void>& done) {
        if (done.hasError()) {
          self->log().warning("[WalletCoordinator] ⚠️ Detached handling of " + className + " failed",
                              errorText(done.error()));
        }
      });
    } else {
      Future<void> running = route->start(*this);
      co_await running;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) answerFailure(className, failure);
}

// Reached from dispatch for failed checks and for handlers that are not detached. initializeWallet
// catches its own failures and reports them with its own pair of events.
void WalletCoordinatorActor::answerFailure(const std::string& className, std::exception_ptr error) {
  const std::string text = errorText(error);
  log().severe("[WalletCoordinator] ❌ Error handling message: " + text);
  sendToMain(std::make_shared<WalletErrorEvent>(WalletErrorKeys{
      .error = "Error handling " + className + ": " + text,
      .errorCode = errorCodeOfFailure(error),
  }));
}

void WalletCoordinatorActor::sendToMain(std::shared_ptr<const WalletIsolateMessageBase> message) const {
  // With no sender configured the message is dropped without a log line, so callers need no test
  // of their own.
  if (options_.sendToMain) options_.sendToMain(std::move(message));
}

// Passing means that the library object exists, not that it has finished starting:
// initializeWallet sets both members before startLibrary runs. libraryReady_ is what tells when
// the start has got far enough.
void WalletCoordinatorActor::ensureReady() const {
  if (!initialized_ || !library_) throw StateError(kNotInitialized);
}

// ---- the small inline handlers ----

void WalletCoordinatorActor::handleSecureStorageResponse(std::shared_ptr<const SecureStorageResponse> message) {
  // An answer before the key store exists has nobody to go to.
  if (keyStore_) keyStore_->handleResponse(*message);
}

void WalletCoordinatorActor::handleSecureStorageWaiting(std::shared_ptr<const SecureStorageWaiting> message) {
  if (keyStore_) keyStore_->handleWaiting(*message);
}

void WalletCoordinatorActor::setActiveWallet(std::shared_ptr<const SetActiveWalletCommand> message) {
  // The id is stored without looking the wallet up. A choice made before preloadWalletKeys ends
  // also wins over the restored wallet, because that method only fills an empty id.
  activeWalletId_ = message->walletId;
  log().info("[WalletCoordinator] 🔑 Active wallet: " + activeWalletId_);
}

void WalletCoordinatorActor::updatePeerId(std::shared_ptr<const UpdatePeerIdCommand> message) {
  // An empty id replaces the current one here, whereas initializeWallet skips an empty one.
  peerId_ = message->peerId;
  log().info("[WalletCoordinator] 🔄 Peer ID updated: " + peerId_);
}

void WalletCoordinatorActor::setHeaderBackfillAllowed(std::shared_ptr<const SetHeaderBackfillAllowedCommand> message) {
  // The library asks through the downloadAllowed callback, which reads this member at each call,
  // so a change takes effect at the next question without a restart.
  headerBackfillAllowed_ = message->allowed;
  log().info("[WalletCoordinator] Older headers may be downloaded now: " + coordinatorFlagText(headerBackfillAllowed_));
}

void WalletCoordinatorActor::triggerTransactionStatusCheck(
    std::shared_ptr<const TriggerTransactionStatusCheckCommand>) {
  library_->tell(std::make_shared<wallet::coordinator::CheckPendingTransactionsCommand>());
}

Future<void> WalletCoordinatorActor::retryNetwork(std::shared_ptr<const RetryNetworkCommand>) {
  // Every service the network's state is made of is asked at once: the
  // block explorer beside the library's header download and node peers.
  auto keepAlive = shared_from_this();
  // Both calls are made before either is awaited, so neither waits for the other to finish first.
  // "network_retried" goes out after both, and therefore after any peer status that
  // tryNetworkAgain sends.
  Future<void> explorer = askExplorer();
  Future<void> trying = tryNetworkAgain();
  co_await trying;
  co_await explorer;
  sendToMain(std::make_shared<WalletStatusEvent>(
      WalletStatusKeys{.status = "network_retried", .message = "The network was tried again"}));
}

Future<void> WalletCoordinatorActor::tryNetworkAgain() {
  auto keepAlive = shared_from_this();
  // Stays empty when there is no ready library, when the retry throws, or when the library itself
  // gives no answer. No peer status is sent then, so the main side keeps the one it had; true or
  // false sends connected or unavailable.
  std::optional<bool> connected;
  if (library_ && library_->isReady()) {
    try {
      Future<std::optional<bool>> retrying = library_->retryNetwork();
      connected = co_await retrying;
    } catch (const std::exception& e) {
      // Still starting, or stopping: its own start or stop reports.
      log().info("[WalletCoordinator] The network is not tried again now: " + errorText(e));
    }
  }
  if (connected) {
    sendToMain(std::make_shared<WalletStatusEvent>(
        *connected ? WalletStatusKeys{.status = "p2p_connected", .message = "Bitcoin P2P node connected"}
                   : WalletStatusKeys{.status = "p2p_unavailable", .message = "Bitcoin P2P unavailable - using API fallback"}));
  }
}

void WalletCoordinatorActor::sendTransaction(std::shared_ptr<const SendTransactionCommand>) {
  throw UnsupportedError("Send transaction not yet implemented");
}

// ---- initialization ----

Future<void> WalletCoordinatorActor::initializeWallet(std::shared_ptr<const InitializeWalletMessage> message) {
  // A repeated request is answered with success, and nothing in its message is applied, not even a
  // different network.
  if (initialized_) {
    log().warning("[WalletCoordinator] ⚠️  Already initialized");
    sendToMain(std::make_shared<WalletInitializedEvent>(WalletInitializedKeys{.success = true}));
    co_return;
  }
  std::exception_ptr failure;
  try {
    log().info("[WalletCoordinator] 🚀 Initializing VadUzored in wallet isolate...");
    headerBackfillAllowed_ = message->headerBackfillAllowed;
    network_ = message->networkType;
    if (message->peerId && !message->peerId->empty()) peerId_ = *message->peerId;
    const std::string& networkType = message->networkType;
    // Two regtest tests serve different choices. The literal name decides whether an explorer and
    // a header download URL are used; isRegtest decides the ARC service and the proof source.
    // Should isRegtest accept another spelling, that network would still need an explorer host.
    const bool exactlyRegtest = networkType == "regtest";
    const bool mainNetwork = bsv::NetworkName::isMainnet(networkType);
    const bool regtestNetwork = bsv::NetworkName::isRegtest(networkType);
    // The worker knows no explorer of its own: one the build did not name
    // would be sent every imported wallet's addresses. Refused before
    // anything is opened.
    if (!exactlyRegtest && !options_.makeBlockExplorer && message->blockExplorerHost.value_or("").empty()) {
      throw ArgumentError("No block explorer host for network " + networkType);
    }

    Future<std::shared_ptr<db::Database>> opening = options_.openDatabase(message->dbDirectory, message->dbInstanceName);
    walletDatabase_ = co_await opening;

    // The key store, the explorer and the library are held by this actor and hold these callbacks
    // in turn. Strong pointers in them would form a cycle that keeps the actor alive for good;
    // with a weak one, a late callback finds nobody and does nothing.
    std::weak_ptr<WalletCoordinatorActor> weakSelf = weak_from_this();
    // The key store has no storage access of its own here: its requests leave through sendToMain,
    // and the answers come back as SecureStorageResponse messages to handleSecureStorageResponse.
    keyStore_ = std::make_shared<IsolateSecureStorage>([weakSelf](std::shared_ptr<const WalletIsolateMessageBase> m) {
      if (auto self = weakSelf.lock()) self->sendToMain(std::move(m));
    });

    if (!exactlyRegtest) {
      if (options_.makeBlockExplorer) {
        blockExplorer_ = options_.makeBlockExplorer(networkType);
      } else {
        // The optional can be dereferenced because the check above has already thrown for a
        // missing host.
        blockExplorer_ = std::make_shared<wallet::WhatsOnChainDataSource>(
            networkType, nullptr, wallet::WhatsOnChainBaseUrls::atHost(*message->blockExplorerHost));
      }
      // Its answers are part of the network's state on the main side: a
      // link over which the explorer answers is no link that is down.
      if (blockExplorer_) {
        blockExplorer_->observeAnswers([weakSelf](wallet::ServiceAnswer answer, const std::string& why) {
          if (auto self = weakSelf.lock()) self->explorerMet(answer, why);
        });
      }
    }

    // The first match wins: a base URL in the message overrides the network's own choice, even on
    // mainnet. Without one, each network that is neither main nor regtest falls to the testnet
    // service.
    wallet::ArcServiceConfig arcConfig = message->arcBaseUrl ? wallet::ArcServiceConfig::custom(*message->arcBaseUrl)
                                         : mainNetwork        ? wallet::ArcServiceConfig::bsvaArcadeMainnet()
                                         : regtestNetwork     ? wallet::ArcServiceConfig::custom(options_.regtestArcBaseUrl)
                                                              : wallet::ArcServiceConfig::bsvaArcadeTestnet();

    std::shared_ptr<WorkerLibrary> library = options_.makeLibrary();
    library_ = library;
    // Set before the library starts, so ensureReady lets commands through during the start. It has
    // to follow the assignment of library_, which such handlers use.
    initialized_ = true;

    if (options_.makePushDropPlugin) {
      // The registry is shared by the whole process, so the entry under this id is taken out
      // before the network's own plugin goes in. This happens before the library starts.
      wallet::PluginRegistry& registry = wallet::PluginRegistry::instance();
      registry.unregister(kCoordinatorPushDropId);
      registry.registerPlugin(options_.makePushDropPlugin(mainNetwork));
    }

    // Success here says that the pieces exist and the start is about to begin. Readiness for
    // commands follows as the "ready" status from runReadySequence, and the end of the start as
    // "fully_initialized" from startLibrary.
    sendToMain(std::make_shared<WalletInitializedEvent>(WalletInitializedKeys{.success = true}));
    sendToMain(std::make_shared<WalletStatusEvent>(WalletStatusKeys{
        .status = "initializing", .message = "VadUzored actor system created, starting initialization..."}));

    auto options = std::make_shared<wallet::VadUzoredOptions>();
    options->arcConfig = arcConfig;
    options->blockchainDataSource = blockExplorer_;
    if (!exactlyRegtest) options->headerDownloadUrl = message->cdnBaseUrl;
    options->channelTiming = coordinatorChannelTiming();
    options->connectPeers = message->enableP2P;
    options->headerWindow = message->headerCheckpoint;
    options->hostDatabase = walletDatabase_;
    options->downloadAllowed = [weakSelf]() -> Future<bool> {
      auto self = weakSelf.lock();
      // Once the actor is gone the answer is no, so nothing further is downloaded on its behalf.
      return makeReadyFuture(self != nullptr && self->headerBackfillAllowed_);
    };
    // Left for the test networks alone: neither mainnet nor regtest gets this proof source, even
    // when a factory is configured.
    if (!mainNetwork && !regtestNetwork && options_.makeMerkleProofSource) {
      options->merkleProofSource = options_.makeMerkleProofSource();
    }
    options->networkName = networkType;
    options->onBackfillProgress = [weakSelf](std::int64_t lowestHeight, std::int64_t checkpointHeight) {
      if (auto self = weakSelf.lock()) {
        self->sendToMain(std::make_shared<HeaderBackfillProgressEvent>(
            HeaderBackfillProgressKeys{.lowestHeight = lowestHeight, .checkpointHeight = checkpointHeight}));
      }
    };
    options->onDownloadProgress = [weakSelf](std::int64_t current, std::int64_t total, wallet::CdnSyncPhase phase) {
      if (auto self = weakSelf.lock()) {
        self->sendToMain(std::make_shared<CdnSyncProgressEvent>(
            CdnSyncProgressKeys{.current = current, .total = total, .phase = std::string(wallet::enumName(phase))}));
      }
    };
    options->onDownloadPassFailed = [weakSelf](wallet::ServiceAnswer answer, const std::string& error) {
      if (auto self = weakSelf.lock()) self->tellHeaderService(answer, error);
    };
    options->onDownloadResult = [weakSelf](const wallet::CdnSyncResult& result) {
      if (auto self = weakSelf.lock()) self->reportHeaderSyncResult(result);
    };
    // An empty address is treated as none, so the option keeps its default.
    if (message->bitcoinNodeAddress && !message->bitcoinNodeAddress->empty()) {
      options->nodeAddresses = message->bitcoinNodeAddress;
    }
    options->secureStorage = keyStore_;
    options->startHeight = message->startHeight;

    // Registered before startLibrary is called, so the ready signal cannot pass unheard.
    library->whenReady([weakSelf] {
      if (auto self = weakSelf.lock()) {
        Future<void> readying = self->runReadySequence();
        // The callback does nothing but hold the actor alive until the ready sequence has ended.
        readying.onComplete([self](const Future<void>&) {});
      }
    });
    // The start is not awaited, so this handler ends and the actor can take messages while the
    // library is still starting. The callback on the next line again only keeps the actor alive.
    Future<void> starting = startLibrary(library, std::move(options), message->enableP2P);
    starting.onComplete([self = shared_from_this()](const Future<void>&) {});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    log().severe("[WalletCoordinator] ❌ Initialization failed: " + text);
    // A failure is told twice: this event answers the initialization request, and the
    // WalletErrorEvent after it adds the error code.
    sendToMain(std::make_shared<WalletInitializedEvent>(WalletInitializedKeys{.success = false, .error = text}));
    sendToMain(std::make_shared<WalletErrorEvent>(WalletErrorKeys{
        .error = "Initialization failed: " + text,
        .errorCode = errorCodeOfFailure(failure),
    }));
  }
}

Future<void> WalletCoordinatorActor::startLibrary(std::shared_ptr<WorkerLibrary> library,
                                                  std::shared_ptr<wallet::VadUzoredOptions> options, bool enableP2P) {
  // The start is a task of its own: the actor takes further messages while
  // the library starts.
  co_await makeReadyFuture();
  std::exception_ptr failure;
  try {
    Future<void> starting = library->initialize(std::move(*options));
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().info("[WalletCoordinator] ✅ VadUzored fully initialized");
    // Without peers enabled, a clean start reports only "fully_initialized" and says nothing about
    // peers.
    if (enableP2P) {
      sendToMain(std::make_shared<WalletStatusEvent>(
          WalletStatusKeys{.status = "p2p_connected", .message = "Bitcoin P2P node connected"}));
    }
    sendToMain(std::make_shared<WalletStatusEvent>(
        WalletStatusKeys{.status = "fully_initialized", .message = "VadUzored fully initialized with all services"}));
    co_return;
  }
  const std::string text = errorText(failure);
  log().warning("[WalletCoordinator] ⚠️  VadUzored initialization error: " + text);
  // The start can fail after the library became ready. That counts as a working wallet without
  // peers, so the main side gets "p2p_unavailable" and then "fully_initialized", and the promises
  // are left alone.
  if (library->isReady()) {
    sendToMain(std::make_shared<WalletStatusEvent>(
        WalletStatusKeys{.status = "p2p_unavailable", .message = "Bitcoin P2P unavailable - using API fallback"}));
    sendToMain(std::make_shared<WalletStatusEvent>(
        WalletStatusKeys{.status = "fully_initialized", .message = "VadUzored fully initialized in API-only mode"}));
    co_return;
  }
  // The library never became usable, so whoever waits on either promise is failed and does not
  // wait forever. Each is tested on its own, since one may already be completed.
  if (!libraryReady_.isCompleted()) libraryReady_.completeError(failure);
  if (!keysReady_.isCompleted()) keysReady_.completeError(failure);
  sendToMain(std::make_shared<WalletStatusEvent>(WalletStatusKeys{
      .status = "initialization_error", .message = "VadUzored initialization failed: " + text}));
}

// The order matters to those who wait: libraryReady_ opens first, keysReady_ only after the
// preload, and the "ready" status comes after both.
Future<void> WalletCoordinatorActor::runReadySequence() {
  log().info("[WalletCoordinator] ✅ VadUzored ready for commands (header sync goes on)");
  if (!libraryReady_.isCompleted()) libraryReady_.complete();
  if (library_) {
    // The subscription is made before the preload suspends, so events that arrive while keys are
    // loading are handled too. A library without an event stream is accepted.
    if (std::optional<BroadcastStream<CoordinatorEventPtr>> events = library_->coordinatorEvents()) {
      std::weak_ptr<WalletCoordinatorActor> weakSelf = weak_from_this();
      eventSubscription_ = events->listen([weakSelf](const CoordinatorEventPtr& event) {
        if (auto self = weakSelf.lock(); self && event) self->onCoordinatorEvent(*event);
      });
    }
  }
  Future<void> preloading = preloadWalletKeys();
  co_await preloading;
  // preloadWalletKeys logs its failures and does not throw them, so this completes after a failed
  // preload as well. It means that the attempt is over, not that each key was loaded.
  if (!keysReady_.isCompleted()) keysReady_.complete();
  startHeaderSyncReports();
  sendToMain(std::make_shared<WalletStatusEvent>(
      WalletStatusKeys{.status = "ready", .message = "VadUzored takes commands"}));
  startReadModelReports();
}

Future<void> WalletCoordinatorActor::preloadWalletKeys() {
  if (!walletDatabase_ || !keyStore_) co_return;
  try {
    std::vector<wallet::WalletMetadataEntity> rows =
        wallet::walletMetadataEntitys(*walletDatabase_).findAll(wallet::walletMetadataEntitys(*walletDatabase_).query());
    // Sorted by row id so that the last element is the wallet with the highest id, which is the
    // one restored below. With rows 3, 1 and 2, of which 2 is deleted, the list holds the wallets
    // of rows 1 and 3, and row 3's becomes active.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<std::string> walletIds;
    for (const auto& row : rows) {
      if (!row.isDeleted) walletIds.push_back(row.walletId);
    }
    if (walletIds.empty()) {
      log().info("[WalletCoordinator] ℹ️ No wallets to preload keys for");
      co_return;
    }
    log().info("[WalletCoordinator] 🔑 Preloading keys for " + std::to_string(walletIds.size()) + " wallets");
    // A copy of the pointer keeps the key store alive through the await, as releaseResources may
    // reset the member meanwhile.
    std::shared_ptr<IsolateSecureStorage> keyStore = keyStore_;
    Future<void> preloading = keyStore->preloadWalletKeys(walletIds);
    co_await preloading;
    log().info("[WalletCoordinator] ✅ Wallet keys preloaded");
    // Tested after the await, because a SetActiveWalletCommand may have been handled while the
    // keys were loading.
    if (activeWalletId_.empty()) {
      activeWalletId_ = walletIds.back();
      log().info("[WalletCoordinator] 🔑 Restored active wallet: " + activeWalletId_);
    }
  } catch (...) {
    log().warning("[WalletCoordinator] ⚠️ Error preloading wallet keys: " + errorText(std::current_exception()));
  }
}

// The steps capture this, so the caller has to keep the actor alive until the returned future
// completes.
Future<void> WalletCoordinatorActor::releaseResources() {
  // Requests that come meanwhile find no library and are refused.
  std::shared_ptr<WorkerLibrary> library = std::move(library_);
  library_.reset();
  initialized_ = false;
  // Each step runs whatever an earlier one did: a library whose stop failed
  // has still stopped all it could, and the database and the reports must
  // not outlive it.
  std::vector<StopStep> steps;
  // The list is in stopping order. Events and reports are cut first, so they do not run against a
  // library that is shutting down; the database closes after the library, which was given it as
  // its host database.
  steps.push_back({"library events", [this] {
                     if (eventSubscription_) {
                       eventSubscription_->cancel();
                       eventSubscription_.reset();
                     }
                     return makeReadyFuture();
                   }});
  steps.push_back({"read model reports", [this] {
                     stopReadModelReports();
                     return makeReadyFuture();
                   }});
  steps.push_back({"library", [library] { return library ? library->shutdown() : makeReadyFuture(); }});
  steps.push_back({"wallet database", [this] {
                     if (walletDatabase_ && walletDatabase_->isOpen()) walletDatabase_->close();
                     walletDatabase_.reset();
                     return makeReadyFuture();
                   }});
  StopStepFailed failed = [this](const std::string&, const std::exception_ptr& error) {
    log().severe("[WalletCoordinator] ❌ Shutdown error: " + errorText(error));
  };
  Future<std::exception_ptr> releasing = runStopSteps(std::move(steps), failed);
  const std::exception_ptr failure = co_await releasing;
  // Dropped only after the library's shutdown, since the library was handed both. It comes before
  // the rethrow, so a failed step does not leave them behind.
  keyStore_.reset();
  blockExplorer_.reset();
  if (failure) std::rethrow_exception(failure);
}

// An empty result covers three cases: no open database, no wallet that is not deleted, and a
// failed query. Only the last leaves a log line, and the caller cannot tell them apart.
Future<std::optional<std::string>> WalletCoordinatorActor::getFirstAvailableWallet() {
  if (!walletDatabase_) return makeReadyFuture(std::optional<std::string>());
  try {
    auto wallets = wallet::walletMetadataEntitys(*walletDatabase_);
    std::vector<wallet::WalletMetadataEntity> rows = wallets.findAll(wallets.query());
    // A deleted wallet is never chosen: what lands in it would vanish from
    // every screen.
    std::optional<wallet::WalletMetadataEntity> oldest;
    for (auto& row : rows) {
      if (row.isDeleted) continue;
      // The earliest creation time wins and a tie goes to the lower row id: of rows 7 and 4
      // created at the same moment, 4 is chosen whatever order the query returns. This is not the
      // wallet preloadWalletKeys restores, which is the one with the highest id.
      if (!oldest || row.createdAt < oldest->createdAt || (row.createdAt == oldest->createdAt && row.id < oldest->id)) {
        oldest = std::move(row);
      }
    }
    if (!oldest) return makeReadyFuture(std::optional<std::string>());
    return makeReadyFuture(std::optional<std::string>(oldest->walletId));
  } catch (...) {
    log().severe("[WalletCoordinator] ❌ Error querying wallets: " + errorText(std::current_exception()));
    return makeReadyFuture(std::optional<std::string>());
  }
}

}  // namespace qm::app::worker
