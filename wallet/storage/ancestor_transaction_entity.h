#pragma once

// `AncestorTransactionEntity`: the wallet database's row of one raw ancestor
// transaction, kept so that BEEF packages can carry it without fetching it
// again. One row per txid (unique, without replace): the first raw
// transaction stored for a txid is never overwritten (putIfAbsent).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/datetime.h"

namespace qm::wallet {

struct AncestorTransactionEntity {
  std::int64_t id = db::kAutoIncrement;
  std::string txid;
  std::string rawHex;
  DateTime createdAt;

  static const db::CollectionSchema& schema();
  static const db::EntityType<AncestorTransactionEntity>& entityType();

  // The rows of a txid ("txid").
  static db::Query txidEqualTo(const db::Collection<AncestorTransactionEntity>& c, const std::string& txid);
  // The rows of several txids, one clause per txid. An empty list selects
  // nothing.
  static db::Query txidEqualToAny(const db::Collection<AncestorTransactionEntity>& c,
                                  const std::vector<std::string>& txids);

  // Inside one write transaction (joining an open one): a new row with the
  // txid, the raw hex and `createdAt` now (the loop's clock) when no row has
  // the txid; nothing otherwise. True when a row was written.
  static bool putIfAbsent(const db::Collection<AncestorTransactionEntity>& c, const std::string& txid,
                          const std::string& rawHex);
  // The raw hex of each stored txid of the list, by txid; an empty list
  // reads nothing.
  static std::map<std::string, std::string> rawHexByTxid(const db::Collection<AncestorTransactionEntity>& c,
                                                         const std::vector<std::string>& txids);

  bool operator==(const AncestorTransactionEntity&) const = default;
};

// The ancestor rows of an open wallet database (MissingCollectionError when
// it was not opened with them).
db::Collection<AncestorTransactionEntity> ancestorTransactionEntitys(db::Database& database);

}  // namespace qm::wallet
