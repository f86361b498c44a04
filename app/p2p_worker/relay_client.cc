#include "app/p2p_worker/relay_client.h"

#include <utility>

#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {
namespace {

// Every call handed to the SFClient as it is.
class SFRelayClient final : public RelayClient {
 public:
  explicit SFRelayClient(std::shared_ptr<relay::SFClient> client, p2p::GossipSub* pubSub)
      : client_(std::move(client)), pubSub_(pubSub) {}

  std::shared_ptr<relay::SFClient> sfClient() const override { return client_; }
  const relay::SFClientConfig& config() const override { return client_->config(); }
  p2p::GossipSub* pubSub() const override { return pubSub_; }

  Future<void> start() override { return client_->start(); }
  Future<void> stop() override { return client_->stop(); }
  void registerServerAddress(const p2p::PeerId& server, const p2p::Multiaddr& address) override {
    client_->serverSelector().registerServerAddress(server, address);
  }
  void registerPrivateNotificationHandler() override { client_->registerPrivateNotificationHandler(); }
  BroadcastStream<relay::MailboxNotification> notifications() const override { return client_->notifications(); }
  std::optional<BroadcastStream<relay::PresenceChange>> contactPresenceChanges() const override {
    return client_->contactPresenceChanges();
  }

  Future<relay::SendResult> sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload, bool persistent,
                                        relay::MessagePriority priority, p2p::PeerId recipient) override {
    return client_->sendMessage(std::move(folderPath), std::move(payload), persistent, priority, std::move(recipient));
  }
  Future<std::vector<relay::SFMessage>> retrieveMessages(relay::RetrieveOptions options) override {
    return client_->retrieveMessages(std::move(options));
  }
  Future<std::optional<relay::SFMessage>> claimMessage(std::string folderPath, p2p::PeerId owner) override {
    return client_->claimMessage(std::move(folderPath), std::move(owner));
  }
  Future<std::optional<relay::MarkDeliveredAck>> markMessagesDelivered(std::vector<std::string> messageIds,
                                                                       std::optional<std::string> folderPath) override {
    return client_->markMessagesDelivered(std::move(messageIds), std::move(folderPath));
  }
  Future<std::optional<relay::DeleteMessagesAck>> deleteMessages(std::vector<std::string> messageIds) override {
    return client_->deleteMessages(std::move(messageIds));
  }
  Future<std::optional<relay::ExpungeAck>> expungeMessages(std::optional<std::string> folderPath) override {
    return client_->expungeMessages(std::move(folderPath));
  }

  Future<void> createMailbox(std::string folderPath, relay::MailboxLimits limits, relay::MailboxType type) override {
    return client_->mailboxManager().createMailbox(std::move(folderPath), limits, type);
  }
  Future<void> deleteMailbox(std::string folderPath, relay::MailboxType type) override {
    return client_->mailboxManager().deleteMailbox(std::move(folderPath), type);
  }
  Future<std::vector<relay::MailboxInfo>> listMailboxes() override { return client_->mailboxManager().listMailboxes(); }
  Future<relay::MailboxInfo> getMailboxInfo(std::string folderPath, relay::MailboxType type) override {
    return client_->mailboxManager().getMailboxInfo(std::move(folderPath), type);
  }
  Future<void> updateMailboxConfig(std::string folderPath, relay::MailboxLimits limits,
                                   relay::MailboxType type) override {
    return client_->mailboxManager().updateConfig(std::move(folderPath), limits, type);
  }
  Future<void> grantAccess(relay::AccessMode mode, std::string folderPath, p2p::PeerId target,
                           relay::MailboxType type) override {
    return client_->mailboxManager().grantAccess(mode, std::move(folderPath), std::move(target), type);
  }
  Future<void> revokeAccess(std::string folderPath, p2p::PeerId target, relay::MailboxType type) override {
    return client_->mailboxManager().revokeAccess(std::move(folderPath), std::move(target), type);
  }
  Future<std::vector<relay::ACLEntry>> listACL(std::string folderPath, relay::MailboxType type) override {
    return client_->mailboxManager().listACL(std::move(folderPath), type);
  }

