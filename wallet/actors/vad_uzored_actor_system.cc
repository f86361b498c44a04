/*
 * Brings up the wallet's actor system in a fixed order: journal, read model, header chain,
 * projections, actors, then the network. `lifecycle_` guards that order: it admits one start-up at
 * a time, and a shutdown in the middle is noticed after the waits, through throwIfShutDown. Once
 * the core actors exist, the object counts as started even if the node dial fails, and
 * retryNetwork can try the network again. The remaining methods check that the part they need
 * exists, then hand it out or pass a message to its actor; before start-up they throw, return a
 * failed future or give an empty answer, depending on the method.
 */
#include "wallet/actors/vad_uzored_actor_system.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "node/core_interfaces.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/event_registry.h"
#include "runtime/journal_records.h"
#include "wallet/actors/event_type_registry.h"
#include "wallet/actors/import_messages.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/header_checkpoint.h"
#include "wallet/chain/network_params.h"
#include "wallet/chain/sync_order.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/storage_backend.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {

namespace {

Logger& rootLogger() { return Logger::get(VadUzoredActorSystem::kLoggerName); }

// Marked noreturn so that accessors can call it as a guard and go straight on to their return
// statement.
[[noreturn]] void throwRootNotInitialized() {
  throw OlvaneStateError(VadUzoredActorSystem::kNotInitialized, OlvaneErrorCode::notInitialized);
}

constexpr const char* kRootAlreadyInitialized =
    "VadUzoredActorSystem is already initialized; call shutdown() and create a new instance to restart.";
constexpr const char* kRootShutDown =
    "VadUzoredActorSystem has been shut down and cannot be re-initialized; create a new instance.";
constexpr const char* kRootNoImportActor =
    "ImportActor not available. Did you provide a blockchainDataSource during initialization?";

}  // namespace

// ---- replayed marks ----

void VadUzoredActorSystem::ReplayMarks::mark(const runtime::EventPtr& event) {
  // Marks are keyed by the event's address and hold a weak reference, so marking does not keep an
  // event alive.
  if (!event) return;
  // Assignment, not insertion: if a dead event left an entry at this address, the new event
  // replaces it.
  marks_[event.get()] = event;
  if (marks_.size() < pruneAt_) return;
  // Marks of events that are gone are dropped once the table has doubled
  // since the last sweep, so it never outgrows the live replayed events.
  std::erase_if(marks_, [](const auto& entry) { return entry.second.expired(); });
  // The next sweep waits until the table reaches twice what survived, but at least 64. With 100
  // live marks it runs at 200; with 10 it runs at 64. That spreads the cost of a sweep over many
  // calls.
  pruneAt_ = std::max<std::size_t>(64, marks_.size() * 2);
}

bool VadUzoredActorSystem::ReplayMarks::isMarked(const runtime::Event& event) const {
  auto found = marks_.find(&event);
  if (found == marks_.end()) return false;
  // An address can be reused by a later event once the marked one is gone.
  auto alive = found->second.lock();
  // An expired mark gives a null pointer here, so a new event at an old address is not taken for a
  // replayed one.
  return alive && alive.get() == &event;
}

// ---- construction ----

VadUzoredActorSystem::VadUzoredActorSystem() = default;

// Waits for nothing, as a destructor cannot co_await: it only cancels the subscriptions and then
// closes the streams.
VadUzoredActorSystem::~VadUzoredActorSystem() {
  cancelSubscriptions();
  closeStreams();
}

// ---- start-up ----

