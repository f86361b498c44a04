/*
 * Stores raw ancestor transactions under their txid and reads them back in bulk. The two query
 * builders carry the lookups: putIfAbsent counts through the single-txid one before it inserts,
 * and rawHexByTxid reads through the one for several.
 */
#include "wallet/storage/ancestor_transaction_entity.h"

#include "platform/async/event_loop.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Row;

}  // namespace

const db::CollectionSchema& AncestorTransactionEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s("AncestorTransactionEntity",
                                      {text("txid"), text("rawHex"), dateTime("createdAt")},
                                      {db::IndexSchema{"txid", {db::hashPart("txid")}, true, false}});
  return s;
}

const db::EntityType<AncestorTransactionEntity>& AncestorTransactionEntity::entityType() {
  // Writer and reader must use the column names and kinds declared in schema(). The id is not a
  // column here: it comes from row.id() and passes through the last two accessors.
  static const db::EntityType<AncestorTransactionEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const AncestorTransactionEntity& e, Row& row) {
        row.set("txid", e.txid).set("rawHex", e.rawHex).set("createdAt", e.createdAt);
      },
      [](const Row& row) {
        AncestorTransactionEntity e;
        e.id = row.id();
        e.txid = row.text("txid");
        e.rawHex = row.text("rawHex");
        e.createdAt = row.dateTime("createdAt");
        return e;
      },
      [](const AncestorTransactionEntity& e) { return e.id; },
      [](AncestorTransactionEntity& e, std::int64_t id) { e.id = id; }};
  return t;
}

db::Query AncestorTransactionEntity::txidEqualTo(const db::Collection<AncestorTransactionEntity>& c,
                                                 const std::string& txid) {
  return c.where("txid", db::WhereClause::equalTo({DbValue(txid)}));
}

db::Query AncestorTransactionEntity::txidEqualToAny(const db::Collection<AncestorTransactionEntity>& c,
                                                    const std::vector<std::string>& txids) {
  // This also guards the front() call below, which is undefined on an empty vector.
  if (txids.empty()) return c.query().filter(db::Filter::anyOf({}));
  db::Query q = txidEqualTo(c, txids.front());
  // The first txid opens the query and the others are added to it in place: three txids give one
  // where and two orWhere clauses.
  for (std::size_t i = 1; i < txids.size(); ++i) q.orWhere(db::WhereClause::equalTo({DbValue(txids[i])}));
  return q;
}

bool AncestorTransactionEntity::putIfAbsent(const db::Collection<AncestorTransactionEntity>& c,
                                            const std::string& txid, const std::string& rawHex) {
  // Lookup and insert share one write transaction, so no other writer can add the same txid
  // between them and make the put collide with the unique index.
  return c.rows().database().writeTxnSync([&] {
    // The stored hex is not compared with the new one; a differing hex for a known txid is
    // ignored.
    if (txidEqualTo(c, txid).count() > 0) return false;
    AncestorTransactionEntity row;
    row.txid = txid;
    row.rawHex = rawHex;
    row.createdAt = loopNow();
    c.put(row);
    return true;
  });
}

std::map<std::string, std::string> AncestorTransactionEntity::rawHexByTxid(
    const db::Collection<AncestorTransactionEntity>& c, const std::vector<std::string>& txids) {
  std::map<std::string, std::string> out;
  if (txids.empty()) return out;
  // The strings are moved out of the temporary rows to avoid copying long hex. Txids without a row
  // are simply missing from the map.
  for (auto& row : c.findAll(txidEqualToAny(c, txids))) out.emplace(std::move(row.txid), std::move(row.rawHex));
  return out;
}

db::Collection<AncestorTransactionEntity> ancestorTransactionEntitys(db::Database& database) {
  return database.collection(AncestorTransactionEntity::entityType());
}

}  // namespace qm::wallet
