/*
 * Converts received payments that wait for a block height to database rows and back, and builds
 * the queries that find them. The schema names the properties and indexes, the entity type moves
 * values between struct and row under those same names, and the query functions rely on the index
 * names and the order of their parts. A property that is added or renamed must therefore change in
 * the schema, the writer and the reader together.
 */
#include "wallet/storage/pending_receive_entity.h"

#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Filter;
using db::Row;

}  // namespace

PendingReceiveEntity PendingReceiveEntity::fromDomain(const PendingReceive& receive) {
  PendingReceiveEntity e;
  e.walletId = receive.walletId;
  e.txid = receive.txid;
  e.beefHex = receive.beefHex;
  e.fromCounterparty = receive.fromCounterparty;
  e.invoiceId = receive.invoiceId;
  e.memo = receive.memo;
  // Derived here and not copied, because the index can only find waiting rows through a stored
  // flag. Code that sets resolvedAt directly on a row must set this flag too, or the row still
  // shows up as waiting.
  e.waiting = !receive.resolvedAt.has_value();
  e.neededHeight = receive.neededHeight;
  e.createdAt = receive.createdAt;
  e.updatedAt = receive.updatedAt;
  e.resolvedAt = receive.resolvedAt;
  e.resolution = receive.resolution;
  return e;
}

// Leaves out the row id and the waiting flag; fromDomain derives the flag again from resolvedAt,
// so a round trip loses only the id.
PendingReceive PendingReceiveEntity::toDomain() const {
  PendingReceive r;
  r.walletId = walletId;
  r.txid = txid;
  r.beefHex = beefHex;
  r.fromCounterparty = fromCounterparty;
  r.invoiceId = invoiceId;
  r.memo = memo;
  r.neededHeight = neededHeight;
  r.createdAt = createdAt;
  r.updatedAt = updatedAt;
  r.resolvedAt = resolvedAt;
  r.resolution = resolution;
  return r;
}

const db::CollectionSchema& PendingReceiveEntity::schema() {
  using namespace db::prop;
  // Built once, on first use. The pair index uses hashes, which serve equality lookups only, while
  // the height index stores plain values because waitingUpToHeight needs a range over
  // neededHeight.
  static const db::CollectionSchema s(
      "PendingReceiveEntity",
      {text("walletId"), text("txid"), text("beefHex"), text("fromCounterparty"), text("invoiceId", true),
       text("memo", true), flag("waiting"), integer("neededHeight"), dateTime("createdAt"), dateTime("updatedAt"),
       dateTime("resolvedAt", true), text("resolution", true)},
      {db::IndexSchema{"walletId_txid", {db::hashPart("walletId"), db::hashPart("txid")}, true, true},
       db::IndexSchema{"waiting_neededHeight", {db::valuePart("waiting"), db::valuePart("neededHeight")}}});
  return s;
}

const db::EntityType<PendingReceiveEntity>& PendingReceiveEntity::entityType() {
  static const db::EntityType<PendingReceiveEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const PendingReceiveEntity& e, Row& row) {
        // Absent optionals go through dbOptional; the id is not a property and is handled by the
        // two small functions at the end.
        row.set("walletId", e.walletId)
            .set("txid", e.txid)
            .set("beefHex", e.beefHex)
            .set("fromCounterparty", e.fromCounterparty)
            .set("invoiceId", dbOptional(e.invoiceId))
            .set("memo", dbOptional(e.memo))
            .set("waiting", e.waiting)
            .set("neededHeight", e.neededHeight)
            .set("createdAt", e.createdAt)
            .set("updatedAt", e.updatedAt)
            .set("resolvedAt", dbOptional(e.resolvedAt))
            .set("resolution", dbOptional(e.resolution));
      },
      [](const Row& row) {
        PendingReceiveEntity e;
        e.id = row.id();
        e.walletId = row.text("walletId");
        e.txid = row.text("txid");
        e.beefHex = row.text("beefHex");
        e.fromCounterparty = row.text("fromCounterparty");
        e.invoiceId = rowOptionalText(row, "invoiceId");
        e.memo = rowOptionalText(row, "memo");
        e.waiting = row.flag("waiting");
        e.neededHeight = row.integer("neededHeight");
        e.createdAt = row.dateTime("createdAt");
        e.updatedAt = row.dateTime("updatedAt");
        e.resolvedAt = rowOptionalTime(row, "resolvedAt");
        e.resolution = rowOptionalText(row, "resolution");
        return e;
      },
      [](const PendingReceiveEntity& e) { return e.id; },
      [](PendingReceiveEntity& e, std::int64_t id) { e.id = id; }};
  return t;
}

std::optional<PendingReceiveEntity> PendingReceiveEntity::getByWalletIdTxid(
    const db::Collection<PendingReceiveEntity>& c, const std::string& walletId, const std::string& txid) {
  return c.getByIndex("walletId_txid", {DbValue(walletId), DbValue(txid)});
}

db::Query PendingReceiveEntity::walletIdEqualToAnyTxid(const db::Collection<PendingReceiveEntity>& c,
                                                       const std::string& walletId) {
  // Gives only the first part of the index, so it matches each txid of the wallet.
  return c.where("walletId_txid", db::WhereClause::equalTo({DbValue(walletId)}));
}

db::Query PendingReceiveEntity::waitingUpToHeight(const db::Collection<PendingReceiveEntity>& c,
                                                  std::int64_t height, const std::optional<Cursor>& after) {
  // The first part is fixed to waiting and the second is bounded, with true making the bound
  // inclusive: for height 800, rows needing 799 or 800 match and one needing 801 does not.
  db::Query q = c.where("waiting_neededHeight", db::WhereClause::lessThan({DbValue(true)}, DbValue(height), true));
  if (after) {
    // Continues strictly after the cursor in the sort order below. With rows (10:00, a), (10:00,
    // b) and (10:05, a), a cursor at (10:00, a) leaves the last two; comparing the time alone
    // would lose (10:00, b).
    q.filter(Filter::anyOf({Filter::greaterThan("createdAt", DbValue(after->createdAt)),
                            Filter::allOf({Filter::equalTo("createdAt", DbValue(after->createdAt)),
                                           Filter::greaterThan("txid", DbValue(after->txid))})}));
  }
  // The txid breaks ties between equal times. Sort order and cursor filter must stay in step, or
  // pages skip or repeat rows.
  q.sortBy("createdAt").sortBy("txid");
  return q;
}

db::Collection<PendingReceiveEntity> pendingReceiveEntitys(db::Database& database) {
  return database.collection(PendingReceiveEntity::entityType());
}

}  // namespace qm::wallet
