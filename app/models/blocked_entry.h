#pragma once

// `BlockedEntry`: one blocked person or one hidden item (a note or message)
// of this identity (identity database, collection "BlockedEntry").
//
// The key is the kind's name, a colon and the target, so a person and an
// item with the same target text are two entries; the unique index "key"
// replaces the older row, so blocking a person again refreshes the row.
// Unlike the other records, the kind is stored as its position (person 0,
// message 1); any other stored number, or none, reads as person.
//
// Stored properties (alphabetical, numbered from 0): at, authorPeerId
// (optional), key, kind, name (optional), target.
//
// Backup form: "kind", "target", then "authorPeerId" and "name" when set,
// then "at" as UTC ISO 8601 ending in "Z". The key and the row id are not
// written; the reader builds the key again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {

// What an entry blocks: a person (peer), or one item (note or message).
QM_ENUM(BlockedKind, person, message)

struct BlockedEntry {
  static constexpr const char* kIndexKey = "key";

  std::int64_t id = db::kAutoIncrement;
  std::string key;
  BlockedKind kind = BlockedKind::person;
  std::string target;  // a person's peer id, or an item's content id
  std::optional<std::string> authorPeerId;
  std::optional<std::string> name;
  DateTime at;

  // The kind's name, ":" and the target, nothing trimmed or changed.
  static std::string keyOf(BlockedKind kind, std::string_view target);

  Value toBackup() const;
  // The entry of one backup object, with a new row id and its key built
  // again; none when the object describes no entry: a missing or unknown
  // kind (names are case-sensitive), a missing, non-text or empty target,
  // or a non-text "authorPeerId", "name" or "at" (a malformed object is
  // skipped, never allowed to stop the rest of a restore). A missing "at",
  // or one that is not ISO 8601, gives the current time of the loop.
  static std::optional<BlockedEntry> fromBackup(const Value& object);

  static const db::CollectionSchema& schema();
  static const db::EntityType<BlockedEntry>& entityType();

  bool operator==(const BlockedEntry&) const = default;
};

// The collection of an open identity database; MissingCollectionError when
// it was not opened with it.
db::Collection<BlockedEntry> blockedEntrys(db::Database& database);

struct BlockedEntryByIndex {
  // Deletes the row whose key is `key`, in the caller's write transaction
  // (or one of its own); whether a row was deleted.
  static bool deleteByKey(db::Database& database, const std::string& key);
};

}  // namespace qm::app