Future<void> VadUzoredActorSystem::initialize(VadUzoredOptions options) {
  // Only an uninitialized object passes these two checks. That includes one whose earlier start-up
  // failed before the core actors existed, so such a start can be repeated.
  if (lifecycle_ == Lifecycle::initializing || lifecycle_ == Lifecycle::initialized) {
    throw StateError(kRootAlreadyInitialized);
  }
  if (lifecycle_ == Lifecycle::shutDown) throw StateError(kRootShutDown);
  // Set before the first wait, so a second call made while start-up is suspended is refused.
  lifecycle_ = Lifecycle::initializing;
  // Shared because runStartup holds it across its waits and retryNetwork reads it again later.
  options_ = std::make_shared<VadUzoredOptions>(std::move(options));
  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and closing the journal below needs one.
  std::exception_ptr failure;
  try {
    Future<void> starting = runStartup(options_);
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before `lifecycle_` is written again; otherwise a finished or failed start-up would
  // overwrite the shut-down state and the object would look usable.
  if (lifecycle_ == Lifecycle::shutDown) {
    // A shutdown ran while this start-up went on: it stopped what existed
    // then; a journal opened after it is closed here.
    if (eventStore_ && !eventStore_->isClosed()) {
      Future<void> closing = eventStore_->close();
      co_await closing;
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    // A start-up that fails late, for example because no node answered in step 17, still rejects
    // the caller's future but leaves the object initialized: the wallet works and retryNetwork is
    // allowed. Without all core actors it returns to uninitialized.
    lifecycle_ = coreActorsExist() ? Lifecycle::initialized : Lifecycle::uninitialized;
    std::rethrow_exception(failure);
  }
  lifecycle_ = Lifecycle::initialized;
}

// runStartup calls this after each of its waits except the last, so that no further parts are
// built on an object that was shut down meanwhile.
void VadUzoredActorSystem::throwIfShutDown() const {
  if (lifecycle_ == Lifecycle::shutDown) throw StateError(kRootShutDown);
}

// The five actors that decide whether a failed start-up still counts as started. The import actor
// is not among them, since it can be absent in a working object.
bool VadUzoredActorSystem::coreActorsExist() const {
  return walletManager_ && invoiceCoordinator_ && spvActor_ && arcActor_ && headerSync_;
}

// Takes the options pointer by value, so the coroutine keeps them alive across its waits. An
// exception from any step ends the sequence and is sorted out in initialize.
Future<void> VadUzoredActorSystem::runStartup(std::shared_ptr<VadUzoredOptions> options) {
  Logger& logger = rootLogger();
  // 1. The network name, kept as given; each consumer reads it its own way.
  networkName_ = options->networkName;

  // 2. The actor system.
  if (options->actorSystem) {
    actorSystem_ = options->actorSystem;
    // The flag records who made the system: false for one handed in by the host, true for one made
    // here. `ownsEventStore_` below does the same for the journal.
    ownsActorSystem_ = false;
  } else {
    actorSystem_ = std::make_shared<runtime::LocalActorSystem>(runtime::ActorSystemConfig{});
    ownsActorSystem_ = true;
  }

  // 3. The journal. Its registry is filled in step 11, before anything
  // reads an event from it.
  registry_ = std::make_shared<runtime::EventRegistry>();
  if (!options->hostDatabase) {
    Future<std::shared_ptr<runtime::DbEventStore>> opening =
        runtime::DbEventStore::create(registry_, options->journalDirectory);
    // Stored in the member before the shutdown check that follows, because initialize closes a
    // journal opened too late by looking at `eventStore_`.
    eventStore_ = co_await opening;
    ownsEventStore_ = true;
    throwIfShutDown();
  } else {
    // Runs before the store is built on the host's database, so a missing collection is reported
    // by name at once.
    checkHostDbSchemas(*options->hostDatabase);
    eventStore_ = std::make_shared<runtime::DbEventStore>(options->hostDatabase, registry_);
    ownsEventStore_ = false;
  }

  // 4. The read model.
  if (options->hostDatabase) {
    walletStorage_ = std::make_shared<DbWalletStorage>(options->hostDatabase);
  } else {
    walletStorage_ = std::make_shared<InMemoryWalletStorage>();
  }

  // 5. The journal head: events at or below it were journaled before this
  // start.
  journalHead_ = journalHead();

  // 6. Key material.
  if (options->secureStorage) {
    secureStorage_ = options->secureStorage;
  } else {
    logger.severe("No secureStorage supplied for the " + std::string(enumName(StorageBackend::db)) +
                  " backend; falling back to InMemorySecureStorage. Mnemonics, WIFs and xprivs will be lost on "
                  "restart and the wallets will be unable to sign. Pass a persistent SecureStorage in production.");
    secureStorage_ = std::make_shared<InMemorySecureStorage>();
  }

  // 7. The crypto service.
  cryptoService_ = std::make_shared<SvCryptoService>();

  // 8. The header anchor; a malformed window fails start-up.
  const NetworkParams& params = NetworkParams::forNetwork(networkName_);
  std::optional<BlockHeaderAnchor> windowAnchor;
  std::int64_t windowLastHeight = 0;
  if (options->headerWindow) {
    // Only the anchor and the last height are read here, as the chain needs its anchor before it
    // exists. The window itself goes to the download in step 10.
    auto [anchor, lastHeight] = HeaderCheckpoint::readAnchor(*options->headerWindow, params);
    windowAnchor = anchor;
    windowLastHeight = lastHeight;
  }
  Future<BlockHeaderAnchor> choosing = BlockHeaderChain::chooseAnchor(*walletStorage_, params, windowAnchor);
  BlockHeaderAnchor anchor = co_await choosing;
  throwIfShutDown();

  // 9. The header chain.
  headerChain_ = std::make_shared<BlockHeaderChain>(*walletStorage_, anchor, params);
  Future<void> chainLoading = headerChain_->initialize();
  co_await chainLoading;
  throwIfShutDown();

  // 10. Window seeding and the header download run beside the next steps.
  RootHeaderDownloadSettings download{.baseUrl = options->headerDownloadUrl,
                                      .networkName = networkName_,
                                      .onProgress = options->onDownloadProgress,
                                      .onPassFailed = options->onDownloadPassFailed,
                                      .onResult = options->onDownloadResult,
                                      .downloadAllowed = options->downloadAllowed,
                                      .onBackfillProgress = options->onBackfillProgress,
                                      .makeHttpClient = options->makeHttpClient};
  headerDownload_ = std::make_shared<RootHeaderDownload>(*headerChain_, std::move(download));
  std::optional<bsv::Bytes> window;
  // Copied only when an anchor was read from it; without a window the download starts with nothing
  // to seed and a last height of 0.
  if (windowAnchor) window = options->headerWindow;
  // Started here but awaited in step 15, so a slow download does not hold up the projections, the
  // actors or the ready signal.
  Future<void> downloading = headerDownload_->start(std::move(window), windowLastHeight);

  // 11. Event types, before any aggregate or projection reads the journal.
  registerEventTypes(*registry_);

  // 12. Projections, then 13. the actors.
  Future<void> projecting = initializeProjections();
  // Awaited before the actors are spawned, so the projections are set up by the time the actors
  // run.
  co_await projecting;
  throwIfShutDown();
  Future<void> spawning = spawnActors();
  co_await spawning;
  throwIfShutDown();

  // 14. Ready: the coordinator takes requests from now on.
  ready_ = true;
  // Completed before the first download is awaited and before a node is dialled, so whoever waits
  // for this signal does not depend on the network.
  if (!readySignal_.isCompleted()) readySignal_.complete();

  // 15. The first header download.
  co_await downloading;
  throwIfShutDown();

  // 16. The headers below the anchor, in the background.
  if (options->headerDownloadUrl && headerChain_->anchor().height > 0) {
    // With the anchor at height 0 there is nothing below it and the step is skipped. The callback
    // reads `spvActor_` at the time it is called and captures `this`, so it must not be called
    // after the object is gone.
    headerDownload_->startHeaderBackfill(headerChain_->anchor().height, [this] { return spvActor_; });
  }

  // 17. Node peers.
  if (options->connectPeers) {
    // Kept in the member before dialling, so the same client remains available to retryNetwork
    // when this dial fails.
    nodeClient_ = std::make_shared<RootNodeClient>(options->nodeClient);
    Future<void> connecting = nodeClient_->initializeP2P(networkName_, options->nodeAddresses,
                                                         options->startHeight, headerSync_, *headerChain_);
    co_await connecting;
  }
}

// ---- trying the network again ----

namespace {

// `client`: the node client to dial with, none when the object connects
// no node peers.
Future<std::optional<bool>> runNetworkRetry(std::shared_ptr<RootHeaderDownload> download,
                                            std::shared_ptr<VadUzoredOptions> options,
                                            std::shared_ptr<RootNodeClient> client, std::string networkName,
                                            runtime::ActorRefPtr headerSync, std::shared_ptr<BlockHeaderChain> chain) {
  // Works on shared pointers and copies instead of the object's members, so it can finish even if
  // the object goes away while it waits. The result is empty when there is no client to dial with,
  // true when a peer is connected and false when the dial failed.
  Logger& logger = Logger::get("VadUzoredActorSystem");
  logger.info("Trying the network again");
  if (options->headerDownloadUrl && download) {
    // Never fails: its outcome goes to the download's own reports.
    Future<void> downloading = download->start(std::nullopt, 0);
    // Awaited before dialling, because the dial below announces the chain's tip height, which the
    // download may have raised.
    co_await downloading;
  }
  if (!client) co_return std::nullopt;
  // A peer that is still connected answers the question: with a peer count of 3 the result is true
  // and nothing is dialled.
  if (client->peerManager() && client->peerManager()->peerCount() > 0) co_return true;
  bool connected = false;
  try {
    // Announces the current tip, unlike start-up, which passes the start height from the options.
    Future<void> connecting =
        client->initializeP2P(networkName, options->nodeAddresses, chain->tipHeight(), headerSync, *chain);
    co_await connecting;
    connected = true;
  } catch (const std::exception& e) {
    // The failure is logged and turned into a false result, so a caller need not handle an
    // exception for an unreachable network.
    logger.warning("No node peer answered again: " + errorText(e));
  }
  co_return connected;
}

}  // namespace

// Runs at most one retry at a time; calls made meanwhile share its outcome. It throws before a
// successful or partly successful start and after shutdown.
Future<std::optional<bool>> VadUzoredActorSystem::retryNetwork() {
  if (lifecycle_ == Lifecycle::shutDown) throw StateError("VadUzoredActorSystem has been shut down");
  if (lifecycle_ != Lifecycle::initialized || !coreActorsExist() || !options_) {
    throw StateError("VadUzoredActorSystem has not started; the network is tried once it has");
  }
  if (networkRetry_ && !networkRetry_->isCompleted()) {
    // Joins the running retry: two calls in a row cause one download and one dial pass, and both
    // get the same answer.
    Future<std::optional<bool>> running = *networkRetry_;
    co_return co_await running;
  }
  // The client is missing when start-up ended after the core actors existed but before step 17.
  if (options_->connectPeers && !nodeClient_) nodeClient_ = std::make_shared<RootNodeClient>(options_->nodeClient);
  // There is no wait between the check above and this assignment, so two callers cannot each start
  // a retry. A null client, passed when no node peers are wanted, makes the result empty.
  networkRetry_ = runNetworkRetry(headerDownload_, options_, options_->connectPeers ? nodeClient_ : nullptr,
                                  networkName_, headerSync_, headerChain_);
  // Waits on a copy, since a later call may put a new retry into the member.
  Future<std::optional<bool>> retrying = *networkRetry_;
  co_return co_await retrying;
}

// Collects the names of all missing collections before throwing, so the host sees them in one
// error, joined as "first, second", and need not find them one start at a time.
void VadUzoredActorSystem::checkHostDbSchemas(const db::Database& database) const {
  std::string missing;
  for (const auto& schema : VadUzoredSchemas::allSchemas()) {
    if (database.hasCollection(schema.name())) continue;
    if (!missing.empty()) missing += ", ";
    missing += schema.name();
  }
  if (missing.empty()) return;
  throw ArgumentError("The database instance \"" + database.name() +
                      "\" passed to VadUzoredActorSystem.initialize is missing the collection(s) " + missing +
                      ". Open it with [...VadUzoredSchemas.allSchemas, ...yourOwnSchemas] so the event store, "
                      "projection checkpoints and the durable broadcast queue all have their collections.");
}

// Sorts the envelopes by descending id and takes the first: if the newest has id 42 the head is
// 42, and an empty journal gives 0. It has to be read before this start journals anything, or new
// events would count as old ones.
std::int64_t VadUzoredActorSystem::journalHead() const {
  auto envelopes = runtime::eventEnvelopes(*eventStore_->database());
  auto query = runtime::EventEnvelope::anyId(envelopes);
  query.descending();
  std::optional<db::Row> newest = query.findFirst();
  return newest ? newest->id() : 0;
}

// ---- what the object hands out ----

std::shared_ptr<coordinator::WalletCoordinator> VadUzoredActorSystem::coordinator() {
  // Needs both the reference and the actor behind it. The facade is built on the first call and
  // kept, so later callers share it.
  if (!coordinatorRef_ || !coordinatorActor_) throwRootNotInitialized();
  if (!facade_) facade_ = std::make_shared<coordinator::WalletCoordinator>(coordinatorRef_, coordinatorActor_);
  return facade_;
}

// Returns an empty optional instead of throwing, so it can be asked before the coordinator exists.
std::optional<BroadcastStream<coordinator::CoordinatorEventPtr>> VadUzoredActorSystem::coordinatorEvents() const {
  if (!coordinatorActor_) return std::nullopt;
  return coordinatorActor_->events();
}

std::shared_ptr<BlockHeaderChain> VadUzoredActorSystem::headerChain() const {
  if (lifecycle_ == Lifecycle::shutDown || !coreActorsExist()) throwRootNotInitialized();
  return headerChain_;
}

// Answers 0 when there is nothing to ask: before start-up, after shutdown, or without a node
// client or peer manager. `headerChain_` needs no check of its own, because start-up creates it
// before the core actors that are tested here.
std::int64_t VadUzoredActorSystem::networkHeight() const {
  if (lifecycle_ == Lifecycle::shutDown || !coreActorsExist() || !nodeClient_) return 0;
  std::shared_ptr<node::PeerManagerI> peers = nodeClient_->peerManager();
  if (!peers) return 0;
  return sync_order::networkHeightOf(peers->getPeers(), headerChain_->tipHeight());
}

std::int64_t VadUzoredActorSystem::nodePeerCount() const {
  if (lifecycle_ == Lifecycle::shutDown || !coreActorsExist() || !nodeClient_) return 0;
  std::shared_ptr<node::PeerManagerI> peers = nodeClient_->peerManager();
  return peers ? static_cast<std::int64_t>(peers->peerCount()) : 0;
}

// The options are null until initialize is called, which counts as having no service.
bool VadUzoredActorSystem::hasHeaderService() const { return options_ && options_->headerDownloadUrl.has_value(); }

// Reports a missing service through a failed future instead of throwing, so a caller has one place
// to handle errors.
Future<void> VadUzoredActorSystem::checkHeaderService(Duration timeout) {
  if (lifecycle_ == Lifecycle::shutDown || !headerDownload_ || !hasHeaderService()) {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("No header download service to check")));
  }
  return headerDownload_->checkService(timeout);
}

