#pragma once

// `BellwakeActor` ("bellwake-actor"): the actor of the peer-to-peer worker
// that owns the relay client and carries out, with it, every relay,
// directory, feed and presence command of the worker's catalogue. Answers
// and events leave through the send-to-main function it is made with; an
// answer carries its command's "messageId", a report of its own a fresh one.
//
// Life: spawned, then created (CreateBellwakeClientCommand: server addresses
// put into the host's peer store for an hour and protected under
// "bellwake-server", the X25519 key derived from the identity seed, the
// client made, its notification handler and stream listened to), then
// started (StartBellwakeClientCommand: the client started, presence changes
// forwarded, the server connections watched and redialled by
// BellwakeReconnect). Until started, every relay command gets its fixed
// "not started" answer (a few get none). The stop hook ends the announced
// folders' subscriptions, the redials, the connection watch and the client;
// nothing runs for the actor after it, not even a retry already scheduled.
//
// Commands are handled one at a time, each to its end (presence commands at
// once); reads started by notifications, redials, announcements and retries
// run beside them and interleave at every wait. Nothing is persisted.
//
// Logs go to the logger "BellwakeActor", every line beginning
// "[BellwakeActor] ". No line carries a payload, a content or the identity
// seed: a message the actor does not know is logged by its type alone.
//
// Create it with std::make_shared (its background work holds it by
// shared_from_this).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/bellwake_reconnect.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/relay_client.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/multiaddr.h"
#include "runtime/actor.h"

namespace qm::app::p2p_worker {

// The folder to read for a server's notification about `mailboxPath`: the
// path without its first segment when that segment is the own peer id or
// looks like a peer id ("12D3KooW…", "Qm…"); otherwise, and for a path
// without "/" or starting with "/", the path as it is. Only the first
// segment is ever removed.
std::string notificationFolder(const std::string& mailboxPath, const std::string& ownPeerId);

// The publish-subscribe topic on which deliveries to an owner's shared
// folder are announced: "/bellwake/mailbox/" + owner + "/" + folder, without
// escaping.
std::string sharedFolderTopic(const std::string& ownerPeerId, const std::string& folderPath);

struct BellwakeActorSettings {
  // Makes the relay client at creation; empty: the SFClient.
  RelayClientFactory clientFactory;
};

class BellwakeActor final : public runtime::Actor, public std::enable_shared_from_this<BellwakeActor> {
 public:
  static constexpr const char* kName = "bellwake-actor";
  static constexpr const char* kServerProtectionTag = "bellwake-server";
  static constexpr Duration kServerAddressLifetime = Duration::hours(1);
  // The relay client's settings besides those the create command gives.
  static constexpr std::int64_t kSubmissionRetries = 3;
  static constexpr Duration kSubmissionFirstDelay = Duration::seconds(1);
  static constexpr Duration kSubmissionLargestDelay = Duration::seconds(30);
  static constexpr std::int64_t kServerWeight = 50;
  // Own-mailbox reads that fail are tried 4 times, 2, 4 and 8 seconds apart.
  static constexpr int kRetrieveAttempts = 4;
  static constexpr Duration kRetrieveFirstRetryDelay = Duration::seconds(2);
  // The one folder whose deliveries are announced, and how long a burst of
  // announcements is gathered into one read.
  static constexpr std::string_view kAnnouncedFolder = "bsv/tx-status";
  static constexpr Duration kAnnouncedReadDelay = Duration::seconds(1);

  explicit BellwakeActor(SendToMain sendToMain, BellwakeActorSettings settings = {});
  ~BellwakeActor() override;

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  // The stop hook: subscriptions, redials, the connection watch, the client.
  Future<void> postStop() override;

  // For the coordinator's and the tests' eyes.
  bool isInitialized() const { return isInitialized_; }
  bool isStarted() const { return isStarted_; }
  const std::shared_ptr<RelayClient>& client() const { return client_; }
  // The folders read again after a redial, in the order first read (none:
  // the inbox).
  const std::vector<std::optional<std::string>>& readFolders() const { return readFolders_; }
  // The folders whose announcements are followed.
  std::vector<std::string> announcedFolders() const;
  const std::shared_ptr<BellwakeReconnect>& reconnect() const { return reconnect_; }

 private:
  // The subscription to one folder's announcement topic and its reader.
  struct AnnounceWatch {
    // False once cancelled: the reader ends without reading further.
    bool active = true;
    StreamSubscription<p2p::PubsubMessage> subscription;

    // The listener first, then the subscription.
    void cancel() {
      active = false;
      subscription.cancel();
    }
  };

  // ---- set-up, connections, notifications (bellwake_actor.cc) ----
  Future<void> handleCreateClient(std::shared_ptr<const internal::CreateBellwakeClientCommand> command);
  void createClient(const internal::CreateBellwakeClientCommand& command);
  Future<void> handleStartClient(std::shared_ptr<const internal::StartBellwakeClientCommand> command);
  Future<void> handleGetClient(std::shared_ptr<const internal::GetSFClientCommand> command);
  void forwardPresenceChanges();
  void watchServerConnections();
  void readAgain(const std::string& server);
  void handleNotification(const relay::MailboxNotification& notification);
  static Future<void> readNotified(std::shared_ptr<BellwakeActor> self, relay::MailboxNotification notification);

