#pragma once

// `TollamereP2PCoordinator`: the service of the user-interface side through
// which the rest of the application uses the peer-to-peer side. It owns a
// small actor system of its own with the event listener
// "p2p-event-listener" and the bridge "p2p-bridge" (which runs the worker),
// brings the worker up and down, routes what the worker sends, and notifies
// its listeners on every change of its state.
//
// Life cycle (every wait on the loop's clock):
//   initialize   the listener, the routing's subscription and the bridge;
//                the worker's port ("bridge_ready", 10 s); then the
//                initialise message (identity, seed, resolved bootstrap and
//                relay lists, host and relay client settings, diagnostics
//                when given) and its "initialized" (60 s). A failure records
//                "Failed to initialize P2P: " + the error, takes down what
//                was set up (so the next call starts afresh) and is thrown.
//   start        "started" (30 s), then the expunge of the relay mail
//                already delivered (bellwakeExpunge, whose failure is only
//                logged); a failure to start records "Failed to start
//                P2P: " and is thrown. The worker's report that its start
//                failed ends the wait at once with the worker's text.
//   stop         "stopped" (5 s; a time-out is only logged); never throws,
//                a failure records "Failed to stop P2P: ".
//   reinitialize stop, the worker's shutdown, 1 s, a new actor system,
//                initialize and start.
//   suspend, resume  queued steps, one after another in the order of the
//                calls; a resume tries four times (after 2, 5 and 15 s) and
//                gives way to a suspend requested after it.
//   restart      after the worker ended unexpectedly: 2, 4 and 8 s, at most
//                three in 300 s, then p2pCrashedTooOften.
//   dispose      ends everything for good.
//
// Every failure is kept as `lastError` (an AppError p2pFailed or
// p2pCrashedTooOften with a detail), followed by a notification.
//
// Routing: every catalogue message from the worker that did not answer an
// ask of the bridge reaches `p2pMessages` and the routing step, which
// completes the pending answers registered under its id, hands wallet
// requests to the wallet request handlers and relay mail to the inbox, and
// turns status reports into this service's state and `events`. Routing
// goes by a message's "type", so the families of the catalogue need not be
// known here.
//
// Pending answers are kept by message id, and each wait for a message by a
// key of its own: an answer completes only the request registered under its
// id, never a wait, and a second request under an id still waiting is
// refused.
//
// Everything runs on the user-interface loop. Make it with create(); no log
// line holds a catalogue map.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "app/services/diagnostics_config.h"
#include "app/services/p2p_coordinator_event.h"
#include "app/services/p2p_coordinator_sources.h"
#include "app/services/p2p_directory_records.h"
#include "app/services/peer_connection_info.h"
#include "platform/crypto/bytes.h"
#include "app/services/peer_network_state.h"
#include "app/services/worker_launcher.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "runtime/actor_message.h"

namespace qm::runtime {
class LocalActorSystem;
}

namespace qm::app {
class BitcoinWalletService;
}

namespace qm::relay {
struct DocumentResponse;
struct DocumentPutResponse;
enum class DocumentVisibility;
}  // namespace qm::relay

namespace qm::app::p2p_worker {
class BellwakeOwnDocumentsDeletedEvent;
class BellwakeClaimMessageResponse;
class PingPeerResultEvent;
class StreamPongReceivedEvent;
class PresenceChangeEvent;
}  // namespace qm::app::p2p_worker

