#pragma once

// The store-and-forward relay client: messages submitted to a recipient's
// mailbox on a relay server, the own (or another peer's) mailboxes read,
// claimed, acknowledged, deleted and expunged, sealed payloads opened, and
// the servers' mailbox pushes taken. Every operation is one request on a
// fresh stream to one server chosen by the selector; failures are results,
// only reads and claims raise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "relay/access_frame.h"
#include "relay/document_handler.h"
#include "relay/feed_handler.h"
#include "relay/mailbox_manager.h"
#include "relay/mailbox_notification.h"
#include "relay/message_sender.h"
#include "relay/payload_encryptor.h"
#include "relay/presence.h"
#include "relay/presence_tracker.h"
#include "relay/server_selector.h"
#include "relay/sf_config.h"

namespace qm::p2p {
class Host;
class GossipSub;
}  // namespace qm::p2p

namespace qm::relay {

inline constexpr char kMailboxNotifyProtocol[] = "/bellwake/mailbox-notify/1.0.0";

// A server's mailbox push as the client takes it: one relay frame holding
// the notification's JSON, read within `limit`, told as coming from the
// stream's peer and, when it names no owner, as for `own`. FormatError for
// a body that is not a notification, StateError when the stream ends
// first, TimeoutError past `limit`.
Future<MailboxNotification> readMailboxPush(std::shared_ptr<p2p::Stream> stream, p2p::PeerId own, Duration limit);

struct RetrieveOptions {
  std::optional<std::string> folderPath;
  std::optional<std::int64_t> fromSequence;
  std::optional<p2p::PeerId> fromServer;
  std::optional<std::int64_t> maxMessages;
  std::optional<p2p::PeerId> targetPeerId;
  bool throwOnFailure = false;
};

class SFClient {
 public:
  // ArgumentError "Invalid client configuration" for an invalid one. The
  // host, the encryptor and the publish-subscribe service (which may be
  // null) must outlive the client.
  SFClient(SFClientConfig config, std::shared_ptr<const PayloadEncryptor> encryptor, p2p::Host& host,
           p2p::GossipSub* pubsub);
  ~SFClient();
  SFClient(const SFClient&) = delete;
  SFClient& operator=(const SFClient&) = delete;

  Future<void> start();
  Future<void> stop();
  bool isStarted() const { return started_; }
  void startAutoRetrieval();
  void stopAutoRetrieval();
  ServerSelector& serverSelector() { return *selector_; }
  MailboxManager& mailboxManager() { return *mailboxManager_; }
  std::string toString() const;

  Future<SendResult> sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload, bool persistent,
                                 MessagePriority priority, p2p::PeerId recipientPeerId);

  Future<std::vector<SFMessage>> retrieveMessages(RetrieveOptions options = {});
  Future<std::optional<SFMessage>> claimMessage(std::string folderPath, p2p::PeerId owner);
  Future<std::optional<MarkDeliveredAck>> markMessagesDelivered(std::vector<std::string> messageIds,
                                                                std::optional<std::string> folderPath);
  Future<std::optional<DeleteMessagesAck>> deleteMessages(std::vector<std::string> messageIds);
  Future<std::optional<ExpungeAck>> expungeMessages(std::optional<std::string> folderPath);

  // Serves the pushes of configured servers (replacing an earlier handler).
  void registerPrivateNotificationHandler();
  BroadcastStream<MailboxNotification> notifications() const { return notifications_.stream(); }

  const SFClientConfig& config() const { return config_; }

  // Documents and the directory: no result (or false) on any failure, with
  // a log line; never throws.
  Future<std::optional<DocumentMetadata>> headDocument(p2p::PeerId ownerPeerId, std::string path);
  Future<std::optional<DocumentResponse>> getDocument(p2p::PeerId ownerPeerId, std::string path,
                                                      std::optional<std::string> ifNoneMatch = std::nullopt);
  Future<std::optional<DocumentPutResponse>> putDocument(crypto::Bytes content, std::string contentType,
                                                         std::optional<std::string> ifMatch, std::string path,
                                                         std::optional<DocumentVisibility> visibility = std::nullopt);
  Future<bool> deleteDocument(std::string path);
  Future<std::optional<std::vector<DocumentInfo>>> listDocuments(p2p::PeerId ownerPeerId);
  Future<std::optional<DocumentFrameResponse>> setDocumentVisibility(std::string path, DocumentVisibility visibility);
  Future<bool> joinDirectory(std::string displayName, std::optional<std::string> bio = std::nullopt,
                             std::optional<ValueMap> extras = std::nullopt);
  Future<bool> leaveDirectory();
  Future<std::optional<DirectoryBrowseResult>> browseDirectory(std::optional<std::string> cursor, std::int64_t limit,
                                                               std::optional<std::string> query = std::nullopt);

  // Feeds: a result on a 2xx status, else none with a log line.
  Future<std::optional<FeedInfo>> createFeed(std::string path, std::optional<std::string> title,
                                             std::optional<std::string> description, bool collaborative);
  Future<std::optional<FeedAppendResult>> appendFeedEntry(crypto::Bytes content, std::string path,
                                                          std::optional<std::string> entryType = std::nullopt,
                                                          std::optional<p2p::PeerId> ownerPeerId = std::nullopt);
  Future<std::optional<FeedEntriesResult>> getFeedEntries(p2p::PeerId ownerPeerId, std::string path,
                                                          std::optional<std::int64_t> fromSequence = std::nullopt,
                                                          std::optional<std::int64_t> toSequence = std::nullopt,
                                                          std::optional<std::int64_t> limit = std::nullopt,
                                                          std::optional<std::string> entryType = std::nullopt);
  Future<std::optional<BatchFeedEntriesResult>> batchGetFeedEntries(ValueList queries);

  // Presence, through the tracker made at start when there is a
  // publish-subscribe service; without one tracking is unavailable.
  void trackContactPresence(const p2p::PeerId& contact, const p2p::PeerId& server);
  void untrackContactPresence(const p2p::PeerId& contact);
  std::optional<PresenceStatus> getContactPresence(const p2p::PeerId& contact);
  std::optional<BroadcastStream<PresenceChange>> contactPresenceChanges() const;
  PresenceTracker* presenceTracker() const { return tracker_.get(); }

  struct Shared;

 private:
  SFClientConfig config_;
  std::shared_ptr<const PayloadEncryptor> encryptor_;
  p2p::Host& host_;
  p2p::GossipSub* pubsub_;
  std::unique_ptr<ServerSelector> selector_;
  std::unique_ptr<MessageSender> sender_;
  std::unique_ptr<MailboxManager> mailboxManager_;
  std::unique_ptr<PresenceTracker> tracker_;
  StreamController<MailboxNotification> notifications_;
  Timer autoRetrieval_;
  bool started_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::relay
