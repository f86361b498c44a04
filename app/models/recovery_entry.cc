/*
 * Maps RecoveryEntry to its database collection and back. The entity type ties the schema to the
 * row writer, the row reader and the id accessors, and recoveryEntrys opens the collection through
 * it. The property names in the schema, the two row functions and the filter have to agree.
 */
#include "app/models/recovery_entry.h"

#include "platform/db/database.h"

namespace qm::app {

const db::CollectionSchema& RecoveryEntry::schema() {
  using namespace db::prop;
  // Built on the first call and shared from then on. Only the key index sets the two trailing
  // flags; the kind and createdAt indexes leave them at their defaults, since many rows share a
  // kind.
  static const db::CollectionSchema s("RecoveryEntry", {dateTime("createdAt"), text("json"), text("key"), text("kind")},
                                      {
                                          db::IndexSchema{kIndexKey, {db::hashPart("key")}, true, true},
                                          db::IndexSchema{kIndexKind, {db::hashPart("kind")}},
                                          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}},
                                      });
  return s;
}

const db::EntityType<RecoveryEntry>& RecoveryEntry::entityType() {
  static const db::EntityType<RecoveryEntry> type{
      schema,
      [](const RecoveryEntry& e, db::Row& r) {
        r.set("createdAt", e.createdAt).set("json", e.json).set("key", e.key).set("kind", e.kind);
      },
      [](const db::Row& r) {
        RecoveryEntry e;
        // The id comes from the row itself, not from a property, which is why the writer above
        // does not set it.
        e.id = r.id();
        e.createdAt = r.dateTime("createdAt");
        e.json = r.text("json");
        e.key = r.text("key");
        e.kind = r.text("kind");
        return e;
      },
      [](const RecoveryEntry& e) { return e.id; },
      [](RecoveryEntry& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

// No kind name contains a colon, so the first one ends the kind even if eventId has colons of its
// own. An empty eventId gives just "send:".
std::string RecoveryEntry::keyFor(RecoveryEntryKind kind, std::string_view eventId) {
  std::string key(wallet::enumName(kind));
  key += ':';
  key += eventId;
  return key;
}

db::Query RecoveryEntry::keyEqualTo(const db::Collection<RecoveryEntry>& c, const std::string& key) {
  return c.where(kIndexKey, db::WhereClause::equalTo({key}));
}

db::Query RecoveryEntry::kindEqualTo(const db::Collection<RecoveryEntry>& c, const std::string& kind) {
  return c.query().filter(db::Filter::equalTo("kind", kind));
}

db::Collection<RecoveryEntry> recoveryEntrys(db::Database& database) {
  return database.collection(RecoveryEntry::entityType());
}

}  // namespace qm::app