namespace qm::app::p2p_service {

class TollamereP2PCoordinatorTestPeer;

class TollamereP2PCoordinator final : public PeerNetworkState,
                                      public std::enable_shared_from_this<TollamereP2PCoordinator> {
 public:
  static constexpr Duration kBridgeReadyTimeout = Duration::seconds(10);
  static constexpr Duration kInitializedTimeout = Duration::seconds(60);
  static constexpr Duration kStartedTimeout = Duration::seconds(30);
  static constexpr Duration kStoppedTimeout = Duration::seconds(5);
  static constexpr Duration kSuspendStopPause = Duration::milliseconds(500);
  static constexpr Duration kShutdownPause = Duration::milliseconds(200);
  static constexpr Duration kReinitializePause = Duration::seconds(1);
  static constexpr Duration kRestartResumePause = Duration::seconds(1);
  static constexpr int kResumeAttempts = 4;
  static constexpr std::array<Duration, 3> kResumeRetryDelays = {Duration::seconds(2), Duration::seconds(5),
                                                                 Duration::seconds(15)};
  static constexpr int kMaxRestarts = 3;
  static constexpr Duration kRestartWindow = Duration::seconds(300);
  static constexpr Duration kFirstRestartDelay = Duration::seconds(2);

  struct Options {
    std::shared_ptr<P2PIdentitySource> identity;
    std::shared_ptr<P2PSettingsSource> settings;
    // Starts the worker (p2pWorkerLauncher over the worker entry).
    WorkerLauncher launcher;
    // Null: every wallet request is answered "Wallet service not available".
    std::shared_ptr<P2PWalletRequests> walletRequests;
  };

  static std::shared_ptr<TollamereP2PCoordinator> create(Options options);
  ~TollamereP2PCoordinator() override;
  TollamereP2PCoordinator(const TollamereP2PCoordinator&) = delete;
  TollamereP2PCoordinator& operator=(const TollamereP2PCoordinator&) = delete;

  // ---- life cycle ----

  // Does nothing once initialised; a call while another runs shares its
  // outcome. Fails (after recording it) as described above; StateError
  // "Coordinator disposed" after dispose.
  Future<void> initialize(std::optional<DiagnosticsConfig> diagnosticsConfig = std::nullopt);
  // Does nothing unless initialised and not started.
  Future<void> start();
  // Does nothing unless started; never fails.
  Future<void> stop();
  // Failures of the new initialize or start are thrown (after being
  // recorded).
  Future<void> reinitialize();
  // Each completes when its queued step has run.
  Future<void> suspend();
  Future<void> resume();
  // Tells the bridge the command. StateError "P2P service suspended" while
  // suspended (whatever else holds), "P2P service not started" before the
  // start.
  void sendCommand(P2PMessagePtr message);
  void setWalletService(std::shared_ptr<BitcoinWalletService> walletService);
  void setInboxService(std::shared_ptr<P2PInbox> inbox);
  // Fails the pending answers ("Coordinator disposed"), stops and shuts the
  // worker and the actors down without waiting, closes both streams and
  // drops the listeners. Later calls do nothing.
  void dispose();

  // ---- state for the screens ----

  bool isInitialized() const { return isInitialized_; }
  bool isStarted() const { return isStarted_; }
  bool isConnected() const { return isConnected_; }
  bool isSuspended() const { return isSuspended_; }
  bool isRestarting() const { return isRestarting_; }
  const std::optional<AppError>& lastError() const { return lastError_; }
  const std::optional<std::string>& peerId() const { return peerId_; }
  // The host's AutoNAT verdict ("public", "private", "unknown") as the
  // worker last told it; none before its first round and once stopped.
  const std::optional<std::string>& reachability() const { return reachability_; }
  const std::optional<std::string>& userId() const { return userId_; }
  // How many peers the worker's host is connected to (a relay held for a
  // reservation among them), as it last told; 0 while not started.
  std::int64_t connectedPeers() const { return isStarted_ ? connectedPeers_ : 0; }
  // True while the peer-to-peer network runs (the started flag).
  bool networkRunning() const override { return isStarted_; }
  const std::shared_ptr<BitcoinWalletService>& walletService() const { return walletService_; }
  const std::shared_ptr<P2PInbox>& inboxService() const { return inbox_; }

  // ---- streams ----

  BroadcastStream<P2PCoordinatorEventPtr> events() const { return events_.stream(); }
  // Every catalogue message of the worker that did not answer an ask of the
  // bridge, in arrival order.
  BroadcastStream<P2PMessagePtr> p2pMessages() const;
  // The contacts' presence changes among them.
  BroadcastStream<std::shared_ptr<const p2p_worker::PresenceChangeEvent>> presenceChanges() const;

  // ---- relay mailboxes and messages ----
  // Each waits at most kRelayAnswerTimeout for the worker's answer and gives
  // its failure value on a time-out, a refusal or a wrong answer. Those that
  // throw StateError "P2P system not started" before the start say so; the
  // others give their failure value then.

  static constexpr Duration kRelayAnswerTimeout = Duration::seconds(30);
  // A peer's folder is read this many messages at a time, from the first.
  static constexpr std::int64_t kPeerRetrieveLimit = 10;

  // True when the relay stored the message ("sent"); false on "error", a
  // time-out or another answer. Throws before the start.
  Future<bool> bellwakeSendMessage(std::string folderPath, crypto::Bytes payload, std::int64_t priority,
                                   std::string recipientPeerId, bool persistent = false);
  // Asks for the own folder's messages, which arrive through the routing.
  // Throws before the start.
  Future<void> bellwakeRetrieveMessages(std::string folderPath);
  // Asks for another peer's folder under the caller's message id; the
  // messages and the closing status arrive on p2pMessages(). Throws before
  // the start.
  Future<void> bellwakeRetrieveMessagesFromPeer(std::string folderPath, std::string messageId,
                                                std::string targetPeerId);
  // The relay's own answer: true only when it marked the messages, false
  // when it refused, on a time-out and before the start.
  Future<bool> bellwakeMarkDelivered(std::string folderPath, std::vector<std::string> bellwakeMessageIds);
  // Hands the deletion over; nothing before the start or for no ids.
  void bellwakeDeleteMessages(std::vector<std::string> bellwakeMessageIds);
  // How many messages the relay expunged over all folders; 0 on failure.
  Future<std::int64_t> bellwakeExpunge();
  // The claim's answer whatever its success; none before the start or on
  // failure.
  Future<std::shared_ptr<const p2p_worker::BellwakeClaimMessageResponse>> bellwakeClaimFromPeer(
      std::string folderPath, std::string targetPeerId);
  // The relay's success flags; throw before the start.
  Future<bool> createBellwakeMailbox(std::string folderPath, std::string mailboxType,
                                     std::optional<std::int64_t> retentionDays = std::nullopt,
                                     std::optional<std::int64_t> retentionCount = std::nullopt);
  Future<bool> deleteBellwakeMailbox(std::string folderPath, std::string mailboxType);
  // Refuses (false) a mailbox that holds messages, or whose messages could
  // not be counted, since the change deletes it; when the new type cannot be
  // created after the delete, the old type is created again and the answer
  // is false. Throws before the start.
  Future<bool> changeBellwakeMailboxType(std::string currentType, std::string folderPath, std::string newType);
  // The relay's descriptions. A list that could not be read is no empty
  // list: throws before the start, on a time-out, on an answer of another
  // class and on the relay's refusal (a WorkerRefusal with its words).
  Future<std::vector<ValueMap>> listBellwakeMailboxes();
  // {"mailboxType", "messageCount"} as the relay gives them; none when it
  // reports no success or on failure. Throws before the start.
  Future<std::optional<ValueMap>> getBellwakeMailboxInfo(std::string folderPath, std::string mailboxType);

  // ---- documents and the directory ----
  // Each gives its failure value (none, false) before the start, on a
  // time-out, a wrong answer or a failure flag, with a warning line before
  // the start.

  static constexpr Duration kDeleteOwnDocumentsTimeout = Duration::seconds(60);
  static constexpr std::int64_t kDirectoryPageSize = 20;

  // The store's answer; `content` is none when the answer carries none.
  Future<std::optional<relay::DocumentResponse>> bellwakeGetDocument(std::string ownerPeerId, std::string path,
                                                                     std::optional<std::string> ifNoneMatch = std::nullopt);
  Future<std::optional<relay::DocumentPutResponse>> bellwakePutDocument(
      crypto::Bytes content, std::string contentType, std::string path,
      std::optional<relay::DocumentVisibility> visibility = std::nullopt);
  Future<bool> bellwakeDeleteDocument(std::string path);
  // Makes the own document public: the store's status, none for 0.
  Future<std::optional<std::int64_t>> bellwakeSetDocumentVisibility(std::string path);
  Future<std::shared_ptr<const p2p_worker::BellwakeOwnDocumentsDeletedEvent>> bellwakeDeleteOwnDocuments();
  Future<bool> joinDirectory(std::optional<std::string> bio, std::string displayName);
  Future<bool> leaveDirectory();
  // A page of at most 20 entries (none: the first page); none when the
  // relay reports no success or any entry is malformed.
  Future<std::optional<DirectoryBrowseResult>> browseDirectory(std::optional<std::string> cursor,
                                                               std::optional<std::string> search);

  // ---- presence, connections and pings ----
  // No operation fails for a time-out or a refused request: each gives its
  // failure value. Before the start they give it at once; a suspension
  // under way ("P2P service suspended") is the only error that reaches the
  // caller, the pings excepted, which never fail.

  static constexpr Duration kPresenceQueryTimeout = Duration::seconds(10);
  static constexpr Duration kPeerConnectionsTimeout = Duration::seconds(5);
  // The worker's own wait for a pong, and the bridge ask around it.
  static constexpr Duration kPingWorkerTimeout = Duration::seconds(35);
  static constexpr Duration kPingAskTimeout = Duration::seconds(40);
  static constexpr Duration kStreamPingTimeout = Duration::seconds(15);

  // Follows the contact's presence through the relay server's topic; the
  // changes arrive on presenceChanges(). Only a warning before the start.
  void trackContactPresence(std::string contactPeerId, std::string serverPeerId);
  // "online", "probablyOnline", "offline" or "unknown" (before the start,
  // after 10 s, or on any failure).
  Future<std::string> queryContactPresence(std::string contactPeerId);
  // The connections to the peer with the time of the answer; none before
  // the start, after 5 s, or on any failure.
  Future<std::optional<PeerConnectionInfo>> peerConnections(std::string peerId);
  // The libp2p ping through the bridge's ask; every failure is a result
  // with success false and the error's text.
  Future<std::shared_ptr<const p2p_worker::PingPeerResultEvent>> pingPeer(std::string peerId);
  // The own ping protocol: the first pong carrying this ping's id within
  // 15 s; every failure is a result with success false and the error's text.
  Future<std::shared_ptr<const p2p_worker::StreamPongReceivedEvent>> streamPingPeer(std::string peerId);

 private:
  friend class TollamereP2PCoordinatorTestPeer;
  struct PendingAnswer {
    std::shared_ptr<Completer<P2PMessagePtr>> completer;
    // A wait for a message (waitForMessage), which no answer completes.
    bool wait = false;
  };

  explicit TollamereP2PCoordinator(Options options);

  // life cycle (p2p_coordinator_service.cc)
  Future<void> runInitialize(std::optional<DiagnosticsConfig> diagnosticsConfig);
  Future<void> initializeSteps(std::optional<DiagnosticsConfig> diagnosticsConfig);
  Future<std::vector<std::string>> resolveAll(std::vector<std::string> multiaddrs);
  Future<BellwakeConfig> resolveBellwakeConfig(BellwakeConfig config);
  Future<void> expungeStep();
  Future<void> enqueueLifecycleStep(std::function<Future<void>()> step);
  Future<void> suspendStep();
  Future<void> resumeStep(std::uint64_t generation);
  Future<void> tearDownForRetry();
  Future<void> autoRestart();
  // Cancels the subscription, starts shutting the actor system down without
  // waiting, and forgets the system, the bridge and the listener.
  void releaseActors();
  // The worker and its host are gone: nothing they told is known any more.
  void forgetWorker();
  void tellBridge(runtime::MessagePtr message);
  void failPendingAnswers(std::exception_ptr error);
  void setLastError(AppError error);

  // the operations' shared request (p2p_coordinator_peer_operations.cc): the
  // answer under the command's id within the wait, or the time-out with its
  // text; the pending answer is forgotten when the wait fails.
  bool operationsStarted() const { return isStarted_ && bridge_ != nullptr; }
  // The hand-over's refusal is thrown at once, not through the future.
  Future<P2PMessagePtr> awaitAnswer(P2PMessagePtr command, Duration wait, std::string timeoutText);
  Future<P2PMessagePtr> waitForAnswer(std::shared_ptr<Completer<P2PMessagePtr>> completer, std::string id,
                                      Duration wait, std::string timeoutText);

  // routing and waiting (p2p_coordinator_routing.cc)
  void emitEvent(P2PCoordinatorEventPtr event);
  // A pending answer under a command's message id; StateError when an answer
  // under that id is still awaited.
  std::shared_ptr<Completer<P2PMessagePtr>> registerEventCompleter(const std::string& messageId);
  // Completes and removes the answer registered under the id, when there is
  // one not yet completed; anything else changes nothing.
  void completeEventCompleter(const std::string& messageId, const P2PMessagePtr& message);
  // The first message that arrives after the call and matches, within the
  // time-out; fails with the time-out, or with the error the suspension or
  // disposal gives the pending waits.
  Future<P2PMessagePtr> waitForMessage(std::string typeName, std::function<bool(const P2PMessagePtr&)> matches,
                                       Duration timeout);
  // The first P2PStatusEvent with this status that arrives after the call.
  Future<std::shared_ptr<const p2p_worker::P2PStatusEvent>> waitForStatus(std::string_view status, Duration timeout);
  void handleP2PIsolateEvent(const P2PMessagePtr& message);
  void handleStatus(const p2p_worker::P2PStatusEvent& status);
  // The worker's two reports of a failed start ("Start failed: " from its
  // start, "Error handling StartP2PMessage: " from its dispatch), as the
  // failure's own text; none for any other status.
  static std::optional<std::string> startFailureOf(const p2p_worker::P2PStatusEvent& event);
  void handleRelayStatus(const P2PMessagePtr& message);
  Future<void> routeRelayMessage(P2PMessagePtr message);
  void sendWalletResponse(P2PMessagePtr response);

  Options options_;
  std::shared_ptr<runtime::LocalActorSystem> actorSystem_;
  runtime::ActorRefPtr bridge_;
  runtime::ActorRefPtr listener_;
  std::optional<StreamSubscription<P2PMessagePtr>> subscription_;
  std::optional<std::string> userId_;
  std::optional<std::string> peerId_;
  std::optional<std::string> reachability_;
  // The worker's count, kept while its host lives (a stop closes nothing).
  std::int64_t connectedPeers_ = 0;
  bool isInitialized_ = false;
  bool isStarted_ = false;
  bool isConnected_ = false;
  bool isSuspended_ = false;
  std::optional<AppError> lastError_;
  StreamController<P2PCoordinatorEventPtr> events_;
  std::shared_ptr<StreamController<P2PMessagePtr>> messages_;
  std::shared_ptr<StreamController<std::shared_ptr<const p2p_worker::PresenceChangeEvent>>> presenceChanges_;
  std::optional<StreamSubscription<P2PMessagePtr>> presenceFeed_;
  std::map<std::string, PendingAnswer> eventCompleters_;
  int restartCount_ = 0;
  std::optional<DateTime> restartWindowStart_;
  bool isRestarting_ = false;
  std::shared_ptr<BitcoinWalletService> walletService_;
  std::shared_ptr<P2PInbox> inbox_;
  Future<void> lifecycleQueue_;
  std::uint64_t lifecycleGeneration_ = 0;
  // The initialisation under way, shared by a second call meanwhile.
  std::optional<Future<void>> initializing_;
  bool disposed_ = false;
};

}  // namespace qm::app::p2p_service
