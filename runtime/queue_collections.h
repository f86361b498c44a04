#pragma once

// The durable queue's four collections in the object database: one row per
// queue, one per entry, one per live lease and one of bookkeeping (the
// stored schema version). DbStorage is the only code that writes them.
//
// Composite keys join two texts with U+001F (unit separator). The key
// properties (entryKey, queueStatusKey, lockKey) are computed from the
// other properties whenever a row is written, so they always follow them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/schema.h"
#include "platform/log/datetime.h"
#include "runtime/queue.h"

namespace qm::runtime {

inline constexpr char kQueueKeySeparator = '\x1f';

// queue name, U+001F, entry id.
std::string entryKeyFor(std::string_view queueName, std::string_view entryId);
// The same text as entryKeyFor.
std::string lockKeyFor(std::string_view queueName, std::string_view entryId);
// queue name, U+001F, the status value's name.
std::string queueStatusKeyFor(std::string_view queueName, EntryStatus status);

// Collection names.
inline constexpr std::string_view kQueueCollection = "QueueCollection";
inline constexpr std::string_view kQueueEntryCollection = "QueueEntryCollection";
inline constexpr std::string_view kQueueLockCollection = "QueueLockCollection";
inline constexpr std::string_view kQueueMetaCollection = "QueueMetaCollection";

// Index names of QueueEntryCollection.
inline constexpr std::string_view kIndexQueueNameExpiresAt = "queueName_expiresAt";
inline constexpr std::string_view kIndexEntryStatus = "status";
inline constexpr std::string_view kIndexEntryKey = "entryKey";
inline constexpr std::string_view kIndexQueueStatusKeyPriorityCreatedAt = "queueStatusKey_priority_createdAt";
// Index names of QueueLockCollection.
inline constexpr std::string_view kIndexLockId = "lockId";
inline constexpr std::string_view kIndexLockExpiresAt = "expiresAt";
inline constexpr std::string_view kIndexLockKey = "lockKey";

// One row per queue, written when its first entry is stored.
struct QueueRecord {
  std::int64_t id = db::kAutoIncrement;
  DateTime createdAt;
  DateTime lastUpdatedAt;
  std::string name;
};

// One row per entry. The entry's payload is the JSON text `data`; its lease
// token lives in QueueLockCollection.
struct QueueEntryRecord {
  std::int64_t id = db::kAutoIncrement;
  std::int64_t attempts = 0;
  DateTime createdAt;
  std::string data;  // empty when absent
  std::string entryId;
  std::optional<std::string> errorMessage;
  std::optional<DateTime> expiresAt;
  DateTime lastUpdatedAt;
  std::optional<DateTime> nextRetryAt;
  std::int64_t priority = 0;
  std::string queueName;
  std::optional<DateTime> scheduledFor;
  EntryStatus status = EntryStatus::pending;

  std::string entryKey() const { return entryKeyFor(queueName, entryId); }
  std::string queueStatusKey() const { return queueStatusKeyFor(queueName, status); }
};

// One row per lease.
struct QueueLockRecord {
  std::int64_t id = db::kAutoIncrement;
  DateTime acquiredAt;
  std::string entryId;
  DateTime expiresAt;
  std::string lockId;
  std::string queueName;

  std::string lockKey() const { return lockKeyFor(queueName, entryId); }
};

// The single bookkeeping row; its id is always 1.
struct QueueMetaRecord {
  std::int64_t id = 1;
  std::int64_t schemaVersion = 0;
  DateTime updatedAt;
};

const db::CollectionSchema& queueCollectionSchema();
const db::CollectionSchema& queueEntryCollectionSchema();
const db::CollectionSchema& queueLockCollectionSchema();
const db::CollectionSchema& queueMetaCollectionSchema();

extern const db::EntityType<QueueRecord> kQueueRecordType;
extern const db::EntityType<QueueEntryRecord> kQueueEntryRecordType;
extern const db::EntityType<QueueLockRecord> kQueueLockRecordType;
extern const db::EntityType<QueueMetaRecord> kQueueMetaRecordType;

}  // namespace qm::runtime
