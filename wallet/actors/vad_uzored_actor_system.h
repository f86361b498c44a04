#pragma once

// `VadUzoredActorSystem`: the root object of the wallet library. The wallet
// worker makes one per start, calls `initialize` once and `shutdown` once, and
// reaches the wallet only through what this object hands out: the coordinator
// facade, the coordinator event stream, the header chain, the import entry
// points and the broadcast-callback switches.
//
// `initialize` builds everything in a fixed order: the actor system, the
// journal, the read model, the key-material store, the header chain, the
// event types, the three projections (each resuming from its checkpoint) and
// the ten actors, wired once by set messages; then it waits for the first
// header download, starts filling in older headers in the background and,
// when asked, connects to node peers. The object is ready (`isReady`) as soon
// as the actors exist, before the header download ends. A failure after the
// core actors are up leaves the object initialized (the wallet then runs
// without what failed); an earlier one leaves it uninitialized.
//
// Replayed events: the journal head (the newest row's position) is read once
// at start. An event the projections apply at a position at or below it was
// journaled before this start: the coordinator does not announce it again,
// and channel events are split by the same rule into a live and a replayed
// stream. The mark is held weakly beside the event object, so it lives no
// longer than the event.
//
// `shutdown` stops, in this order: the imports (the running one cancelled
// and awaited, 20 seconds at most; none announced), header back-fill and
// node peers, the
// projections (5 seconds each, all at once), the ARC actor's broadcast work
// (60 seconds), the coordinator's announcements, the actors, the journal
// (which closes the database it lives in, a host database included; closing
// that again later is harmless), the subscriptions and the streams. Later
// calls do nothing; a shut-down object is never initialized again.
//
// Everything runs on the wallet worker's one event loop; nothing is locked.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/stop_steps.h"
#include "platform/bitcoin/bytes.h"
#include "platform/crypto/secret.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "runtime/event_store.h"
#include "runtime/projection.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/root_header_download.h"
#include "wallet/actors/root_node_client.h"
#include "wallet/actors/wallet_import_interface.h"
#include "wallet/chain/arc_service.h"
#include "wallet/model/channel_timing.h"
#include "wallet/model/secure_storage.h"

namespace qm::db {
class Database;
}
namespace qm::runtime {
class EventRegistry;
class LocalActorSystem;
class ProjectionActor;
class Projection;
}  // namespace qm::runtime

namespace qm::wallet {

class BlockHeaderChain;
class BlockchainDataSource;
class BroadcastCallbackConfig;
class BroadcastStatusAppliedMessage;
class CallbackTokenSigner;
class HeaderSyncActor;
class ReadModelStorage;
class SvCryptoService;
class TeranodeMerkleProofSource;

namespace coordinator {
class WalletCoordinator;
class WalletCoordinatorActor;
}  // namespace coordinator

// What `initialize` is given. Every outside service is a setting here.
struct VadUzoredOptions {
  // The transaction processor's settings; none: the ARC actor answers every
  // broadcast "ARC service not available".
  std::optional<ArcServiceConfig> arcConfig = std::nullopt;
  // The block explorer: the import actor's source, and the ARC actor's when
  // it is a WhatsOnChainDataSource. None: no import actor.
  std::shared_ptr<BlockchainDataSource> blockchainDataSource = nullptr;
  // The header download service; none: no download passes, no back-fill.
  std::optional<std::string> headerDownloadUrl = std::nullopt;
  // Given to the channel manager and the coordinator; none: no channels'
  // timing (the coordinator's fixed resend, no settlement timer).
  std::optional<ChannelTiming> channelTiming = std::nullopt;
  // Connect to node peers as the last start-up step.
  bool connectPeers = false;
  // The built-in header window file.
  std::optional<bsv::Bytes> headerWindow = std::nullopt;
  // The wallet database: the journal and the read model live in it when
  // given. It must carry every collection of VadUzoredSchemas::allSchemas.
  std::shared_ptr<db::Database> hostDatabase = nullptr;
  // Asked before each back-fill download; none: always allowed.
  std::function<Future<bool>()> downloadAllowed = nullptr;
  std::shared_ptr<TeranodeMerkleProofSource> merkleProofSource = nullptr;
  // Any name NetworkName reads ("main", "test", "regtest", ...).
  std::string networkName = "test";
  // Told (lowest held height, anchor height) before the back-fill starts and
  // after each stored chunk.
  std::function<void(std::int64_t, std::int64_t)> onBackfillProgress = nullptr;
  CdnHeaderSyncConfig::Progress onDownloadProgress = nullptr;
  // Told of each download pass that failed, before its fall-back is
  // reported (CdnHeaderSyncConfig::onPassFailed).
  CdnHeaderSyncConfig::PassFailed onDownloadPassFailed = nullptr;
  // Told once per start with the outcome of the header download.
  std::function<void(const CdnSyncResult&)> onDownloadResult = nullptr;
  // "host:port" node entries; the network's seed list when none.
  std::optional<std::vector<std::string>> nodeAddresses = std::nullopt;
  // The key-material store; none: a fresh in-memory one (keys are lost on
  // restart), with a severe log line.
  std::shared_ptr<SecureStorage> secureStorage = nullptr;
  // Announced to node peers.
  std::int64_t startHeight = 0;