  Future<std::optional<relay::DocumentMetadata>> headDocument(p2p::PeerId owner, std::string path) override {
    return client_->headDocument(std::move(owner), std::move(path));
  }
  Future<std::optional<relay::DocumentResponse>> getDocument(p2p::PeerId owner, std::string path,
                                                             std::optional<std::string> ifNoneMatch) override {
    return client_->getDocument(std::move(owner), std::move(path), std::move(ifNoneMatch));
  }
  Future<std::optional<relay::DocumentPutResponse>> putDocument(
      crypto::Bytes content, std::string contentType, std::optional<std::string> ifMatch, std::string path,
      std::optional<relay::DocumentVisibility> visibility) override {
    return client_->putDocument(std::move(content), std::move(contentType), std::move(ifMatch), std::move(path),
                                visibility);
  }
  Future<bool> deleteDocument(std::string path) override { return client_->deleteDocument(std::move(path)); }
  Future<std::optional<std::vector<relay::DocumentInfo>>> listDocuments(p2p::PeerId owner) override {
    return client_->listDocuments(std::move(owner));
  }
  Future<std::optional<relay::DocumentFrameResponse>> setDocumentVisibility(
      std::string path, relay::DocumentVisibility visibility) override {
    return client_->setDocumentVisibility(std::move(path), visibility);
  }
  Future<bool> joinDirectory(std::string displayName, std::optional<std::string> bio,
                             std::optional<ValueMap> extras) override {
    return client_->joinDirectory(std::move(displayName), std::move(bio), std::move(extras));
  }
  Future<bool> leaveDirectory() override { return client_->leaveDirectory(); }
  Future<std::optional<relay::DirectoryBrowseResult>> browseDirectory(std::optional<std::string> cursor,
                                                                      std::int64_t limit,
                                                                      std::optional<std::string> query) override {
    return client_->browseDirectory(std::move(cursor), limit, std::move(query));
  }

  Future<std::optional<relay::FeedInfo>> createFeed(std::string path, std::optional<std::string> title,
                                                    std::optional<std::string> description,
                                                    bool collaborative) override {
    return client_->createFeed(std::move(path), std::move(title), std::move(description), collaborative);
  }
  Future<std::optional<relay::FeedAppendResult>> appendFeedEntry(crypto::Bytes content, std::string path,
                                                                 std::optional<std::string> entryType,
                                                                 std::optional<p2p::PeerId> owner) override {
    return client_->appendFeedEntry(std::move(content), std::move(path), std::move(entryType), std::move(owner));
  }
  Future<std::optional<relay::FeedEntriesResult>> getFeedEntries(p2p::PeerId owner, std::string path,
                                                                 std::optional<std::int64_t> fromSequence,
                                                                 std::optional<std::int64_t> toSequence,
                                                                 std::optional<std::int64_t> limit,
                                                                 std::optional<std::string> entryType) override {
    return client_->getFeedEntries(std::move(owner), std::move(path), fromSequence, toSequence, limit,
                                   std::move(entryType));
  }
  Future<std::optional<relay::BatchFeedEntriesResult>> batchGetFeedEntries(ValueList queries) override {
    return client_->batchGetFeedEntries(std::move(queries));
  }

  void trackContactPresence(const p2p::PeerId& contact, const p2p::PeerId& server) override {
    client_->trackContactPresence(contact, server);
  }
  void untrackContactPresence(const p2p::PeerId& contact) override { client_->untrackContactPresence(contact); }
  std::optional<relay::PresenceStatus> getContactPresence(const p2p::PeerId& contact) override {
    return client_->getContactPresence(contact);
  }

 private:
  std::shared_ptr<relay::SFClient> client_;
  p2p::GossipSub* pubSub_;
};

}  // namespace

std::shared_ptr<RelayClient> makeSFRelayClient(relay::SFClientConfig config,
                                               std::shared_ptr<const relay::PayloadEncryptor> encryptor,
                                               std::shared_ptr<p2p::Host> host,
                                               std::shared_ptr<p2p::GossipSub> pubSub) {
  p2p::GossipSub* service = pubSub.get();
  // The SFClient holds the host and the service by reference; whoever holds
  // the client last (the relay actor, or a document fetch worker) keeps them
  // alive with it.
  auto* made = new relay::SFClient(std::move(config), std::move(encryptor), *host, service);
  std::shared_ptr<relay::SFClient> client(made, [host, pubSub](relay::SFClient* c) { delete c; });
  return std::make_shared<SFRelayClient>(std::move(client), service);
}

}  // namespace qm::app::p2p_worker
