#pragma once

// The relay message record: what is submitted to a relay server and what
// comes back from a mailbox, with its payload flags, priority and JSON
// form; and the server's answer to a submission.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"

namespace qm::relay {

inline constexpr std::int64_t kMaxHopCount = 10;

// Delivery priority. (Kept apart from the node client's priorities.)
enum class MessagePriority { low = 0, normal = 1, high = 2, urgent = 3 };
// ArgumentError "Invalid priority value: v (must be 0-3)".
MessagePriority messagePriorityFromValue(std::int64_t value);
// "MessagePriority." + name.
std::string messagePriorityText(MessagePriority priority);

// What the payload is.
struct SFMessageFlags {
  static constexpr std::int64_t encrypted = 1;
  static constexpr std::int64_t isSignedBit = 2;
  static constexpr std::int64_t compressed = 4;
  static constexpr std::int64_t requireAck = 8;
  static constexpr std::int64_t forwarded = 16;

  std::int64_t value = 0;

  bool isEncrypted() const { return (value & encrypted) != 0; }
  bool isSigned() const { return (value & isSignedBit) != 0; }
  bool requiresAck() const { return (value & requireAck) != 0; }
  bool isForwarded() const { return (value & forwarded) != 0; }
  SFMessageFlags withFlag(std::int64_t bit) const { return SFMessageFlags{value | bit}; }
  SFMessageFlags withoutFlag(std::int64_t bit) const { return SFMessageFlags{value & ~bit}; }
  bool operator==(const SFMessageFlags&) const = default;
  // The set bits' names joined by "|", or "none".
  std::string toString() const;
};

// The server's state of a stored message.
struct MessageFlags {
  std::int64_t value = 0;
  bool operator==(const MessageFlags&) const = default;
  // "seen", "flagged", "deleted", "draft" joined by ", ", or "none".
  std::string toString() const;
};

class SFMessage {
 public:
  // ArgumentError "Hop count (n) exceeds maximum (10)".
  SFMessage(std::string messageId, p2p::PeerId recipientPeerId, p2p::PeerId senderPeerId, crypto::Bytes payload,
            MessagePriority priority, std::int64_t expiryTimestamp, std::int64_t hopCount, SFMessageFlags flags,
            std::int64_t createdTimestamp, std::optional<std::string> folderPath = std::nullopt,
            std::optional<std::int64_t> sequenceNumber = std::nullopt,
            std::optional<MessageFlags> messageFlags = std::nullopt, bool persistent = false);

  // Created at `nowMs`, expiring 7 days later, flags 0, no folder, hop 0.
  static SFMessage withDefaultExpiry(std::string messageId, crypto::Bytes payload, bool persistent,
                                     MessagePriority priority, p2p::PeerId recipientPeerId, p2p::PeerId senderPeerId,
                                     std::int64_t nowMs);

  // All 13 keys in their order; none as null.
  Value toJson() const;
  // FormatError "Failed to parse SFMessage from JSON: " + the fault + "\nJSON: "
  // + the map + "\nStack: " + where it was found.
  static SFMessage fromJson(const Value& json);

  SFMessage withPayload(crypto::Bytes payload, SFMessageFlags flags) const;
  SFMessage withFolder(std::optional<std::string> folderPath) const;
  std::string toString() const;

  // Equal when the ids are.
  bool operator==(const SFMessage& other) const { return messageId == other.messageId; }

  std::string messageId;
  p2p::PeerId recipientPeerId;
  p2p::PeerId senderPeerId;
  crypto::Bytes payload;
  MessagePriority priority;
  std::int64_t expiryTimestamp;
  std::int64_t hopCount;
  SFMessageFlags flags;
  std::int64_t createdTimestamp;
  std::optional<std::string> folderPath;
  std::optional<std::int64_t> sequenceNumber;
  std::optional<MessageFlags> messageFlags;
  bool persistent;
};

// The server's answer to a submission, and what a submission came to:
// declared as replies, so the relay actor can hand them on as they are.
struct StoreAckFields {
  std::string messageId = {};
  bool success = false;
  std::optional<std::string> errorMessage = std::nullopt;
  std::optional<std::int64_t> estimatedDeliveryTime = std::nullopt;
};
class StoreAck final : public runtime::ReplyOf<StoreAck>, public StoreAckFields {
 public:
  explicit StoreAck(StoreAckFields fields = {}) : StoreAckFields(std::move(fields)) {}

  Value toJson() const;
  // FormatError when "messageId" or "success" is missing or of another type.
  static StoreAck fromJson(const Value& json);
  std::string toString() const;
};

struct SendResultFields {
  bool success = false;
  bool direct = false;  // every message goes through a server
  std::optional<p2p::PeerId> server = std::nullopt;
  std::optional<std::string> messageId = std::nullopt;
  std::optional<std::string> error = std::nullopt;
};
class SendResult final : public runtime::ReplyOf<SendResult>, public SendResultFields {
 public:
  explicit SendResult(SendResultFields fields = {}) : SendResultFields(std::move(fields)) {}

  static SendResult succeeded(std::string messageId, p2p::PeerId server);
  static SendResult failure(std::string error);
  std::string toString() const;
};

}  // namespace qm::relay