  // ---- where tests point the outside world (the program keeps defaults) ----

  // The folder of the journal's own database when there is no host
  // database.
  std::string journalDirectory = runtime::DbEventStore::kDefaultDirectory;
  // The HTTP clients of the header download; the default client when none.
  std::function<std::shared_ptr<net::HttpClient>()> makeHttpClient = nullptr;
  // The node client's resolver and peer manager.
  RootNodeClientOptions nodeClient = {};
  // An actor system to spawn into instead of one of the object's own; it is
  // not owned, so shutdown stops the object's actors one by one.
  std::shared_ptr<runtime::LocalActorSystem> actorSystem = nullptr;
};

class VadUzoredActorSystem {
 public:
  static constexpr const char* kLoggerName = "VadUzoredActorSystem";
  static constexpr const char* kNotInitialized = "VadUzored actor system not initialized";
  static constexpr Duration kApplyStatusTimeout = Duration::seconds(120);
  static constexpr Duration kPreloadAskTimeout = Duration::seconds(30);
  static constexpr Duration kPreloadWait = Duration::milliseconds(100);
  static constexpr Duration kProjectionStopTimeout = Duration::seconds(5);
  static constexpr Duration kArcStopTimeout = Duration::seconds(60);
  // The running import's waits, a keychain read among them, end at its
  // cancel: the limit only bounds a stop against a fault.
  static constexpr Duration kImportStopTimeout = Duration::seconds(20);

  VadUzoredActorSystem();
  // Cancels the subscriptions and closes the streams; call shutdown first to
  // stop the actors and close the journal.
  ~VadUzoredActorSystem();
  VadUzoredActorSystem(const VadUzoredActorSystem&) = delete;
  VadUzoredActorSystem& operator=(const VadUzoredActorSystem&) = delete;

  // Starts the wallet library (see the top of this file). StateError
  // "VadUzoredActorSystem is already initialized; call shutdown() and create
  // a new instance to restart." while starting or started, "VadUzoredActorSystem
  // has been shut down and cannot be re-initialized; create a new instance."
  // after shutdown; ArgumentError when the host database lacks a collection;
  // a failed step's own error otherwise (the peer step's StateError leaves
  // the object initialized).
  Future<void> initialize(VadUzoredOptions options);

  // True from the moment the actors exist; stays true after shutdown.
  bool isReady() const { return ready_; }
  // Completes when the object becomes ready; stays pending when the start
  // fails before that.
  Future<void> whenReady() const { return readySignal_.future(); }

  // The facade, made on the first call and kept. OlvaneStateError
  // (notInitialized) before the coordinator is spawned and after shutdown.
  std::shared_ptr<coordinator::WalletCoordinator> coordinator();
  // Every event the coordinator publishes; none before the coordinator
  // exists and after shutdown.
  std::optional<BroadcastStream<coordinator::CoordinatorEventPtr>> coordinatorEvents() const;
  // The header chain. OlvaneStateError (notInitialized) after shutdown or
  // while any of the five core actors is missing.
  std::shared_ptr<BlockHeaderChain> headerChain() const;
  // The highest start height a connected node peer announced, raised to the
  // local best height; 0 without peers, before start-up and after shutdown.
  std::int64_t networkHeight() const;
  // The node peers connected now (each connection ends within its silent
  // link bound once the node stops answering, and leaves the count then);
  // 0 before start-up and after shutdown.
  std::int64_t nodePeerCount() const;
  // Whether a header download service is configured.
  bool hasHeaderService() const;
  // Asks the header download service once whether it answers (a HEAD of its
  // manifest, at most `timeout`): completes when it does, fails with why not
  // (the transport's error, a time-out, "Exception: The header CDN answered
  // HTTP <status>"). StateError without a service, before start-up and
  // after shutdown.
  Future<void> checkHeaderService(Duration timeout);
  // The ARC actor. OlvaneStateError (notInitialized) when there is none.
  runtime::ActorRefPtr arcActor() const;

