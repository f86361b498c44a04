#pragma once

// `InboxMessage`: the identity database's row of one message received through
// the identity's relay mailboxes (collection "InboxMessage"), with the
// store-and-forward inbox's bookkeeping: where the message stands between
// arrival, handling by the consumer of its folder, and confirmation of the
// delivery back to the relay.
//
// One row per relay message id: the unique index "bellwakeMessageId" (hash,
// case-sensitive) makes a second row with a stored id fail
// (UniqueViolationError, nothing written). Other indexes: "senderPeerId" and
// "folderPath" (hash), "receivedAt" (value).
//
// Status is stored by name; a missing or unknown name reads as `received`, so
// the consumer handles the message again. Every write also stores the
// booleans "isDeleted", "isFlagged" and "isSeen" derived from `flags`; reads
// ignore them and the getters recompute them from `flags`.
//
// Stored properties (alphabetical, numbered from 0): bellwakeMessageId,
// deliveredAt (optional), deliveryAttempts, ephemeral, flags, folderPath
// (optional), isDeleted, isFlagged, isSeen, lastError (optional), payload,
// priority, processedAt (optional), receivedAt, senderPeerId, source, status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::app {

// Where an inbox message stands. `processing` is declared only; nothing sets
// it.
QM_ENUM(InboxMessageStatus, received, processing, acknowledged, delivered, deliveryFailed, processingFailed)

struct InboxMessage {
  static constexpr const char* kIndexBellwakeMessageId = "bellwakeMessageId";
  static constexpr const char* kIndexSenderPeerId = "senderPeerId";
  static constexpr const char* kIndexFolderPath = "folderPath";
  static constexpr const char* kIndexReceivedAt = "receivedAt";

  // Flag bits of `flags`.
  static constexpr std::int64_t kSeen = 1;
  static constexpr std::int64_t kFlagged = 2;
  static constexpr std::int64_t kDeleted = 4;
  // Set on arrival, cleared on acknowledgement.
  static constexpr std::int64_t kArrived = 16;

  // How long a delivered ephemeral row stays as a marker.
  static constexpr std::int64_t kMarkerRetentionSeconds = 30LL * 24 * 3600;

  std::int64_t id = db::kAutoIncrement;
  std::string bellwakeMessageId = {};
  std::string senderPeerId = {};
  db::Bytes payload = {};
  std::optional<std::string> folderPath = {};
  std::int64_t priority = db::kAutoIncrement;
  InboxMessageStatus status = InboxMessageStatus::received;
  std::int64_t flags = db::kAutoIncrement;
  DateTime receivedAt = {};
  std::optional<DateTime> processedAt = {};
  std::optional<DateTime> deliveredAt = {};
  std::string source = {};
  std::optional<std::string> lastError = {};
  std::int64_t deliveryAttempts = db::kAutoIncrement;
  bool ephemeral = false;

  static const db::CollectionSchema& schema();
  static const db::EntityType<InboxMessage>& entityType();

  // True when `flags` and `mask` share a set bit.
  bool hasFlag(std::int64_t mask) const { return (flags & mask) != 0; }
  bool isSeen() const { return hasFlag(kSeen); }
  bool isFlagged() const { return hasFlag(kFlagged); }
  bool isDeleted() const { return hasFlag(kDeleted); }

  // Whether messages of a folder are kept: none are when there is no folder
  // or the folder begins with one of the ephemeral prefixes (requests,
  // responses and invitations of spaces, pre-keys, payments, offline
  // payments, tokens, follows, transaction status). Decided once, on arrival.
  static bool isEphemeralFolder(const std::optional<std::string>& folderPath);

  // A new row for a message that just arrived: status received, flags
  // kArrived, `receivedAt` now, source "push", no delivery attempts, and
  // `ephemeral` by the folder rule.
  static InboxMessage arrived(std::string bellwakeMessageId, std::string senderPeerId, db::Bytes payload,
                              std::optional<std::string> folderPath, std::int64_t priority, const DateTime& now);

  // Acknowledgement by the consumer: status acknowledged, `processedAt` now,
  // the seen bit set and the arrival mark cleared.
  void acknowledge(const DateTime& now);

  bool operator==(const InboxMessage&) const = default;
};

// The inbox rows of an open identity database; MissingCollectionError when
// it was not opened with the collection.
db::Collection<InboxMessage> inboxMessages(db::Database& database);

// The row of one relay message id (exact, case-sensitive), through the index.
std::optional<InboxMessage> inboxMessageByBellwakeId(db::Database& database, const std::string& bellwakeMessageId);

// Filters; several on one query select the rows that satisfy all of them.
db::Filter inboxStatusEqualTo(InboxMessageStatus status);
// Rows in either of two states.
db::Filter inboxStatusEither(InboxMessageStatus a, InboxMessageStatus b);
db::Filter inboxFolderPathEqualTo(const std::string& folderPath);
// Rows whose `deliveredAt` is strictly before `time`.
db::Filter inboxDeliveredAtLessThan(const DateTime& time);
db::Filter inboxEphemeralEqualTo(bool ephemeral);

// What an arrival did.
enum class InboxArrivalOutcome {
  stored,            // a new row was written
  duplicateMarker,   // the id's row is a delivered ephemeral marker: delete the relay copy again
  duplicateRetry,    // the id's row failed its delivery confirmation: retry that confirmation
  duplicate,         // the id's row is stored in another state: nothing to do
};

struct InboxArrival {
  InboxArrivalOutcome outcome = InboxArrivalOutcome::stored;
  // The row written, or the row already stored under the id.
  InboxMessage message;
};

// Records the arrival of a relay message as the store-and-forward inbox
// does: when the id already has a committed row, writes nothing and tells
// what that row calls for; otherwise, in one write transaction, looks again
// (an overlapping arrival of the id may have stored it meanwhile) and stores
// `arrived(...)`. A row of the same id written meanwhile through another
// connection makes the write fail with the unique index's
// UniqueViolationError.
Future<InboxArrival> recordInboxArrival(std::shared_ptr<db::Database> identityDb, InboxMessage arrived);

// Deletes, in one write transaction, the ephemeral delivered rows whose
// `deliveredAt` lies more than 30 days before `now` (a row exactly 30 days old
// stays). Completes with the number deleted.
Future<std::int64_t> pruneDeliveredInboxMarkers(std::shared_ptr<db::Database> identityDb, DateTime now);

}  // namespace qm::app
