/*
 * Defines how the queue's records are laid out in the object database: a schema for each
 * collection and an entity type that converts between record and row. On a write, the converter
 * copies the fields and adds the composite keys computed from them; on a read, it rebuilds the
 * record from the plain properties and leaves those keys aside. Property names are repeated as
 * text in the schema, the writer and the reader, so a change to one has to be made in all three.
 * Row ids travel separately, through each entity type's last two functions.
 */
#include "runtime/queue_collections.h"

namespace qm::runtime {

namespace {

// The separator keeps different pairs apart: without it, "ab" with "c" and "a" with "bc" would
// both give "abc". This holds as long as neither part contains U+001F itself, since nothing is
// escaped.
std::string joinKey(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out += a;
  out += kQueueKeySeparator;
  out += b;
  return out;
}

std::string s(std::string_view v) { return std::string(v); }

// Absent optionals are written as an empty DbValue; readOptionalTime and readOptionalText turn
// null back into nullopt.
db::DbValue optionalTime(const std::optional<DateTime>& t) { return t ? db::DbValue(*t) : db::DbValue(); }
db::DbValue optionalText(const std::optional<std::string>& t) { return t ? db::DbValue(*t) : db::DbValue(); }

std::optional<DateTime> readOptionalTime(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  // Tested before the typed read, so that a missing time stays distinct from any real one.
  if (v.isNull()) return std::nullopt;
  return v.asDateTime();
}

std::optional<std::string> readOptionalText(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

}  // namespace

std::string entryKeyFor(std::string_view queueName, std::string_view entryId) { return joinKey(queueName, entryId); }

std::string lockKeyFor(std::string_view queueName, std::string_view entryId) { return joinKey(queueName, entryId); }

std::string queueStatusKeyFor(std::string_view queueName, EntryStatus status) {
  // Built from the status name, not its number, so the key depends on the spelling in
  // entryStatusName. Queue "mail" with pending gives "mail", U+001F, "pending".
  return joinKey(queueName, entryStatusName(status));
}

// ---- Schemas ------------------------------------------------------------------

const db::CollectionSchema& queueCollectionSchema() {
  // A function-local static is built on the first call, and later calls return the same object.
  static const db::CollectionSchema schema(
      s(kQueueCollection),
      {db::prop::dateTime("createdAt"), db::prop::dateTime("lastUpdatedAt"), db::prop::text("name")},
      {db::IndexSchema{"name", {db::hashPart("name")}, true, false}});
  return schema;
}

const db::CollectionSchema& queueEntryCollectionSchema() {
  // The properties passed true are exactly the std::optional fields of QueueEntryRecord. The last
  // index groups rows by queue and status together, then by priority and createdAt: among the
  // pending rows of one queue, priority 0 comes before priority 5, and equal priorities go by age.
  // It can therefore serve delivery order without a separate sort.
  static const db::CollectionSchema schema(
      s(kQueueEntryCollection),
      {db::prop::integer("attempts"), db::prop::dateTime("createdAt"), db::prop::text("data"),
       db::prop::text("entryId"), db::prop::text("entryKey"), db::prop::text("errorMessage", true),
       db::prop::dateTime("expiresAt", true), db::prop::dateTime("lastUpdatedAt"),
       db::prop::dateTime("nextRetryAt", true), db::prop::integer("priority"), db::prop::text("queueName"),
       db::prop::text("queueStatusKey"), db::prop::dateTime("scheduledFor", true), db::prop::text("status")},
      {
          db::IndexSchema{s(kIndexQueueNameExpiresAt), {db::hashPart("queueName"), db::valuePart("expiresAt")}},
          db::IndexSchema{s(kIndexEntryStatus), {db::hashPart("status")}},
          db::IndexSchema{s(kIndexEntryKey), {db::hashPart("entryKey")}},
          db::IndexSchema{s(kIndexQueueStatusKeyPriorityCreatedAt),
                          {db::hashPart("queueStatusKey"), db::valuePart("priority"), db::valuePart("createdAt")}},
      });
  return schema;
}

const db::CollectionSchema& queueLockCollectionSchema() {
  // The indexes cover three ways to find a lease: by its token, by the entry it holds through
  // lockKey, and by expiry time. None of the properties is optional, so a lease row carries both
  // of its times.
  static const db::CollectionSchema schema(
      s(kQueueLockCollection),
      {db::prop::dateTime("acquiredAt"), db::prop::text("entryId"), db::prop::dateTime("expiresAt"),
       db::prop::text("lockId"), db::prop::text("lockKey"), db::prop::text("queueName")},
      {
          db::IndexSchema{s(kIndexLockId), {db::hashPart("lockId")}, true, false},
          db::IndexSchema{s(kIndexLockExpiresAt), {db::valuePart("expiresAt")}},
          db::IndexSchema{s(kIndexLockKey), {db::hashPart("lockKey")}, true, false},
      });
  return schema;
}

const db::CollectionSchema& queueMetaCollectionSchema() {
  // Declares no index, as the single row can be reached by its id.
  static const db::CollectionSchema schema(s(kQueueMetaCollection),
                                           {db::prop::integer("schemaVersion"), db::prop::dateTime("updatedAt")});
  return schema;
}

// ---- Entity types ---------------------------------------------------------------

const db::EntityType<QueueRecord> kQueueRecordType{
    queueCollectionSchema,
    [](const QueueRecord& q, db::Row& r) {
      // The id is not among the properties set here; the reader takes it from r.id().
      r.set("createdAt", q.createdAt).set("lastUpdatedAt", q.lastUpdatedAt).set("name", q.name);
    },
    [](const db::Row& r) {
      QueueRecord q;
      q.id = r.id();
      q.createdAt = r.dateTime("createdAt");
      q.lastUpdatedAt = r.dateTime("lastUpdatedAt");
      q.name = r.text("name");
      return q;
    },
    [](const QueueRecord& q) { return q.id; },
    [](QueueRecord& q, std::int64_t id) { q.id = id; },
};

const db::EntityType<QueueEntryRecord> kQueueEntryRecordType{
    queueEntryCollectionSchema,
    [](const QueueEntryRecord& e, db::Row& r) {
      // Both keys are recomputed on each conversion, so a status change moves the row to another
      // index group in the same write. For queue "mail", going from pending to processing replaces
      // the key ending in "pending" with one ending in "processing". Setting status without
      // queueStatusKey would leave the row listed under its old state.
      r.set("attempts", e.attempts)
          .set("createdAt", e.createdAt)
          .set("data", e.data)
          .set("entryId", e.entryId)
          .set("entryKey", e.entryKey())
          .set("errorMessage", optionalText(e.errorMessage))
          .set("expiresAt", optionalTime(e.expiresAt))
          .set("lastUpdatedAt", e.lastUpdatedAt)
          .set("nextRetryAt", optionalTime(e.nextRetryAt))
          .set("priority", e.priority)
          .set("queueName", e.queueName)
          .set("queueStatusKey", e.queueStatusKey())
          .set("scheduledFor", optionalTime(e.scheduledFor))
          .set("status", s(entryStatusName(e.status)));
    },
    [](const db::Row& r) {
      // entryKey and queueStatusKey are not read back, because the record derives them from
      // queueName, entryId and status.
      QueueEntryRecord e;
      e.id = r.id();
      e.attempts = r.integer("attempts");
      e.createdAt = r.dateTime("createdAt");
      e.data = r.text("data");
      e.entryId = r.text("entryId");
      e.errorMessage = readOptionalText(r, "errorMessage");
      e.expiresAt = readOptionalTime(r, "expiresAt");
      e.lastUpdatedAt = r.dateTime("lastUpdatedAt");
      e.nextRetryAt = readOptionalTime(r, "nextRetryAt");
      e.priority = r.integer("priority");
      e.queueName = r.text("queueName");
      e.scheduledFor = readOptionalTime(r, "scheduledFor");
      // An unrecognised stored name becomes pending here, and writing the record back then stores
      // "pending" along with the matching queueStatusKey.
      e.status = entryStatusFromName(r.text("status"));
      return e;
    },
    [](const QueueEntryRecord& e) { return e.id; },
    [](QueueEntryRecord& e, std::int64_t id) { e.id = id; },
};

const db::EntityType<QueueLockRecord> kQueueLockRecordType{
    queueLockCollectionSchema,
    [](const QueueLockRecord& l, db::Row& r) {
      // lockKey comes from queueName and entryId, so it equals the entryKey of the leased entry
      // and links the two rows.
      r.set("acquiredAt", l.acquiredAt)
          .set("entryId", l.entryId)
          .set("expiresAt", l.expiresAt)
          .set("lockId", l.lockId)
          .set("lockKey", l.lockKey())
          .set("queueName", l.queueName);
    },
    [](const db::Row& r) {
      QueueLockRecord l;
      l.id = r.id();
      l.acquiredAt = r.dateTime("acquiredAt");
      l.entryId = r.text("entryId");
      l.expiresAt = r.dateTime("expiresAt");
      l.lockId = r.text("lockId");
      l.queueName = r.text("queueName");
      return l;
    },
    [](const QueueLockRecord& l) { return l.id; },
    [](QueueLockRecord& l, std::int64_t id) { l.id = id; },
};

// A new QueueMetaRecord starts with id 1, where the other records start with db::kAutoIncrement,
// so the bookkeeping row has a fixed identity instead of an assigned one.
const db::EntityType<QueueMetaRecord> kQueueMetaRecordType{
    queueMetaCollectionSchema,
    [](const QueueMetaRecord& m, db::Row& r) { r.set("schemaVersion", m.schemaVersion).set("updatedAt", m.updatedAt); },
    [](const db::Row& r) {
      QueueMetaRecord m;
      m.id = r.id();
      m.schemaVersion = r.integer("schemaVersion");
      m.updatedAt = r.dateTime("updatedAt");
      return m;
    },
    [](const QueueMetaRecord& m) { return m.id; },
    [](QueueMetaRecord& m, std::int64_t id) { m.id = id; },
};

}  // namespace qm::runtime