  // Has the ARC actor apply a status-callback envelope (a copy of `envelope`)
  // for this wallet's net; fails with the ask's TimeoutError after 120
  // seconds.
  Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> applyBroadcastStatusEnvelope(bsv::Bytes envelope);
  // Switches status callbacks on. ArgumentError "the callback config is for
  // <configNet>, this wallet is on <walletNet>" when the nets differ;
  // OlvaneStateError without an ARC actor.
  void enableBroadcastCallbacks(const BroadcastCallbackConfig& config, std::shared_ptr<CallbackTokenSigner> signer);
  // Switches status callbacks off. OlvaneStateError without an ARC actor.
  void disableBroadcastCallbacks();

  // The three ways into a wallet import. Each hands the import actor its
  // request and returns; progress and the outcome arrive on
  // `importNotifications`. StateError "ImportActor not available. Did you
  // provide a blockchainDataSource during initialization?" without an
  // import actor. Keys travel only in wiping secret buffers.
  void importWalletFromWif(std::string walletId, std::string walletName, crypto::SecretBytes wif,
                           std::string networkType = "test");
  void importWalletFromXpriv(std::string walletId, std::string walletName, crypto::SecretBytes xpriv,
                             std::string networkType = "test", std::int64_t addressGapLimit = 20,
                             std::vector<crypto::SecretBytes> lockKeyWifs = {});
  void resumeWalletImport(std::string walletId, std::string walletName, std::string networkType = "test",
                          std::int64_t addressGapLimit = 20,
                          std::optional<std::vector<std::string>> addresses = std::nullopt);
  // The wallet projection's stop at a journal event it failed to apply (it
  // tries that event again by itself and applies nothing after it until it
  // does); none while it applies events.
  const std::optional<runtime::ProjectionStall>& walletProjectionStall() const { return walletProjectionStall_; }
  // Each change of walletProjectionStall(): the stall when the projection
  // stops and after each further failed try, none once it moves again. Ends
  // at shutdown.
  BroadcastStream<std::optional<runtime::ProjectionStall>> walletProjectionStalls() const {
    return walletProjectionStalls_.stream();
  }

  // Publishes one import notification unless the stream is closed.
  void broadcastImportNotification(WalletImportNotificationPtr notification);
  // What every import reports.
  BroadcastStream<WalletImportNotificationPtr> importNotifications() const { return importNotifications_.stream(); }

  // Tries the network again after a start (or an earlier try) that reached
  // neither the header download service nor a node peer: one more header
  // download pass when a service is configured, then, when the object
  // connects node peers and holds none, a new dial of the node addresses
  // (or the network's seeds). Answers whether a node peer is connected
  // afterwards, none when the object connects no node peers; a try under
  // way answers the same of its own end instead of starting a second one.
  // StateError before the start-up ended and after shutdown.
  Future<std::optional<bool>> retryNetwork();

  // Stops everything (see the top of this file); later calls do nothing.
  // Every step runs whatever an earlier one did: a step that fails is
  // logged as a warning and the stop goes on. Fails, once every step has
  // run and the references are cleared, with the first step's failure.
  Future<void> shutdown();

 private:
  friend class VadUzoredActorSystemTestPeer;

  enum class Lifecycle { uninitialized, initializing, initialized, shutDown };

  // Replayed marks: held weakly, keyed by the event object.
  class ReplayMarks {
   public:
    void mark(const runtime::EventPtr& event);
    bool isMarked(const runtime::Event& event) const;

   private:
    std::map<const runtime::Event*, std::weak_ptr<const runtime::Event>> marks_;
    std::size_t pruneAt_ = 64;
  };

  // ---- start-up (vad_uzored_actor_system.cc) ----
  Future<void> runStartup(std::shared_ptr<VadUzoredOptions> options);
  void checkHostDbSchemas(const db::Database& database) const;
  std::int64_t journalHead() const;
  bool coreActorsExist() const;
  void throwIfShutDown() const;
  std::string walletNet() const;
  void tellImport(runtime::MessagePtr request);

  // ---- spawning and wiring (vad_uzored_actor_system_spawn.cc) ----
  // The explorer the ARC actor is given: only a WhatsOnChain one, else none.
  static std::shared_ptr<BlockchainDataSource> arcExplorerOf(std::shared_ptr<BlockchainDataSource> source);
  Future<void> spawnActors();
  Future<void> spawnCoordinator();
  Future<void> preloadWalletAggregates();

