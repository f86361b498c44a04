#pragma once

// `RelayClient`: the relay client as the relay actor uses it, and the one
// implementation the worker runs, over `relay::SFClient`. The actor knows
// only this interface, so its tests can stand a scripted client in where a
// case needs an answer a loopback relay server cannot give (a notification
// without a server, a failing notification stream).
//
// Every operation means what the SFClient operation of the same name means
// (relay/sf_client.h): reads and claims raise RetrieveFailedException or
// RetrieveRefusedException, the acknowledged operations answer none on any
// failure, the administration operations raise MailboxManagementError, the
// document, directory and feed operations answer none (or false) and never
// raise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/sf_client.h"

namespace qm::p2p {
class GossipSub;
class Host;
class Multiaddr;
}  // namespace qm::p2p

namespace qm::app::p2p_worker {

class RelayClient {
 public:
  virtual ~RelayClient() = default;

  // The SFClient behind this client (what the document fetch workers are
  // given), or null for a client of another kind.
  virtual std::shared_ptr<relay::SFClient> sfClient() const = 0;
  virtual const relay::SFClientConfig& config() const = 0;
  // The publish-subscribe service the client was made with, or null.
  virtual p2p::GossipSub* pubSub() const = 0;

  virtual Future<void> start() = 0;
  virtual Future<void> stop() = 0;
  virtual void registerServerAddress(const p2p::PeerId& server, const p2p::Multiaddr& address) = 0;
  virtual void registerPrivateNotificationHandler() = 0;
  virtual BroadcastStream<relay::MailboxNotification> notifications() const = 0;
  // None without a publish-subscribe service or before start.
  virtual std::optional<BroadcastStream<relay::PresenceChange>> contactPresenceChanges() const = 0;

  // ---- mailboxes ----
  virtual Future<relay::SendResult> sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload,
                                                bool persistent, relay::MessagePriority priority,
                                                p2p::PeerId recipient) = 0;
  virtual Future<std::vector<relay::SFMessage>> retrieveMessages(relay::RetrieveOptions options) = 0;
  virtual Future<std::optional<relay::SFMessage>> claimMessage(std::string folderPath, p2p::PeerId owner) = 0;
  virtual Future<std::optional<relay::MarkDeliveredAck>> markMessagesDelivered(
      std::vector<std::string> messageIds, std::optional<std::string> folderPath) = 0;
  virtual Future<std::optional<relay::DeleteMessagesAck>> deleteMessages(std::vector<std::string> messageIds) = 0;
  virtual Future<std::optional<relay::ExpungeAck>> expungeMessages(std::optional<std::string> folderPath) = 0;

  // ---- mailbox administration (the client's MailboxManager) ----
  virtual Future<void> createMailbox(std::string folderPath, relay::MailboxLimits limits, relay::MailboxType type) = 0;
  virtual Future<void> deleteMailbox(std::string folderPath, relay::MailboxType type) = 0;
  virtual Future<std::vector<relay::MailboxInfo>> listMailboxes() = 0;
  virtual Future<relay::MailboxInfo> getMailboxInfo(std::string folderPath, relay::MailboxType type) = 0;
  virtual Future<void> updateMailboxConfig(std::string folderPath, relay::MailboxLimits limits,
                                           relay::MailboxType type) = 0;
  virtual Future<void> grantAccess(relay::AccessMode mode, std::string folderPath, p2p::PeerId target,
                                   relay::MailboxType type) = 0;
  virtual Future<void> revokeAccess(std::string folderPath, p2p::PeerId target, relay::MailboxType type) = 0;
  virtual Future<std::vector<relay::ACLEntry>> listACL(std::string folderPath, relay::MailboxType type) = 0;

  // ---- documents and the directory ----
  virtual Future<std::optional<relay::DocumentMetadata>> headDocument(p2p::PeerId owner, std::string path) = 0;
  virtual Future<std::optional<relay::DocumentResponse>> getDocument(p2p::PeerId owner, std::string path,
                                                                     std::optional<std::string> ifNoneMatch) = 0;
  virtual Future<std::optional<relay::DocumentPutResponse>> putDocument(
      crypto::Bytes content, std::string contentType, std::optional<std::string> ifMatch, std::string path,
      std::optional<relay::DocumentVisibility> visibility) = 0;
  virtual Future<bool> deleteDocument(std::string path) = 0;
  virtual Future<std::optional<std::vector<relay::DocumentInfo>>> listDocuments(p2p::PeerId owner) = 0;
  virtual Future<std::optional<relay::DocumentFrameResponse>> setDocumentVisibility(
      std::string path, relay::DocumentVisibility visibility) = 0;
  virtual Future<bool> joinDirectory(std::string displayName, std::optional<std::string> bio,
                                     std::optional<ValueMap> extras) = 0;
  virtual Future<bool> leaveDirectory() = 0;
  virtual Future<std::optional<relay::DirectoryBrowseResult>> browseDirectory(std::optional<std::string> cursor,
                                                                              std::int64_t limit,
                                                                              std::optional<std::string> query) = 0;

  // ---- feeds ----
  virtual Future<std::optional<relay::FeedInfo>> createFeed(std::string path, std::optional<std::string> title,
                                                            std::optional<std::string> description,
                                                            bool collaborative) = 0;
  virtual Future<std::optional<relay::FeedAppendResult>> appendFeedEntry(crypto::Bytes content, std::string path,
                                                                         std::optional<std::string> entryType,
                                                                         std::optional<p2p::PeerId> owner) = 0;
  virtual Future<std::optional<relay::FeedEntriesResult>> getFeedEntries(
      p2p::PeerId owner, std::string path, std::optional<std::int64_t> fromSequence,
      std::optional<std::int64_t> toSequence, std::optional<std::int64_t> limit,
      std::optional<std::string> entryType) = 0;
  virtual Future<std::optional<relay::BatchFeedEntriesResult>> batchGetFeedEntries(ValueList queries) = 0;

  // ---- presence ----
  virtual void trackContactPresence(const p2p::PeerId& contact, const p2p::PeerId& server) = 0;
  virtual void untrackContactPresence(const p2p::PeerId& contact) = 0;
  virtual std::optional<relay::PresenceStatus> getContactPresence(const p2p::PeerId& contact) = 0;
};

// Makes the relay client of the actor from its settings. The host and the
// publish-subscribe service (which may be null) are kept alive by the client
// for as long as it lives.
using RelayClientFactory = std::function<std::shared_ptr<RelayClient>(
    relay::SFClientConfig config, std::shared_ptr<const relay::PayloadEncryptor> encryptor,
    std::shared_ptr<p2p::Host> host, std::shared_ptr<p2p::GossipSub> pubSub)>;

// The SFClient of those settings. ArgumentError "Invalid client
// configuration" for settings the client refuses.
std::shared_ptr<RelayClient> makeSFRelayClient(relay::SFClientConfig config,
                                               std::shared_ptr<const relay::PayloadEncryptor> encryptor,
                                               std::shared_ptr<p2p::Host> host,
                                               std::shared_ptr<p2p::GossipSub> pubSub);

}  // namespace qm::app::p2p_worker
