#pragma once

// The relay mailbox family of the peer-to-peer worker's catalogue: messages
// submitted to a peer's relay mailbox, folders read, messages marked
// delivered, deleted, expunged and claimed, the messages read and the relay
// actor's status reports; administration of the own mailboxes; and their
// access lists (`BellwakeACLEntry`).
//
// Every map writes "type", "messageId", "timestamp", then the keys of its
// table in order, each even when null except "code" of BellwakeStatusEvent.
// No reader takes "timestamp" back. Readers require a text "messageId" except
// those of BellwakeMarkDeliveredCommand, BellwakeMarkDeliveredResponse,
// BellwakeDeleteMessagesCommand, BellwakeExpungeCommand and
// BellwakeExpungeResponse, which give a fresh id when it is absent or null.
//
// Values travel unchanged: payloads stay base64 text, mailbox types and
// access modes keep the letter case they came in, a priority outside 0 to 3
// is carried as it is; the relay actor refuses what does not fit. An answer
// carries the id of the command it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/bellwake_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

// The base of this family: maps with "timestamp", read only with a
// "messageId" unless a class says otherwise.
class BellwakeMailboxMessage : public P2PTimestampedMessage {
 public:
  static constexpr bool kRequiresMessageId = true;

 protected:
  using P2PTimestampedMessage::P2PTimestampedMessage;
};

template <class D, class K>
using BellwakeMailboxCatalogueMessage = CatalogueMessage<D, K, BellwakeMailboxMessage>;

// The values of BellwakeStatusEvent's "status". "sent", "retrieved",
// "unreachable" and "refused" answer a command (its id); "initialized" and
// "started" are reports of their own (a fresh id); "error" is either.
namespace bellwake_status {
inline constexpr std::string_view kInitialized = "initialized";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRetrieved = "retrieved";
inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kRefused = "refused";
}  // namespace bellwake_status

// ---- relay messages ----

struct BellwakeSendMessageKeys {
  std::string recipientPeerId;
  // Base64 of the message bytes.
  Value payload{""};
  // None: the recipient's inbox.
  std::optional<std::string> folderPath{};
  // 0 low, 1 normal, 2 high, 3 urgent; 1 when the map has none.
  std::int64_t priority = 1;
  bool persistent = false;
};
// Answered by one BellwakeStatusEvent, "sent" or "error".
class BellwakeSendMessageCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeSendMessageCommand, BellwakeSendMessageKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeSendMessage";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("recipientPeerId", &Keys::recipientPeerId), key::payloadText("payload", &Keys::payload),
                  key::optText("folderPath", &Keys::folderPath), key::intOr("priority", &Keys::priority, 1),
                  key::flagOr("persistent", &Keys::persistent, false));
  }
};

struct BellwakeRetrieveMessagesKeys {
  // None: the inbox.
  std::optional<std::string> folderPath{};
  // None leaves the number to the relay server.
  std::optional<std::int64_t> maxMessages{};
  // None: the own mailbox.
  std::optional<std::string> targetPeerId{};
  std::optional<std::int64_t> fromSequence{};
  // None: the relay client chooses the server.
  std::optional<std::string> fromServerPeerId{};
};
// Answered by one BellwakeMessageReceivedEvent per message read, then one
// BellwakeStatusEvent with the outcome; nothing while the relay client is
// not running.
class BellwakeRetrieveMessagesCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeRetrieveMessagesCommand, BellwakeRetrieveMessagesKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeRetrieveMessages";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::optText("folderPath", &Keys::folderPath), key::optInt("maxMessages", &Keys::maxMessages),
                  key::optText("targetPeerId", &Keys::targetPeerId), key::optInt("fromSequence", &Keys::fromSequence),
                  key::optText("fromServerPeerId", &Keys::fromServerPeerId));
  }
};

struct BellwakeMarkDeliveredKeys {
  std::vector<std::string> bellwakeMessageIds{};
  std::optional<std::string> folderPath{};
};
class BellwakeMarkDeliveredCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeMarkDeliveredCommand, BellwakeMarkDeliveredKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMarkDelivered";
  static constexpr bool kRequiresMessageId = false;
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::texts("bellwakeMessageIds", &Keys::bellwakeMessageIds),
                  key::optText("folderPath", &Keys::folderPath));
  }
};

struct BellwakeMarkDeliveredResponseKeys {
  // True only when the relay server acknowledged the marking as done.
  bool success = false;
  // 0 on failure.
  std::int64_t updatedCount = 0;
  // None on success.
  std::optional<std::string> error{};
};
class BellwakeMarkDeliveredResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMarkDeliveredResponse, BellwakeMarkDeliveredResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMarkDeliveredResponse";
  static constexpr bool kRequiresMessageId = false;
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::integer("updatedCount", &Keys::updatedCount),
                  key::optText("error", &Keys::error));
  }
};

struct BellwakeDeleteMessagesKeys {
  std::vector<std::string> bellwakeMessageIds{};
};
// Deletes from the own mailbox at once; never answered.
class BellwakeDeleteMessagesCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeDeleteMessagesCommand, BellwakeDeleteMessagesKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDeleteMessages";
  static constexpr bool kRequiresMessageId = false;
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::texts("bellwakeMessageIds", &Keys::bellwakeMessageIds)); }
};