  // ---- mailbox commands (bellwake_actor_mailbox.cc) ----
  Future<void> handleSendMessage(std::shared_ptr<const BellwakeSendMessageCommand> command);
  Future<void> handleRetrieveMessages(std::shared_ptr<const BellwakeRetrieveMessagesCommand> command) {
    return retrieve(std::move(command), 0);
  }
  Future<void> retrieve(std::shared_ptr<const BellwakeRetrieveMessagesCommand> command, int attempt);
  // Starts a read the actor makes of its own, without waiting for it.
  void startRetrieve(std::shared_ptr<const BellwakeRetrieveMessagesCommand> command, int attempt = 0);
  static Future<void> retrieveDetached(std::shared_ptr<BellwakeActor> self,
                                       std::shared_ptr<const BellwakeRetrieveMessagesCommand> command, int attempt);
  void sendReceived(const relay::SFMessage& message);
  void watchAnnounced(const std::optional<std::string>& folder);
  void announced(const std::string& folder);
  Future<void> handleMarkDelivered(std::shared_ptr<const BellwakeMarkDeliveredCommand> command);
  Future<void> handleDeleteMessages(std::shared_ptr<const BellwakeDeleteMessagesCommand> command);
  Future<void> handleExpunge(std::shared_ptr<const BellwakeExpungeCommand> command);
  Future<void> handleClaimMessage(std::shared_ptr<const BellwakeClaimMessageCommand> command);

  // ---- administration, documents, directory, feeds, presence
  //      (bellwake_actor_store.cc) ----
  Future<void> handleCreateMailbox(std::shared_ptr<const BellwakeCreateMailboxCommand> command);
  Future<void> handleDeleteMailbox(std::shared_ptr<const BellwakeDeleteMailboxCommand> command);
  Future<void> handleListMailboxes(std::shared_ptr<const BellwakeListMailboxesCommand> command);
  Future<void> handleGetMailboxInfo(std::shared_ptr<const BellwakeGetMailboxInfoCommand> command);
  Future<void> handleUpdateMailboxConfig(std::shared_ptr<const BellwakeUpdateMailboxConfigCommand> command);
  Future<void> handleGrantAccess(std::shared_ptr<const BellwakeGrantAccessCommand> command);
  Future<void> handleRevokeAccess(std::shared_ptr<const BellwakeRevokeAccessCommand> command);
  Future<void> handleListAccess(std::shared_ptr<const BellwakeListAccessCommand> command);
  Future<void> handleGetDocument(std::shared_ptr<const BellwakeGetDocumentCommand> command);
  Future<void> handlePutDocument(std::shared_ptr<const BellwakePutDocumentCommand> command);
  Future<void> handleHeadDocument(std::shared_ptr<const BellwakeHeadDocumentCommand> command);
  Future<void> handleDeleteDocument(std::shared_ptr<const BellwakeDeleteDocumentCommand> command);
  Future<void> handleSetDocumentVisibility(std::shared_ptr<const BellwakeSetDocumentVisibilityCommand> command);
  Future<void> handleDeleteOwnDocuments(std::shared_ptr<const BellwakeDeleteOwnDocumentsCommand> command);
  Future<void> handleDirectoryJoin(std::shared_ptr<const DirectoryJoinCommand> command);
  Future<void> handleDirectoryLeave(std::shared_ptr<const DirectoryLeaveCommand> command);
  Future<void> handleDirectoryBrowse(std::shared_ptr<const DirectoryBrowseCommand> command);
  Future<void> handleCreateFeed(std::shared_ptr<const BellwakeCreateFeedCommand> command);
  Future<void> handleAppendFeedEntry(std::shared_ptr<const BellwakeAppendFeedEntryCommand> command);
  Future<void> handleGetFeedEntries(std::shared_ptr<const BellwakeGetFeedEntriesCommand> command);
  Future<void> handleBatchGetFeedEntries(std::shared_ptr<const BellwakeBatchGetFeedEntriesCommand> command);
  Future<void> handlePresenceTrack(std::shared_ptr<const PresenceTrackCommand> command);
  Future<void> handlePresenceUntrack(std::shared_ptr<const PresenceUntrackCommand> command);
  Future<void> handlePresenceQuery(std::shared_ptr<const PresenceQueryCommand> command);

  // ---- shared ----
  // The started test of every relay command.
  bool clientRunning() const { return isStarted_ && client_ != nullptr; }
  std::string ownPeerId() const;
  void send(P2PMessagePtr message) const { sendToMain_(std::move(message)); }
  // An answer to `command`: the message with its keys and the command's id.
  template <class M>
  void answer(typename M::Keys keys, const P2PIsolateMessage& command) const {
    send(std::make_shared<M>(std::move(keys), command.messageId()));
  }
  // A report of the actor's own, with a fresh id.
  void reportStatus(std::string_view status, std::string message) const;

  SendToMain sendToMain_;
  RelayClientFactory clientFactory_;
  std::shared_ptr<RelayClient> client_;
  bool isInitialized_ = false;
  bool isStarted_ = false;
  bool stopped_ = false;
  std::shared_ptr<p2p::Host> host_;
  // The dial time-out of the redials: the client's connection time-out.
  Duration connectionTimeout_ = Duration::seconds(30);
  // By server peer id text, in the order of the server list.
  std::vector<std::pair<std::string, p2p::Multiaddr>> serverAddresses_;
  std::shared_ptr<BellwakeReconnect> reconnect_;
  std::optional<StreamSubscription<p2p::ConnectionEvent>> connectionWatcher_;
  StreamSubscription<relay::MailboxNotification> notificationListener_;
  StreamSubscription<relay::PresenceChange> presenceListener_;
  std::vector<std::optional<std::string>> readFolders_;
  std::map<std::string, std::shared_ptr<AnnounceWatch>> announceWatches_;
  std::set<std::string> pendingAnnouncedReads_;
};

}  // namespace qm::app::p2p_worker
