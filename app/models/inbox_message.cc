/*
 * Stores relayed messages, recognises repeated arrivals and clears out old delivery markers. A
 * message is built by `arrived`, which fixes its ephemeral mark, and then goes to
 * `recordInboxArrival`, which either writes it or reports what the row already stored calls for.
 * Later `acknowledge` changes only the struct in memory, so the caller must put it back to keep
 * the change. Pruning combines the filters defined here and removes delivered ephemeral rows once
 * they are old enough. Both asynchronous functions do their writes inside a `DbWriteScope`.
 */
#include "app/models/inbox_message.h"

#include <functional>

#include "app/models/identity_row_fields.h"
#include "platform/db/database.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// Folders whose messages are not kept. The network forms of a folder begin
// with its base name, so the base prefix covers them.
constexpr std::string_view kInboxEphemeralPrefixes[] = {
    "spaces/requests",
    "spaces/responses",
    "spaces/invitations",
    "signal/prekeys",
    "wallet/payments",
    "wallet/offline-payments",
    "wallet/tokens",
    "social/follows",
    "bsv/tx-status",
};

}  // namespace

const db::CollectionSchema& InboxMessage::schema() {
  using namespace db::prop;
  // Only the message id index is unique; the other three accept many rows with equal keys, such as
  // several messages from one sender.
  static const db::CollectionSchema s(
      "InboxMessage",
      {text("bellwakeMessageId"), dateTime("deliveredAt", true), integer("deliveryAttempts"), flag("ephemeral"),
       integer("flags"), text("folderPath", true), flag("isDeleted"), flag("isFlagged"), flag("isSeen"),
       text("lastError", true), bytes("payload"), integer("priority"), dateTime("processedAt", true),
       dateTime("receivedAt"), text("senderPeerId"), text("source"), text("status")},
      {
          db::IndexSchema{kIndexBellwakeMessageId, {db::hashPart("bellwakeMessageId")}, true, false},
          db::IndexSchema{kIndexSenderPeerId, {db::hashPart("senderPeerId")}},
          db::IndexSchema{kIndexFolderPath, {db::hashPart("folderPath")}},
          db::IndexSchema{kIndexReceivedAt, {db::valuePart("receivedAt")}},
      });
  return s;
}

const db::EntityType<InboxMessage>& InboxMessage::entityType() {
  static const db::EntityType<InboxMessage> type{
      schema,
      [](const InboxMessage& m, db::Row& r) {
        // The three booleans come from the getters at each write, so code that changes `flags` and
        // puts the message cannot leave these columns behind.
        r.set("bellwakeMessageId", m.bellwakeMessageId)
            .set("deliveredAt", wallet::dbOptional(m.deliveredAt))
            .set("deliveryAttempts", m.deliveryAttempts)
            .set("ephemeral", m.ephemeral)
            .set("flags", m.flags)
            .set("folderPath", wallet::dbOptional(m.folderPath))
            .set("isDeleted", m.isDeleted())
            .set("isFlagged", m.isFlagged())
            .set("isSeen", m.isSeen())
            .set("lastError", wallet::dbOptional(m.lastError))
            .set("payload", m.payload)
            .set("priority", m.priority)
            .set("processedAt", wallet::dbOptional(m.processedAt))
            .set("receivedAt", m.receivedAt)
            .set("senderPeerId", m.senderPeerId)
            .set("source", m.source)
            .set("status", std::string(wallet::enumName(m.status)));
      },
      [](const db::Row& r) {
        InboxMessage m;
        m.id = r.id();
        m.bellwakeMessageId = r.text("bellwakeMessageId");
        m.deliveredAt = wallet::rowOptionalTime(r, "deliveredAt");
        m.deliveryAttempts = r.integer("deliveryAttempts");
        m.ephemeral = r.flag("ephemeral");
        m.flags = r.integer("flags");
        m.folderPath = wallet::rowOptionalText(r, "folderPath");
        const db::DbValue& payload = r.get("payload");
        // A null payload reads as empty bytes, so `payload` needs no optional type and `asBytes`
        // is not asked of a null.
        m.payload = payload.isNull() ? db::Bytes{} : payload.asBytes();
        m.priority = r.integer("priority");
        m.processedAt = wallet::rowOptionalTime(r, "processedAt");
        m.receivedAt = r.dateTime("receivedAt");
        m.senderPeerId = r.text("senderPeerId");
        m.source = r.text("source");
        // The fallback keeps a row readable whatever its status text: "archived" or "Delivered"
        // both become `received`, since names match exactly.
        m.status = wallet::enumByName(r.text("status"), InboxMessageStatus::received);
        m.lastError = wallet::rowOptionalText(r, "lastError");
        return m;
      },
      [](const InboxMessage& m) { return m.id; },
      [](InboxMessage& m, std::int64_t id) { m.id = id; },
  };
  return type;
}

bool InboxMessage::isEphemeralFolder(const std::optional<std::string>& folderPath) {
  if (!folderPath) return true;
  for (std::string_view prefix : kInboxEphemeralPrefixes) {
    // This is a plain text prefix test with no check for a following slash:
    // "wallet/payments/mainnet" and "wallet/paymentsAndMore" both match "wallet/payments", while
    // "wallet/payment-results" does not. A new kept folder must therefore not begin with one of
    // the listed prefixes.
    if (std::string_view(*folderPath).starts_with(prefix)) return true;
  }
  return false;
}