struct BellwakeExpungeKeys {
  // None: every folder of the own mailbox.
  std::optional<std::string> folderPath{};
};
class BellwakeExpungeCommand final : public BellwakeMailboxCatalogueMessage<BellwakeExpungeCommand, BellwakeExpungeKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeExpunge";
  static constexpr bool kRequiresMessageId = false;
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::optText("folderPath", &Keys::folderPath)); }
};

struct BellwakeExpungeResponseKeys {
  bool success = false;
  // 0 on failure.
  std::int64_t deletedCount = 0;
  std::optional<std::string> error{};
};
class BellwakeExpungeResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeExpungeResponse, BellwakeExpungeResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeExpungeResponse";
  static constexpr bool kRequiresMessageId = false;
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::integer("deletedCount", &Keys::deletedCount),
                  key::optText("error", &Keys::error));
  }
};

struct BellwakeClaimMessageKeys {
  std::string targetPeerId;
  std::string folderPath;
};
class BellwakeClaimMessageCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeClaimMessageCommand, BellwakeClaimMessageKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeClaimMessage";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("targetPeerId", &Keys::targetPeerId), key::text("folderPath", &Keys::folderPath));
  }
};

struct BellwakeClaimMessageResponseKeys {
  // True also when nothing was left to claim.
  bool success = false;
  // Base64 of the claimed message's bytes; null when nothing was claimed.
  Value payload{};
  // Null whenever the payload is.
  std::optional<std::string> senderPeerId{};
  // The relay server's status when it refused.
  std::optional<std::int64_t> status{};
  std::optional<std::string> error{};
};
class BellwakeClaimMessageResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeClaimMessageResponse, BellwakeClaimMessageResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeClaimMessageResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optPayloadText("payload", &Keys::payload),
                  key::optText("senderPeerId", &Keys::senderPeerId), key::optInt("status", &Keys::status),
                  key::optText("error", &Keys::error));
  }
};

struct BellwakeMessageReceivedKeys {
  // The relay's id of the message: what marking and deleting name.
  std::string bellwakeMessageId;
  std::string senderPeerId;
  // Base64 of the bytes: opened where the relay client could, else sealed.
  Value payload{""};
  // As the relay server reports it; none when it gives none.
  std::optional<std::string> folderPath{};
  std::int64_t priority = 1;
  std::optional<std::int64_t> sequenceNumber{};
};
// One message read from a mailbox; always with a fresh id.
class BellwakeMessageReceivedEvent final
    : public BellwakeMailboxCatalogueMessage<BellwakeMessageReceivedEvent, BellwakeMessageReceivedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMessageReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("bellwakeMessageId", &Keys::bellwakeMessageId),
                  key::text("senderPeerId", &Keys::senderPeerId), key::payloadText("payload", &Keys::payload),
                  key::optText("folderPath", &Keys::folderPath), key::integer("priority", &Keys::priority),
                  key::optInt("sequenceNumber", &Keys::sequenceNumber));
  }
};

struct BellwakeStatusKeys {
  // One of bellwake_status.
  std::string status;
  std::optional<std::string> message{};
  // The relay server's status of a refusal; written only when set.
  std::optional<std::int64_t> code{};
};
class BellwakeStatusEvent final : public BellwakeMailboxCatalogueMessage<BellwakeStatusEvent, BellwakeStatusKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("status", &Keys::status), key::optText("message", &Keys::message),
                  key::optIntWhenSet("code", &Keys::code));
  }
};

// ---- mailbox administration ----

// The answer of most administration commands: whether it was done, and the
// failure as text.
struct BellwakeDoneKeys {
  bool success = false;
  std::optional<std::string> error{};

  static auto table() {
    return keysOf(key::flag("success", &BellwakeDoneKeys::success), key::optText("error", &BellwakeDoneKeys::error));
  }
};

struct BellwakeMailboxLimitsKeys {
  std::string folderPath;
  // "public", "private", "shared" or "claim", in any letter case.
  std::string mailboxType;
  // None leaves the limit to the relay server.
  std::optional<std::int64_t> maxMessages{};
  std::optional<std::int64_t> retentionDays{};
  std::optional<std::int64_t> retentionCount{};

  static auto table() {
    using K = BellwakeMailboxLimitsKeys;
    return keysOf(key::text("folderPath", &K::folderPath), key::text("mailboxType", &K::mailboxType),
                  key::optInt("maxMessages", &K::maxMessages), key::optInt("retentionDays", &K::retentionDays),
                  key::optInt("retentionCount", &K::retentionCount));
  }
};

struct BellwakeMailboxAddressKeys {
  std::string folderPath;
  std::string mailboxType;

  static auto table() {
    using K = BellwakeMailboxAddressKeys;
    return keysOf(key::text("folderPath", &K::folderPath), key::text("mailboxType", &K::mailboxType));
  }
};

class BellwakeCreateMailboxCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeCreateMailboxCommand, BellwakeMailboxLimitsKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeCreateMailbox";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};
class BellwakeMailboxCreatedResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMailboxCreatedResponse, BellwakeDoneKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMailboxCreated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

class BellwakeDeleteMailboxCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeDeleteMailboxCommand, BellwakeMailboxAddressKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDeleteMailbox";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};
class BellwakeMailboxDeletedResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMailboxDeletedResponse, BellwakeDoneKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMailboxDeleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

// Lists every mailbox of the own identity.
class BellwakeListMailboxesCommand final : public BellwakeMailboxCatalogueMessage<BellwakeListMailboxesCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeListMailboxes";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

struct BellwakeMailboxListKeys {
  bool success = false;
  // One mailbox summary per mailbox ("folderPath", "type", "messageCount",
  // "createdAt", "maxMessages", "retentionDays", "retentionCount"); empty on
  // failure, and when the map has none.
  std::vector<ValueMap> mailboxes{};
  std::optional<std::string> error{};
};
class BellwakeMailboxListResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMailboxListResponse, BellwakeMailboxListKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMailboxList";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::mapsOrEmpty("mailboxes", &Keys::mailboxes),
                  key::optText("error", &Keys::error));
  }
};

class BellwakeGetMailboxInfoCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeGetMailboxInfoCommand, BellwakeMailboxAddressKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeGetMailboxInfo";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

struct BellwakeMailboxInfoKeys {
  bool success = false;
  // The type the relay server reports, lower case; none on failure.
  std::optional<std::string> mailboxType{};
  std::optional<std::int64_t> messageCount{};
  std::optional<std::string> error{};
};
class BellwakeMailboxInfoResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMailboxInfoResponse, BellwakeMailboxInfoKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMailboxInfo";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optText("mailboxType", &Keys::mailboxType),
                  key::optInt("messageCount", &Keys::messageCount), key::optText("error", &Keys::error));
  }
};

class BellwakeUpdateMailboxConfigCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeUpdateMailboxConfigCommand, BellwakeMailboxLimitsKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeUpdateMailboxConfig";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};
class BellwakeMailboxConfigUpdatedResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeMailboxConfigUpdatedResponse, BellwakeDoneKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMailboxConfigUpdated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

// ---- access control ----

// One peer's access to an own mailbox: a plain record without envelope,
// every key written always and required when read.
struct BellwakeACLEntry {
  std::string peerId;
  // "readOnly", "readWrite" or "writeOnly".
  std::string accessMode;
  // Milliseconds since the Unix epoch.
  std::int64_t grantedAtMs = 0;

  static auto keyTable() {
    return keysOf(key::text("peerId", &BellwakeACLEntry::peerId),
                  key::text("accessMode", &BellwakeACLEntry::accessMode),
                  key::integer("grantedAtMs", &BellwakeACLEntry::grantedAtMs));
  }
  ValueMap toJson() const { return recordToJson(*this); }
  // TypeError for a key missing or of another kind.
  static BellwakeACLEntry fromJson(const ValueMap& map) { return recordFromJson<BellwakeACLEntry>(map); }
  bool operator==(const BellwakeACLEntry&) const = default;
};

struct BellwakeGrantAccessKeys {
  std::string folderPath;
  std::string mailboxType;
  std::string targetPeerId;
  // "readOnly", "readWrite" or "writeOnly", in any letter case.
  std::string accessMode;
};
class BellwakeGrantAccessCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeGrantAccessCommand, BellwakeGrantAccessKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeGrantAccess";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("folderPath", &Keys::folderPath), key::text("mailboxType", &Keys::mailboxType),
                  key::text("targetPeerId", &Keys::targetPeerId), key::text("accessMode", &Keys::accessMode));
  }
};
class BellwakeAccessGrantedResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeAccessGrantedResponse, BellwakeDoneKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeAccessGranted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

struct BellwakeRevokeAccessKeys {
  std::string folderPath;
  std::string mailboxType;
  std::string targetPeerId;
};
class BellwakeRevokeAccessCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeRevokeAccessCommand, BellwakeRevokeAccessKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeRevokeAccess";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("folderPath", &Keys::folderPath), key::text("mailboxType", &Keys::mailboxType),
                  key::text("targetPeerId", &Keys::targetPeerId));
  }
};
class BellwakeAccessRevokedResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeAccessRevokedResponse, BellwakeDoneKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeAccessRevoked";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

class BellwakeListAccessCommand final
    : public BellwakeMailboxCatalogueMessage<BellwakeListAccessCommand, BellwakeMailboxAddressKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeListAccess";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return Keys::table(); }
};

struct BellwakeAccessListKeys {
  bool success = false;
  // In the relay's order; empty on failure.
  std::vector<BellwakeACLEntry> entries{};
  std::optional<std::string> error{};
};
class BellwakeAccessListResponse final
    : public BellwakeMailboxCatalogueMessage<BellwakeAccessListResponse, BellwakeAccessListKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeAccessList";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::records("entries", &Keys::entries),
                  key::optText("error", &Keys::error));
  }
};

}  // namespace qm::app::p2p_worker
