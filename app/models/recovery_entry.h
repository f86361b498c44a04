#pragma once

// `RecoveryEntry`: one entry of an identity's recovery ledger (collection
// "RecoveryEntry" of the identity database): a payment sent, a payment
// received with its key derivations, or coins locked until a height, kept as
// a self-describing JSON text so that wallets rebuilt from their keys can find
// those coins again. `RecoveryLedger` writes the rows; this file holds the
// record, its key rule and its queries.
//
// Key rule: the kind's name, ":" and the id of the recorded event (the
// payment id for send and recv, the locking transaction's id for lock). The
// key is unique: writing an entry for the same event again replaces the row,
// so one payment has at most one send and one recv entry.
//
// Stored properties (alphabetical, numbered 0 to 3): createdAt, json, key,
// kind. The kind is a plain text ("send", "recv", "lock"), compared exactly;
// the json text is stored as the ledger wrote it and never checked here.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {

QM_ENUM(RecoveryEntryKind, send, recv, lock)

struct RecoveryEntry {
  static constexpr const char* kIndexKey = "key";
  static constexpr const char* kIndexKind = "kind";
  static constexpr const char* kIndexCreatedAt = "createdAt";

  std::int64_t id = db::kAutoIncrement;
  std::string key = {};
  std::string kind = {};
  std::string json = {};
  // When the recorded event happened, as first written.
  DateTime createdAt = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<RecoveryEntry>& entityType();

  // kind + ":" + id, e.g. "send:9f1c…".
  static std::string keyFor(RecoveryEntryKind kind, std::string_view eventId);

  // Where-clause on the unique "key" index: the entry of that key, if any.
  static db::Query keyEqualTo(const db::Collection<RecoveryEntry>& c, const std::string& key);
  // Filter on the kind, case-sensitive ("Send" is not "send").
  static db::Query kindEqualTo(const db::Collection<RecoveryEntry>& c, const std::string& kind);

  bool operator==(const RecoveryEntry&) const = default;
};

// The recovery entries of an open identity database; MissingCollectionError
// when it was not opened with them.
db::Collection<RecoveryEntry> recoveryEntrys(db::Database& database);

}  // namespace qm::app
