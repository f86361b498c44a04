#pragma once

// What the peer-session layer asks of the relay, as two small interfaces:
// `OwnMailboxes` for the identity's own mailboxes (create, delete, info,
// put a message into one's own mailbox) and `PeerMailboxes` for reading and
// claiming from another peer's mailbox. The coordinator service implements
// both (CoordinatorMailboxes, CoordinatorPeerMailboxes); tests and
// benchmarks answer them in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::app::peer_sessions {

// Every mailbox of the layer keeps its messages this long.
inline constexpr int kMailboxRetentionDays = 30;

// A message read or claimed from a mailbox.
struct MailboxMessage {
  crypto::Bytes payload;
  std::string sender;  // the sender's peer id
  std::optional<std::int64_t> sequence;
};

// What the relay tells of one mailbox.
struct MailboxInfo {
  std::string mailboxType;
  std::int64_t messageCount = 0;
};

class OwnMailboxes {
 public:
  virtual ~OwnMailboxes() = default;
  // Whether the peer-to-peer side is started and knows its own peer id.
  // The other operations may fail with the service's state error when it
  // is not, so callers ask first.
  virtual bool isStarted() const = 0;
  // True when the relay reported success.
  virtual Future<bool> create(std::string folder, std::string mailboxType, std::optional<int> retentionCount) = 0;
  virtual Future<bool> delete_(std::string folder, std::string mailboxType) = 0;
  // None when the relay reports no success, on failure or on a time-out.
  virtual Future<std::optional<MailboxInfo>> info(std::string folder, std::string mailboxType) = 0;
  // True when the relay stored the message in the own mailbox.
  virtual Future<bool> sendToSelf(std::string folder, crypto::Bytes payload) = 0;
};

class PeerMailboxes {
 public:
  virtual ~PeerMailboxes() = default;
  // The messages of the peer's folder (at most 10), in arrival order.
  // PeerSessionException: noAnswer when the relay is not reached, refuses
  // or does not answer; noBundle when the peer has no mailbox there.
  virtual Future<std::vector<MailboxMessage>> retrieve(std::string peerId, std::string folder) = 0;
  // One message taken from the peer's claim folder, or none; never fails.
  virtual Future<std::optional<MailboxMessage>> claim(std::string peerId, std::string folder) = 0;
};

}  // namespace qm::app::peer_sessions
