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
#include "relay/mailbox_notification.h"
#include "relay/message_sender.h"
#include "relay/payload_encryptor.h"
#include "relay/server_selector.h"
#include "relay/sf_config.h"

namespace qm::p2p {
class Host;
class GossipSub;
}  // namespace qm::p2p

namespace qm::relay {

inline constexpr char kMailboxNotifyProtocol[] = "/bellwake/mailbox-notify/1.0.0";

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

  struct Shared;

 private:
  SFClientConfig config_;
  std::shared_ptr<const PayloadEncryptor> encryptor_;
  p2p::Host& host_;
  p2p::GossipSub* pubsub_;
  std::unique_ptr<ServerSelector> selector_;
  std::unique_ptr<MessageSender> sender_;
  StreamController<MailboxNotification> notifications_;
  Timer autoRetrieval_;
  bool started_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::relay