runtime::ActorRefPtr VadUzoredActorSystem::arcActor() const {
  if (!arcActor_) throwRootNotInitialized();
  return arcActor_;
}

// Every network other than mainnet gives "test", so a regtest wallet does too.
std::string VadUzoredActorSystem::walletNet() const {
  return bsv::NetworkName::isMainnet(networkName_) ? "main" : "test";
}

Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> VadUzoredActorSystem::applyBroadcastStatusEnvelope(
    bsv::Bytes envelope) {
  // This is not a coroutine, so a missing actor throws right here, before a future exists. Errors
  // from the request itself come through the returned future, whose wait is limited by
  // kApplyStatusTimeout.
  runtime::ActorRefPtr arc = arcActor();
  auto message = std::make_shared<ApplyBroadcastStatusMessage>(std::move(envelope), walletNet());
  return arc->ask<BroadcastStatusAppliedMessage>(std::move(message), kApplyStatusTimeout);
}

void VadUzoredActorSystem::enableBroadcastCallbacks(const BroadcastCallbackConfig& config,
                                                    std::shared_ptr<CallbackTokenSigner> signer) {
  const std::string net = walletNet();
  // Compares the reduced names: on regtest a config for "test" passes, while one for "main" throws
  // before anything reaches the actor.
  if (config.net() != net) {
    throw ArgumentError("the callback config is for " + config.net() + ", this wallet is on " + net);
  }
  runtime::ActorRefPtr arc = arcActor();
  // Sent without waiting for an answer, so returning from here does not mean the actor has already
  // taken up the config.
  arc->tell(std::make_shared<SetBroadcastCallbacksMessage>(config, std::move(signer)));
}