  // ---- projections (vad_uzored_actor_system_projections.cc) ----
  Future<void> initializeProjections();
  // The applied events of `actor`, marked as they pass and forwarded to the
  // projected-events stream.
  void forwardMarked(const std::shared_ptr<runtime::ProjectionActor>& actor);
  // forwardMarked, and the projection's stalls kept and passed on.
  void followWalletProjection(const std::shared_ptr<runtime::ProjectionActor>& actor);
  void splitChannelEvents(const std::shared_ptr<runtime::ProjectionActor>& actor);
  // Until the coordinator exists, what the projections apply is held, in
  // order, and handed over once it listens (releaseHeldEvents): the events
  // a restart re-applies would otherwise pass before anyone listens, and
  // their balance announcements, invoice checks and channel restores with
  // them.
  void forwardOrHold(StreamController<runtime::EventPtr>& stream, std::deque<runtime::EventPtr>& held,
                     runtime::EventPtr event);
  void releaseHeldEvents();

  // ---- shutdown (vad_uzored_actor_system_shutdown.cc) ----
  // The steps in their order (see the top of this file).
  std::vector<StopStep> stopSteps();
  Future<void> stopImports();
  Future<void> stopProjections();
  Future<void> stopArcWork();
  Future<void> stopActors();
  void cancelSubscriptions();
  void closeStreams();
  void clearActorRefs();

  Lifecycle lifecycle_ = Lifecycle::uninitialized;
  bool ready_ = false;
  Completer<void> readySignal_;
  bool ownsActorSystem_ = false;
  bool ownsEventStore_ = false;
  std::int64_t journalHead_ = 0;

  std::shared_ptr<VadUzoredOptions> options_;
  std::string networkName_ = "test";
  std::shared_ptr<runtime::LocalActorSystem> actorSystem_;
  std::shared_ptr<runtime::EventRegistry> registry_;
  std::shared_ptr<runtime::DbEventStore> eventStore_;
  std::shared_ptr<ReadModelStorage> walletStorage_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::shared_ptr<const SvCryptoService> cryptoService_;
  std::shared_ptr<BlockHeaderChain> headerChain_;
  std::shared_ptr<RootHeaderDownload> headerDownload_;
  std::shared_ptr<RootNodeClient> nodeClient_;
  // The network try under way (retryNetwork), if any.
  std::optional<Future<std::optional<bool>>> networkRetry_;

  // Projections and their actors.
  std::shared_ptr<runtime::Projection> walletProjection_, invoiceProjection_, channelProjection_;
  runtime::ActorRefPtr walletProjectionRef_, invoiceProjectionRef_, channelProjectionRef_;
  std::shared_ptr<runtime::ProjectionActor> channelProjectionActor_;
  std::vector<StreamSubscription<runtime::SequencedEvent>> forwardingSubscriptions_;
  std::optional<StreamSubscription<runtime::SequencedEvent>> channelSplitSubscription_;
  std::optional<StreamSubscription<std::optional<runtime::ProjectionStall>>> walletStallSubscription_;
  std::optional<runtime::ProjectionStall> walletProjectionStall_;
  std::shared_ptr<ReplayMarks> replayed_ = std::make_shared<ReplayMarks>();
  bool holdingEvents_ = true;
  std::deque<runtime::EventPtr> heldProjected_, heldLiveChannel_, heldReplayedChannel_;

  // The four streams the worker and the coordinator listen to.
  StreamController<runtime::EventPtr> projectedEvents_;
  StreamController<WalletImportNotificationPtr> importNotifications_;
  StreamController<runtime::EventPtr> liveChannelEvents_;
  StreamController<runtime::EventPtr> replayedChannelEvents_;
  StreamController<std::optional<runtime::ProjectionStall>> walletProjectionStalls_;

  // The actors.
  runtime::ActorRefPtr walletManager_, invoiceCoordinator_, paymentCoordinator_, benfordCoordinator_,
      channelManager_, spvActor_, arcActor_, headerSync_, importActor_, coordinatorRef_;
  std::shared_ptr<coordinator::WalletCoordinatorActor> coordinatorActor_;
  std::shared_ptr<HeaderSyncActor> headerSyncActor_;
  std::shared_ptr<coordinator::WalletCoordinator> facade_;

  // Tests only (VadUzoredActorSystemTestPeer): called with each step's name
  // as the stop begins it; what it throws is that step's failure.
  std::function<void(const std::string&)> stopStepFault_;
};

}  // namespace qm::wallet