InboxMessage InboxMessage::arrived(std::string bellwakeMessageId, std::string senderPeerId, db::Bytes payload,
                                   std::optional<std::string> folderPath, std::int64_t priority,
                                   const DateTime& now) {
  InboxMessage m;
  m.bellwakeMessageId = std::move(bellwakeMessageId);
  m.senderPeerId = std::move(senderPeerId);
  m.payload = std::move(payload);
  // Must come before the next line, which moves `folderPath` away.
  m.ephemeral = isEphemeralFolder(folderPath);
  m.folderPath = std::move(folderPath);
  m.priority = priority;
  m.status = InboxMessageStatus::received;
  m.flags = kArrived;
  m.receivedAt = now;
  m.source = "push";
  m.deliveryAttempts = 0;
  return m;
}

void InboxMessage::acknowledge(const DateTime& now) {
  status = InboxMessageStatus::acknowledged;
  processedAt = now;
  // Other bits survive: a flagged new message with flags 18 (16 + 2) becomes 19 with the seen bit
  // and then 3 once the arrival bit is cleared. Acknowledging again changes no bit.
  flags = (flags | kSeen) & ~kArrived;
}

db::Collection<InboxMessage> inboxMessages(db::Database& database) {
  return database.collection(InboxMessage::entityType());
}

std::optional<InboxMessage> inboxMessageByBellwakeId(db::Database& database, const std::string& bellwakeMessageId) {
  return inboxMessages(database).getByIndex(InboxMessage::kIndexBellwakeMessageId, {db::DbValue(bellwakeMessageId)});
}

db::Filter inboxStatusEqualTo(InboxMessageStatus status) {
  // Compares with the stored name, so renaming an enumerator would stop this filter from finding
  // rows written under the old name.
  return db::Filter::equalTo("status", std::string(wallet::enumName(status)));
}

db::Filter inboxStatusEither(InboxMessageStatus a, InboxMessageStatus b) {
  return db::Filter::anyOf({inboxStatusEqualTo(a), inboxStatusEqualTo(b)});
}

db::Filter inboxFolderPathEqualTo(const std::string& folderPath) {
  return db::Filter::equalTo("folderPath", folderPath);
}

// Rows without a delivery time are not selected, which keeps them out of pruning.
db::Filter inboxDeliveredAtLessThan(const DateTime& time) { return db::Filter::lessThan("deliveredAt", time); }

db::Filter inboxEphemeralEqualTo(bool ephemeral) { return db::Filter::equalTo("ephemeral", ephemeral); }

namespace {

// Chooses the answer for a repeated id from the stored row alone; the content of the new arrival
// plays no part. A delivered row counts as a marker only if it is ephemeral, so a delivered
// message of a kept folder is a plain duplicate.
InboxArrival duplicateOf(InboxMessage existing) {
  InboxArrivalOutcome outcome = InboxArrivalOutcome::duplicate;
  if (existing.ephemeral && existing.status == InboxMessageStatus::delivered) {
    outcome = InboxArrivalOutcome::duplicateMarker;
  } else if (existing.status == InboxMessageStatus::deliveryFailed) {
    outcome = InboxArrivalOutcome::duplicateRetry;
  }
  return InboxArrival{outcome, std::move(existing)};
}

}  // namespace

Future<InboxArrival> recordInboxArrival(std::shared_ptr<db::Database> identityDb, InboxMessage arrived) {
  // A committed row of the id is a duplicate whatever happens next, so it is
  // answered without a write transaction.
  if (auto committed = inboxMessageByBellwakeId(*identityDb, arrived.bellwakeMessageId)) {
    // The caller gets the stored row, with its id and bookkeeping, and the arrived message is
    // dropped.
    co_return duplicateOf(std::move(*committed));
  }
  // The body and this coroutine share one row on the heap. The closure can be copied into a
  // `std::function` without copying the message, and `put` can still change the row although the
  // lambda is not mutable.
  auto row = std::make_shared<InboxMessage>(std::move(arrived));
  // Whether the id is new is decided inside the write transaction: arrivals
  // of one id that overlap on this loop take turns, and the second finds the
  // first's row.
  std::function<Future<InboxArrival>()> body = [identityDb, row]() {
    if (auto existing = inboxMessageByBellwakeId(*identityDb, row->bellwakeMessageId)) {
      return makeReadyFuture(duplicateOf(std::move(*existing)));
    }
    // `put` writes the new row id into `*row`, so the copy returned next carries the id under
    // which the message was stored.
    inboxMessages(*identityDb).put(*row);
    return makeReadyFuture(InboxArrival{InboxArrivalOutcome::stored, *row});
  };
  Future<InboxArrival> written = runtime::DbWriteScope::run(identityDb, std::move(body));
  co_return co_await written;
}

Future<std::int64_t> pruneDeliveredInboxMarkers(std::shared_ptr<db::Database> identityDb, DateTime now) {
  // The limit is 2592000 elapsed seconds before `now`, not a calendar month, and is fixed before
  // the write scope is entered.
  DateTime cutoff = now - Duration::seconds(InboxMessage::kMarkerRetentionSeconds);
  std::function<Future<std::int64_t>()> body = [identityDb, cutoff]() {
    auto collection = inboxMessages(*identityDb);
    // All three conditions must hold. Kept messages are spared by the first, and ephemeral rows
    // whose delivery is still unconfirmed by the second, however old they are.
    db::Query stale = collection.query()
                          .filter(inboxEphemeralEqualTo(true))
                          .filter(inboxStatusEqualTo(InboxMessageStatus::delivered))
                          .filter(inboxDeliveredAtLessThan(cutoff));
    return makeReadyFuture(stale.deleteAll());
  };
  Future<std::int64_t> pruning = runtime::DbWriteScope::run(identityDb, std::move(body));
  co_return co_await pruning;
}

}  // namespace qm::app
