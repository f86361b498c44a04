#pragma once

// The mailbox interfaces of the peer-session layer over the peer-to-peer
// coordinator service: `CoordinatorMailboxes` for the identity's own
// mailboxes (every mailbox kept 30 days, messages put into one's own
// mailbox as persistent ones of normal priority) and
// `CoordinatorPeerMailboxes` for reading and claiming from another peer's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/peer_sessions/relay_mailboxes.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}

namespace qm::app::peer_sessions {

class CoordinatorMailboxes final : public OwnMailboxes {
 public:
  explicit CoordinatorMailboxes(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  // Started and knowing its own peer id.
  bool isStarted() const override;
  Future<bool> create(std::string folder, std::string mailboxType, std::optional<int> retentionCount) override;
  Future<bool> delete_(std::string folder, std::string mailboxType) override;
  Future<std::optional<MailboxInfo>> info(std::string folder, std::string mailboxType) override;
  Future<bool> sendToSelf(std::string folder, crypto::Bytes payload) override;

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

class CoordinatorPeerMailboxes final : public PeerMailboxes {
 public:
  // A read of a peer's folder ends within this time.
  static constexpr Duration kRetrieveTimeout = Duration::seconds(30);

  explicit CoordinatorPeerMailboxes(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  // The messages of that sender and folder that arrive until the relay's
  // closing status for this read: "retrieved" gives them; "refused" with
  // code 404 is noBundle, another refusal or "error" noAnswer; 30 s without
  // an end is noAnswer "the server did not answer".
  Future<std::vector<MailboxMessage>> retrieve(std::string peerId, std::string folder) override;
  Future<std::optional<MailboxMessage>> claim(std::string peerId, std::string folder) override;

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace qm::app::peer_sessions