// Uses the same message as enabling, with no config and no signer, so the actor handles both in
// the order they were sent.
void VadUzoredActorSystem::disableBroadcastCallbacks() {
  runtime::ActorRefPtr arc = arcActor();
  arc->tell(std::make_shared<SetBroadcastCallbacksMessage>(std::nullopt, nullptr));
}

// ---- imports ----

void VadUzoredActorSystem::tellImport(runtime::MessagePtr request) {
  // The import actor exists only if start-up was given what it needs, so this is checked for each
  // request. The request is then told, not asked: progress comes as notifications, not as a return
  // value.
  if (!importActor_) throw StateError(kRootNoImportActor);
  importActor_->tell(std::move(request));
}

// The key is taken by value and moved into the message, so this method makes no further copy of
// it.
void VadUzoredActorSystem::importWalletFromWif(std::string walletId, std::string walletName, crypto::SecretBytes wif,
                                               std::string networkType) {
  tellImport(ImportWalletMessage::of(WifImport{.walletId = std::move(walletId),
                                               .walletName = std::move(walletName),
                                               .wif = std::move(wif),
                                               .networkType = std::move(networkType)}));
}

// Both the extended key and the lock keys are moved on. The gap limit is passed unchecked, so a
// bad value is not caught here.
void VadUzoredActorSystem::importWalletFromXpriv(std::string walletId, std::string walletName,
                                                 crypto::SecretBytes xpriv, std::string networkType,
                                                 std::int64_t addressGapLimit,
                                                 std::vector<crypto::SecretBytes> lockKeyWifs) {
  tellImport(ImportWalletMessage::of(XprivImport{.walletId = std::move(walletId),
                                                 .walletName = std::move(walletName),
                                                 .xpriv = std::move(xpriv),
                                                 .networkType = std::move(networkType),
                                                 .addressGapLimit = addressGapLimit,
                                                 .lockKeyWifs = std::move(lockKeyWifs)}));
}

// Carries no key material, unlike the two imports above. An absent address list stays distinct
// from an empty one, as the optional is passed on unchanged.
void VadUzoredActorSystem::resumeWalletImport(std::string walletId, std::string walletName, std::string networkType,
                                              std::int64_t addressGapLimit,
                                              std::optional<std::vector<std::string>> addresses) {
  tellImport(ImportWalletMessage::of(ResumedImport{.walletId = std::move(walletId),
                                                   .walletName = std::move(walletName),
                                                   .networkType = std::move(networkType),
                                                   .addressGapLimit = addressGapLimit,
                                                   .addresses = std::move(addresses)}));
}

void VadUzoredActorSystem::broadcastImportNotification(WalletImportNotificationPtr notification) {
  // An import can still report after the streams were closed; such a notification is dropped
  // instead of being added to a closed stream.
  if (importNotifications_.isClosed()) return;
  importNotifications_.add(std::move(notification));
}

}  // namespace qm::wallet
